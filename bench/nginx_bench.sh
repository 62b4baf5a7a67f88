#!/usr/bin/env bash
# Requests per second of ngx_http_qxsso_module: one static file under
# "qxsso on" with a good cookie (a user and two exported pairs of a six-pair
# cookie), under a one-key and under a two-key file, beside the same file
# unprotected, served by a private nginx on 127.0.0.1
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
rows = (("unprotected", "/open/static.html"), ("protected, one key", "/one/static.html"),
        ("protected, two keys", "/app/static.html"))
rates = {what: [] for what, _ in rows}
conf = t.SIMPLE % ("{key}", "location /one/ { qxsso on; qxsso_key_file {dir}/one.key; "
                            "qxsso_export Name Age; }")
conf = conf.replace("location /app/ { qxsso on; }",
                    "location /app/ { qxsso on; qxsso_export Name Age; }")
with t.h.Nginx([t.KEY, t.OLD], conf, folders=("app", "one"), log_level="warn") as server:
    server.write_key_file([t.KEY], path=server.dir + "/one.key")
    server.start()
    for _ in range(int(rounds)):
        for what, path in rows:
            out = subprocess.run(["ab", "-q", "-k", "-n", n, "-c", c, "-C", cookie,
                                  "http://127.0.0.1:%d%s" % (server.port, path)],
                                 capture_output=True, text=True, check=True).stdout
            if not re.search(r"Failed requests:\s+0\b", out) or "Non-2xx" in out:
                raise SystemExit("nginx_bench: failures in the %s run:\n%s" % (what, out))
            rates[what].append(float(re.search(r"Requests per second:\s+([\d.]+)", out).group(1)))
median = {what: statistics.median(rates[what]) for what, _ in rows}
print("static file, %s requests, %s at once, median of %s runs, 2 workers" % (n, c, rounds))
print("%-20s %12s %8s" % ("", "requests/s", "ratio"))
for what, _ in rows:
    print("%-20s %12.0f %8.2f" % (what, median[what], median[what] / median["unprotected"]))
PY
