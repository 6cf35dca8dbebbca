#!/usr/bin/python3
"""The Python package's speed and memory against its peers, on C headers.

    bench/python_bench.py [--mb 8] [--rounds 5] [--smoke] [--build DIR]

Builds the library and the module in release mode into build/pybench (or
DIR), the C++ views loop bench/quor_tokens.cpp beside them, and a corpus of
the machine's /usr/include headers (bench_gen corpus, as bench/run.sh makes
it), then times, each row's two sides alternating, ROUNDS rounds, medians:

  batch       Table.batch() of the file against quor_tokens --views
              --lookahead (goal: at least 0.5 of its tokens a second)
  iterator    the token iterator, name and text of every token, against
              Pygments' C lexer (goal: 10 times its bytes a second) and a
              tokenizer over the same token set with Python's re, lastgroup
              and the match's text (goal: 2 times)
  threads     scan_files over many header files on 4 threads against 1
              (goal: 3 times)
  memory      peak RSS of a batch beyond the interpreter's (goal: at most
              2 times the text plus 16 bytes a token)

Every row checks its sides' tokens first: the batch's count, total length
and hash against quor_tokens' line, the iterator's names and texts against
the re tokenizer's, 4 threads' batches against 1 thread's. Pinned to CPUs
of the process's affinity (the last ones). The table is
examples/clike/clike.rules. Needs Debian's python3-pygments; a smoke run
(--smoke) takes small inputs and one round, and checks only.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import time

SRC = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RULES = os.path.join(SRC, "examples", "clike", "clike.rules")


def say(*a):
    print("python_bench:", *a, file=sys.stderr, flush=True)


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def build(out):
    say("building into", out)
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "build.log"), "w") as log:
        run(["cmake", "-S", SRC, "-B", out, "-DCMAKE_BUILD_TYPE=Release",
             "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG", "-DQUOR_BUILD_TESTS=OFF",
             "-DQUOR_BUILD_CAPI=OFF", "-DQUOR_BUILD_PYTHON=ON",
             "-DPython3_EXECUTABLE=" + sys.executable], stdout=log, stderr=log)
        run(["cmake", "--build", out, "-j", "4", "--target", "QuorScanner", "QuorTableGenTool",
             "QuorScan", "_quor", "quor_python"], stdout=log, stderr=log)
        cxx = ["g++", "-std=c++17", "-O2", "-I" + os.path.join(SRC, "bench")]
        run(cxx + ["-o", os.path.join(out, "bench_gen"), os.path.join(SRC, "bench", "bench_gen.cpp")],
            stdout=log, stderr=log)
        run(cxx + ["-o", os.path.join(out, "quor_tokens"), os.path.join(SRC, "bench", "quor_tokens.cpp"),
                   "-I" + os.path.join(SRC, "scanner", "include"), "-I" + os.path.join(out, "include"),
                   os.path.join(out, "libQuorScanner.a")], stdout=log, stderr=log)
        run([os.path.join(out, "tablegen", "QuorTableGen"), RULES, "-o",
             os.path.join(out, "clike.ltbl")], stdout=log, stderr=log)
    sys.path.insert(0, os.path.join(out, "python"))


# ---- The token set of clike.rules with Python's re: the alternatives in an
# order under which the first match is the rules' longest match.
RE_RULES = [
    ("Directive", rb"\#[a-z]+"),
    ("Keyword", rb"(?:if|else|while|for|do|return|break|continue|int|char|double|float|void"
                rb"|struct|const|static|sizeof)(?![A-Za-z0-9_])"),
    ("Ident", rb"[A-Za-z_][A-Za-z_0-9]*"),
    ("Number", rb"0[xX][0-9A-Fa-f]+|[0-9]+(?:\.[0-9]*)?(?:[eE][+-]?[0-9]+)?"
               rb"|\.[0-9]+(?:[eE][+-]?[0-9]+)?"),
    ("String", rb'"(?:[^"\\\n]|\\(?:[ntrfvae0\\\'"?]|x[0-9A-Fa-f]+|[0-7]{1,3}))*"'),
    ("Char", rb"'(?:[^'\\\n]|\\(?:[ntrfvae0\\'\"?]|x[0-9A-Fa-f]+|[0-7]{1,3}))'"),
    ("BlockComment", rb"/\*(?:[^*]|\*+[^*/])*\*+/"),
    ("LineComment", rb"//[^\n]*"),
    ("Operator", rb"<<=|>>=|->|\+\+|--|<<|>>|<=|>=|==|!=|&&|\|\||[-+*/%&|^!=<>]=?"),
    ("Punct", rb"[~?:;,.(){}\[\]]"),
    ("Blank", rb"[ \t\r\n]+"),
    ("Other", rb"[\x01-\xff]"),
]
RE_TOKENS = re.compile(b"|".join(b"(?P<%s>%s)" % (n.encode(), p) for n, p in RE_RULES))


def re_tokens(data):
    """(name, text) of every token, Blank left out as the rules ignore it."""
    out = []
    append = out.append
    for m in RE_TOKENS.finditer(data):
        name = m.lastgroup
        if name != "Blank":
            append((name, m.group()))
    return out


def quor_tokens(table, data):
    out = []
    append = out.append
    for t in table.scan(data):
        append((t.name, t.text))
    return out


def pygments_tokens(data):
    from pygments.lexers.c_cpp import CLexer
    out = []
    append = out.append
    for _, kind, text in CLexer().get_tokens_unprocessed(data.decode("latin-1")):
        append((kind, text))
    return out


def timed(fn, *a):
    t0 = time.perf_counter()
    r = fn(*a)
    return time.perf_counter() - t0, r


def alternate(rounds, sides):
    """Runs each side once a round, in turn; the median seconds of each."""
    times = {k: [] for k in sides}
    for _ in range(rounds):
        for k, fn in sides.items():
            times[k].append(fn())
    return {k: statistics.median(v) for k, v in times.items()}


def fnv_tally(numbers, groups, lengths):
    h = 14695981039346656037
    total = 0
    for n, g, ln in zip(numbers, groups, lengths):
        for v in (n + (g if g > 0 else 0) * 65536, ln):
            h ^= v
            h = (h * 1099511628211) & 0xFFFFFFFFFFFFFFFF
        total += ln
    return "tokens=%d length=%d hash=%016x" % (len(numbers), total, h)


def peak_rss_kib(setup, code):
    """The peak RSS in KiB that code adds, in a child interpreter that ran
    setup first: the peak is reset after setup (clear_refs), and the RSS
    then is subtracted."""
    child = (setup + "\nimport gc; gc.collect()\n"
             "def vm(key):\n"
             "    for line in open('/proc/self/status'):\n"
             "        if line.startswith(key): return int(line.split()[1])\n"
             "base = vm('VmRSS:')\n"
             "open('/proc/self/clear_refs', 'w').write('5')\n"
             + code + "\nprint(vm('VmHWM:') - base)\n")
    r = subprocess.run([sys.executable, "-c", child], check=True, capture_output=True, text=True,
                       env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    return int(r.stdout.split()[-1])


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--mb", type=float, default=8, help="corpus size in MiB (default 8)")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--files", type=int, default=20000, help="most header files of the thread row")
    ap.add_argument("--smoke", action="store_true")
    ap.add_argument("--build", default=os.path.join(SRC, "build", "pybench"))
    o = ap.parse_args()
    if o.smoke:
        o.mb, o.rounds, o.files = 0.25, 1, 200
    build(o.build)
    import quor

    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < 4:
        say("fewer than 4 CPUs: the thread row runs on", len(cpus))
    four = cpus[-4:]
    one = four[-1]
    os.sched_setaffinity(0, {one})

    corpus = os.path.join(o.build, "corpus.txt")
    run([os.path.join(o.build, "bench_gen"), "corpus", "/usr/include", corpus,
         str(int(o.mb * 1024 * 1024))], stderr=subprocess.DEVNULL)
    with open(corpus, "rb") as f:
        data = f.read()
    table = quor.compile(RULES)
    ltbl = os.path.join(o.build, "clike.ltbl")
    rows = []

    # ---- Batch against the C++ views loop.
    cpp_cmd = ["taskset", "-c", str(one), os.path.join(o.build, "quor_tokens"), ltbl, corpus,
               "--lookahead", "--views"]
    cpp_line = run(cpp_cmd, capture_output=True, text=True).stdout.strip()
    b = table.batch(quor_path(corpus))
    py_line = fnv_tally(memoryview(b.number).tolist(), memoryview(b.group).tolist(),
                        memoryview(b.length).tolist())
    if py_line != cpp_line:
        sys.exit("batch tokens differ from quor_tokens': %s, %s" % (py_line, cpp_line))
    ntok = len(b)
    del b

    def cpp_run():
        t0 = time.perf_counter()
        run(cpp_cmd, stdout=subprocess.DEVNULL)
        return time.perf_counter() - t0

    med = alternate(o.rounds, {"cpp": cpp_run,
                               "batch": lambda: timed(table.batch, quor_path(corpus))[0]})
    rows.append(("batch tokens/s / C++ views tokens/s (whole process)",
                 "%.0f / %.0f" % (ntok / med["batch"], ntok / med["cpp"]),
                 med["cpp"] / med["batch"], 0.5))

    # ---- Iterator against re (the same token set) and Pygments.
    ours = quor_tokens(table, data)
    theirs = re_tokens(data)
    if ours != theirs:
        i = next(i for i, (a, b2) in enumerate(zip(ours, theirs)) if a != b2) if any(
            a != b2 for a, b2 in zip(ours, theirs)) else min(len(ours), len(theirs))
        sys.exit("re tokens differ at %d: %r / %r" % (i, ours[i:i + 3], theirs[i:i + 3]))
    med = alternate(o.rounds, {"iter": lambda: timed(quor_tokens, table, data)[0],
                               "re": lambda: timed(re_tokens, data)[0]})
    rows.append(("iterator tokens/s / re tokens/s (%d tokens)" % len(ours),
                 "%.0f / %.0f" % (len(ours) / med["iter"], len(ours) / med["re"]),
                 med["re"] / med["iter"], 2))
    # Pygments is slow: a slice of the corpus, compared in bytes a second
    # (its token set is its own).
    part = data[:max(len(data) // 8, 64 * 1024)]
    npyg = len(pygments_tokens(part))
    med = alternate(max(1, o.rounds // 2 + 1),
                    {"iter": lambda: timed(quor_tokens, table, part)[0],
                     "pyg": lambda: timed(pygments_tokens, part)[0]})
    rows.append(("iterator MB/s / Pygments CLexer MB/s (%d KiB; %d and %d tokens)" % (
        len(part) // 1024, len(quor_tokens(table, part)), npyg),
        "%.2f / %.2f" % (len(part) / med["iter"] / 1e6, len(part) / med["pyg"] / 1e6),
        med["pyg"] / med["iter"], 10))

    # ---- scan_files on 4 threads against 1.
    headers = []
    for root, _, names in os.walk("/usr/include"):
        for n in sorted(names):
            if n.endswith(".h"):
                headers.append(os.path.join(root, n))
    headers = sorted(headers)[:o.files]
    os.sched_setaffinity(0, set(four))
    a = quor.scan_files(table, headers, jobs=1)
    bb = quor.scan_files(table, headers, jobs=4)
    same = all(memoryview(x.offset).tolist() == memoryview(y.offset).tolist() and
               memoryview(x.number).tolist() == memoryview(y.number).tolist() for x, y in zip(a, bb))
    if not same or len(a) != len(bb):
        sys.exit("scan_files on 4 threads differs from 1 thread")
    nt = sum(len(x) for x in a)
    del a, bb
    med = alternate(o.rounds, {"1": lambda: timed(quor.scan_files, table, headers, 1)[0],
                               "4": lambda: timed(quor.scan_files, table, headers, 4)[0]})
    rows.append(("scan_files 4 threads / 1 thread, batches (%d files, %d tokens)" % (
        len(headers), nt), "%.3f s / %.3f s" % (med["4"], med["1"]), med["1"] / med["4"], 3))
    med = alternate(o.rounds, {"1": lambda: timed(quor.scan_files, table, headers, 1, True)[0],
                               "4": lambda: timed(quor.scan_files, table, headers, 4, True)[0]})
    rows.append(("scan_files 4 threads / 1 thread, counts (the same files)",
                 "%.3f s / %.3f s" % (med["4"], med["1"]), med["1"] / med["4"], 3))
    # Python threads, each taking batches of its own inputs: the scan
    # releases the GIL, so they run at once.
    import threading
    pieces = [data[i:] for i in range(4)]

    def batches(threads):
        def work(k):
            for _ in range(4 // threads):
                table.batch(pieces[k])
        ts = [threading.Thread(target=work, args=(k,)) for k in range(threads)]
        t0 = time.perf_counter()
        for t in ts:
            t.start()
        for t in ts:
            t.join()
        return time.perf_counter() - t0
    med = alternate(o.rounds, {"1": lambda: batches(1), "4": lambda: batches(4)})
    rows.append(("4 Python threads / 1, Table.batch() of 4 copies of the corpus",
                 "%.3f s / %.3f s" % (med["4"], med["1"]), med["1"] / med["4"], 3))

    # The same files through QuorScan --count -j, for what the machine
    # gives 4 threads now.
    listing = os.path.join(o.build, "headers.txt")
    with open(listing, "w") as f:
        f.write("\n".join(headers) + "\n")

    def quorscan(jobs):
        t0 = time.perf_counter()
        run(["taskset", "-c", ",".join(map(str, four)), os.path.join(o.build, "scan", "QuorScan"),
             "--count", "-j", str(jobs), RULES, "--files-from", listing],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return time.perf_counter() - t0
    med = alternate(o.rounds, {"1": lambda: quorscan(1), "4": lambda: quorscan(4)})
    rows.append(("QuorScan --count -j 4 / -j 1 (the same files; for reference)",
                 "%.3f s / %.3f s" % (med["4"], med["1"]), med["1"] / med["4"], 3))
    os.sched_setaffinity(0, {one})

    # ---- Peak memory of a batch, beyond the interpreter with the table.
    setup = "import quor, pathlib; t = quor.compile(%r); p = %r" % (RULES, corpus)
    for what, code in (("a path", "b = t.batch(pathlib.Path(p))"),
                       ("bytes read first", "d = open(p, 'rb').read(); b = t.batch(d)")):
        used = peak_rss_kib(setup, code) * 1024
        budget = 2 * len(data) + 16 * ntok
        rows.append(("batch peak RSS / (2 x text + 16 B a token), from %s" % what,
                     "%.1f MiB / %.1f MiB" % (used / 2**20, budget / 2**20),
                     budget / max(used, 1), 1))

    print("Corpus: %.1f MiB of /usr/include headers, %d tokens; %d alternating rounds, medians;"
          " pinned to CPU %d (threads: %s)." % (len(data) / 2**20, ntok, o.rounds, one,
                                                ",".join(map(str, four))))
    print()
    print("| row | figures | ratio | goal | |")
    print("|---|---|---|---|---|")
    for name, fig, ratio, goal in rows:
        ok = "PASS" if ratio >= goal else "MISS"
        if o.smoke:
            ok = "(smoke)"
        print("| %s | %s | %.2f | %s | %s |" % (name, fig, ratio, ">= %g" % goal, ok))


def quor_path(p):
    import pathlib
    return pathlib.Path(p)


if __name__ == "__main__":
    main()
