#!/usr/bin/env bash
# What reading the typed job facts adds to indexing: `vesko-index update`
# of the same realistic documents (vesko_bench_corpus: nodes with their
# status reports) into a new index, by a build that reads facts and by one
# that does not (a build of the tree before facts were read), run by turns.
#
#   bench/facts_cost.sh BASE_BUILD [COUNT] [RUNS] [--force]
#
# BASE_BUILD is the build folder of the tree without facts (vesko-index and
# the importer bundle built there); this tree's build/ is the one with them.
# COUNT documents (default 10000), RUNS runs of each (default 7). Prints the
# best and the median of the wall time and of the processor time (user and
# system, the host and its importer workers), and their ratios. Refused on a
# busy machine (1-minute load above 1) unless --force or VESKO_BENCH_FORCE=1.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$root/bench/setup.sh"
bench_operands 1 3 "BASE_BUILD [COUNT] [RUNS]"
bench_begin facts_cost "$@"
base=$(cd "${bench_args[0]}" && pwd)
count=${bench_args[1]:-10000}
runs=${bench_args[2]:-7}
for b in "$base" "$root/build"; do
  [ -x "$b/bin/vesko-index" ] || { echo "build first: $b/bin/vesko-index is missing" >&2; exit 1; }
done
command -v /usr/bin/time >/dev/null || { echo "/usr/bin/time is missing (GNU time)" >&2; exit 1; }

bench_work vesko-facts-bench
"$bin/vesko_bench_corpus" "$work/docs" "$count" 1

# One update from an empty index: "LABEL WALL CPU" on the times file.
run() {
  local build=$1 label=$2
  rm -f "$work"/idx.db*
  /usr/bin/time -f "$label %e %U %S" -a -o "$work/times" env VESKO_IMPORTER_PATH="$build" HOME="$work/home" \
    XDG_DATA_HOME="$work/home/data" "$build/bin/vesko-index" update --db "$work/idx.db" "$work/docs" >/dev/null
}
for ((i = 0; i < runs; i++)); do
  run "$base" without
  run "$root/build" with
done
awk -v count="$count" '
  { wall[$1] = wall[$1] " " $2; cpu[$1] = cpu[$1] " " ($3 + $4) }
  function stats(list, out,   n, v, i, j, t) {
    n = split(substr(list, 2), v, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
    out["best"] = v[1]; out["median"] = v[int((n + 1) / 2)]
  }
  END {
    stats(wall["without"], w0); stats(wall["with"], w1); stats(cpu["without"], c0); stats(cpu["with"], c1)
    printf "%d documents     wall best  median   cpu best  median\n", count
    printf "without facts    %8.2f s %6.2f s %8.2f s %6.2f s\n", w0["best"], w0["median"], c0["best"], c0["median"]
    printf "with facts       %8.2f s %6.2f s %8.2f s %6.2f s\n", w1["best"], w1["median"], c1["best"], c1["median"]
    printf "ratio            %8.2fx  %6.2fx  %8.2fx  %6.2fx\n", w1["best"] / w0["best"], w1["median"] / w0["median"],
      c1["best"] / c0["best"], c1["median"] / c0["median"]
  }' "$work/times"
quiet_end facts_cost
