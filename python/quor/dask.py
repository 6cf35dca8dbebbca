"""quor.dask: tokenizing a set of files on a Dask cluster.

    import quor, quor.dask
    from distributed import Client
    client = Client("tcp://scheduler:8786")          # or Client(LocalCluster(...))
    table = quor.compile("examples/clike/clike.rules")
    counts = quor.dask.count_tokens(table, paths).compute()   # {name: count}
    frame = quor.dask.counts_frame(table, paths)             # file, token, count

The table goes to the workers once, as its table text (a key of the task
graph that every task depends on), and each worker process loads it once;
each task scans its files with quor.scan_files, without the GIL, so a worker
with threads scans several files at once. The files must be readable by the
workers at the same paths (a shared file system). Needs dask[bag]; the
data frames need dask[dataframe] (pandas).
"""

import hashlib
import os
import threading
from typing import Dict, Iterable, List, Optional, Union

import dask
import dask.bag as db

import quor

__all__ = ["TableRef", "count_tokens", "counts_bag", "counts_frame", "tokens_bag",
           "tokens_frame"]

_loaded: Dict[str, "quor.Table"] = {}
_lock = threading.Lock()


class TableRef:
    """A table as it travels: its text and digest. table() loads it once per
    process and hands out the same Table after."""

    __slots__ = ("text", "digest")

    def __init__(self, table: "quor.Table"):
        self.text = table.text
        self.digest = hashlib.sha256(self.text).hexdigest()

    def __getstate__(self):
        return (self.text, self.digest)

    def __setstate__(self, state):
        self.text, self.digest = state

    def __dask_tokenize__(self):
        return ("quor.TableRef", self.digest)

    def table(self) -> "quor.Table":
        with _lock:
            t = _loaded.get(self.digest)
            if t is None:
                t = _loaded[self.digest] = quor.load(self.text)
            return t


def _loads() -> int:
    """How many tables this process has loaded (for tests)."""
    return len(_loaded)


def _paths_bag(paths: Iterable[Union[str, os.PathLike]], npartitions: Optional[int]):
    paths = [os.fsdecode(p) for p in paths]
    if npartitions is None:
        npartitions = max(1, min(len(paths), 64))
    return db.from_sequence(paths, npartitions=npartitions)


def _counts_part(paths: List[str], ref: TableRef, jobs: int, lookahead):
    table = ref.table()
    out = []
    for path, counts in zip(paths, quor.scan_files(table, paths, jobs=jobs, count=True,
                                                   lookahead=lookahead)):
        out.extend((path, name, n) for name, n in counts.items())
    return out


def _tokens_part(paths: List[str], ref: TableRef, jobs: int, lookahead):
    table = ref.table()
    out = []
    for path, b in zip(paths, quor.scan_files(table, paths, jobs=jobs, lookahead=lookahead)):
        numbers, groups = memoryview(b.number).tolist(), memoryview(b.group).tolist()
        for i, (num, grp, off, ln, line, col) in enumerate(zip(
                numbers, groups, memoryview(b.offset).tolist(), memoryview(b.length).tolist(),
                memoryview(b.line).tolist(), memoryview(b.column).tolist())):
            out.append((path, num, b.name(i), grp, line, col, off, ln))
    return out


def counts_bag(table: "quor.Table", paths, *, npartitions: Optional[int] = None, jobs: int = 1,
               lookahead: Optional[bool] = None) -> db.Bag:
    """A bag of (file, token name, count), one item a file and kind that
    occurs in it. jobs: threads each task scans its files on."""
    ref = dask.delayed(TableRef(table), pure=True)
    return _paths_bag(paths, npartitions).map_partitions(_counts_part, ref, jobs, lookahead)


def count_tokens(table: "quor.Table", paths, **kw) -> "dask.delayed":
    """The number of tokens of each name over all the files, as QuorScan
    --count counts them: a Delayed of a dict; compute() it."""
    def total(items):
        out: Dict[str, int] = {}
        for _, name, n in items:
            out[name] = out.get(name, 0) + n
        return out
    return dask.delayed(total)(counts_bag(table, paths, **kw))


def tokens_bag(table: "quor.Table", paths, *, npartitions: Optional[int] = None, jobs: int = 1,
               lookahead: Optional[bool] = None) -> db.Bag:
    """A bag of the tokens themselves: (file, number, name, group, line,
    column, offset, length), in the order of each file."""
    ref = dask.delayed(TableRef(table), pure=True)
    return _paths_bag(paths, npartitions).map_partitions(_tokens_part, ref, jobs, lookahead)


def counts_frame(table: "quor.Table", paths, **kw):
    """counts_bag() as a Dask data frame with columns file, token, count."""
    import pandas as pd
    meta = pd.DataFrame({"file": pd.Series([], dtype=object), "token": pd.Series([], dtype=object),
                         "count": pd.Series([], dtype="int64")})
    return counts_bag(table, paths, **kw).to_dataframe(meta=meta)


def tokens_frame(table: "quor.Table", paths, **kw):
    """tokens_bag() as a Dask data frame with columns file, number, name,
    group, line, column, offset, length."""
    import pandas as pd
    cols = {"file": object, "number": "int64", "name": object, "group": "int64",
            "line": "int64", "column": "int64", "offset": "int64", "length": "int64"}
    meta = pd.DataFrame({k: pd.Series([], dtype=v) for k, v in cols.items()})
    return tokens_bag(table, paths, **kw).to_dataframe(meta=meta)
