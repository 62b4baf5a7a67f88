#!/usr/bin/env bash
# Whole-process figures of the qxsso tool: `qxsso encrypt` / `qxsso decrypt`
# beside `openssl enc -des-ede3-cbc [-d]` and `qxsso sha1` beside `sha1sum`,
# on one random file (256 MiB unless given):
#   bench/cli_bench.sh BUILD_DIR [MiB] [RUNS]
# With hyperfine the figures are its medians over RUNS runs (default 5) after
# a warm-up; without it, the median of RUNS timings by `date +%s%N`.  The
# outputs are checked against each other first.
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [MiB] [RUNS]}
mib=${2:-256}
runs=${3:-5}
qxsso=$build/cli/qxsso
[ -x "$qxsso" ] || { echo "no $qxsso: build the tool first" >&2; exit 1; }
for t in openssl sha1sum; do
  command -v "$t" >/dev/null || { echo "needs $t" >&2; exit 1; }
done

work=$(mktemp -d /tmp/qxsso-cli-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The key string, blank-filled to 24 bytes, is the key; its first 8 bytes the IV.
key="bench key string 24 char"
printf '%s\n' "$key" >"$work/keys"
chmod 600 "$work/keys"
key_hex=$(printf '%-24.24s' "$key" | od -An -tx1 | tr -d ' \n')
iv_hex=${key_hex:0:16}
big=$work/big
head -c $((mib << 20)) /dev/urandom >"$big"

ours_enc="$qxsso encrypt --quiet --key-file $work/keys $big $work/ours.enc"
theirs_enc="openssl enc -des-ede3-cbc -K $key_hex -iv $iv_hex -in $big -out $work/openssl.enc"
ours_dec="$qxsso decrypt --quiet --key-file $work/keys $work/ours.enc $work/ours.dec"
theirs_dec="openssl enc -d -des-ede3-cbc -K $key_hex -iv $iv_hex -in $work/openssl.enc -out $work/openssl.dec"
ours_sha="$qxsso sha1 --quiet $big"
theirs_sha="sha1sum $big"

# Same bytes before any timing.
eval "$ours_enc" && eval "$theirs_enc" && eval "$ours_dec"
cmp -s "$work/ours.enc" "$work/openssl.enc" || { echo "ciphertext differs from openssl's" >&2; exit 1; }
cmp -s "$work/ours.dec" "$big" || { echo "decryption does not give the input back" >&2; exit 1; }
[ "$(eval "$ours_sha")" = "$(eval "$theirs_sha")" ] || { echo "sha1 line differs from sha1sum's" >&2; exit 1; }

# shellcheck source=bench/timing.sh
. "$(dirname "$0")/timing.sh"

# row NAME OURS THEIRS REFERENCE: interleaved, so both see the same machine.
row() {
  local a b
  a=$(median_seconds "$2")
  b=$(median_seconds "$3")
  awk -v n="$1" -v a="$a" -v b="$b" -v mib="$mib" -v ref="$4" \
    'BEGIN { printf "%-16s %10.1f %10.1f %7.2fx  %s\n", n, mib / a, mib / b, b / a, ref }'
}

printf '%s MiB file, whole processes, medians of %s runs (%s)\n\n' "$mib" "$runs" \
  "$(timing_name)"
printf '%-16s %10s %10s %8s  %s\n' "work" "qxsso" "reference" "ratio" "reference"
printf '%-16s %10s %10s\n' "" "MiB/s" "MiB/s"
row "qxsso encrypt" "$ours_enc" "$theirs_enc" "openssl enc -des-ede3-cbc"
row "qxsso decrypt" "$ours_dec" "$theirs_dec" "openssl enc -d -des-ede3-cbc"
row "qxsso sha1" "$ours_sha" "$theirs_sha" "sha1sum"
