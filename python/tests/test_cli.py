"""python -m quor writes what QuorScan writes, with its exit statuses."""

import os
import subprocess
import sys

import pytest

from conftest import EXAMPLE_CASES, quorscan

ENV = dict(os.environ)


def pyquor(*args):
    return subprocess.run([sys.executable, "-m", "quor", *args], capture_output=True, env=ENV)


@pytest.mark.parametrize("options", [[], ["--json"], ["--count"], ["--json", "--offset", "-L"],
                                     ["--count", "-j", "3", "--exact"], ["--utf8"],
                                     ["--utf8", "--offset"], ["--utf8", "--json", "--offset"]],
                         ids=lambda o: " ".join(o) or "tsv")
def test_output_equals_quorscan(options):
    for name, rules, sample in EXAMPLE_CASES:
        want = quorscan(*options, rules, sample, check=False)
        got = pyquor(*options, rules, sample)
        assert (got.returncode, got.stdout) == (want.returncode, want.stdout), name


def test_many_files_and_skip(examples):
    name, rules, sample = next(c for c in examples if c[0] == "clike")
    args = ["--skip", "Punct", "-j", "2", rules, sample, sample, sample]
    want, got = quorscan(*args), pyquor(*args)
    assert got.returncode == 0 and got.stdout == want.stdout


@pytest.mark.parametrize("args,status", [
    (["/nonexistent.rules", "x"], 2),
    (["--skip", "Nope", "RULES", "SAMPLE"], 2),
    (["RULES", "/nonexistent.c"], 1),
])
def test_statuses_equal_quorscan(examples, args, status):
    name, rules, sample = next(c for c in examples if c[0] == "clike")
    args = [rules if a == "RULES" else sample if a == "SAMPLE" else a for a in args]
    assert quorscan(*args, check=False).returncode == status
    assert pyquor(*args).returncode == status


def test_files_from_nul_separated(tmp_path, examples):
    name, rules, sample = next(c for c in examples if c[0] == "clike")
    listing = tmp_path / "list"
    listing.write_bytes(sample.encode() + b"\0" + sample.encode() + b"\0")
    args = ["--count", "-0", "--files-from", str(listing), rules]
    want, got = quorscan(*args), pyquor(*args)
    assert got.returncode == 0 and got.stdout == want.stdout


def test_utf8_offsets_of_a_byte_table_count_bytes(examples):
    # A byte table read through the decoder: columns in characters, offsets in bytes.
    rules = next(c for c in examples if c[0] == "clike")[1]
    sample = next(c for c in examples if c[0] == "unicode")[2]
    for fmt in ("--tsv", "--json"):
        args = [fmt, "--utf8", "--offset", rules, sample]
        want, got = quorscan(*args), pyquor(*args)
        assert got.returncode == 0 and got.stdout == want.stdout
