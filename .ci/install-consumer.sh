#!/usr/bin/env bash
# Usage: .ci/install-consumer.sh BUILD_DIR
# Installs a built tree into a temporary prefix, checks the installed layout,
# then builds the consumers of tests/consumer outside the tree, once with
# find_package(qxsso CONFIG) and once with pkg-config, and runs them.
# Compilers and flags (-m32, sanitizers) are taken from BUILD_DIR's cache, so
# the script serves the release, i386 and sanitizer builds alike.
# KEEP=1 keeps the temporary directory for inspection.
set -euo pipefail

build=${1:?usage: install-consumer.sh BUILD_DIR}
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
[ -f "$build/CMakeCache.txt" ] || { echo "install-consumer: $build is not a configured build" >&2; exit 2; }

cache() { sed -n -E "s/^$1:[A-Z]+=(.*)$/\1/p" "$build/CMakeCache.txt" | head -n1; }
cc=$(cache CMAKE_C_COMPILER)
cxx=$(cache CMAKE_CXX_COMPILER)
cflags=$(cache CMAKE_C_FLAGS)
cxxflags=$(cache CMAKE_CXX_FLAGS)
sanitize=$(cache QXSSO_SANITIZE)
if [ -n "$sanitize" ]; then
  cflags="$cflags -fsanitize=$sanitize -fno-omit-frame-pointer"
  cxxflags="$cxxflags -fsanitize=$sanitize -fno-omit-frame-pointer"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/qxsso-consumer.XXXXXX")
if [ "${KEEP:-0}" = 1 ]; then
  echo "install-consumer: keeping $work"
else
  trap 'rm -rf "$work"' EXIT
fi
prefix=$work/prefix
step() { printf '\n---- %s ----\n' "$*"; }
fail() { echo "install-consumer: $*" >&2; exit 1; }

step "install $build into $prefix"
cmake --build "$build" --target qxsso qxsso_static
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

step "installed layout"
pc=$(find "$prefix" -name qxsso.pc -path '*/pkgconfig/*' | head -n1)
[ -n "$pc" ] || fail "qxsso.pc not installed"
libdir=$(dirname "$(dirname "$pc")")
[ -f "$libdir/libqxsso.so.1.2.0" ] && [ ! -L "$libdir/libqxsso.so.1.2.0" ] || fail "libqxsso.so.1.2.0 missing"
[ "$(readlink "$libdir/libqxsso.so.1")" = libqxsso.so.1.2.0 ] || fail "libqxsso.so.1 is not a link to libqxsso.so.1.2.0"
[ "$(readlink "$libdir/libqxsso.so")" = libqxsso.so.1 ] || fail "libqxsso.so is not a link to libqxsso.so.1"
[ -f "$libdir/libqxsso.a" ] || fail "libqxsso.a missing"
[ -f "$libdir/cmake/qxsso/qxsso-config.cmake" ] || fail "CMake package missing"
for h in codes.h des.h des3.h sha1.h main.h qxsso.h qxsso.hpp qxsso_version.h; do
  [ -f "$prefix/include/qxsso/$h" ] || fail "include/qxsso/$h missing"
  [ ! -e "$prefix/include/$h" ] || fail "include/$h installed at the top of include/"
done
# The built-in cookie key lives in a generated header: it must stay in the build.
! grep -rq -l default_cookie_key "$prefix/include" || fail "the generated key header was installed"
echo "libraries in $libdir, headers in $prefix/include/qxsso, $(basename "$pc") and the CMake package present"

run() { # run EXE [env...]: runs the consumer, then checks it used the installed library
  local exe=$1; shift
  env "$@" "$exe"
  if [[ "$exe" != *static* ]]; then
    env "$@" ldd "$exe" | grep -F "libqxsso.so.1 => $libdir/" >/dev/null ||
      fail "$exe does not resolve libqxsso.so.1 in $libdir"
  fi
}

step "find_package(qxsso CONFIG)"
cmake -S "$src/tests/consumer" -B "$work/cmake" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" >"$work/cmake-configure.log" ||
  { cat "$work/cmake-configure.log"; fail "consumer configure failed"; }
cmake --build "$work/cmake"
# The build tree's RPATH finds the installed library.
for exe in consumer_c consumer_c_static consumer_cpp; do
  run "$work/cmake/$exe"
done

step "pkg-config"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
[ "$(pkg-config --modversion qxsso)" = 1.2.0 ] || fail "pkg-config --modversion qxsso is not 1.2.0"
read -r -a pc_cflags <<<"$(pkg-config --cflags qxsso)"
read -r -a pc_libs <<<"$(pkg-config --libs qxsso)"
read -r -a extra_c <<<"$cflags"
read -r -a extra_cxx <<<"$cxxflags"
mkdir -p "$work/pc"
"$cc" -std=c99 -Wall -Wextra -pedantic -Werror "${extra_c[@]}" "${pc_cflags[@]}" \
  "$src/tests/consumer/consumer.c" -o "$work/pc/consumer_c" "${pc_libs[@]}"
"$cc" -std=c99 -Wall -Wextra -pedantic -Werror -DQXSSO_PREFIXED_INCLUDES "${extra_c[@]}" "${pc_cflags[@]}" \
  "$src/tests/consumer/consumer.c" -o "$work/pc/consumer_c_prefixed" "${pc_libs[@]}"
"$cxx" -std=c++17 -Wall -Wextra -pedantic -Werror "${extra_cxx[@]}" "${pc_cflags[@]}" \
  "$src/tests/consumer/consumer.cpp" -o "$work/pc/consumer_cpp" "${pc_libs[@]}"
# The archive through the C driver alone: it needs no C++ run-time library.
"$cc" -std=c99 -Wall -Wextra -pedantic -Werror "${extra_c[@]}" "${pc_cflags[@]}" \
  "$src/tests/consumer/consumer.c" -o "$work/pc/consumer_c_static" \
  -L"$libdir" -Wl,-Bstatic -lqxsso -Wl,-Bdynamic
for exe in consumer_c consumer_c_prefixed consumer_cpp consumer_c_static; do
  run "$work/pc/$exe" LD_LIBRARY_PATH="$libdir"
done

step "install and consumers passed"
