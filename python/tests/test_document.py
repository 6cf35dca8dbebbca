"""Documents: edits give the tokens of a scan of the whole edited text."""

import pathlib
import random

import pytest

import quor
from conftest import EXAMPLE_CASES


def rows(tokens):
    return [(t.number, t.group, t.offset, t.length, t.line, t.column, t.text) for t in tokens]


@pytest.mark.parametrize("name,rules,sample", EXAMPLE_CASES, ids=[c[0] for c in EXAMPLE_CASES])
def test_edits_equal_a_full_scan(name, rules, sample):
    table = quor.compile(rules)
    if table.tableAlphabet() == quor.ALPHABET_CODEPOINTS:
        pytest.skip("a document scans bytes")
    text = pathlib.Path(sample).read_bytes()
    doc = table.document(text)
    rng = random.Random(name)
    pieces = [b"x", b"/*", b"*/", b"\"", b"\n", b"12", b" ", b"'", b"#", b"(", b")"]
    for _ in range(30):
        at = rng.randint(0, len(text))
        removed = rng.randint(0, min(5, len(text) - at))
        inserted = rng.choice(pieces)
        change = doc.edit(at, removed, inserted)
        text = text[:at] + inserted + text[at + removed:]
        assert doc.text == text
        full = table.document(text)
        assert rows(doc.tokens) == rows(full.tokens)
        assert doc.changed(change) == doc.tokens[change.first:change.first + change.inserted]
        # The tokens of a scan, and the end token after them.
        assert rows(doc.tokens[:-1]) == rows(table.scan(text))
        assert doc.tokens[-1].number == -1


def test_document_str_and_errors():
    table = quor.compile("Word [a-z]+\nBlank [ ]+ ignore\n")
    with table.document("ab cd") as doc:
        assert [t.text for t in doc][:2] == ["ab", "cd"]
        change = doc.edit(2, 1, "")
        assert [t.text for t in doc.changed(change)] == ["abcd"]
        assert doc.token_at(1) == 0 and doc[0].text == "abcd"
        with pytest.raises(IndexError):
            doc.edit(10, 0, "x")
        with pytest.raises(IndexError):
            doc[len(doc)]
    assert doc.closed
    for op in (lambda: len(doc), lambda: doc.edit(0, 0, "x"), lambda: doc.text, lambda: doc[0]):
        with pytest.raises(quor.ClosedError, match="closed"):
            op()


def test_document_refuses_a_code_point_table():
    table = quor.compile("%option utf8\nWord [a-z]+\n", codepoints=True)
    assert table.tableAlphabet() == quor.ALPHABET_CODEPOINTS
    with pytest.raises(quor.TableError, match="code points"):
        table.document()
