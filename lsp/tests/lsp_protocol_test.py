#!/usr/bin/env python3
"""QuorLsp over its standard input and output, as a client drives it.

The semantic tokens the server sends are checked against the tokens that
QuorScan gives for the same text, turned into the protocol's positions here
(UTF-16 units, one entry a line): after opening, after random incremental
edits with characters of two, three and four bytes (the last two UTF-16
units), after full-text changes, through the delta answers applied as a
client applies them. Then every fault a client can make, each followed by
a check that the server still answers and kept the other document.

usage: lsp_protocol_test.py QUORLSP QUORSCAN SOURCE_DIR [unittest args]
"""

import json
import os
import queue
import random
import subprocess
import sys
import tempfile
import threading
import time
import unittest

SERVER, SCAN, SOURCE = sys.argv[1:4]
del sys.argv[1:4]
CLIKE = os.path.join(SOURCE, "examples", "clike", "clike.rules")
HEREDOC = os.path.join(SOURCE, "examples", "heredoc", "heredoc.rules")
COMMENTS = os.path.join(SOURCE, "examples", "comments", "comments.rules")
FIXTURES = os.path.join(SOURCE, "lsp", "tests", "fixtures")

TYPES = ["namespace", "type", "class", "enum", "interface", "struct", "typeParameter",
         "parameter", "variable", "property", "enumMember", "event", "function", "method",
         "macro", "keyword", "modifier", "comment", "string", "number", "regexp",
         "operator", "decorator"]
# The naming convention, as the manual page gives it for the C-like rules.
CLIKE_TYPES = {"Directive": "macro", "Keyword": "keyword", "Ident": "variable",
               "Number": "number", "String": "string", "Char": "string",
               "BlockComment": "comment", "LineComment": "comment",
               "Operator": "operator", "Punct": "operator"}


def frame(obj):
    body = json.dumps(obj).encode()
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


class Server:
    def __init__(self, args, init=True, multiline=False):
        self.proc = subprocess.Popen([SERVER] + args, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.inbox = queue.Queue()
        self.notes = []
        self.next_id = 100
        threading.Thread(target=self._read, daemon=True).start()
        self.errors = []
        threading.Thread(target=lambda: self.errors.append(self.proc.stderr.read()),
                         daemon=True).start()
        if init:
            caps = {"textDocument": {"semanticTokens": {"multilineTokenSupport": multiline}}}
            self.init = self.request("initialize", {"capabilities": caps})
            self.notify("initialized", {})

    def _read(self):
        out = self.proc.stdout
        while True:
            length = None
            while True:
                line = out.readline()
                if not line:
                    self.inbox.put(None)
                    return
                line = line.strip()
                if not line:
                    break
                name, _, value = line.partition(b":")
                if name.lower() == b"content-length":
                    length = int(value)
            self.inbox.put(json.loads(out.read(length)))

    def raw(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def send(self, obj):
        self.raw(frame(obj))

    def notify(self, method, params):
        self.send({"jsonrpc": "2.0", "method": method, "params": params})

    def take(self, pred, timeout=30):
        """The first message that pred accepts; notifications before it are kept."""
        for i, m in enumerate(self.notes):
            if pred(m):
                return self.notes.pop(i)
        while True:
            m = self.inbox.get(timeout=timeout)
            if m is None:
                raise AssertionError("the server ended")
            if pred(m):
                return m
            self.notes.append(m)

    def answer(self, id_):
        return self.take(lambda m: "method" not in m and m.get("id") == id_)

    def request(self, method, params=None, id_=None):
        if id_ is None:
            self.next_id += 1
            id_ = self.next_id
        msg = {"jsonrpc": "2.0", "id": id_, "method": method}
        if params is not None:
            msg["params"] = params
        self.send(msg)
        return self.answer(id_)

    def note(self, method, pred=lambda p: True):
        return self.take(lambda m: m.get("method") == method and "id" not in m
                         and pred(m["params"]))["params"]

    def log_with(self, text):
        return self.note("window/logMessage", lambda p: text in p["message"])

    def close(self, handshake=True):
        if handshake:
            self.request("shutdown")
            self.notify("exit", None)
        self.proc.stdin.close()
        code = self.proc.wait(timeout=30)
        self.proc.stdout.close()
        deadline = time.time() + 30
        while not self.errors and time.time() < deadline:
            time.sleep(0.01)
        self.proc.stderr.close()
        # Under the sanitizers a report fails the test whatever the status.
        log = b"".join(self.errors)
        if b"ERROR: AddressSanitizer" in log or b"runtime error:" in log or b"LeakSanitizer" in log:
            raise AssertionError("sanitizer report:\n" + log.decode(errors="replace"))
        return code


def scan_tokens(rules, data):
    """(name, byte offset, bytes) of every token QuorScan finds in data."""
    with tempfile.NamedTemporaryFile(suffix=".txt", delete=False) as f:
        f.write(data)
    try:
        out = subprocess.run([SCAN, "--json", "--offset", rules, f.name],
                             capture_output=True, check=False).stdout
    finally:
        os.unlink(f.name)
    toks = []
    for line in out.decode().splitlines():
        t = json.loads(line)
        if "text_base64" in t:
            import base64
            text = base64.b64decode(t["text_base64"])
        else:
            text = t["text"].encode()
        toks.append((t["token"], t["offset"], text))
    return toks


def units(b):
    return len(b.decode("utf-8", "surrogatepass").encode("utf-16-le")) // 2


def expected(rules, data, types, multiline=False):
    """Absolute entries (line, character, length, type) the protocol wants."""
    out = []
    for name, off, text in scan_tokens(rules, data):
        if name not in types:
            continue
        typ = TYPES.index(types[name])
        before = data[:off]
        line = before.count(b"\n")
        ch = units(before[before.rfind(b"\n") + 1:])
        if multiline or b"\n" not in text:
            out.append((line, ch, units(text), typ))
            continue
        for k, piece in enumerate(text.split(b"\n")):
            if k < text.count(b"\n") and piece.endswith(b"\r"):
                piece = piece[:-1]
            if units(piece) > 0:
                out.append((line + k, ch if k == 0 else 0, units(piece), typ))
    return out


def decode(data):
    out, line, ch = [], 0, 0
    for k in range(0, len(data), 5):
        dl, ds, length, typ, mods = data[k:k + 5]
        line += dl
        ch = ds if dl else ch + ds
        out.append((line, ch, length, typ))
    return out


def apply_edits(data, edits):
    data = list(data)
    for e in sorted(edits, key=lambda e: e["start"], reverse=True):
        data[e["start"]:e["start"] + e["deleteCount"]] = e.get("data", [])
    return data


def position(text, index):
    """The protocol's position of character index of text (a str)."""
    before = text[:index]
    line = before.count("\n")
    last = before[before.rfind("\n") + 1:]
    return {"line": line, "character": len(last.encode("utf-16-le")) // 2}


def open_doc(srv, uri, text, lang="c"):
    srv.notify("textDocument/didOpen", {"textDocument": {
        "uri": uri, "languageId": lang, "version": 1, "text": text}})


def full(srv, uri):
    return srv.request("textDocument/semanticTokens/full", {"textDocument": {"uri": uri}})["result"]


SAMPLE = open(os.path.join(SOURCE, "examples", "clike", "sample.c"), encoding="utf-8").read()
WIDE = ('int main(void) { /* é, 中文, 😀 and\n   𝄞 in a comment */\n'
        '  char *s = "naïve 😀 text";  // ünïcödé 🎉\n'
        '  return s[0] + 0x1F; }\n')


class Protocol(unittest.TestCase):
    def setUp(self):
        self.srv = Server(["--rules", "c=" + CLIKE, "--pattern", "c=*.c",
                           "--rules", "heredoc=" + HEREDOC, "--rules", "comments=" + COMMENTS,
                           "--rules", "words=" + os.path.join(FIXTURES, "words.rules"),
                           "--rules", "stops=" + os.path.join(FIXTURES, "stops.rules")])

    def tearDown(self):
        self.assertEqual(self.srv.close(), 0)

    def check(self, uri, text, data):
        self.assertEqual(decode(data), expected(CLIKE, text.encode(), CLIKE_TYPES))

    def test_initialize_offers_what_it_serves(self):
        caps = self.srv.init["result"]["capabilities"]
        self.assertEqual(caps["textDocumentSync"], {"openClose": True, "change": 2})
        self.assertEqual(caps["positionEncoding"], "utf-16")
        st = caps["semanticTokensProvider"]
        self.assertEqual(st["legend"]["tokenTypes"], TYPES)
        self.assertEqual(st["full"], {"delta": True})
        self.assertTrue(st["range"])
        self.assertTrue(caps["foldingRangeProvider"])

    def test_full_tokens_are_the_scan_in_utf16_units(self):
        for k, text in enumerate([SAMPLE, WIDE, "", "x", "/* open\ncomment"]):
            uri = "file:///t%d.c" % k
            open_doc(self.srv, uri, text)
            self.check(uri, text, full(self.srv, uri)["data"])

    def test_incremental_edits_through_deltas(self):
        rng = random.Random(7)
        pieces = ["x", "é", "中", "😀", "𝄞", "/*", "*/", "\n", '"', "0x1", " ", "int ", "//"]
        text = WIDE * 3 + SAMPLE
        uri = "file:///edit.c"
        open_doc(self.srv, uri, text)
        first = full(self.srv, uri)
        data, rid = first["data"], first["resultId"]
        version = 1
        for step in range(120):
            changes = []
            for _ in range(rng.choice([1, 1, 2, 3])):
                a = rng.randrange(len(text) + 1)
                b = min(len(text), a + rng.choice([0, 0, 1, 2, 5]))
                new = rng.choice(pieces) if rng.random() < 0.8 else ""
                changes.append({"range": {"start": position(text, a), "end": position(text, b)},
                                "text": new})
                text = text[:a] + new + text[b:]
            version += 1
            self.srv.notify("textDocument/didChange", {
                "textDocument": {"uri": uri, "version": version}, "contentChanges": changes})
            if step % 3 == 2:
                continue  # several changes before one delta
            res = self.srv.request("textDocument/semanticTokens/full/delta",
                                   {"textDocument": {"uri": uri}, "previousResultId": rid})["result"]
            data = apply_edits(data, res["edits"]) if "edits" in res else res["data"]
            rid = res["resultId"]
            self.check(uri, text, data)
        # A full-text change, then a delta from before it.
        text = WIDE
        self.srv.notify("textDocument/didChange", {"textDocument": {"uri": uri, "version": 999},
                                                   "contentChanges": [{"text": text}]})
        res = self.srv.request("textDocument/semanticTokens/full/delta",
                               {"textDocument": {"uri": uri}, "previousResultId": rid})["result"]
        data = apply_edits(data, res["edits"]) if "edits" in res else res["data"]
        self.check(uri, text, data)

    def test_incremental_edits_in_groups_patterns_and_nesting(self):
        # Every token typed (the server's --type NAME=*:keyword), so the
        # array holds them all: groups and a scan the table stops (stops),
        # here-documents (heredoc), nested comments (comments).
        srv = Server(["--rules", "heredoc=" + HEREDOC, "--type", "heredoc=*:keyword",
                      "--rules", "comments=" + COMMENTS, "--type", "comments=*:keyword",
                      "--rules", "stops=" + os.path.join(FIXTURES, "stops.rules"),
                      "--type", "stops=*:keyword"])
        cases = [
            ("heredoc", HEREDOC, "cat <<END\nsome é\ntext\nEND\necho done\n",
             ["<<END", "END\n", "\n", "x", "😀", "<<A", "A"]),
            ("comments", COMMENTS, "a /* x\n/* y 😀 */\n*/ b 12\n",
             ["/*", "*/", "a", "\n", "1", "é", "*"]),
            ("stops", os.path.join(FIXTURES, "stops.rules"), "x (y (y) y) x\n(y)\n",
             ["(", ")", "x", "y", "\n", " "]),
        ]
        rng = random.Random(11)
        for lang, rules, text, pieces in cases:
            uri = "file:///%s.txt" % lang
            open_doc(srv, uri, text, lang)
            first = full(srv, uri)
            data, rid = first["data"], first["resultId"]
            for step in range(150):
                a = rng.randrange(len(text) + 1)
                b = min(len(text), a + rng.choice([0, 0, 1, 3]))
                new = rng.choice(pieces) if rng.random() < 0.8 else ""
                srv.notify("textDocument/didChange", {"textDocument": {"uri": uri}, "contentChanges": [
                    {"range": {"start": position(text, a), "end": position(text, b)}, "text": new}]})
                text = text[:a] + new + text[b:]
                res = srv.request("textDocument/semanticTokens/full/delta",
                                  {"textDocument": {"uri": uri}, "previousResultId": rid})["result"]
                data = apply_edits(data, res["edits"]) if "edits" in res else res["data"]
                rid = res["resultId"]
                # Token 0 (its names here: Unknown, and Bad in heredoc's body)
                # has no type.
                every = {name: "keyword" for name, _, _ in scan_tokens(rules, text.encode())
                         if name not in ("Unknown", "Bad")}
                self.assertEqual(decode(data), expected(rules, text.encode(), every), (lang, step, text))
        self.assertEqual(srv.close(), 0)

    def test_delta_from_an_answer_before_the_last(self):
        # A client that drops answers (lsp-mode cancels a request it makes
        # again) asks from an older result: still a delta, and right.
        text = SAMPLE
        uri = "file:///older.c"
        open_doc(self.srv, uri, text)
        base = full(self.srv, uri)
        for k in range(5):
            a = text.index("total") + k
            text = text[:a] + "z" + text[a:]
            self.srv.notify("textDocument/didChange", {"textDocument": {"uri": uri}, "contentChanges": [
                {"range": {"start": position(text, a), "end": position(text, a)}, "text": "z"}]})
            res = self.srv.request("textDocument/semanticTokens/full/delta",
                                   {"textDocument": {"uri": uri}, "previousResultId": base["resultId"]})
            self.assertIn("edits", res["result"])
            self.check(uri, text, apply_edits(base["data"], res["result"]["edits"]))
        res = self.srv.request("textDocument/semanticTokens/full/delta",
                               {"textDocument": {"uri": uri}, "previousResultId": "no such"})
        self.check(uri, text, res["result"]["data"])

    def test_edits_in_front(self):
        # No delta edit starts at 0, which lsp-mode 8.0 would drop.
        cases = [("x", 0, 0), ("\n", 0, 0), ("", 0, 1), ("/* a */", 0, 0), ("  ", 0, 0), ("", 0, 9)]
        for k, (new, a, b) in enumerate(cases):
            text = WIDE
            uri = "file:///front%d.c" % k
            open_doc(self.srv, uri, text)
            first = full(self.srv, uri)
            changes = [{"range": {"start": position(text, a), "end": position(text, b)}, "text": new}]
            text = text[:a] + new + text[b:]
            self.srv.notify("textDocument/didChange", {"textDocument": {"uri": uri, "version": 2},
                                                       "contentChanges": changes})
            res = self.srv.request("textDocument/semanticTokens/full/delta",
                                   {"textDocument": {"uri": uri},
                                    "previousResultId": first["resultId"]})["result"]
            self.assertTrue(all(e["start"] > 0 for e in res.get("edits", [])), res)
            data = apply_edits(first["data"], res["edits"]) if "edits" in res else res["data"]
            self.check(uri, text, data)

    def test_range_holds_the_tokens_of_its_lines(self):
        text = SAMPLE + WIDE
        uri = "file:///range.c"
        open_doc(self.srv, uri, text)
        want = expected(CLIKE, text.encode(), CLIKE_TYPES)
        for l0, l1 in [(0, 1), (3, 7), (14, 17), (15, 16)]:
            got = self.srv.request("textDocument/semanticTokens/range", {
                "textDocument": {"uri": uri},
                "range": {"start": {"line": l0, "character": 0},
                          "end": {"line": l1, "character": 0}}})["result"]["data"]
            self.assertEqual(decode(got), [e for e in want if l0 <= e[0] < l1], (l0, l1))

    def test_multiline_tokens_when_the_client_takes_them(self):
        srv = Server(["--rules", "c=" + CLIKE], multiline=True)
        text = "int a; /* one\ntwo\nthree */ int b;\n"
        open_doc(srv, "file:///m.c", text)
        got = decode(full(srv, "file:///m.c")["data"])
        self.assertEqual(got, expected(CLIKE, text.encode(), CLIKE_TYPES, multiline=True))
        self.assertIn((0, 7, 19, TYPES.index("comment")), got)
        self.assertEqual(srv.close(), 0)

    def test_naming_convention(self):
        srv = Server(["--rules", "names=" + os.path.join(FIXTURES, "names.rules")])
        open_doc(srv, "file:///n.txt", 'a b c d e f g h "x y"', "names")
        got = [(e[1], TYPES[e[3]]) for e in decode(full(srv, "file:///n.txt")["data"])]
        # The first word of the name in the list wins (BlockComment: block is
        # none, comment is; Opening is no op); a name of no such word takes
        # its group's (the closing Quote, in group string), if any (the
        # opening one, in group code, has none).
        self.assertEqual(got, [(0, "comment"), (2, "string"), (4, "number"), (6, "keyword"),
                               (12, "variable"), (14, "macro"), (17, "string"), (20, "string")])
        self.assertEqual(srv.close(), 0)

    def test_folding_ranges(self):
        cases = [
            ("c", "int a;\n/* one\ntwo\n*/\nint b; /* x */\n", [(1, 3, "comment")]),
            ("comments", "a /* x\n/* y\n*/ z\n*/ b\n", [(0, 3, "comment")]),
            ("heredoc", "cat <<END\nsome\ntext\nEND\necho\n", [(0, 3, None)]),
        ]
        for k, (lang, text, want) in enumerate(cases):
            uri = "file:///fold%d.txt" % k
            open_doc(self.srv, uri, text, lang)
            got = self.srv.request("textDocument/foldingRange",
                                   {"textDocument": {"uri": uri}})["result"]
            self.assertEqual([(r["startLine"], r["endLine"], r.get("kind")) for r in got], want, lang)

    def test_diagnostics(self):
        open_doc(self.srv, "file:///w.txt", "abc 12 d\ne 3é\n", "words")
        diags = self.srv.note("textDocument/publishDiagnostics",
                              lambda p: p["uri"] == "file:///w.txt")["diagnostics"]
        self.assertEqual([(d["range"]["start"], d["range"]["end"]) for d in diags],
                         [({"line": 0, "character": 4}, {"line": 0, "character": 6}),
                          ({"line": 1, "character": 2}, {"line": 1, "character": 4})])
        # At most 100 places, and a note of how many tokens there are.
        self.srv.notify("textDocument/didChange", {"textDocument": {"uri": "file:///w.txt", "version": 2},
                                                   "contentChanges": [{"text": "a 1 " * 150 + "\n"}]})
        diags = self.srv.note("textDocument/publishDiagnostics",
                              lambda p: p["uri"] == "file:///w.txt")["diagnostics"]
        self.assertEqual(len(diags), 101)
        self.assertEqual(diags[99]["range"]["start"], {"line": 0, "character": 4 * 99 + 2})
        self.assertIn("first 100 places are shown; 150 tokens", diags[100]["message"])
        # Fixing them publishes an empty list.
        self.srv.notify("textDocument/didChange", {"textDocument": {"uri": "file:///w.txt", "version": 2},
                                                   "contentChanges": [{"text": "abc\n"}]})
        self.assertEqual(self.srv.note("textDocument/publishDiagnostics",
                                       lambda p: p["uri"] == "file:///w.txt")["diagnostics"], [])
        open_doc(self.srv, "file:///s.txt", "x (y) ) x\n", "stops")
        diags = self.srv.note("textDocument/publishDiagnostics",
                              lambda p: p["uri"] == "file:///s.txt")["diagnostics"]
        self.assertEqual(len(diags), 1)
        self.assertEqual(diags[0]["range"]["start"], {"line": 0, "character": 7})
        self.assertIn("after Close (group outer), which returns to the saved group, and no group "
                      "is saved", diags[0]["message"])


class Faults(unittest.TestCase):
    """Each fault gets its answer or a log message; the server goes on and
    the open document keeps its tokens."""

    def setUp(self):
        self.srv = Server(["--rules", "c=" + CLIKE, "--max-message", "100000"])
        open_doc(self.srv, "file:///keep.c", SAMPLE)

    def tearDown(self):
        self.assertEqual(decode(full(self.srv, "file:///keep.c")["data"]),
                         expected(CLIKE, SAMPLE.encode(), CLIKE_TYPES))
        self.assertEqual(self.srv.close(), 0)

    def test_framing_faults_are_logged(self):
        cases = [
            (b"Content-Length: abc\r\n\r\n{}", "bad Content-Length"),
            (b"Content-Type: x\r\n\r\n", "without Content-Length"),
            (b"no colon here\r\n\r\n", "malformed header"),
            (b"X-" + b"a" * 5000 + b"\r\n\r\n", "longer than"),
            (b"Content-Length: 200000\r\n\r\n" + b" " * 200000, "above the cap"),
        ]
        for data, text in cases:
            self.srv.raw(data)
            # A bad header skips to the next message's header: this one.
            self.assertIn("result", self.srv.request("textDocument/foldingRange",
                                                     {"textDocument": {"uri": "file:///keep.c"}}))
            self.srv.log_with(text)

    def test_bad_messages_get_error_answers(self):
        cases = [
            (b"{not json", None, -32700),
            (b"[1, 2]", None, -32600),
            (b'{"jsonrpc":"2.0","id":{"a":1},"method":"shutdown"}', None, -32600),
            (b'{"jsonrpc":"2.0","id":7,"method":"no/such"}', 7, -32601),
            (b'{"jsonrpc":"2.0","id":8,"method":"textDocument/semanticTokens/full","params":{"textDocument":3}}', 8, -32602),
            (b'{"jsonrpc":"2.0","id":9,"method":"textDocument/semanticTokens/full","params":{"textDocument":{"uri":"file:///none.c"}}}', 9, -32803),
            (b'{"jsonrpc":"2.0","id":10,"method":"textDocument/semanticTokens/full/delta","params":{"textDocument":{"uri":"file:///keep.c"},"previousResultId":5}}', 10, -32602),
            (b'{"jsonrpc":"2.0","id":11,"method":"textDocument/semanticTokens/range","params":{"textDocument":{"uri":"file:///keep.c"},"range":{"start":{"line":-1,"character":0},"end":{"line":0,"character":0}}}}', 11, -32602),
            (b'{"jsonrpc":"2.0","id":12,"method":"initialize","params":{}}', 12, -32600),
            # Nesting as deep as the cap allows is answered, not recursed into.
            (b'{"jsonrpc":"2.0","id":13,"method":"no/such","params":' + b"[" * 40000 + b"]" * 40000 + b"}", 13, -32601),
            (b'{"jsonrpc":"2.0","id":' + b"[" * 40000 + b"]" * 40000 + b"}", None, -32600),
            (b"[" * 90000, None, -32700),
        ]
        for body, id_, code in cases:
            self.srv.raw(b"Content-Length: %d\r\n\r\n" % len(body) + body)
            m = self.srv.take(lambda m: "error" in m)
            self.assertEqual((m["id"], m["error"]["code"]), (id_, code), body)

    def test_bad_notifications_are_logged(self):
        uri = "file:///keep.c"
        cases = [
            ("textDocument/didOpen", {"textDocument": {"uri": 5, "text": "x"}}, "not a string"),
            ("textDocument/didChange", {"textDocument": {"uri": "file:///gone.c"}, "contentChanges": []},
             "not open"),
            ("textDocument/didChange", {"textDocument": {"uri": uri}, "contentChanges": [
                {"range": {"start": {"line": -3, "character": 0}, "end": {"line": 0, "character": 0}},
                 "text": "zz"}]}, "not in the text"),
            ("textDocument/didChange", {"textDocument": {"uri": uri}, "contentChanges": [
                {"range": {"start": {"line": 2, "character": 0}, "end": {"line": 1, "character": 0}},
                 "text": "zz"}]}, "not in the text"),
            ("textDocument/didChange", {"textDocument": {"uri": uri}, "contentChanges": [
                {"range": {"start": {"line": "a", "character": 0}, "end": {"line": 0, "character": 0}},
                 "text": "zz"}]}, "not an integer"),
            ("textDocument/didClose", {"textDocument": {"uri": "file:///never.c"}}, "not open"),
        ]
        for method, params, text in cases:
            self.srv.notify(method, params)
            self.srv.log_with(text)

    def test_edit_after_close(self):
        open_doc(self.srv, "file:///short.c", "int x;")
        self.srv.notify("textDocument/didClose", {"textDocument": {"uri": "file:///short.c"}})
        self.srv.notify("textDocument/didChange", {"textDocument": {"uri": "file:///short.c"},
                                                   "contentChanges": [{"text": "y"}]})
        self.srv.log_with("not open")
        m = self.srv.request("textDocument/semanticTokens/full", {"textDocument": {"uri": "file:///short.c"}})
        self.assertEqual(m["error"]["code"], -32803)


class Lifecycle(unittest.TestCase):
    def test_request_before_initialize(self):
        srv = Server(["--rules", "c=" + CLIKE], init=False)
        m = srv.request("textDocument/foldingRange", {"textDocument": {"uri": "file:///a.c"}})
        self.assertEqual(m["error"]["code"], -32002)
        srv.notify("exit", None)
        self.assertEqual(srv.close(False), 1)

    def test_rules_that_do_not_compile_are_left_out(self):
        srv = Server(["--rules", "bad=" + os.path.join(FIXTURES, "broken.rules"),
                      "--rules", "gone=" + os.path.join(FIXTURES, "no such.rules"),
                      "--rules", "folder=" + FIXTURES, "--rules", "c=" + CLIKE])
        srv.log_with("do not compile")
        srv.log_with("No such file")
        srv.log_with("Is a directory")
        open_doc(srv, "file:///a.c", SAMPLE)
        self.assertEqual(decode(full(srv, "file:///a.c")["data"]),
                         expected(CLIKE, SAMPLE.encode(), CLIKE_TYPES))
        self.assertEqual(srv.close(), 0)

    def test_configuration_file(self):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "w.rules"), "w") as f:
                f.write(open(os.path.join(FIXTURES, "words.rules")).read())
            conf = os.path.join(d, "quor.json")
            with open(conf, "w") as f:
                json.dump({"languages": {
                    "c": {"rules": CLIKE, "patterns": ["*.cc"], "languageIds": ["cpp"],
                          "tokenTypes": {"Punct": "", "Ident": "function"}},
                    "words": {"rules": "w.rules", "patterns": "*.txt",
                              "tokenTypes": {"W*": "keyword"}}}}, f)
            srv = Server(["--config", conf])
            types = dict(CLIKE_TYPES, Ident="function")
            del types["Punct"]
            # By pattern, by language id, and the second language by its
            # rules file found beside the configuration.
            for uri, lang in [("file:///x/a.cc", ""), ("file:///b.h", "cpp")]:
                open_doc(srv, uri, SAMPLE, lang)
                self.assertEqual(decode(full(srv, uri)["data"]),
                                 expected(CLIKE, SAMPLE.encode(), types), uri)
            open_doc(srv, "file:///c.txt", "ab cd", "")
            self.assertEqual(decode(full(srv, "file:///c.txt")["data"]),
                             [(0, 0, 2, TYPES.index("keyword")), (0, 3, 2, TYPES.index("keyword"))])
            open_doc(srv, "file:///d.py", "x", "python")
            srv.log_with("no language of the server takes it")
            self.assertIsNone(full(srv, "file:///d.py"))
            self.assertEqual(srv.close(), 0)
            for bad in ['{"languages": 3}', "not json", '{"languages": {"c": {"rules": 5}}}']:
                with open(conf, "w") as f:
                    f.write(bad)
                run = subprocess.run([SERVER, "--config", conf], capture_output=True, input=b"")
                self.assertEqual(run.returncode, 2, bad)

    def test_messages_cut_anywhere(self):
        srv = Server(["--rules", "c=" + CLIKE])
        data = frame({"jsonrpc": "2.0", "method": "textDocument/didOpen", "params": {"textDocument": {
            "uri": "file:///cut.c", "languageId": "c", "version": 1, "text": WIDE}}})
        data += frame({"jsonrpc": "2.0", "id": 5, "method": "textDocument/semanticTokens/full",
                       "params": {"textDocument": {"uri": "file:///cut.c"}}})
        rng = random.Random(3)
        k = 0
        while k < len(data):
            n = rng.randint(1, 9)
            srv.raw(data[k:k + n])
            k += n
            time.sleep(0.001)
        self.assertEqual(decode(srv.answer(5)["result"]["data"]),
                         expected(CLIKE, WIDE.encode(), CLIKE_TYPES))
        self.assertEqual(srv.close(), 0)

    def test_requests_after_shutdown_are_refused(self):
        srv = Server(["--rules", "c=" + CLIKE])
        srv.request("shutdown")
        self.assertEqual(srv.request("shutdown")["error"]["code"], -32600)
        srv.notify("exit", None)
        self.assertEqual(srv.close(False), 0)

    def test_input_ends_without_exit(self):
        srv = Server(["--rules", "c=" + CLIKE])
        self.assertEqual(srv.close(False), 1)


if __name__ == "__main__":
    unittest.main()
