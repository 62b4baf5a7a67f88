#!/usr/bin/env bash
# What ngx_http_qxsso_module costs nginx: one static file under "qxsso on"
# with a good cookie (a user and two exported pairs of a six-pair cookie),
# under a one-key and under a two-key file, beside the same file unprotected,
# served by a private nginx on 127.0.0.1.
#
# Requests per second: one worker, kept busy by three ab processes
# (apache2-utils, keep-alive, the concurrency shared among them), so the
# figure is what the worker can serve rather than what one client can send.
# Each round runs unprotected, one key, two keys, unprotected; a row's ratio
# is the median over the rounds of its rate against the mean of the two
# unprotected runs around it, which cancels most of what other load on the
# machine does to the rates.  Then, unless CALLGRIND=0, the instructions per
# request of the worker (callgrind, nginx without a master process), the
# figure no other load moves.
#
# Usage: bench/nginx_bench.sh [BUILD_DIR] [REQUESTS] [CONCURRENCY] [ROUNDS]
#        (defaults: build 30000 60 9; REQUESTS per run and client)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
export QXSSO_NGINX_MODULE=$PWD/$build/nginx/ngx_http_qxsso_module.so
export QXSSO_LIBRARY=$PWD/$build/encrypt/libqxsso.so.1
export BENCH_REQUESTS=${2:-30000} BENCH_CONCURRENCY=${3:-60} BENCH_ROUNDS=${4:-9}
export BENCH_CALLGRIND=${CALLGRIND:-1}
[ -f "$QXSSO_NGINX_MODULE" ] || { echo "nginx_bench: no $QXSSO_NGINX_MODULE (build first)" >&2; exit 2; }
command -v ab >/dev/null || { echo "nginx_bench: ab (apache2-utils) is needed" >&2; exit 2; }
if [ "$BENCH_CALLGRIND" = 1 ] && ! command -v valgrind >/dev/null; then
  echo "nginx_bench: valgrind is needed for the instruction counts (CALLGRIND=0 leaves them out)" >&2
  exit 2
fi

PYTHONPATH=$PWD/tests/nginx exec /usr/bin/python3 - <<'PY'
import contextlib, os, re, signal, socket, statistics, subprocess, time
import nginx_test as t

n, c, rounds = (int(os.environ["BENCH_" + k]) for k in ("REQUESTS", "CONCURRENCY", "ROUNDS"))
clients = 3
CLIENT_CPUS = []
cookie = "QXSSO=" + t.LIB.cookie(t.KEY, t.GOOD_PAIRS)
rows = (("unprotected", "/open/static.html"), ("protected, one key", "/one/static.html"),
        ("protected, two keys", "/app/static.html"))
conf = t.SIMPLE % ("{key}", "location /one/ { qxsso on; qxsso_key_file {dir}/one.key; "
                            "qxsso_export Name Age; }")
conf = conf.replace("location /app/ { qxsso on; }",
                    "location /app/ { qxsso on; qxsso_export Name Age; }")


def url(server, path):
    return "http://127.0.0.1:%d%s" % (server.port, path)


def worker_cpu(server):
    """CPU seconds (user + system) the worker has used so far."""
    with open(server.dir + "/nginx.pid") as f:
        master = f.read().strip()
    total = 0
    for pid in [p for p in os.listdir("/proc") if p.isdigit()]:
        with contextlib.suppress(OSError), open("/proc/%s/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
            if fields[1] == master:
                total += int(fields[11]) + int(fields[12])
    return total / os.sysconf("SC_CLK_TCK")


def rate(server, what, path):
    """Requests per second of the clients together, and per CPU second of
    the worker."""
    cpu = worker_cpu(server)
    procs = [subprocess.Popen(CLIENT_CPUS + ["ab", "-q", "-k", "-n", str(n), "-c", str(max(1, c // clients)),
                               "-C", cookie, url(server, path)],
                              stdout=subprocess.PIPE, text=True) for _ in range(clients)]
    total = 0.0
    for p in procs:
        out = p.communicate()[0]
        if p.returncode != 0 or not re.search(r"Failed requests:\s+0\b", out) or "Non-2xx" in out:
            raise SystemExit("nginx_bench: failures in the %s run:\n%s" % (what, out))
        total += float(re.search(r"Requests per second:\s+([\d.]+)", out).group(1))
    cpu = worker_cpu(server) - cpu
    return total, clients * n / cpu if cpu > 0 else float("inf")


def instructions(server, path, requests):
    """Instructions callgrind counts in nginx (no master) for a start, the
    requests and a stop."""
    out = os.path.join(server.dir, "callgrind.out")
    proc = subprocess.Popen(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out]
                            + server._command(), env=t.h._env(),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            with contextlib.suppress(OSError), socket.create_connection(
                    ("127.0.0.1", server.port), timeout=1):
                break
            time.sleep(0.1)
        subprocess.run(["ab", "-q", "-k", "-n", str(requests), "-c", "1", "-C", cookie,
                        url(server, path)], capture_output=True, check=True)
    finally:
        proc.send_signal(signal.SIGQUIT)
        proc.wait(timeout=60)
    text = subprocess.run(["callgrind_annotate", out], capture_output=True, text=True).stdout
    return int(re.search(r"([\d,]+) \(100\.0%\)\s+PROGRAM TOTALS", text)[1].replace(",", ""))


rates = {what: [] for what, _ in rows}
ratios = {what: [] for what, _ in rows[1:]}
cpu_ratios = {what: [] for what, _ in rows[1:]}
with t.h.Nginx([t.KEY, t.OLD], conf, folders=("app", "one"), log_level="warn",
               workers=1) as server:
    server.write_key_file([t.KEY], path=server.dir + "/one.key")
    server.start()
    # The worker on a CPU of its own, the clients on the others.
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) >= 4:
        with open(server.dir + "/nginx.pid") as f:
            master = f.read().strip()
        for pid in [p for p in os.listdir("/proc") if p.isdigit()]:
            with contextlib.suppress(OSError), open("/proc/%s/stat" % pid) as f:
                if pid == master or f.read().rsplit(")", 1)[1].split()[1] == master:
                    os.sched_setaffinity(int(pid), {cpus[0]})
        CLIENT_CPUS[:] = ["taskset", "-c", ",".join(str(x) for x in cpus[1:])]
    for _ in range(rounds):
        before = rate(server, *rows[0])
        got = {what: rate(server, what, path) for what, path in rows[1:]}
        after = rate(server, *rows[0])
        rates["unprotected"] += [before[0], after[0]]
        for what, (r, per_cpu) in got.items():
            rates[what].append(r)
            ratios[what].append(r / ((before[0] + after[0]) / 2))
            cpu_ratios[what].append(per_cpu / ((before[1] + after[1]) / 2))
    # The same prefix and configuration serve the counts below.
    server.process.send_signal(signal.SIGQUIT)
    server.process.wait(timeout=30)

    counts = {}
    if os.environ["BENCH_CALLGRIND"] == "1":
        with open(server.conf_file) as f:
            single = f.read().replace("master_process on;", "master_process off;")
        with open(server.conf_file, "w") as f:
            f.write(single)
        # The difference of two runs leaves the start and the stop out.
        for what, path in rows:
            counts[what] = (instructions(server, path, 3000)
                            - instructions(server, path, 1000)) / 2000

print("static file, one worker, %d clients, %d at once, %d rounds of %d requests a client"
      % (clients, c, rounds, n))
print("%-20s %12s %8s %12s %14s" % ("", "requests/s", "ratio", "per CPU s", "instructions"))
for what, _ in rows:
    ratio = statistics.median(ratios[what]) if what in ratios else 1.0
    cpu_ratio = statistics.median(cpu_ratios[what]) if what in cpu_ratios else 1.0
    ins = "%14.0f" % counts[what] if what in counts else ""
    print("%-20s %12.0f %8.2f %12.2f %s" % (what, statistics.median(rates[what]), ratio,
                                            cpu_ratio, ins))
PY
