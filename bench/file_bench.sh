#!/usr/bin/env bash
# Whole-process speed and peak memory of the file services beside openssl and
# sha1sum on the same file.  Builds nothing:
#   bench/file_bench.sh BUILD_DIR [MiB]      (default 128 MiB, at least 64)
# Needs BUILD_DIR/bench/file_tool_bench, openssl, sha1sum and /usr/bin/time.
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [MiB]}
mib=${2:-128}
tool=$build/bench/file_tool_bench
[ -x "$tool" ] || { echo "no $tool: build the benchmarks first" >&2; exit 1; }
for t in openssl sha1sum /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "needs $t" >&2; exit 1; }
done

work=$(mktemp -d /tmp/qxsso-file-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The key string, blank-filled to 24 bytes, is the key; its first 8 bytes the IV.
key="bench key string 24 char"
key_hex=$(printf '%-24.24s' "$key" | od -An -tx1 | tr -d ' \n')
iv_hex=${key_hex:0:16}

big=$work/big small=$work/small
head -c $((mib << 20)) /dev/urandom >"$big"
head -c 1000 /dev/urandom >"$small"

# run NAME BYTES CMD...: one table row: wall time, MB/s over BYTES, peak RSS.
run() {
  local name=$1 bytes=$2
  shift 2
  local t0 t1 rss
  t0=$(date +%s%N)
  rss=$(/usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n1)
  t1=$(date +%s%N)
  awk -v n="$name" -v b="$bytes" -v ns=$((t1 - t0)) -v r="$rss" \
    'BEGIN { printf "%-32s %10.1f %10.1f %12s\n", n, ns / 1e6, b / 1e6 / (ns / 1e9), r }'
}

bytes=$((mib << 20))
printf '%s MiB file, Triple DES CBC/PKCS and SHA-1, whole processes\n\n' "$mib"
printf '%-32s %10s %10s %12s\n' "command" "ms" "MB/s" "peak RSS KiB"
run "TripleDESFile encrypt" $bytes "$tool" enc "$key" "$big" "$work/ours.enc"
run "openssl enc -des-ede3-cbc" $bytes openssl enc -des-ede3-cbc -K "$key_hex" -iv "$iv_hex" \
  -in "$big" -out "$work/openssl.enc"
run "TripleDESFile decrypt" $bytes "$tool" dec "$key" "$work/ours.enc" "$work/ours.dec"
run "openssl enc -d -des-ede3-cbc" $bytes openssl enc -d -des-ede3-cbc -K "$key_hex" \
  -iv "$iv_hex" -in "$work/openssl.enc" -out "$work/openssl.dec"
run "SHA1File" $bytes "$tool" sha1 "$big" "$work/ours.sha1"
run "sha1sum" $bytes sha1sum "$big"
run "TripleDESFile encrypt, 1000 B" 1000 "$tool" enc "$key" "$small" "$work/small.enc"
run "SHA1File, 1000 B" 1000 "$tool" sha1 "$small" "$work/small.sha1"

echo
cmp -s "$work/ours.enc" "$work/openssl.enc" && echo "ciphertext equals openssl's: yes" ||
  { echo "ciphertext equals openssl's: NO"; exit 1; }
cmp -s "$work/ours.dec" "$big" && echo "decryption gives the input back: yes" ||
  { echo "decryption gives the input back: NO"; exit 1; }
digest=$(od -An -tx1 "$work/ours.sha1" | tr -d ' \n')
[ "$digest" = "$(sha1sum "$big" | cut -d' ' -f1)" ] && echo "digest equals sha1sum's: yes" ||
  { echo "digest equals sha1sum's: NO"; exit 1; }
