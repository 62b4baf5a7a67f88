#!/bin/sh
# Regenerates qxsso_arginfo.h from qxsso.stub.php with PHP's own gen_stub.php,
# offline: gen_stub.php would download PHP-Parser into its own folder, so it
# runs from a copy beside a link to Debian's php-parser package instead.
#
# Usage: php/gen-arginfo.sh   (needs php-dev and php-parser)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
# phpize's own build folder, where php-dev puts gen_stub.php.
gen=$(sed -n 's/^phpdir="\(.*\)"$/\1/p' "$(command -v phpize)" |
  sed "s#\\\$prefix#$(php-config --prefix)#")/gen_stub.php
parser=/usr/share/php/PhpParser
[ -r "$gen" ] || { echo "gen-arginfo.sh: $gen not found (php-dev)" >&2; exit 1; }
[ -d "$parser" ] || { echo "gen-arginfo.sh: $parser not found (php-parser)" >&2; exit 1; }
# The version gen_stub.php asks for, whose folder it looks for first.
version=$(sed -n 's/^ *\$version = "\([0-9.]*\)";/\1/p' "$gen")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$gen" "$work/gen_stub.php"
mkdir -p "$work/PHP-Parser-$version/lib"
ln -s "$parser" "$work/PHP-Parser-$version/lib/PhpParser"
php "$work/gen_stub.php" -f "$here/qxsso.stub.php"
# The tree's C layout (CI checks every header with clang-format).
clang-format -i "$here/qxsso_arginfo.h"
