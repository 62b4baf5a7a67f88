#!/usr/bin/env bash
# Writes debian/libqxsso1.symbols from encrypt/exports.txt: every exported
# name at its symbol version, with the release that added it, so that
# dpkg-gensymbols fails the package build when one disappears or moves.
# Usage: tools/debian-symbols.sh [--check]
set -euo pipefail
cd "$(dirname "$0")/.."
out=debian/libqxsso1.symbols
new=$(awk '
  BEGIN { print "libqxsso.so.1 libqxsso1 #MINVER#"; print "* Build-Depends-Package: libqxsso-dev" }
  /^#/ || /^[[:space:]]*$/ { next }
  /:$/ { node = substr($0, 1, length($0) - 1); ver = node; sub(/^QXSSO_/, "", ver);
         print " " node "@" node " " ver ".0"; next }
  { print " " $1 "@" node " " ver ".0" }
' encrypt/exports.txt)
if [ "${1:-}" = --check ]; then
  [ "$new" = "$(cat "$out")" ] || { echo "debian-symbols: $out is out of date; run tools/debian-symbols.sh" >&2; exit 1; }
else
  printf '%s\n' "$new" > "$out"
fi
