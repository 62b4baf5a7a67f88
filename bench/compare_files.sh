#!/usr/bin/env bash
# Whole-process figures: TripleDESFile beside `openssl enc -des-ede3-cbc` and
# SHA1File beside `sha1sum`, on the same file (256 MiB unless given):
#   bench/compare_files.sh BUILD_DIR [MiB] [RUNS]
# Uses BUILD_DIR/bench/file_tool_bench as the driver.  With hyperfine the
# figures are its medians over RUNS runs (default 5) after a warm-up; without
# it, the median of RUNS wall-clock timings by `date +%s%N`.  The outputs are
# checked against each other first.
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [MiB] [RUNS]}
mib=${2:-256}
runs=${3:-5}
tool=$build/bench/file_tool_bench
[ -x "$tool" ] || { echo "no $tool: build the benchmarks first" >&2; exit 1; }
for t in openssl sha1sum; do
  command -v "$t" >/dev/null || { echo "needs $t" >&2; exit 1; }
done

work=$(mktemp -d /tmp/qxsso-compare-files.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The key string, blank-filled to 24 bytes, is the key; its first 8 bytes the IV.
key="bench key string 24 char"
key_hex=$(printf '%-24.24s' "$key" | od -An -tx1 | tr -d ' \n')
iv_hex=${key_hex:0:16}
big=$work/big
head -c $((mib << 20)) /dev/urandom >"$big"

ours_enc="$tool enc '$key' $big $work/ours.enc"
theirs_enc="openssl enc -des-ede3-cbc -K $key_hex -iv $iv_hex -in $big -out $work/openssl.enc"
ours_dec="$tool dec '$key' $work/ours.enc $work/ours.dec"
theirs_dec="openssl enc -d -des-ede3-cbc -K $key_hex -iv $iv_hex -in $work/openssl.enc -out $work/openssl.dec"
ours_sha="$tool sha1 $big $work/ours.sha1"
theirs_sha="sha1sum $big"

# Same bytes before any timing.
eval "$ours_enc" && eval "$theirs_enc" && eval "$ours_dec" && eval "$ours_sha"
cmp -s "$work/ours.enc" "$work/openssl.enc" || { echo "ciphertext differs from openssl's" >&2; exit 1; }
cmp -s "$work/ours.dec" "$big" || { echo "decryption does not give the input back" >&2; exit 1; }
[ "$(od -An -tx1 "$work/ours.sha1" | tr -d ' \n')" = "$(sha1sum "$big" | cut -d' ' -f1)" ] ||
  { echo "digest differs from sha1sum's" >&2; exit 1; }

# shellcheck source=bench/timing.sh
. "$(dirname "$0")/timing.sh"

# row NAME GOAL OURS THEIRS: interleaved, so both see the same machine.
row() {
  local a b
  a=$(median_seconds "$3")
  b=$(median_seconds "$4")
  awk -v n="$1" -v g="$2" -v a="$a" -v b="$b" -v mib="$mib" \
    'BEGIN { r = b / a; printf "%-20s %10.1f %10.1f %7.2fx %5.1fx %5s\n", n, mib / a, mib / b, r, g, (r >= g ? "yes" : "NO") }'
}

printf '%s MiB file, whole processes, medians of %s runs (%s)\n\n' "$mib" "$runs" \
  "$(timing_name)"
printf '%-20s %10s %10s %8s %6s %5s\n' "work" "qxsso" "reference" "ratio" "goal" "met?"
printf '%-20s %10s %10s\n' "" "MiB/s" "MiB/s"
row "TripleDESFile enc" 1.0 "$ours_enc" "$theirs_enc"
row "TripleDESFile dec" 8.0 "$ours_dec" "$theirs_dec"
row "SHA1File" 1.0 "$ours_sha" "$theirs_sha"
echo "(references: openssl enc -des-ede3-cbc [-d], sha1sum)"
