#!/usr/bin/env bash
# Usage: .ci/check-exports.sh LIB [EXPORTS]
# Checks the dynamic interface of a built libqxsso.so against the export list
# (encrypt/exports.txt unless EXPORTS is given), whose "NODE:" lines name the
# version node of the names below them:
#   - the defined dynamic symbols are exactly the listed names, no more, no fewer;
#   - every one carries its node as default version (name@@NODE);
#   - the library defines exactly the listed nodes, each later one extending
#     the one before it (QXSSO_1.1 extends QXSSO_1.0);
#   - SONAME is libqxsso.so.1 and libc.so.6 is the only NEEDED library.
# Exits 1 and lists every difference when any check fails.
set -euo pipefail

lib=${1:?usage: check-exports.sh LIB [EXPORTS]}
exports=${2:-"$(dirname "$0")/../encrypt/exports.txt"}
soname=libqxsso.so.1

[ -f "$lib" ] || { echo "check-exports: no such file: $lib" >&2; exit 2; }
[ -f "$exports" ] || { echo "check-exports: no such file: $exports" >&2; exit 2; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

# "name@@NODE" for every listed name; the nodes in their order.
awk '/^[A-Za-z_][A-Za-z0-9_.]*:$/ { node = substr($0, 1, length($0) - 1); print node > nodes; next }
     /^[A-Za-z_][A-Za-z0-9_]*$/   { if (node == "") { print "name before any node: " $0 > "/dev/stderr"; exit 2 }
                                    print $0 "@@" node }' nodes="$tmp/nodes" "$exports" |
  LC_ALL=C sort -u >"$tmp/expected"
[ -s "$tmp/nodes" ] || { echo "check-exports: no version node in $exports" >&2; exit 2; }

# "ADDR TYPE name@@VERSION"; the version nodes themselves show as absolute symbols.
LC_ALL=C nm -D --defined-only "$lib" >"$tmp/nm"
awk 'NF == 3 && $2 == "A" { print $3 }' "$tmp/nm" | LC_ALL=C sort -u >"$tmp/actual_nodes"
awk '!(NF == 3 && $2 == "A") { print $NF }' "$tmp/nm" | LC_ALL=C sort -u >"$tmp/actual"

if ! LC_ALL=C comm -23 "$tmp/expected" "$tmp/actual" >"$tmp/missing" ||
   ! LC_ALL=C comm -13 "$tmp/expected" "$tmp/actual" >"$tmp/extra"; then
  echo "check-exports: comm failed" >&2; exit 2
fi
if [ -s "$tmp/missing" ]; then
  echo "listed in $(basename "$exports") but not exported so (name@@node):"
  sed 's/^/  /' "$tmp/missing"; fail=1
fi
if [ -s "$tmp/extra" ]; then
  echo "exported but not listed so in $(basename "$exports") (name@@node):"
  sed 's/^/  /' "$tmp/extra"; fail=1
fi

if ! diff <(LC_ALL=C sort -u "$tmp/nodes") "$tmp/actual_nodes" >"$tmp/node_diff"; then
  echo "version nodes differ (< listed, > in the library):"; sed 's/^/  /' "$tmp/node_diff"; fail=1
fi
# Each node after the first must name the one before it as its parent.
LC_ALL=C readelf -V "$lib" >"$tmp/versions"
prev=""
while read -r node; do
  if [ -n "$prev" ] &&
     ! awk -v node="$node" -v parent="$prev" '
         /Name:/ && $NF == node { getline; if ($0 ~ ("Parent 1: " parent "$")) found = 1 }
         END { exit !found }' "$tmp/versions"; then
    echo "version node $node does not extend $prev"; fail=1
  fi
  prev=$node
done <"$tmp/nodes"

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
echo "check-exports: $lib exports exactly the $(wc -l <"$tmp/expected") listed names" \
     "under $(paste -sd' ' "$tmp/nodes"); SONAME $soname; NEEDED libc.so.6 only"
