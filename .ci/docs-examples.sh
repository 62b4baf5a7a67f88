#!/usr/bin/env bash
# Usage: .ci/docs-examples.sh BUILD_DIR
# Installs BUILD_DIR into a temporary prefix, then compiles every fenced C and
# C++ block of the README and of every document (docs/, bench/README.md) as a
# program of its own against the installed library (with pkg-config, as the
# README shows) and runs it, so the examples cannot drift from the library;
# and reads the manual pages from that prefix.
set -euo pipefail

build=$(cd "${1:?usage: docs-examples.sh BUILD_DIR}" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/qxsso-docs.XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
pc=$(find "$work/prefix" -name qxsso.pc -path '*/pkgconfig/*' | head -n1)
libdir=$(dirname "$(dirname "$pc")")
export PKG_CONFIG_PATH=$libdir/pkgconfig

# Each block goes to example-N.c or example-N.cpp; example-N.from names its
# document and line.
docs=("$src/README.md" "$src"/docs/*.md "$src/bench/README.md")
awk -v dir="$work" -v root="$src/" '
  FNR == 1                    { doc = FILENAME; sub(root, "", doc) }
  /^```(c|cpp)[[:space:]]*$/ { ext = substr($0, 4); gsub(/[[:space:]]/, "", ext);
                               n++; file = sprintf("%s/example-%02d.%s", dir, n, ext);
                               printf "%s:%d\n", doc, FNR > sprintf("%s/example-%02d.from", dir, n);
                               next }
  /^```/ && file != ""        { close(file); file = ""; next }
  file != ""                  { print > file }
' "${docs[@]}"

# Every fenced block of every document is checked by its kind: the C and C++
# ones here; server configurations and binding examples by the test of
# their part (which must exist in BUILD_DIR); the kinds listed as not run
# say why.  A block of a kind not listed here fails the check.
checker() { # KIND DOCUMENT -> "test NAME", "here", "debian" or "not run: why"
  case "$1:$2" in
    c:* | cpp:*) echo here ;;
    apache:docs/apache.md) echo "test apache_admin" ;;
    nginx:docs/nginx.md) echo "test nginx_docs" ;;
    nginx:docs/authd.md | caddyfile:docs/authd.md) echo "test authd.docs" ;;
    python:docs/python.md) echo "test python.docs" ;;
    php:docs/php.md) echo "test php_phpt" ;; # php/tests/docs_examples.phpt
    *:docs/install-debian.md) echo "debian" ;;
    sh:*) echo "not run: shell sessions (installs, servers, the README's commands, which CI runs itself)" ;;
    text:* | :*) echo "not run: sample output and plain text" ;;
    cmake:*) echo "not run: a consumer's CMake lines; .ci/install-consumer.sh builds such a project" ;;
    ini:*) echo "not run: a systemd unit (the shipped one is checked by authd.unit)" ;;
    yaml:*) echo "not run: a Traefik configuration (Traefik is not in Debian)" ;;
    *) echo unknown ;;
  esac
}
tests=$(ctest --test-dir "$build" -N 2>/dev/null | sed -n 's/^ *Test *#[0-9]*: //p')
declare -A summary=()
while IFS=: read -r doc line kind; do
  how=$(checker "$kind" "$doc")
  case $how in
    unknown)
      echo "docs-examples: $doc:$line: a \`\`\`$kind block that no check covers" >&2
      exit 1 ;;
    "test "*)
      grep -qxF "${how#test }" <<<"$tests" ||
        { echo "docs-examples: $doc:$line: the test ${how#test } is not in $build" >&2; exit 1; } ;;
    debian)
      how="checked by .ci/debian.sh in a fresh Debian root" ;;
  esac
  summary["${kind:-plain} ($how)"]=$(( ${summary["${kind:-plain} ($how)"]:-0} + 1 ))
done < <(awk -v root="$src/" '
  FNR == 1 { doc = FILENAME; sub(root, "", doc); on = 0 }
  /^```/   { if (!on) { kind = substr($0, 4); gsub(/[[:space:]]/, "", kind);
                        printf "%s:%d:%s\n", doc, FNR, kind; on = 1 } else on = 0 }
' "${docs[@]}")
for k in "${!summary[@]}"; do
  printf 'docs-examples: %3d %s\n' "${summary[$k]}" "$k"
done | sort -k3

# The manual pages the README names, as a user reads them from the prefix.
if command -v scdoc >/dev/null && command -v man >/dev/null; then
  for page in qxsso_keyring.3 qxsso_check.3 qxsso.3 qxsso.1; do
    MANPATH=$work/prefix/share/man man -P cat "${page##*.}" "${page%.*}" >"$work/man.out" 2>&1 &&
      grep -q "${page%.*}" "$work/man.out" ||
      { echo "docs-examples: man ${page%.*} from the prefix failed" >&2; cat "$work/man.out" >&2; exit 1; }
  done
  # Every function of qxsso.h has a page name of its own.
  header=$(find "$work/prefix" -name qxsso.h -path '*/qxsso/*' | head -n1)
  for fn in $(grep -oE '^[A-Za-z][A-Za-z_ ]*[ *][A-Za-z_][A-Za-z0-9_]*\(' "$header" |
              sed -E 's/.*[ *]([A-Za-z_][A-Za-z0-9_]*)\($/\1/'); do
    MANPATH=$work/prefix/share/man man -w 3 "$fn" >/dev/null 2>&1 ||
      { echo "docs-examples: no manual page for $fn" >&2; exit 1; }
  done
fi

count=0
for f in "$work"/example-*.c "$work"/example-*.cpp; do
  [ -e "$f" ] || continue
  exe=${f%.*}
  case $f in
    *.c) cc -std=c99 -Wall -Wextra -Werror $(pkg-config --cflags qxsso) "$f" -o "$exe" \
           $(pkg-config --libs qxsso) ;;
    *.cpp) c++ -std=c++17 -Wall -Wextra -Werror $(pkg-config --cflags qxsso) "$f" -o "$exe" \
             $(pkg-config --libs qxsso) ;;
  esac
  # Run in a scratch folder, so examples that write files write them there.
  (cd "$work" && LD_LIBRARY_PATH=$libdir "$exe" >"$exe.out" 2>&1) ||
    { echo "docs-examples: the block at $(cat "$exe.from") failed:" >&2; cat "$exe.out" >&2;
      sed -n '1,200p' "$f" >&2; exit 1; }
  count=$((count + 1))
done
[ "$count" -gt 0 ] || { echo "docs-examples: no C or C++ block found" >&2; exit 1; }
echo "docs-examples: $count programs from ${#docs[@]} documents compiled and ran"
