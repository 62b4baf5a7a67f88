#!/usr/bin/env bash
# Requests per second of mod_qxsso: one static file under AuthType QXSSO with
# a good cookie (a user and two exported pairs, two-key file) beside the same
# file unprotected, served by a private httpd on 127.0.0.1 and measured with
# ab (apache2-utils), keep-alive, alternating runs; also the requests per
# CPU second that the server used, which other load on the machine moves less.
# Two more rows are a rotation: the two-key file, a 20-pair cookie with four
# exported pairs, under the current and under the old key.  Then, unless
# CALLGRIND=0, the instructions per request of each (callgrind, httpd -X).
#
# Usage: bench/apache_bench.sh [BUILD_DIR] [REQUESTS] [CONCURRENCY] [ROUNDS]
#        (defaults: build 100000 50 3)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
export QXSSO_MODULE=$PWD/$build/apache/mod_qxsso.so
export QXSSO_LIBRARY=$PWD/$build/encrypt/libqxsso.so.1
export BENCH_REQUESTS=${2:-100000} BENCH_CONCURRENCY=${3:-50} BENCH_ROUNDS=${4:-3}
export BENCH_CALLGRIND=${CALLGRIND:-1}
[ -f "$QXSSO_MODULE" ] || { echo "apache_bench: no $QXSSO_MODULE (build first)" >&2; exit 2; }
command -v ab >/dev/null || { echo "apache_bench: ab (apache2-utils) is needed" >&2; exit 2; }

PYTHONPATH=$PWD/tests/apache exec python3 - <<'PY'
import contextlib, grp, os, pwd, re, signal, socket, statistics, subprocess, time
import apache_test as t

n, c, rounds = (os.environ["BENCH_" + k] for k in ("REQUESTS", "CONCURRENCY", "ROUNDS"))
tick = os.sysconf("SC_CLK_TCK")
extra = [("Extra%d" % i, "value %d" % i) for i in range(len(t.GOOD_PAIRS) + 1, 21)]
runs = {"unprotected": ("/open/static.html", t.LIB.cookie(t.KEY, t.GOOD_PAIRS)),
        "protected": ("/app/static.html", t.LIB.cookie(t.KEY, t.GOOD_PAIRS)),
        "rotation, current": ("/many/static.html", t.LIB.cookie(t.KEY, extra + t.GOOD_PAIRS)),
        "rotation, old": ("/many/static.html", t.LIB.cookie(t.OLD, extra + t.GOOD_PAIRS))}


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


def instructions(server, path, cookie, requests):
    """Instructions callgrind counts in httpd -X (one process) for a start,
    the requests and a stop.  Run as root, httpd would change user before
    callgrind writes its file, so it runs as nobody from the start, in a
    prefix that nobody owns."""
    out = os.path.join(server.dir, "callgrind.out")
    command = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, server.httpd,
               "-d", server.dir, "-f", server.conf_file, "-X"]
    if os.geteuid() == 0:
        uid, gid = pwd.getpwnam("nobody").pw_uid, grp.getgrnam(t.h._group_of("nobody")).gr_gid
        for folder, dirs, files in os.walk(server.dir):
            for name in [folder] + [os.path.join(folder, f) for f in dirs + files]:
                os.lchown(name, uid, gid)
        command = ["setpriv", "--reuid=%d" % uid, "--regid=%d" % gid, "--clear-groups"] + command
    proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and proc.poll() is None:
            with contextlib.suppress(OSError), socket.create_connection(
                    ("127.0.0.1", server.port), timeout=1):
                break
            time.sleep(0.1)
        subprocess.run(["ab", "-q", "-k", "-n", str(requests), "-c", "1", "-C", "QXSSO=" + cookie,
                        "http://127.0.0.1:%d%s" % (server.port, path)],
                       capture_output=True, check=True)
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=60)
    text = subprocess.run(["callgrind_annotate", out], capture_output=True, text=True).stdout
    return int(re.search(r"([\d,]+) \(100\.0%\)\s+PROGRAM TOTALS", text)[1].replace(",", ""))


# Requests per second depend on what else the machine runs; requests per
# CPU second of the server, on the server alone.
rates = {what: [] for what in runs}
per_cpu = {what: [] for what in runs}
with t.httpd([t.KEY, t.OLD], {"/app": t.PROTECTED + ["QXSSOExport Name Age"],
                              "/many": t.PROTECTED + ["QXSSOExport Name Age UniID Extra9"]},
             log_level="warn") as server:
    server.start()
    for _ in range(int(rounds)):
        for what, (path, cookie) in runs.items():
            before = server_cpu(server.process.pid)
            out = subprocess.run(["ab", "-q", "-k", "-n", n, "-c", c, "-C", "QXSSO=" + cookie,
                                  "http://127.0.0.1:%d%s" % (server.port, path)],
                                 capture_output=True, text=True, check=True).stdout
            cpu = server_cpu(server.process.pid) - before
            if not re.search(r"Failed requests:\s+0\b", out) or "Non-2xx" in out:
                raise SystemExit("apache_bench: failures in the %s run:\n%s" % (what, out))
            rates[what].append(float(re.search(r"Requests per second:\s+([\d.]+)", out).group(1)))
            per_cpu[what].append(int(n) / cpu if cpu > 0 else float("inf"))
    server.process.terminate()
    server.process.wait(timeout=30)
    counts = {}
    if os.environ["BENCH_CALLGRIND"] == "1":
        # The difference of two runs leaves the start and the stop out.
        for what, (path, cookie) in runs.items():
            counts[what] = (instructions(server, path, cookie, 3000)
                            - instructions(server, path, cookie, 1000)) / 2000
rate = {k: statistics.median(v) for k, v in rates.items()}
cpu = {k: statistics.median(v) for k, v in per_cpu.items()}
print("static file, %s requests, %s at once, median of %s runs" % (n, c, rounds))
print("%-18s %12s %22s %14s" % ("", "requests/s", "requests/server CPU s", "instructions"))
for what in runs:
    print("%-18s %12.0f %22.0f %14s" % (what, rate[what], cpu[what],
                                         "%.0f" % counts[what] if what in counts else ""))
for what in list(runs)[1:]:
    print("%s / unprotected: %.2f (requests/s), %.2f (per server CPU second)"
          % (what, rate[what] / rate["unprotected"], cpu[what] / cpu["unprotected"]))
PY
