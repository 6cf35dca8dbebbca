"""Tables, scans, batches, push scans and file scans against the C++
scanner (QuorScan's output) and against each other."""

import array
import io
import os
import pathlib
import pickle
import random
import threading

import pytest

import quor
from conftest import EXAMPLE_CASES, quorscan_tokens

CALC = "%language calc\nNumber [0-9]+\nIdent [a-z]+\nPlus \\+\nBlank [ \\n]+ ignore\n"


def as_tuples(tokens):
    return [(t.name, t.text if isinstance(t.text, bytes) else t.text.encode("utf-8", "surrogateescape"),
             t.line, t.column, t.offset) for t in tokens]


def batch_rows(b):
    return list(zip(memoryview(b.number).tolist(), memoryview(b.group).tolist(),
                    memoryview(b.offset).tolist(), memoryview(b.length).tolist(),
                    memoryview(b.line).tolist(), memoryview(b.column).tolist()))


def token_rows(tokens):
    return [(t.number, t.group, t.offset, t.length, t.line, t.column) for t in tokens]


# ---- Tables.

def test_compile_text_and_names():
    t = quor.compile(CALC)
    assert t.language == "calc"
    assert t.token_names()[1:] == ["Number", "Ident", "Plus", "Blank"]
    assert t.groups == []
    assert t.tableNeedsLookahead() is False and t.needs_lookahead is False
    assert t.tableAlphabet() == quor.ALPHABET_BYTES and t.alphabet == "bytes"
    with pytest.raises(IndexError):
        t.token_names(3)


def test_compile_path_and_load(tmp_path):
    rules = tmp_path / "calc.rules"
    rules.write_text(CALC)
    a, b = quor.compile(rules), quor.compile(str(rules))
    assert a.text == b.text and a.token_names() == quor.compile(CALC).token_names()
    ltbl = tmp_path / "calc.ltbl"
    ltbl.write_bytes(a.text)
    for loaded in (quor.load(ltbl), quor.load(str(ltbl)), quor.load(a.text)):
        assert loaded.token_names() == a.token_names()
    assert pickle.loads(pickle.dumps(a)).text == a.text


def test_table_needs_and_alphabet(examples):
    by = {name: quor.compile(rules) for name, rules, _ in examples}
    assert by["clike"].tableNeedsLookahead()          # "Other" backs up over '"'
    assert by["unicode"].tableAlphabet() == quor.ALPHABET_UTF8
    assert by["calc"].tableAlphabet() == quor.ALPHABET_BYTES


@pytest.mark.parametrize("rules,line,column", [
    ("A  a\nB  [b-\n", 2, 4),
    ("A  (a\n", 1, 4),
    ("%bogus\n", 1, 1),
])
def test_bad_rules_raise_with_the_place(rules, line, column):
    with pytest.raises(quor.CompileError) as e:
        quor.compile(rules, name="bad.rules")
    errors = [m for m in e.value.messages if m.kind == "error"]
    assert errors and errors[0].file == "bad.rules" and errors[0].line == line
    assert errors[0].column >= 1
    assert str(e.value).startswith("bad.rules:%d:%d: error: " % (line, errors[0].column))


def test_missing_files_raise():
    with pytest.raises(FileNotFoundError):
        quor.compile(pathlib.Path("/nonexistent/x.rules"))
    with pytest.raises(FileNotFoundError):
        quor.load("/nonexistent/x.ltbl")
    t = quor.compile(CALC)
    with pytest.raises(FileNotFoundError):
        list(t.scan(pathlib.Path("/nonexistent/x.txt")))
    with pytest.raises(FileNotFoundError):
        t.scan_files(["/nonexistent/x.txt"])


def test_a_text_file_object_is_refused():
    with pytest.raises(TypeError, match="binary file object"):
        list(quor.compile(CALC).scan(io.StringIO("a b")))
    with pytest.raises(TypeError, match="not int"):
        quor.compile(CALC).scan(42)


def test_bad_table_text_raises():
    with pytest.raises(quor.TableError):
        quor.load(b"not a table\n")


def test_stale_table():
    t = quor.compile(CALC)
    t.check_tokens(["Number", "Ident", "Plus", "Blank"])
    for expected, where in [(["Number", "Name", "Plus", "Blank"], "token 2: the table has 'Ident'"),
                            (["Number", "Ident", "Plus"], "token 4: the table has 'Blank'"),
                            (["Number", "Ident", "Plus", "Blank", "Minus"], "token 5: the table has none")]:
        with pytest.raises(quor.StaleTableError, match=where):
            t.check_tokens(expected)


# ---- Tokens against the C++ scanner.

@pytest.mark.parametrize("lookahead", [True, False], ids=["lookahead", "exact"])
@pytest.mark.parametrize("name,rules,sample", EXAMPLE_CASES, ids=[c[0] for c in EXAMPLE_CASES])
def test_tokens_equal_the_cpp_scanner(name, rules, sample, lookahead):
    table = quor.compile(rules)
    want = quorscan_tokens(rules, sample, lookahead)
    data = pathlib.Path(sample).read_bytes()
    assert want
    assert as_tuples(table.scan(pathlib.Path(sample), lookahead=lookahead)) == want
    assert as_tuples(table.scan(data, lookahead=lookahead)) == want
    assert as_tuples(table.scan(io.BytesIO(data), lookahead=lookahead)) == want
    as_str = list(table.scan(data.decode("utf-8", "surrogateescape"), lookahead=lookahead))
    assert all(isinstance(t.text, str) for t in as_str)
    assert as_tuples(as_str) == want
    # The batch form holds the same tokens.
    full = list(table.scan(data, lookahead=lookahead))
    assert batch_rows(table.batch(data, lookahead=lookahead)) == token_rows(full)
    assert batch_rows(table.batch(pathlib.Path(sample), lookahead=lookahead)) == token_rows(full)


def test_batch_columns_and_counts(examples):
    name, rules, sample = next(c for c in examples if c[0] == "clike")
    table = quor.compile(rules)
    data = pathlib.Path(sample).read_bytes()
    b = table.batch(data)
    assert memoryview(b.offset).format == "i" and memoryview(b.number).format == "h"
    assert array.array("i", memoryview(b.offset).tobytes()).tolist() == memoryview(b.offset).tolist()
    for i in range(len(b)):
        off, ln = memoryview(b.offset)[i], memoryview(b.length)[i]
        assert data[off:off + ln] == next(t.text for t in [list(table.scan(data))[i]])
    counts = {}
    for t in table.scan(data):
        counts[t.name] = counts.get(t.name, 0) + 1
    assert b.counts() == counts == table.count(data)
    assert [b.name(i) for i in range(len(b))] == [t.name for t in table.scan(data)]
    with pytest.raises(IndexError):
        b.name(len(b))
    # A file object's size is unknown: 64-bit columns, the same values.
    wide = table.batch(io.BytesIO(data))
    assert memoryview(wide.offset).format == "q" and batch_rows(wide) == batch_rows(b)


def test_scan_is_lazy():
    table = quor.compile(CALC)
    reads = []

    class Reader(io.RawIOBase):
        def __init__(self):
            self.left = [b"a b ", b"c d", b""]

        def readable(self):
            return True

        def read(self, n=-1):
            reads.append(n)
            return self.left.pop(0)

    it = table.scan(Reader())
    assert next(it).text == b"a" and len(reads) == 1
    assert [t.text for t in it] == [b"b", b"c", b"d"] and len(reads) == 3


# ---- Push scans.

@pytest.mark.parametrize("name,rules,sample", EXAMPLE_CASES, ids=[c[0] for c in EXAMPLE_CASES])
def test_push_in_random_chunks_equals_one_scan(name, rules, sample):
    table = quor.compile(rules)
    data = pathlib.Path(sample).read_bytes()
    want = token_rows(table.scan(data))
    rng = random.Random(name)
    for _ in range(5):
        p = table.push()
        got, at = [], 0
        while at < len(data):
            n = rng.randint(1, 40)
            got += p.feed(data[at:at + n])
            at += n
        got += p.finish()
        assert token_rows(got) == want
        assert as_tuples(got) == as_tuples(table.scan(data))


def test_push_errors():
    table = quor.compile(CALC)
    p = table.push(text=True)
    # The blank decides "ab"; "1" may go on until the end.
    assert [t.text for t in p.feed("ab 1")] == ["ab"]
    assert [(t.text, t.offset) for t in p.finish()] == [("1", 3)]
    with pytest.raises(quor.ScanError, match="after finish"):
        p.feed(b"2")


def test_scan_failure_raises():
    table = quor.compile("%group outer\nX x\nC \\) pop\n")
    it = table.scan("x)x")
    assert [next(it).name, next(it).name] == ["X", "C"]
    with pytest.raises(quor.ScanError, match="group stack empty"):
        next(it)


# ---- Many files, on threads.

def test_scan_files_threads_equal_one(tmp_path, examples):
    name, rules, sample = next(c for c in examples if c[0] == "clike")
    table = quor.compile(rules)
    data = pathlib.Path(sample).read_bytes()
    paths = []
    for i in range(40):
        p = tmp_path / ("f%d.c" % i)
        p.write_bytes(data * (i % 5 + 1))
        paths.append(p)
    one = table.scan_files(paths, jobs=1)
    four = table.scan_files(paths, jobs=4)
    assert [batch_rows(b) for b in one] == [batch_rows(b) for b in four]
    assert [batch_rows(b) for b in one] == [token_rows(table.scan(p)) for p in paths]
    counts = quor.scan_files(table, paths, jobs=3, count=True)
    assert counts == [table.count(p) for p in paths]


def test_threads_scan_at_once(examples):
    name, rules, sample = next(c for c in examples if c[0] == "clike")
    table = quor.compile(rules)
    data = pathlib.Path(sample).read_bytes() * 50
    want = token_rows(table.scan(data))
    results = [None] * 4

    def work(i):
        results[i] = batch_rows(table.batch(data)), token_rows(table.scan(data))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(r == (want, want) for r in results)


def test_groups_and_their_names():
    rules = ("%group code\nLetter [a-z]\nOpen \\\" goto string\nBlank \" \" ignore\n"
             "%group string\n%unknown Bad\nChars [^\"]+\nClose \\\" goto code\n")
    table = quor.compile(rules)
    assert table.groups == ["code", "string"]
    assert table.token_names(0)[1:] == ["Letter", "Open", "Blank"]
    assert table.token_names(1) == ["Bad", "Chars", "Close"]
    got = [(t.name, t.group, t.text) for t in table.scan('a "x y" b')]
    assert got == [("Letter", 0, "a"), ("Open", 0, '"'), ("Chars", 1, "x y"),
                   ("Close", 1, '"'), ("Letter", 0, "b")]
    b = table.batch(b'a "x y" b')
    assert memoryview(b.group).tolist() == [g for _, g, _ in got]
    assert [b.name(i) for i in range(len(b))] == [n for n, _, _ in got]


def test_code_point_table_gives_the_byte_table_tokens(examples):
    name, rules, sample = next(c for c in examples if c[0] == "unicode")
    as_bytes = quor.compile(rules)
    as_points = quor.compile(rules, codepoints=True)
    assert as_bytes.tableAlphabet() == quor.ALPHABET_UTF8
    assert as_points.tableAlphabet() == quor.ALPHABET_CODEPOINTS
    data = pathlib.Path(sample).read_bytes()
    text = data.decode("utf-8", "surrogateescape")
    want = [(t.name, t.text, t.line, t.column) for t in as_bytes.scan(data)]
    assert [(t.name, t.text, t.line, t.column) for t in as_points.scan(data)] == want
    # Over code points, offsets index the str (each stray byte one character).
    for t in as_points.scan(text):
        assert text[t.offset:t.offset + t.length] == t.text
