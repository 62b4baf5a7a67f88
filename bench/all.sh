#!/usr/bin/env bash
# Every part's cost beside its reference, in one table: runs each benchmark
# this tree has (skipping, with a note, those whose program or build output
# is missing) and rewrites the table between the "all.sh" markers of
# bench/README.md.  Each program's own output is kept in OUT_DIR.
#
#   bench/all.sh [BUILD_DIR] [OUT_DIR]        (defaults: build-rel, /tmp/qxsso-bench)
#   QUICK=1 bench/all.sh ...                  fewer repetitions, smaller files
#
# BUILD_DIR is a Release build with the benchmarks (and, for their rows, the
# tool, mod_qxsso and the Python binding).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-rel}
out=${2:-/tmp/qxsso-bench}
mkdir -p "$out"
quick=${QUICK:-0}
reps=5 mib=256 runs=5 ab_n=100000 ab_rounds=3 py_secs=2
if [ "$quick" = 1 ]; then
  reps=3 mib=32 runs=3 ab_n=20000 ab_rounds=3 py_secs=1
fi
notes=()

run() { # NAME COMMAND...: output to OUT_DIR/NAME.txt; false on failure
  local name=$1
  shift
  echo "all.sh: $name" >&2
  if ! "$@" >"$out/$name.txt" 2>"$out/$name.err"; then
    notes+=("$name: failed (see $out/$name.err)")
    return 1
  fi
}

if [ -x "$build/bench/compare_bench" ]; then
  run compare "$build/bench/compare_bench" --benchmark_repetitions="$reps" \
    --benchmark_min_time=0.2 || true
else
  notes+=("library rows: no $build/bench/compare_bench")
fi
if [ -x "$build/bench/keyring_bench" ]; then
  run keyring "$build/bench/keyring_bench" --benchmark_filter='cookie_get/' \
    --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
    --benchmark_format=json || true
else
  notes+=("rotation rows: no $build/bench/keyring_bench")
fi
if [ -x "$build/bench/keyring_callgrind_bench" ] && command -v valgrind >/dev/null; then
  run callgrind bench/callgrind.sh "$build" || true
else
  notes+=("instruction rows: no $build/bench/keyring_callgrind_bench or no valgrind")
fi
if [ -x "$build/cli/qxsso" ]; then
  run cli bench/cli_bench.sh "$build" "$mib" "$runs" || true
else
  notes+=("tool rows: no $build/cli/qxsso")
fi
if [ -f "$build/apache/mod_qxsso.so" ] && command -v ab >/dev/null; then
  run apache bench/apache_bench.sh "$build" "$ab_n" 50 "$ab_rounds" || true
else
  notes+=("Apache rows: no $build/apache/mod_qxsso.so or no ab")
fi
if [ -d "$build/python/lib" ] && [ -x "$build/bench/keyring_bench" ]; then
  run python env PYTHONPATH="$build/python/lib" /usr/bin/python3 bench/python_bench.py \
    "$build/bench/keyring_bench" "$py_secs" || true
else
  notes+=("Python rows: no binding in $build/python/lib")
fi
if [ -f "$build/nginx/ngx_http_qxsso_module.so" ] && command -v ab >/dev/null; then
  if [ "$quick" = 1 ]; then
    run nginx bench/nginx_bench.sh "$build" 10000 60 3 || true
  else
    run nginx bench/nginx_bench.sh "$build" || true
  fi
else
  notes+=("nginx rows: no $build/nginx/ngx_http_qxsso_module.so or no ab")
fi
if [ -x "$build/authd/qxsso-authd" ] && command -v ab >/dev/null; then
  run authd bench/authd_bench.sh "$build" "$ab_n" 50 "$ab_rounds" || true
else
  notes+=("forward-auth rows: no $build/authd/qxsso-authd or no ab")
fi
php_ext=$build/php/ext/modules/qxsso.so
if [ -f "$php_ext" ] && command -v php >/dev/null && [ -x "$build/bench/keyring_bench" ]; then
  run php php -n -d extension="$PWD/$php_ext" bench/php_bench.php "$build/bench/keyring_bench" \
    "$py_secs" || true
else
  notes+=("PHP rows: no $php_ext or no php")
fi

machine="$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
notes_text=$(printf '%s\n' "${notes[@]+"${notes[@]}"}")

OUT="$out" MACHINE="$machine" NOTES="$notes_text" BUILD="$build" QUICK="$quick" /usr/bin/python3 - <<'PY'
import json, os, re

out, rows = os.environ["OUT"], []

def text(name):
    p = os.path.join(out, name + ".txt")
    return open(p).read() if os.path.exists(p) else ""

# compare_bench: its closing table, "work qxsso unit libcrypto unit ratio goal met?".
t = text("compare")
if "work" in t:
    for line in t[t.rindex("\nwork"):].splitlines()[1:]:
        f = line.split()
        if len(f) == 8 and f[5].endswith("x"):
            rows.append(("library", f[0], f[1] + " " + f[2], "libcrypto " + f[3] + " " + f[4],
                         f[5], "goal " + f[6]))

# keyring_bench: the two-key ring beside the one-key ring, time per lookup.
t = text("keyring")
if t:
    med = {}
    for b in json.loads(t)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            k, u, p = b["run_name"].split("/")[1:4]
            med[(k, u, p)] = b["real_time"]
    for p in ("6", "20", "50"):
        one = med.get(("1", "0", p))
        for u, under in (("0", "current"), ("1", "old")):
            two = med.get(("2", u, p))
            if one and two:
                rows.append(("rotation", "two-key ring, cookie under the %s key, %s pairs" % (under, p),
                             "%.0f ns" % two, "one-key ring %.0f ns" % one,
                             "%.2fx the time" % (two / one), "goal 1.5x or less"))

# callgrind.sh: instructions per call; a two-key row beside the one-key row
# of the same cookie, the check beside its one-key figure.
counts = {}
for line in text("callgrind").splitlines():
    m = re.match(r"(.+?)\s+(\d+)$", line)
    if m:
        counts[m[1]] = int(m[2])
for label, n in counts.items():
    ref = None
    if label.startswith("qxsso_cookie_get, two keys"):
        ref = "qxsso_cookie_get, one key, " + label.rsplit(", ", 1)[1]
    elif label.startswith("qxsso_check") and "2 key(s)" in label:
        ref = re.sub(r"2 key\(s\), under \d", "1 key(s), under 0", label)
    if ref in counts:
        rows.append(("instructions", label, "%d" % n, "%d (one key)" % counts[ref],
                     "%.2fx" % (n / counts[ref]), "callgrind"))
    elif ref is None:
        rows.append(("instructions", label, "%d" % n, "", "", "callgrind"))

# cli_bench.sh: "qxsso encrypt  OURS THEIRS RATIOx  reference".
for line in text("cli").splitlines():
    m = re.match(r"(qxsso \w+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+x)\s+(.*)", line)
    if m:
        rows.append(("tool", m[1] + " (whole process)", m[2] + " MiB/s", m[5] + " " + m[3] + " MiB/s",
                     m[4], ""))

# apache_bench.sh: requests per second protected and unprotected, and a rotation.
t = text("apache")
m1 = re.search(r"unprotected\s+(\d+)\s+\d+ *(\d*)", t)
for label, what in (("protected", "two-key file, user and 2 exports"),
                    ("rotation, current", "two-key file, 20 pairs, 4 exports, current key"),
                    ("rotation, old", "two-key file, 20 pairs, 4 exports, old key")):
    m2 = re.search(r"\n" + label + r"\s+(\d+)\s+\d+ *(\d*)", t)
    if m1 and m2:
        rows.append(("Apache", "static file under mod_qxsso (" + what + ")",
                     m2[1] + " req/s", "unprotected " + m1[1] + " req/s",
                     "%.2fx" % (int(m2[1]) / int(m1[1])), "goal 0.9x or more"))
        if m2[2] and m1[2]:
            rows.append(("Apache", "instructions per request (" + what + ")", m2[2],
                         m1[2] + " (unprotected)", "%.2fx" % (int(m2[2]) / int(m1[2])),
                         "callgrind"))

# python_bench.py: "label  PY  C  cost".
for line in text("python").splitlines():
    m = re.match(r"(.{38}) +([\d,]+) +([\d,]+) +(.*)", line)
    if m and m[2].replace(",", "").isdigit():
        py, c = float(m[2].replace(",", "")), float(m[3].replace(",", ""))
        rows.append(("Python", m[1].strip(), m[2] + " /s", "C " + m[3] + " /s",
                     "%.2fx" % (py / c) if c else "", "goal 0.33x or more"))

# nginx_bench.sh: "what  requests/s  ratio  per-CPU-ratio  instructions" for the
# unprotected and protected files.
t = text("nginx")
m0 = re.search(r"\nunprotected\s+(\d+)\s+[\d.]+\s+[\d.]+ *(\d*)", t)
for m in re.finditer(r"\n(protected, [\w ]+?)\s+(\d+)\s+([\d.]+)\s+[\d.]+ *(\d*)", t):
    if m0:
        rows.append(("nginx", "static file, " + m[1] + " (user and 2 exports)", m[2] + " req/s",
                     "unprotected " + m0[1] + " req/s", m[3] + "x", "goal 0.9x or more"))
        if m[4] and m0[2]:
            rows.append(("nginx", "instructions per request, " + m[1], m[4],
                         m0[2] + " (unprotected)", "%.2fx" % (int(m[4]) / int(m0[2])),
                         "callgrind"))

# authd_bench.sh: the service alone, and nginx auth_request beside the same site unprotected.
t = text("authd")
alone = re.search(r"service alone\s+(\d+)", t)
n_open, n_prot = re.search(r"nginx, unprotected\s+(\d+)", t), re.search(r"nginx, protected\s+(\d+)", t)
if alone:
    rows.append(("forward auth", "qxsso-authd checks alone", alone[1] + " /s", "", "", ""))
if n_open and n_prot:
    rows.append(("forward auth", "through nginx auth_request", n_prot[1] + " req/s",
                 "unprotected " + n_open[1] + " req/s", "%.2fx" % (int(n_prot[1]) / int(n_open[1])),
                 "goal 0.9x or more"))

# php_bench.php: the same columns as Python's.
for line in text("php").splitlines():
    m = re.match(r"(.{38}) +([\d,]+) +([\d,]+|-) +(.*)", line)
    if m and m[2].replace(",", "").isdigit():
        php = float(m[2].replace(",", ""))
        c = float(m[3].replace(",", "")) if m[3] != "-" else 0
        rows.append(("PHP", m[1].strip(), m[2] + " /s", "C " + m[3] + " /s",
                     "%.2fx" % (php / c) if c else "", "goal 0.5x or more"))

lines = ["<!-- all.sh table begin -->",
         "Made by `bench/all.sh %s` on %s%s." % (os.environ["BUILD"], os.environ["MACHINE"],
                                                  " (QUICK=1)" if os.environ["QUICK"] == "1" else ""),
         "", "| part | work | qxsso | reference | ratio | goal |", "|---|---|---|---|---|---|"]
lines += ["| " + " | ".join(r) + " |" for r in rows]
notes = [n for n in os.environ["NOTES"].splitlines() if n]
if notes:
    lines += ["", "Not measured: " + "; ".join(notes) + "."]
lines.append("<!-- all.sh table end -->")
table = "\n".join(lines)

readme = "bench/README.md"
s = open(readme).read()
begin, end = "<!-- all.sh table begin -->", "<!-- all.sh table end -->"
if begin in s and end in s:
    s = s[:s.index(begin)] + table + s[s.index(end) + len(end):]
else:
    # First time: after the title.
    title, rest = s.split("\n", 1)
    s = title + "\n\n" + table + "\n" + rest
open(readme, "w").write(s)
print(table)
PY
