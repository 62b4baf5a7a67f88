#!/usr/bin/env bash
# Memcheck: a 64-bit build whose every test program (test discovery included)
# runs under valgrind; an invalid access, an uninitialised read or a definite
# or indirect leak fails it.  The heavy tests are left out (hours under
# valgrind; they run natively in the other builds).
#
# Usage: .ci/valgrind.sh [BUILD_DIR]   (default: build-ci/valgrind)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-ci/valgrind}
jobs=$(nproc)

cmake -S . -B "$build" -G Ninja \
  "-DQXSSO_TEST_WRAPPER=valgrind;--error-exitcode=1;--leak-check=full;--errors-for-leak-kinds=definite,indirect;--quiet" \
  >/dev/null
cmake --build "$build" -j"$jobs"

start=$(date +%s)
ctest --test-dir "$build" --output-on-failure -LE heavy --timeout 1800 -j"$jobs"
echo "valgrind: all tests passed in $(( $(date +%s) - start )) s"
