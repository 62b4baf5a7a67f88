#!/usr/bin/env bash
# Fuzzing: builds the libFuzzer targets (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, coverage instrumentation inside the library)
# and runs all of them at once for a bounded time, each on a scratch copy of
# its committed seed corpus.  Fails on any crash, leak, sanitizer report or
# failed check; the input that caused it is kept under BUILD_DIR/fuzz-artifacts.
#
# Usage: .ci/fuzz.sh [BUILD_DIR] [SECONDS]   (defaults: build-ci/fuzz, 60)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-ci/fuzz}
seconds=${2:-60}

targets=()
for source in fuzz/*_fuzz.cpp; do
  name=$(basename "$source" .cpp)
  targets+=("$name")
done

# libFuzzer options beyond the defaults below, one line per target that needs them.
declare -A options=(
  # Cookies must reach past the 10239 characters a decoded cookie may have.
  [qxsso_fuzz]="-max_len=12288"
  [keyring_fuzz]="-max_len=12288"
  [cookie_sign_fuzz]="-max_len=12288"
  [signon_fuzz]="-max_len=12288"
)

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQXSSO_SANITIZE=address,undefined -DQXSSO_BUILD_FUZZ=ON \
  -DQXSSO_BUILD_TESTS=OFF -DQXSSO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

declare -A pids
for t in "${targets[@]}"; do
  mkdir -p "$work/$t.corpus"
  if [ -d "fuzz/${t}_corpus" ]; then
    cp -R "fuzz/${t}_corpus/." "$work/$t.corpus/"
  fi
  # shellcheck disable=SC2086 # the options are separate words
  "$build/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 -max_len=4096 \
    -timeout=30 -rss_limit_mb=2048 -artifact_prefix="$artifacts/$t-" ${options[$t]:-} \
    "$work/$t.corpus" >"$work/$t.log" 2>&1 &
  pids[$t]=$!
done

failed=0
for t in "${targets[@]}"; do
  if wait "${pids[$t]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t.log" | tail -n1)
    cov=$(grep -o 'cov: [0-9]*' "$work/$t.log" | tail -n1 || true)
    printf '%-16s ok      %s executions in %s s, %s\n' "$t" "${runs:-?}" "$seconds" "${cov:-cov: ?}"
  else
    failed=1
    printf '%-16s FAILED  (log below, input kept in %s)\n' "$t" "$artifacts"
    tail -n 60 "$work/$t.log"
  fi
done
exit "$failed"
