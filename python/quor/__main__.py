"""python -m quor: the tokenizer command QuorScan in Python.

    python -m quor [options] TABLE_OR_RULES [FILE...]

Scans each FILE (none, or '-': standard input) with the table (a file named
*.ltbl) or the rules file (any other name, compiled in memory) and writes
one token a line, as QuorScan does: file, line, column, token name and text
as TSV (the default) or JSON Lines, or with --count the number of tokens of
each name. The options, the output and the exit statuses are QuorScan's
(man QuorScan): 0 all scanned, 1 a file could not be read whole, 2 a usage,
table or rules error, 3 the table stopped the scan of a file, 4 standard
output could not be written.
"""

import argparse
import base64
import os
import sys
from concurrent.futures import ThreadPoolExecutor

import quor

OK, FILE_FAILED, UNUSABLE, TABLE_FAILED, WRITE_FAILED = 0, 1, 2, 3, 4

_TSV = str.maketrans({"\\": "\\\\", "\t": "\\t", "\n": "\\n", "\r": "\\r"})
_JSON = {'"': '\\"', "\\": "\\\\", "\b": "\\b", "\f": "\\f", "\n": "\\n", "\r": "\\r",
         "\t": "\\t"}


def _tsv(field: str) -> str:
    return field.translate(_TSV)


def _json_string(text: str):
    """The JSON string of text (a str with surrogate escapes for the bytes
    that are not UTF-8) and whether any was replaced by U+FFFD."""
    out = ['"']
    replaced = False
    for ch in text:
        c = ord(ch)
        if ch in _JSON:
            out.append(_JSON[ch])
        elif 0xDC80 <= c <= 0xDCFF:
            out.append("\ufffd")
            replaced = True
        elif c < 0x20:
            out.append("\\u%04x" % c)
        else:
            out.append(ch)
    out.append('"')
    return "".join(out), replaced


def _json_field(key: str, data: bytes, first: bool = False) -> str:
    s, replaced = _json_string(data.decode("utf-8", "surrogateescape"))
    field = ("" if first else ",") + '"' + key + '":' + s
    if replaced:
        field += ',"' + key + '_base64":"' + base64.b64encode(data).decode("ascii") + '"'
    return field


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="python -m quor", description=__doc__.split("\n\n")[2].replace("\n", " "))
    p.add_argument("table", metavar="TABLE_OR_RULES")
    p.add_argument("files", metavar="FILE", nargs="*")
    fmt = p.add_mutually_exclusive_group()
    fmt.add_argument("--tsv", dest="format", action="store_const", const="tsv",
                     help="tab-separated lines (the default)")
    fmt.add_argument("--json", dest="format", action="store_const", const="json",
                     help="JSON Lines")
    p.add_argument("--offset", action="store_true", help="add each token's byte offset")
    p.add_argument("--utf8", action="store_true", help="decode the files as UTF-8")
    p.add_argument("--skip", metavar="NAME", action="append", default=[],
                   help="leave out the tokens named NAME (may be repeated)")
    p.add_argument("--count", action="store_true",
                   help="write the number of tokens of each name instead")
    p.add_argument("--files-from", metavar="F", help="scan the files named in F ('-': stdin)")
    p.add_argument("-0", dest="nul", action="store_true", help="the names in F end in NUL")
    p.add_argument("-j", dest="jobs", type=int, default=1, metavar="N",
                   help="scan N files at a time (0: one per CPU)")
    mode = p.add_mutually_exclusive_group()
    mode.add_argument("-L", dest="lookahead", action="store_const", const=True,
                      help="lookahead mode")
    mode.add_argument("--exact", dest="lookahead", action="store_const", const=False,
                      help="lookahead mode off, even for a table that needs it")
    p.add_argument("--version", action="version",
                   version="python -m quor %d.%d.%d" % (quor._quor.VERSION // 10000,
                                                        quor._quor.VERSION // 100 % 100,
                                                        quor._quor.VERSION % 100))
    return p


def _load(o):
    if o.table.endswith(".ltbl"):
        return quor.load(o.table)
    return quor.compile(_read(o.table), name=o.table, wide=o.utf8)


def _read(path: str) -> bytes:
    with open(path, "rb") as f:
        return f.read()


def _file_list(o):
    files = list(o.files)
    if o.files_from is not None:
        data = sys.stdin.buffer.read() if o.files_from == "-" else _read(o.files_from)
        sep = b"\0" if o.nul else b"\n"
        names = data.split(sep)
        if names and names[-1] == b"":
            names.pop()
        files += [os.fsdecode(n) for n in names]
    if not files and o.files_from is None:
        files = ["-"]
    return files


def _scan_one(table, o, path, counts):
    """The output of one file (or its counts added to counts), its message
    and its exit status."""
    out = []
    source = sys.stdin.buffer if path == "-" else _PathArg(path)
    # Through the UTF-8 decoder offsets count code points; the output's are
    # bytes, counted from the text read whole.
    decoded = None
    try:
        if o.utf8 and o.offset and not o.count:
            data = source.read() if path == "-" else _read(path)
            decoded = data.decode("utf-8", "surrogateescape")
            source = data
            at_char = at_byte = 0
        tokens = table.scan(source, lookahead=o.lookahead, utf8=o.utf8)
        skip = set(o.skip)
        file_field = _tsv(path) if o.format != "json" else _json_field("file", os.fsencode(path), True)
        for t in tokens:
            if t.name in skip:
                continue
            if o.count:
                counts[t.name] = counts.get(t.name, 0) + 1
                continue
            offset = t.offset
            if decoded is not None:
                at_byte += len(decoded[at_char:offset].encode("utf-8", "surrogateescape"))
                at_char = offset
                offset = at_byte
            if o.format == "json":
                line = "{" + file_field + ',"line":%d,"column":%d' % (t.line, t.column)
                if o.offset:
                    line += ',"offset":%d' % offset
                out.append(line + _json_field("token", t.name.encode()) +
                           _json_field("text", t.text) + "}\n")
            else:
                fields = [file_field, str(t.line), str(t.column)]
                if o.offset:
                    fields.append(str(offset))
                fields += [_tsv(t.name), _tsv(t.text.decode("utf-8", "surrogateescape"))]
                out.append("\t".join(fields) + "\n")
    except OSError as e:
        return out, "%s: %s" % (path, e.strerror or e), FILE_FAILED
    except quor.ScanError as e:
        status = FILE_FAILED if str(e).startswith("read error") else TABLE_FAILED
        return out, "%s: %s" % (path, e), status
    return out, None, OK


class _PathArg(os.PathLike):
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


def main(argv=None) -> int:
    o = _parser().parse_args(argv)
    if o.format is None:
        o.format = "tsv"
    if o.nul and o.files_from is None:
        print("python -m quor: -0 needs --files-from", file=sys.stderr)
        return UNUSABLE
    if o.jobs < 0 or o.jobs > 1024:
        print("python -m quor: -j takes a number from 0 to 1024", file=sys.stderr)
        return UNUSABLE
    try:
        table = _load(o)
    except quor.CompileError as e:
        print(e, file=sys.stderr)
        print("python -m quor: %s: the rules do not compile" % o.table, file=sys.stderr)
        return UNUSABLE
    except (quor.TableError, OSError) as e:
        print("python -m quor: %s: %s" % (o.table, getattr(e, "strerror", None) or e),
              file=sys.stderr)
        return UNUSABLE
    for w in table.warnings:
        print("%s:%d:%d: warning: %s" % (w.file, w.line, w.column, w.text), file=sys.stderr)
    if table.tableAlphabet() == quor.ALPHABET_CODEPOINTS:
        o.utf8 = True
    elif table.tableAlphabet() == quor.ALPHABET_UTF8:
        o.utf8 = False
    names = set()
    for g in (range(len(table.groups)) if table.groups else [-1]):
        names.update(table.token_names(g))
    for s in o.skip:
        if s not in names:
            print("python -m quor: --skip %s: the table has no token of that name" % s,
                  file=sys.stderr)
            return UNUSABLE
    try:
        files = _file_list(o)
    except OSError as e:
        print("python -m quor: --files-from %s: %s" % (o.files_from, e.strerror), file=sys.stderr)
        return UNUSABLE
    jobs = o.jobs or len(os.sched_getaffinity(0))
    status = OK
    counts = {}
    stdout = sys.stdout.buffer
    try:
        results = []
        if jobs > 1 and len(files) > 1:
            per_file = [dict() for _ in files]
            with ThreadPoolExecutor(jobs) as pool:
                results = pool.map(lambda a: _scan_one(table, o, a[1], per_file[a[0]]),
                                   list(enumerate(files)))
                for out, message, st in results:
                    stdout.write("".join(out).encode("utf-8", "surrogateescape"))
                    if message:
                        stdout.flush()
                        print(message, file=sys.stderr)
                    status = max(status, st)
            for c in per_file:
                for k, v in c.items():
                    counts[k] = counts.get(k, 0) + v
        else:
            for path in files:
                out, message, st = _scan_one(table, o, path, counts)
                stdout.write("".join(out).encode("utf-8", "surrogateescape"))
                if message:
                    stdout.flush()
                    print(message, file=sys.stderr)
                status = max(status, st)
        if o.count:
            rows = sorted(counts.items(),
                          key=lambda kv: (-kv[1], kv[0].encode("utf-8", "surrogateescape")))
            for name, n in rows:
                if o.format == "json":
                    line = "{" + _json_field("token", name.encode(), True) + ',"count":%d}\n' % n
                else:
                    line = "%s\t%d\n" % (_tsv(name), n)
                stdout.write(line.encode("utf-8", "surrogateescape"))
        stdout.flush()
    except (BrokenPipeError, OSError):
        print("python -m quor: standard output: write error", file=sys.stderr)
        return WRITE_FAILED
    return status


if __name__ == "__main__":
    sys.exit(main())
