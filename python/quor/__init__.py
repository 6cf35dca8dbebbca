"""quor: table-driven lexical scanners.

A table is compiled from rules (quor.compile) or loaded from a ".ltbl" table
(quor.load). It scans str, bytes, a file (a path) or a binary file object,
one token at a time (Table.scan) or into compact arrays (Table.batch); it
takes input in pieces (Table.push) and keeps the tokens of an edited text up
to date (Table.document). quor.scan_files scans many files on threads, and
quor.dask does it on a Dask cluster.

    import quor
    table = quor.compile("Number [0-9]+\\nIdent [a-z]+\\nBlank [ ]+ ignore\\n")
    for tok in table.scan("x 42"):
        print(tok.line, tok.column, tok.name, tok.text)

Offsets and lengths count bytes (of the UTF-8 encoding for a str), or code
points for a table over code points; lines and columns count from 1. Every
scan releases the GIL while it runs, so scans on threads run at once.
"""

import os
from typing import Dict, Iterable, Iterator, List, NamedTuple, Optional, Sequence, Union

from . import _quor
from ._errors import (ClosedError, CompileError, Error, Message, ScanError, StaleTableError,
                      TableError)

__all__ = [
    "Table", "Token", "TokenBatch", "Scanner", "PushScanner", "Document", "Change",
    "compile", "load", "scan_files", "Error", "CompileError", "TableError",
    "StaleTableError", "ScanError", "ClosedError", "Message",
    "ALPHABET_BYTES", "ALPHABET_UTF8", "ALPHABET_CODEPOINTS",
]

Token = _quor.Token
TokenBatch = _quor.TokenBatch
Scanner = _quor.Scanner

#: What a table is over, as Table.tableAlphabet() tells it.
ALPHABET_BYTES = 0
ALPHABET_UTF8 = 1
ALPHABET_CODEPOINTS = 2
_ALPHABETS = {0: "bytes", 1: "utf8", 2: "codepoints"}

_READ_CHUNK = 1 << 16


def _lookahead(mode: Optional[bool]) -> int:
    return -1 if mode is None else int(bool(mode))


def _is_path(source) -> bool:
    return isinstance(source, os.PathLike)


class Change(NamedTuple):
    """What a document edit changed: tokens [first, first + inserted) took the
    place of `removed` old ones; those after are the old ones, moved."""

    first: int
    removed: int
    inserted: int


class Table:
    """A scanner table: its tokens, what it needs, and the scans made from it.

    A table is read only once it is made: threads may scan with it at once.
    It pickles as its table text, so it ships to other processes."""

    __slots__ = ("_t",)

    def __init__(self, impl: "_quor.Table"):
        self._t = impl

    # ---- What the table is.
    @property
    def text(self) -> bytes:
        """The table text (".ltbl"): quor.load(table.text) is the same table."""
        return self._t.text

    @property
    def language(self) -> str:
        """The language name (%language of the rules)."""
        return self._t.language

    @property
    def groups(self) -> List[str]:
        """The group names; empty for a table without groups."""
        return self._t.groups

    def token_names(self, group: int = -1) -> List[str]:
        """The token names of a group's list (-1: a table without groups),
        indexed by token number; IndexError for no such group."""
        return self._t.token_names(group)

    @property
    def warnings(self) -> List[Message]:
        """The compiler's warnings, for a compiled table."""
        return [Message(*m) for m in self._t.warnings]

    def tableNeedsLookahead(self) -> bool:
        """True when the table must back up (lookahead mode); every scan turns
        it on for such a table unless told lookahead=False."""
        return self._t.tableNeedsLookahead()

    def tableAlphabet(self) -> int:
        """ALPHABET_BYTES, ALPHABET_UTF8 (UTF-8 bytes, columns in characters)
        or ALPHABET_CODEPOINTS (scanned through a UTF-8 decoder)."""
        return self._t.tableAlphabet()

    @property
    def needs_lookahead(self) -> bool:
        """tableNeedsLookahead()."""
        return self._t.tableNeedsLookahead()

    @property
    def alphabet(self) -> str:
        """tableAlphabet() as "bytes", "utf8" or "codepoints"."""
        return _ALPHABETS[self._t.tableAlphabet()]

    def check_tokens(self, names: Sequence[str], group: int = -1) -> None:
        """Raises StaleTableError unless tokens 1, 2, ... of the group's list
        are `names`, as a program written against some rules expects."""
        have = self.token_names(group)[1:]
        for i, (h, w) in enumerate(zip(have, names), start=1):
            if h != w:
                raise StaleTableError(f"token {i}: the table has '{h}', this program expects '{w}'")
        if len(have) != len(names):
            i = min(len(have), len(names)) + 1
            h = f"'{have[i - 1]}'" if i <= len(have) else "none"
            w = f"'{names[i - 1]}'" if i <= len(names) else "none"
            raise StaleTableError(f"token {i}: the table has {h}, this program expects {w}")

    # ---- Scans.
    def scan(self, source, *, lookahead: Optional[bool] = None,
             utf8: bool = False) -> Iterator[Token]:
        """An iterator of the tokens of `source`, taken as they are needed:
        a str (texts are str), bytes-like (texts are bytes), an os.PathLike
        (the file, read through a fixed buffer; texts are bytes) or a binary
        file object (read in pieces; texts are bytes). The end-of-input token
        is not yielded. utf8=True reads the input through the UTF-8 decoder
        also for a table over bytes (offsets then count code points; a
        table over code points always is). Raises OSError for a file that
        cannot be opened, ScanError when the table stops the scan."""
        s = _quor.Scanner(self._t, _lookahead(lookahead), bool(utf8))
        _attach(s, source)
        return iter(s)

    def batch(self, source, *, lookahead: Optional[bool] = None) -> "_quor.TokenBatch":
        """All the tokens of `source` (as for scan()) as a TokenBatch: one
        compact array a field (number, group, offset, length, line, column),
        read through the buffer protocol (memoryview(batch.offset),
        numpy.asarray(batch.offset)); no Python object a token. The token
        texts are source[offset:offset + length] for a bytes source (an
        ignore-case token's text is folded: take it from scan())."""
        s = _quor.Scanner(self._t, _lookahead(lookahead))
        _attach(s, source)
        return s.batch()

    def count(self, source, *, lookahead: Optional[bool] = None) -> Dict[str, int]:
        """The number of tokens of each name in `source`."""
        return self.batch(source, lookahead=lookahead).counts()

    def push(self, *, text: bool = False, lookahead: Optional[bool] = None) -> "PushScanner":
        """A push scan: hand the input over with feed() as it arrives, and
        end it with finish(); both return the tokens they decided."""
        return PushScanner(self, text, lookahead)

    def document(self, text: Union[str, bytes, None] = None, *,
                 lookahead: Optional[bool] = None) -> "Document":
        """A document over this table, holding `text` (when given)."""
        d = Document(self, lookahead=lookahead)
        if text is not None:
            d.set_text(text)
        return d

    def scan_files(self, paths: Iterable[Union[str, os.PathLike]], jobs: int = 1,
                   count: bool = False, *, lookahead: Optional[bool] = None):
        """scan_files(self, paths, ...): see quor.scan_files()."""
        return scan_files(self, paths, jobs=jobs, count=count, lookahead=lookahead)

    def __reduce__(self):
        return (_load_bytes, (self.text,))

    def __repr__(self) -> str:
        return (f"<quor.Table {self.language!r}: {len(self.token_names(0 if self.groups else -1))}"
                f" tokens, {len(self.groups)} groups, {self.alphabet}>")


def _attach(s: "_quor.Scanner", source) -> None:
    if isinstance(source, str):
        s.set_memory(source, True)
    elif isinstance(source, (bytes, bytearray, memoryview)):
        s.set_memory(source, False)
    elif _is_path(source):
        s.set_file(os.fsdecode(source), False)
    elif hasattr(source, "read"):
        s.set_reader(source, _READ_CHUNK)
    else:
        try:
            memoryview(source)
        except TypeError:
            raise TypeError("scan() takes str, bytes, a path or a binary file object, not "
                            + type(source).__name__) from None
        s.set_memory(source, False)


class PushScanner:
    """A push scan (Table.push()): feed() the bytes as they arrive, finish()
    at the end; each returns the tokens it decided, as quor.Token. After
    finish() the tokens are those of one scan of all the bytes, whatever the
    pieces. feed() after finish() raises ScanError."""

    __slots__ = ("_s", "_text")

    def __init__(self, table: Table, text: bool = False, lookahead: Optional[bool] = None):
        self._s = _quor.Scanner(table._t, _lookahead(lookahead))
        self._s.set_push(bool(text))
        self._text = bool(text)

    def feed(self, data: Union[bytes, bytearray, memoryview, str]) -> List[Token]:
        """Adds `data` (a str as UTF-8) and returns the tokens it decided."""
        if isinstance(data, str):
            data = data.encode("utf-8", "surrogateescape")
        self._s.feed(data)
        return self._s.ready()

    def finish(self) -> List[Token]:
        """No more input: returns the remaining tokens."""
        self._s.finish()
        return self._s.ready()


class Document:
    """The tokens of a text that is edited, kept up to date by re-scanning
    only around each edit (the C++ CQuorDocument). Offsets count bytes of the
    text (UTF-8 for a str). A closed document raises ClosedError."""

    __slots__ = ("_d", "table")

    def __init__(self, table: Table, *, lookahead: Optional[bool] = None):
        self.table = table
        self._d = _quor.Document(table._t, _lookahead(lookahead))

    def set_text(self, text: Union[str, bytes]) -> None:
        """Replaces the text and scans all of it; tokens' texts are then of
        the text's type."""
        self._d.set_text(text)

    def edit(self, offset: int, removed: int, inserted: Union[str, bytes] = b"") -> Change:
        """Removes `removed` bytes at `offset`, inserts `inserted` there and
        brings the tokens up to date. IndexError (changing nothing) for a
        range outside the text."""
        return Change(*self._d.edit(offset, removed, inserted))

    def __len__(self) -> int:
        """Tokens held, the end-of-text token (number -1) included."""
        return len(self._d)

    def __getitem__(self, index: int) -> Token:
        return self._d.token(index)

    def __iter__(self) -> Iterator[Token]:
        for i in range(len(self._d)):
            yield self._d.token(i)

    @property
    def tokens(self) -> List[Token]:
        """All the tokens, the end-of-text token included."""
        return [self._d.token(i) for i in range(len(self._d))]

    def changed(self, change: Change) -> List[Token]:
        """The tokens an edit's Change names as inserted."""
        return [self._d.token(i) for i in range(change.first, change.first + change.inserted)]

    def token_at(self, offset: int) -> int:
        """The index of the token holding byte `offset`, else of the first
        after it; len(self) when none."""
        return self._d.token_at(offset)

    @property
    def text(self) -> Union[str, bytes]:
        """The text now."""
        return self._d.text

    @property
    def failed(self) -> bool:
        """True when the table stopped the scan: the tokens end early."""
        return self._d.failed

    @property
    def closed(self) -> bool:
        return self._d.closed

    def close(self) -> None:
        """Frees the text and tokens; the document is unusable after."""
        self._d.close()

    def __enter__(self) -> "Document":
        return self

    def __exit__(self, *exc) -> None:
        self.close()


def compile(rules: Union[str, bytes, os.PathLike], *, name: Optional[str] = None,
            codepoints: bool = False, wide: bool = False) -> Table:
    """A table compiled from rules: a path (an os.PathLike, or a str naming
    an existing file and holding no line feed) or the rules text itself (str
    or bytes). `name` names the rules in messages (the path, or "<rules>").
    codepoints=True compiles %option utf8 rules over code points, and
    wide=True lets '.' and negated classes cover every code point (as
    QuorScan --utf8 compiles rules). Raises
    CompileError with the compiler's messages (file:line:column), OSError
    for a file that cannot be read."""
    if _is_path(rules) or (isinstance(rules, str) and "\n" not in rules and rules
                           and os.path.isfile(rules)):
        path = os.fsdecode(rules)
        with open(path, "rb") as f:
            text = f.read()
        if name is None:
            name = path
    else:
        text = rules.encode("utf-8") if isinstance(rules, str) else bytes(rules)
        if name is None:
            name = "<rules>"
    return Table(_quor.Table.compile(text, name, codepoints, wide))


def _load_bytes(text: bytes) -> Table:
    return Table(_quor.Table.load(text))


def load(source: Union[str, bytes, os.PathLike]) -> Table:
    """A table loaded from a ".ltbl" file (a path) or from its text (bytes).
    Raises TableError when it does not load, OSError for a missing file."""
    if isinstance(source, (bytes, bytearray, memoryview)):
        return _load_bytes(bytes(source))
    with open(os.fsdecode(source), "rb") as f:
        text = f.read()
    try:
        return _load_bytes(text)
    except TableError as e:
        raise TableError(f"{os.fsdecode(source)}: {e}") from None


def scan_files(table: Table, paths: Iterable[Union[str, os.PathLike]], jobs: int = 1,
               count: bool = False, *, lookahead: Optional[bool] = None):
    """Scans the files on `jobs` threads (0: one a CPU), as QuorScan -j does,
    without the GIL; returns one result a file, in the order given: a
    TokenBatch, or with count=True a dict of token name to count.
    FileNotFoundError or ScanError for the first file that fails."""
    paths = [os.fsdecode(p) for p in paths]
    if jobs < 0:
        raise ValueError("jobs must be 0 or more")
    if jobs == 0:
        jobs = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1
    return _quor.scan_files(table._t, paths, jobs, bool(count), _lookahead(lookahead))
