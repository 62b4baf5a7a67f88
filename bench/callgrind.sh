#!/usr/bin/env bash
# Instructions per call (callgrind) of the lookups: qxsso_cookie_get with one
# and two keys on 6, 20 and 50 pairs, GetQXCookieValue on the six-pair cookie,
# and the sign-on check with four exports.
#   bench/callgrind.sh [BUILD_DIR] [CALLS]        (defaults: build 2000)
set -euo pipefail
build=${1:-build}
calls=${2:-2000}
prog=$build/bench/keyring_callgrind_bench
[ -x "$prog" ] || { echo "callgrind: no $prog (build the benchmarks first)" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "callgrind: valgrind is needed" >&2; exit 2; }
out=$(mktemp /tmp/qxsso-callgrind.XXXXXX)
trap 'rm -f "$out"' EXIT

# count FUNCTION ARGS...: inclusive instructions of FUNCTION per call.
count() {
  local fn=$1
  shift
  valgrind --tool=callgrind --callgrind-out-file="$out" "$prog" "$@" "$calls" >/dev/null 2>&1
  callgrind_annotate --inclusive=yes "$out" 2>/dev/null |
    awk -v fn="$fn" -v n="$calls" '$0 ~ ":" fn " " { gsub(",", "", $1); printf "%.0f", $1 / n; exit }'
}

printf '%-44s %12s\n' "call" "instructions"
for pairs in 6 20 50; do
  printf '%-44s %12s\n' "qxsso_cookie_get, one key, $pairs pairs" "$(count qxsso_cookie_get get 1 0 $pairs)"
  for under in 0 1; do
    label=$([ $under = 0 ] && echo current || echo old)
    printf '%-44s %12s\n' "qxsso_cookie_get, two keys, $label, $pairs pairs" \
      "$(count qxsso_cookie_get get 2 $under $pairs)"
  done
done
printf '%-44s %12s\n' "GetQXCookieValue, 6 pairs" "$(count GetQXCookieValue value 1 0 6)"
for spec in "1 0 20" "2 0 20" "2 1 20"; do
  set -- $spec
  printf '%-44s %12s\n' "qxsso_check, 4 exports, $1 key(s), under $2, $3 pairs" \
    "$(count qxsso_check check $spec)"
done
