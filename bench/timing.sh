# Timing helpers shared by the index benchmarks (sourced, not run).
now() { date +%s%N; }
# best R K COMMAND...: the wall time of one run, in seconds: R times K runs
# back to back (so the clock's own cost is spread over K), the fastest R.
best() {
  local r=$1 k=$2 best_ns= start end
  shift 2
  for _ in $(seq "$r"); do
    start=$(now)
    for _ in $(seq "$k"); do "$@" >/dev/null 2>&1; done
    end=$(now)
    if [ -z "$best_ns" ] || [ $((end - start)) -lt "$best_ns" ]; then best_ns=$((end - start)); fi
  done
  awk -v ns="$best_ns" -v k="$k" 'BEGIN { printf "%.4f", ns / k / 1e9 }'
}
