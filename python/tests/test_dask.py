"""quor.dask on a local cluster with two worker processes: the counts are
QuorScan --count's on the same files, and the tokens the scanner's."""

import pathlib

import pytest

distributed = pytest.importorskip("distributed")

import quor
import quor.dask
from conftest import quorscan


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True,
                                  dashboard_address=None, scheduler_port=0) as cluster:
        with distributed.Client(cluster) as c:
            yield c


@pytest.fixture(scope="module")
def corpus(tmp_path_factory, examples):
    d = tmp_path_factory.mktemp("corpus")
    paths = []
    for i, (name, rules, sample) in enumerate(examples * 2):
        p = d / ("%02d_%s" % (i, pathlib.Path(sample).name))
        p.write_bytes(pathlib.Path(sample).read_bytes() * (i % 3 + 1))
        paths.append(str(p))
    return paths


def test_counts_equal_quorscan(client, corpus, examples):
    name, rules, sample = next(c for c in examples if c[0] == "clike")
    table = quor.compile(rules)
    got = quor.dask.count_tokens(table, corpus, npartitions=4).compute()
    want = {}
    for line in quorscan("--count", rules, *corpus).stdout.decode().splitlines():
        k, v = line.rsplit("\t", 1)
        want[k] = int(v)
    assert got == want
    frame = quor.dask.counts_frame(table, corpus, npartitions=3).compute()
    assert frame.groupby("token")["count"].sum().to_dict() == want
    per_file = frame[frame.file == corpus[0]].set_index("token")["count"].to_dict()
    assert per_file == table.count(pathlib.Path(corpus[0]))
    # Three runs over the table: each worker process loaded it at most once.
    loads = client.run(quor.dask._loads)
    assert len(loads) == 2 and all(n <= 1 for n in loads.values()) and sum(loads.values()) >= 1


def test_tokens_equal_the_scanner(client, corpus, examples):
    name, rules, sample = next(c for c in examples if c[0] == "python")
    table = quor.compile(rules)
    rows = quor.dask.tokens_bag(table, corpus[:6], npartitions=2).compute()
    want = [(p, t.number, t.name, t.group, t.line, t.column, t.offset, t.length)
            for p in corpus[:6] for t in table.scan(pathlib.Path(p))]
    assert rows == want
    frame = quor.dask.tokens_frame(table, corpus[:2], npartitions=2).compute()
    assert len(frame) == sum(1 for p in corpus[:2] for _ in table.scan(pathlib.Path(p)))
