#!/usr/bin/env bash
# Checks per second of qxsso-authd alone (ab straight at the service, a good
# cookie with a user and one exported pair, two-key file), and requests per
# second through nginx's auth_request beside the same site unprotected (the
# back end a second nginx server answering "ok"), keep-alive, alternating
# runs, on 127.0.0.1.
#
# Usage: bench/authd_bench.sh [BUILD_DIR] [REQUESTS] [CONCURRENCY] [ROUNDS]
#        (defaults: build 100000 50 3)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
export QXSSO_AUTHD=$PWD/$build/authd/qxsso-authd QXSSO_TOOL=$PWD/$build/cli/qxsso
export BENCH_REQUESTS=${2:-100000} BENCH_CONCURRENCY=${3:-50} BENCH_ROUNDS=${4:-3}
[ -x "$QXSSO_AUTHD" ] || { echo "authd_bench: no $QXSSO_AUTHD (build first)" >&2; exit 2; }
command -v ab >/dev/null || { echo "authd_bench: ab (apache2-utils) is needed" >&2; exit 2; }
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] ||
  { echo "authd_bench: nginx is needed" >&2; exit 2; }

PYTHONPATH=$PWD/tests/authd exec python3 - <<'PY'
import os, re, statistics, subprocess
import authd_test as t
import harness as h

n, c, rounds = (os.environ["BENCH_" + k] for k in ("REQUESTS", "CONCURRENCY", "ROUNDS"))
keys = t.Keys()
cookie = "QXSSO=" + keys.cookie(t.GOOD)
rates = {"service alone": [], "nginx, unprotected": [], "nginx, protected": []}


def ab(what, url):
    out = subprocess.run(["ab", "-q", "-k", "-n", n, "-c", c, "-C", cookie, url],
                         capture_output=True, text=True, check=True).stdout
    if not re.search(r"Failed requests:\s+0\b", out) or "Non-2xx" in out:
        raise SystemExit("authd_bench: failures in the %s run:\n%s" % (what, out))
    rates[what].append(float(re.search(r"Requests per second:\s+([\d.]+)", out).group(1)))


authd = h.Authd(keys.files["main"], ["--export", "Name"], log_level="warning").start()
try:
    with h.Nginx(t.nginx_load_config(authd.port)) as nginx:
        for _ in range(int(rounds)):
            ab("service alone", "http://127.0.0.1:%d/check" % authd.port)
            ab("nginx, unprotected", "http://127.0.0.1:%d/open/" % nginx.port)
            ab("nginx, protected", "http://127.0.0.1:%d/app/" % nginx.port)
finally:
    authd.close()
    keys.close()
print("%s requests, %s at once, median of %s runs" % (n, c, rounds))
print("%-20s %12s" % ("", "requests/s"))
for what, values in rates.items():
    print("%-20s %12.0f" % (what, statistics.median(values)))
print("nginx protected / unprotected: %.2f" % (statistics.median(rates["nginx, protected"]) /
                                               statistics.median(rates["nginx, unprotected"])))
PY
