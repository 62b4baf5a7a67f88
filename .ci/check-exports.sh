#!/usr/bin/env bash
# Usage: .ci/check-exports.sh LIB [EXPORTS]
# Checks the dynamic interface of a built libqxsso.so against the export list
# (encrypt/exports.txt unless EXPORTS is given):
#   - the defined dynamic symbols are exactly the listed names, no more, no fewer;
#   - every one carries the default version QXSSO_1.0;
#   - SONAME is libqxsso.so.1 and libc.so.6 is the only NEEDED library.
# Exits 1 and lists every difference when any check fails.
set -euo pipefail

lib=${1:?usage: check-exports.sh LIB [EXPORTS]}
exports=${2:-"$(dirname "$0")/../encrypt/exports.txt"}
node=QXSSO_1.0
soname=libqxsso.so.1

[ -f "$lib" ] || { echo "check-exports: no such file: $lib" >&2; exit 2; }
[ -f "$exports" ] || { echo "check-exports: no such file: $exports" >&2; exit 2; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

grep -E '^[A-Za-z_][A-Za-z0-9_]*$' "$exports" | LC_ALL=C sort -u >"$tmp/expected"

# "ADDR TYPE name@@VERSION"; the version node itself shows as an absolute symbol.
LC_ALL=C nm -D --defined-only "$lib" | awk -v node="$node" '
  NF == 3 && $2 == "A" && $3 == node { next }
  { print $NF }' >"$tmp/versioned"
sed -E 's/@.*$//' "$tmp/versioned" | LC_ALL=C sort -u >"$tmp/actual"

if ! LC_ALL=C comm -23 "$tmp/expected" "$tmp/actual" >"$tmp/missing" ||
   ! LC_ALL=C comm -13 "$tmp/expected" "$tmp/actual" >"$tmp/extra"; then
  echo "check-exports: comm failed" >&2; exit 2
fi
if [ -s "$tmp/missing" ]; then
  echo "listed in $(basename "$exports") but not exported:"; sed 's/^/  /' "$tmp/missing"; fail=1
fi
if [ -s "$tmp/extra" ]; then
  echo "exported but not listed in $(basename "$exports"):"; sed 's/^/  /' "$tmp/extra"; fail=1
fi

grep -v -E "@@${node//./\\.}\$" "$tmp/versioned" >"$tmp/unversioned" || true
if [ -s "$tmp/unversioned" ]; then
  echo "exported without the default version $node:"; sed 's/^/  /' "$tmp/unversioned"; fail=1
fi

LC_ALL=C readelf -d "$lib" >"$tmp/dynamic"
actual_soname=$(sed -n -E 's/.*\(SONAME\).*\[(.*)\].*/\1/p' "$tmp/dynamic")
if [ "$actual_soname" != "$soname" ]; then
  echo "SONAME is '${actual_soname}', expected '$soname'"; fail=1
fi
sed -n -E 's/.*\(NEEDED\).*\[(.*)\].*/\1/p' "$tmp/dynamic" | grep -v -x 'libc.so.6' >"$tmp/needed" || true
if [ -s "$tmp/needed" ]; then
  echo "NEEDED besides libc.so.6:"; sed 's/^/  /' "$tmp/needed"; fail=1
fi

if [ "$fail" -ne 0 ]; then
  echo "check-exports: $lib FAILED"
  exit 1
fi
echo "check-exports: $lib exports exactly the $(wc -l <"$tmp/expected") listed names under $node; SONAME $soname; NEEDED libc.so.6 only"
