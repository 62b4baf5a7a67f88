"""Resident size stays flat over a million lookups (and many of the other
calls): nothing the binding allocates per call is kept."""
import pytest

import qxsso

NOW = 1_800_000_000


def resident_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    pytest.skip("no /proc/self/status")


def flat(call, count, warm=5_000):
    for _ in range(warm):
        call()
    before = resident_kib()
    for _ in range(count):
        call()
    return resident_kib() - before


# Growth allowed, in KiB: a leak of even one byte a call shows far above it.
SLACK = 512


def test_get(ring):
    cookie = ring.sign(ring.make({"UserID": "alice", "Name": "Alice Example"}))
    assert flat(lambda: ring.get(cookie, "UserID"), 1_000_000) < SLACK


@pytest.mark.parametrize("call", ["refused get", "signed get", "pairs", "make", "sign"])
def test_other_calls(ring, call):
    cookie = ring.make({"UserID": "alice", "Name": "Alice Example"})
    signed = ring.sign(cookie)
    calls = {
        "refused get": lambda: pytest.raises(qxsso.NotFound, ring.get, cookie, "Missing"),
        "signed get": lambda: ring.get(signed, "Name", signed=True, now=NOW),
        "pairs": lambda: ring.pairs(cookie),
        "make": lambda: ring.make({"UserID": "alice"}),
        "sign": lambda: ring.sign(cookie),
    }
    assert flat(calls[call], 50_000) < SLACK


def test_check(ring):
    policy = qxsso.Policy(ring, export=["Name"])
    header = "theme=dark; QXSSO=" + ring.make({"UserID": "alice", "Name": "Alice"})
    assert flat(lambda: policy.check(header), 100_000) < SLACK
    assert flat(lambda: pytest.raises(qxsso.NotSignedOn, policy.check, "theme=dark"),
                50_000) < SLACK
