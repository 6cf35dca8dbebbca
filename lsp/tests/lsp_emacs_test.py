#!/usr/bin/env python3
"""Emacs' lsp-mode drives QuorLsp (lsp_emacs_test.el, in batch mode) over a
copy of the C-like example; each step's token array as lsp-mode holds it,
and the faces it painted, must be the scanner's tokens of the buffer's text.

usage: lsp_emacs_test.py EMACS QUORLSP QUORSCAN SOURCE_DIR
Exits 77 (skipped) when Emacs or lsp-mode is missing.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

EMACS, SERVER, SCAN, SOURCE = sys.argv[1:5]
sys.argv[1:] = [SERVER, SCAN, SOURCE]
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lsp_protocol_test as ref  # noqa: E402  (its reference tokens)

if not shutil.which(EMACS) or not os.path.isdir("/usr/share/emacs/site-lisp/elpa") or not [
        d for d in os.listdir("/usr/share/emacs/site-lisp/elpa") if d.startswith("lsp-mode-")]:
    print("skipped: emacs or lsp-mode is missing (apt-get install emacs-nox elpa-lsp-mode)")
    sys.exit(77)

work = tempfile.mkdtemp(prefix="quor-emacs-")
try:
    src = os.path.join(work, "src")
    os.mkdir(src)
    sample = os.path.join(src, "sample.c")
    shutil.copy(os.path.join(SOURCE, "examples", "clike", "sample.c"), sample)
    out = os.path.join(work, "out.json")
    el = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsp_emacs_test.el")
    run = subprocess.run([EMACS, "--batch", "-Q", "-l", el, SERVER, ref.CLIKE, sample, out],
                         capture_output=True, text=True, timeout=240, cwd=work,
                         env=dict(os.environ, HOME=work))
    if run.returncode != 0 or not os.path.exists(out):
        sys.exit("emacs failed (%d):\n%s" % (run.returncode, run.stderr))
    result = json.load(open(out, encoding="utf-8"))
    steps = result["steps"]
    assert len(steps) == 7, len(steps)
    # lsp-mode asked for deltas after the edits and applied their edits
    # itself (each step may take a few answers: a request it makes cancels
    # the one before).
    answers = result["answers"]
    assert answers.count("edits") >= 6, answers
    for k, step in enumerate(steps):
        text = step["text"]
        want = ref.expected(ref.CLIKE, text.encode("utf-8"), ref.CLIKE_TYPES)
        got = ref.decode(step["data"])
        if got != want:
            sys.exit("step %d: lsp-mode holds other tokens than the scan's:\n%s\n%s" % (k, got, want))
        # lsp-mode 8.0 paints a token at its line's start plus its character
        # offset counted in Emacs characters, not UTF-16 units: after a
        # character beyond the BMP on the same line its faces land one off
        # for each such character (a fault of the client, whose tokens are
        # right, as checked above). Those tokens' faces are not compared.
        lines = text.split("\n")
        def astral_before(e):
            units = lines[e[0]].encode("utf-16-le")[:2 * e[1]]
            return any(0xD800 <= int.from_bytes(units[i:i + 2], "little") < 0xDC00
                       for i in range(0, len(units), 2))
        checked = [i for i, e in enumerate(want) if not astral_before(e)]
        bad = [(want[i], step["faces"][i]) for i in checked
               if step["faces"][i] != "lsp-face-semhl-" + ref.TYPES[want[i][3]]]
        if bad:
            sys.exit("step %d: faces differ: %s" % (k, bad[:5]))
        print("step %d: %d tokens as the scan says, %d faces checked" % (k, len(want), len(checked)))
    assert "😀" in steps[1]["text"] and "𝄞" in steps[2]["text"]
finally:
    shutil.rmtree(work, ignore_errors=True)
