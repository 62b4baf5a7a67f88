#!/usr/bin/python3
"""Lookups per second from Python through the binding, beside the same
lookups in C (keyring_bench's figures, run here on the same machine), and
the binding's cost per call: the difference of the two times per lookup.

The cookie, keys and rings are keyring_bench.cpp's (a C figure missing
here means they drifted apart): a six-pair cookie, a
one-key ring, a two-key ring with the cookie under the current key and
under the old one, unsigned and signed (read with signatures required).

Usage (from a build tree made with the binding and the benchmarks):
  PYTHONPATH=BUILD/python/lib /usr/bin/python3 bench/python_bench.py BUILD/bench/keyring_bench [SECONDS]
"""
import json
import os
import subprocess
import sys
import time

import qxsso

KEY_NOW = "bench cookie key string!"
KEY_OLD = "last year's bench cookie"
PAIRS = [("Certificate", "P1023"), ("Sex", "F"), ("Name", "Kim Min-ji"), ("UniID", "UN20240917"),
         ("Age", "29"), ("UserID", "minji.kim")]
NOW = 1_800_000_000

# (C benchmark name, label, ring keys, the key the cookie is under, signed)
CASES = [
    ("BM_qxsso_cookie_get/1/0/6", "one key", [KEY_NOW], 0, False),
    ("BM_qxsso_cookie_get/2/0/6", "two keys, cookie under the current", [KEY_NOW, KEY_OLD], 0, False),
    ("BM_qxsso_cookie_get/2/1/6", "two keys, cookie under the old", [KEY_NOW, KEY_OLD], 1, False),
    ("BM_qxsso_cookie_get_signed/1/0", "signed, one key", [KEY_NOW], 0, True),
    ("BM_qxsso_cookie_get_signed/2/1", "signed, two keys, under the old", [KEY_NOW, KEY_OLD], 1,
     True),
]


def python_rate(keys, under, signed, seconds):
    ring = qxsso.Keyring(keys)
    maker = qxsso.Keyring([keys[under]])
    cookie = maker.make(PAIRS)
    if signed:
        cookie = maker.sign(cookie, expires=NOW + 3600)
    get = ring.get
    assert get(cookie, "UserID", signed=signed, now=NOW, leeway=60) == "minji.kim"
    best = 0.0
    for _ in range(5):  # the best of five runs, as the machine may be shared
        n, elapsed, start = 0, 0.0, time.perf_counter()
        while elapsed < seconds / 5:
            for _ in range(1000):
                get(cookie, "UserID", signed=signed, now=NOW, leeway=60)
            n += 1000
            elapsed = time.perf_counter() - start
        best = max(best, n / elapsed)
    return best


def c_rates(program, seconds):
    out = subprocess.run([program, "--benchmark_filter=BM_qxsso_cookie_get",
                          f"--benchmark_min_time={seconds / 5}", "--benchmark_repetitions=5",
                          "--benchmark_report_aggregates_only=true", "--benchmark_format=json"],
                         check=True, capture_output=True, text=True).stdout
    rates = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            rates[b["run_name"]] = b["items_per_second"]
    return rates


def main():
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        sys.exit(__doc__)
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 2.0
    c = c_rates(sys.argv[1], seconds)
    print(f"qxsso {qxsso.__version__} (library {qxsso.library_version()}), "
          f"Python {sys.version.split()[0]}: lookups of UserID in a six-pair cookie")
    print(f"{'lookup':38} {'Python /s':>12} {'C /s':>12} {'binding per call':>17}")
    for name, label, keys, under, signed in CASES:
        py = python_rate(keys, under, signed, seconds)
        ref = c.get(name)
        cost = f"{(1 / py - 1 / ref) * 1e9:,.0f} ns" if ref else "-"
        print(f"{label:38} {py:12,.0f} {ref or 0:12,.0f} {cost:>17}")


if __name__ == "__main__":
    main()
