#!/usr/bin/env bash
# Requests per second of mod_qxsso: one static file under AuthType QXSSO with
# a good cookie (a user and two exported pairs, two-key file) beside the same
# file unprotected, served by a private httpd on 127.0.0.1 and measured with
# ab (apache2-utils), keep-alive, alternating runs; also the requests per
# CPU second that the server used, which other load on the machine moves less.
#
# Usage: bench/apache_bench.sh [BUILD_DIR] [REQUESTS] [CONCURRENCY] [ROUNDS]
#        (defaults: build 100000 50 3)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
export QXSSO_MODULE=$PWD/$build/apache/mod_qxsso.so
export QXSSO_LIBRARY=$PWD/$build/encrypt/libqxsso.so.1
export BENCH_REQUESTS=${2:-100000} BENCH_CONCURRENCY=${3:-50} BENCH_ROUNDS=${4:-3}
[ -f "$QXSSO_MODULE" ] || { echo "apache_bench: no $QXSSO_MODULE (build first)" >&2; exit 2; }
command -v ab >/dev/null || { echo "apache_bench: ab (apache2-utils) is needed" >&2; exit 2; }

PYTHONPATH=$PWD/tests/apache exec python3 - <<'PY'
import os, re, statistics, subprocess
import apache_test as t

n, c, rounds = (os.environ["BENCH_" + k] for k in ("REQUESTS", "CONCURRENCY", "ROUNDS"))
cookie = "QXSSO=" + t.LIB.cookie(t.KEY, t.GOOD_PAIRS)
tick = os.sysconf("SC_CLK_TCK")


def server_cpu(parent):
    """CPU seconds (user + system) used so far by httpd and its children."""
    total = 0
    for pid in [p for p in os.listdir("/proc") if p.isdigit()]:
        try:
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(pid) == parent or int(fields[1]) == parent:
            total += int(fields[11]) + int(fields[12])
    return total / tick


# Requests per second depend on what else the machine runs; requests per
# CPU second of the server, on the server alone.
rates = {"unprotected": [], "protected": []}
per_cpu = {"unprotected": [], "protected": []}
with t.httpd([t.KEY, t.OLD], {"/app": t.PROTECTED + ["QXSSOExport Name Age"]},
             log_level="warn") as server:
    server.start()
    for _ in range(int(rounds)):
        for what, path in (("unprotected", "/open/static.html"), ("protected", "/app/static.html")):
            before = server_cpu(server.process.pid)
            out = subprocess.run(["ab", "-q", "-k", "-n", n, "-c", c, "-C", cookie,
                                  "http://127.0.0.1:%d%s" % (server.port, path)],
                                 capture_output=True, text=True, check=True).stdout
            cpu = server_cpu(server.process.pid) - before
            if not re.search(r"Failed requests:\s+0\b", out) or "Non-2xx" in out:
                raise SystemExit("apache_bench: failures in the %s run:\n%s" % (what, out))
            rates[what].append(float(re.search(r"Requests per second:\s+([\d.]+)", out).group(1)))
            per_cpu[what].append(int(n) / cpu if cpu > 0 else float("inf"))
open_rate, prot_rate = (statistics.median(rates[k]) for k in ("unprotected", "protected"))
open_cpu, prot_cpu = (statistics.median(per_cpu[k]) for k in ("unprotected", "protected"))
print("static file, %s requests, %s at once, median of %s runs" % (n, c, rounds))
print("%-12s %12s %22s" % ("", "requests/s", "requests/server CPU s"))
print("%-12s %12.0f %22.0f" % ("unprotected", open_rate, open_cpu))
print("%-12s %12.0f %22.0f" % ("protected", prot_rate, prot_cpu))
print("protected / unprotected: %.2f (requests/s), %.2f (per server CPU second)"
      % (prot_rate / open_rate, prot_cpu / open_cpu))
PY
