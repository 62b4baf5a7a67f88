# Sourced by the whole-process benchmarks.  Needs $runs (number of runs) and
# $work (a scratch folder).
#
# median_seconds CMD: the median wall time of CMD over $runs runs, by
# hyperfine (after a warm-up) when installed, else by `date +%s%N`.
median_seconds() {
  if command -v hyperfine >/dev/null; then
    hyperfine --style none --warmup 1 --runs "$runs" --export-json "$work/h.json" "$1" >/dev/null 2>&1
    # hyperfine's JSON has one "median" per command.
    grep -o '"median": *[0-9.e+-]*' "$work/h.json" | head -n1 | sed 's/.*: *//'
  else
    local i t0 t1
    for ((i = 0; i < runs; i++)); do
      t0=$(date +%s%N)
      eval "$1" >/dev/null
      t1=$(date +%s%N)
      echo $((t1 - t0))
    done | sort -n | awk '{ a[NR] = $1 } END { printf "%.6f\n", a[int((NR + 1) / 2)] / 1e9 }'
  fi
}

# timing_name: how median_seconds times, for the table's heading.
timing_name() {
  command -v hyperfine >/dev/null && echo hyperfine || echo 'date +%s%N'
}
