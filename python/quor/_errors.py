"""The exceptions of the package quor."""

from typing import List, NamedTuple


class Message(NamedTuple):
    """One message of the table compiler, at its place."""

    file: str
    line: int  # from 1; 0 when the message names no place
    column: int
    kind: str  # "error" or "warning"
    text: str


class Error(Exception):
    """Base of the package's exceptions."""


class CompileError(Error, ValueError):
    """The rules do not compile. str() is the compiler's messages, one a line
    ("file:line:column: error: ..."); messages holds them split up."""

    def __init__(self, message: str, messages=()):
        super().__init__(message)
        self.messages: List[Message] = [Message(*m) for m in messages]


class TableError(Error, ValueError):
    """A table text or file that does not load."""


class StaleTableError(TableError):
    """The table's tokens are not those the program expects: it was compiled
    from other rules (see Table.check_tokens())."""


class ScanError(Error):
    """The table stopped the scan (a group switch it cannot make), a read
    failed, or a call came out of turn (feed() on a pull scan)."""


class ClosedError(Error, ValueError):
    """An operation on a closed document."""
