"""Shared fixtures: the examples and the C++ tokenizer command QuorScan,
whose output the package's tokens are compared with. CTest passes their
places; run by hand, the debug build's are taken."""

import glob
import json
import os
import subprocess

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
EXAMPLES = os.environ.get("QUOR_EXAMPLES", os.path.join(ROOT, "examples"))
QUOR_SCAN = os.environ.get("QUOR_SCAN", os.path.join(ROOT, "build", "debug", "scan", "QuorScan"))


def example_cases():
    """(name, rules path, sample path) of every example with rules and a sample."""
    cases = []
    for rules in sorted(glob.glob(os.path.join(EXAMPLES, "*", "*.rules"))):
        d = os.path.dirname(rules)
        samples = sorted(glob.glob(os.path.join(d, "sample.*")))
        if samples:
            cases.append((os.path.basename(d), rules, samples[0]))
    return cases


EXAMPLE_CASES = example_cases()


def quorscan(*args, check=True):
    """QuorScan's output lines (JSON Lines are parsed)."""
    r = subprocess.run([QUOR_SCAN, *args], capture_output=True)
    if check and r.returncode != 0:
        raise AssertionError("QuorScan %s: %d\n%s" % (args, r.returncode, r.stderr.decode()))
    return r


def quorscan_tokens(rules, sample, lookahead):
    """The C++ scanner's tokens of sample as (name, text bytes, line, column, offset)."""
    mode = "-L" if lookahead else "--exact"
    out = quorscan("--json", "--offset", mode, rules, sample).stdout.decode("utf-8")
    toks = []
    for line in out.splitlines():
        j = json.loads(line)
        import base64
        text = base64.b64decode(j["text_base64"]) if "text_base64" in j else j["text"].encode()
        toks.append((j["token"], text, j["line"], j["column"], j["offset"]))
    return toks


@pytest.fixture(scope="session")
def examples():
    assert EXAMPLE_CASES, "no examples found under " + EXAMPLES
    return EXAMPLE_CASES
