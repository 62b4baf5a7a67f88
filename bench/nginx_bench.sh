#!/usr/bin/env bash
# Requests per second of ngx_http_qxsso_module: one static file under
# "qxsso on" with a good cookie (a user and two exported pairs, two-key file)
# beside the same file unprotected, served by a private nginx on 127.0.0.1
# and measured with ab (apache2-utils), keep-alive, alternating runs.
#
# Usage: bench/nginx_bench.sh [BUILD_DIR] [REQUESTS] [CONCURRENCY] [ROUNDS]
#        (defaults: build 100000 50 3)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
export QXSSO_NGINX_MODULE=$PWD/$build/nginx/ngx_http_qxsso_module.so
export QXSSO_LIBRARY=$PWD/$build/encrypt/libqxsso.so.1
export BENCH_REQUESTS=${2:-100000} BENCH_CONCURRENCY=${3:-50} BENCH_ROUNDS=${4:-3}
[ -f "$QXSSO_NGINX_MODULE" ] || { echo "nginx_bench: no $QXSSO_NGINX_MODULE (build first)" >&2; exit 2; }
command -v ab >/dev/null || { echo "nginx_bench: ab (apache2-utils) is needed" >&2; exit 2; }

PYTHONPATH=$PWD/tests/nginx exec /usr/bin/python3 - <<'PY'
import os, re, statistics, subprocess
import nginx_test as t

n, c, rounds = (os.environ["BENCH_" + k] for k in ("REQUESTS", "CONCURRENCY", "ROUNDS"))
cookie = "QXSSO=" + t.LIB.cookie(t.KEY, t.GOOD_PAIRS)
rates = {"unprotected": [], "protected": []}
conf = t.SIMPLE % ("{key}", "location /open/ { }")
conf = conf.replace("location /app/ { qxsso on; }", "location /app/ { qxsso on; qxsso_export Name Age; }")
with t.h.Nginx([t.KEY, t.OLD], conf, folders=("app",), log_level="warn") as server:
    server.start()
    for _ in range(int(rounds)):
        for what, path in (("unprotected", "/open/static.html"), ("protected", "/app/static.html")):
            out = subprocess.run(["ab", "-q", "-k", "-n", n, "-c", c, "-C", cookie,
                                  "http://127.0.0.1:%d%s" % (server.port, path)],
                                 capture_output=True, text=True, check=True).stdout
            if not re.search(r"Failed requests:\s+0\b", out) or "Non-2xx" in out:
                raise SystemExit("nginx_bench: failures in the %s run:\n%s" % (what, out))
            rates[what].append(float(re.search(r"Requests per second:\s+([\d.]+)", out).group(1)))
open_rate, prot_rate = (statistics.median(rates[k]) for k in ("unprotected", "protected"))
print("static file, %s requests, %s at once, median of %s runs, 2 workers" % (n, c, rounds))
print("%-12s %12s" % ("", "requests/s"))
print("%-12s %12.0f" % ("unprotected", open_rate))
print("%-12s %12.0f" % ("protected", prot_rate))
print("protected / unprotected: %.2f" % (prot_rate / open_rate))
PY
