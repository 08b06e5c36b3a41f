#!/usr/bin/env bash
# Benchmarks of the search index, each against its peer in the same run on
# the same documents (run by `bash scripts/dev bench`, after a build):
#
#   1. indexing SMALL documents from empty: vesko-index update against
#      recollindex reading each document through `vesko-job text`;
#   2. an update with nothing changed over them, and over the LARGE ones
#      once they are indexed (row 3): against `find DIR -newer FILE`;
#   3. a word query over LARGE documents, whole process: vesko-mdfind
#      against recollq, with the time and peak memory of indexing them and
#      its cost a document against that of SMALL ones;
#   4. how long vesko-index watch takes to show a saved document.
#
# SMALL and LARGE default to 10000 and 100000 (VESKO_BENCH_SMALL,
# VESKO_BENCH_LARGE); the work folder (VESKO_BENCH_DIR, default a new one
# under /tmp) is removed at the end unless VESKO_BENCH_KEEP=1. With
# VESKO_BENCH_REUSE=1, a kept work folder's documents and its two indexes of
# the LARGE documents (ours and Recoll's, some four minutes to make) are
# used again when they were made for the same sizes, and the row of
# indexing LARGE documents is left out; the rest is measured again. Times are
# the best of several runs (one run for recollindex, which takes long);
# quick commands are timed in batches, so the clock's cost is spread.
#
# The documents are realistic jobs (vesko_bench_corpus: nodes with their
# status reports, 1,000-2,000 characters of keyword text each). With --tiny,
# row 1 is measured again over SMALL tiny documents (no nodes, some 135
# characters each), a second row beside the first. The run is refused on a
# busy machine (1-minute load above 1) unless --force or VESKO_BENCH_FORCE=1
# is given; the load and processor count are printed before and after.
#
#   bench/index_bench.sh [--tiny] [--force] [--help]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$root/bench/setup.sh"
bench_flag --tiny tiny
bench_begin index_bench "$@"
small=${VESKO_BENCH_SMALL:-10000}
large=${VESKO_BENCH_LARGE:-100000}
bench_work vesko-bench
bench_at_exit '[ -z "${watch_pid:-}" ] || kill "$watch_pid" 2>/dev/null'
bench_tools vesko-index vesko-mdfind vesko-job vesko_bench_corpus
for tool in recollindex recollq /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/dev bench installs it)" >&2; exit 1; }
done

. "$root/bench/timing.sh"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / b }'; }

# Recoll's configuration for a folder: the job tool's text as the filter,
# no stemming, sidecars skipped.
recoll_conf() {
  local conf=$1 docs=$2
  mkdir -p "$conf"
  printf 'topdirs = %s\nindexstemminglanguages =\nskippedNames+ = ._*\nloglevel = 1\n' "$docs" >"$conf/recoll.conf"
  printf '.job = application/x-vesko-job\n' >"$conf/mimemap"
  printf '[index]\napplication/x-vesko-job = exec %s text;mimetype=text/plain;charset=utf-8\n' "$bin/vesko-job" \
    >"$conf/mimeconf"
}
recoll_reset() { rm -rf "$1/xapiandb" "$1/idxstatus.txt" "$1/recoll.pid" "$1/aspdict"* "$1/history" "$1"/*.db; }

# What the work folder holds from an earlier run: "SMALL LARGE" once the
# documents are made, and once both indexes of the large ones are.
made="$small $large realistic"
reuse_corpus=0 reuse_large=0
if [ "${VESKO_BENCH_REUSE:-0}" = 1 ]; then
  [ "$(cat "$work/corpus.made" 2>/dev/null)" = "$made" ] && reuse_corpus=1
  [ $reuse_corpus = 1 ] && [ "$(cat "$work/large.made" 2>/dev/null)" = "$made" ] && reuse_large=1
fi
if [ $reuse_corpus = 1 ]; then
  echo "Using the $small and $large documents made earlier in $work" >&2
else
  echo "Making $small documents in $work/small and $large in $work/large ..." >&2
  rm -rf "$work/small" "$work/large" "$work/corpus.made" "$work/large.made"
  "$bin/vesko_bench_corpus" "$work/small" "$small" 1
  "$bin/vesko_bench_corpus" "$work/large" "$large" 2
  echo "$made" >"$work/corpus.made"
fi
if [ $tiny = 1 ] && [ "$(cat "$work/tiny.made" 2>/dev/null)" != "$small" ]; then
  echo "Making $small tiny documents in $work/tiny ..." >&2
  rm -rf "$work/tiny" "$work/tiny.made"
  "$bin/vesko_bench_corpus" --tiny "$work/tiny" "$small" 1
  echo "$small" >"$work/tiny.made"
fi

# 1. Indexing from empty.
echo "1. indexing $small documents from empty" >&2
index_small() { rm -f "$work/small.sqlite"*; "$bin/vesko-index" --db "$work/small.sqlite" update "$work/small"; }
ours_index=$(best 3 1 index_small)
recoll_conf "$work/recoll-small" "$work/small"
recoll_reset "$work/recoll-small"
recoll_index=$(best 1 1 recollindex -c "$work/recoll-small")
if [ $tiny = 1 ]; then
  echo "1. (again) indexing $small tiny documents from empty" >&2
  index_tiny() { rm -f "$work/tiny.sqlite"*; "$bin/vesko-index" --db "$work/tiny.sqlite" update "$work/tiny"; }
  ours_tiny=$(best 3 1 index_tiny)
  recoll_conf "$work/recoll-tiny" "$work/tiny"
  recoll_reset "$work/recoll-tiny"
  recoll_tiny=$(best 1 1 recollindex -c "$work/recoll-tiny")
fi

# 2. Nothing changed.
echo "2. an update with nothing changed" >&2
touch -d '1 hour ago' "$work/reference"
ours_nochange=$(best 5 5 "$bin/vesko-index" --db "$work/small.sqlite" update "$work/small")
find_nochange=$(best 5 5 find "$work/small" -newer "$work/reference")

# 3. A word query over the large corpus, and the peak memory of indexing it.
if [ $reuse_large = 1 ]; then
  echo "3. a word query over the $large documents indexed earlier" >&2
else
  echo "3. indexing $large documents and a word query over them" >&2
  rm -f "$work/large.sqlite"* "$work/large.made"
  /usr/bin/time -f '%M %e' -o "$work/large.time" "$bin/vesko-index" --db "$work/large.sqlite" update "$work/large" >/dev/null
  read -r peak_kb large_seconds <"$work/large.time"
  recoll_conf "$work/recoll-large" "$work/large"
  recoll_reset "$work/recoll-large"
  large_recoll_start=$(now)
  recollindex -c "$work/recoll-large" >/dev/null 2>&1
  large_recoll_seconds=$(awk -v ns=$(( $(now) - large_recoll_start )) 'BEGIN { printf "%.1f", ns / 1e9 }')
  echo "$made" >"$work/large.made"
fi
echo "2. (again) an update with nothing changed over the $large documents" >&2
ours_nochange_large=$(best 3 1 "$bin/vesko-index" --db "$work/large.sqlite" update "$work/large")
find_nochange_large=$(best 3 1 find "$work/large" -newer "$work/reference")
word=${VESKO_BENCH_WORD:-glacier}
ours_hits=$("$bin/vesko-mdfind" --db "$work/large.sqlite" "$word" | wc -l)
recoll_hits=$(recollq -c "$work/recoll-large" -b "$word" 2>/dev/null | grep -c '^file://' || true)
ours_query=$(best 5 20 "$bin/vesko-mdfind" --db "$work/large.sqlite" "$word")
recoll_query=$(best 5 20 recollq -c "$work/recoll-large" -b "$word")

# 4. Watch: from a document saved to its line in the watch's output.
echo "4. vesko-index watch reacting to saved documents" >&2
"$bin/vesko-index" --db "$work/small.sqlite" watch "$work/small" >"$work/watch.out" 2>"$work/watch.err" &
watch_pid=$!
until grep -q 'added' "$work/watch.out" 2>/dev/null; do sleep 0.01; done
sample=$(find "$work/small/g0000" -name 'd*.job' | head -1)
latencies=()
for i in $(seq 20); do
  target=$work/small/g0001/saved$i.job
  start=$(now)
  cp "$(dirname "$sample")/._$(basename "$sample")" "$(dirname "$target")/._$(basename "$target")"
  cp "$sample" "$target"
  until grep -q "^added $target\$" "$work/watch.out"; do sleep 0.002; done
  latencies+=($(( ($(now) - start) / 1000000 )))
done
kill -TERM "$watch_pid"
wait "$watch_pid" || true
watch_pid=
# The saved documents go, so that the small corpus stays as it was made.
rm -f "$work/small/g0001/saved"*.job "$work/small/g0001/._saved"*.job
sorted=$(printf '%s\n' "${latencies[@]}" | sort -n)
watch_median=$(echo "$sorted" | sed -n 10p)
watch_max=$(echo "$sorted" | tail -1)

tiny_row=
if [ $tiny = 1 ]; then
  tiny_row="| Index $small tiny documents (no nodes) from empty | $ours_tiny s | recollindex $recoll_tiny s | $(ratio "$recoll_tiny" "$ours_tiny")x faster |"
fi
large_row=
if [ $reuse_large = 0 ]; then
  # The cost a document of the large build against the small one's.
  per_doc() { awk -v s="$1" -v n="$2" 'BEGIN { printf "%.0f", s * 1e6 / n }'; }
  small_us=$(per_doc "$ours_index" "$small")
  large_us=$(per_doc "$large_seconds" "$large")
  large_row="| Index $large documents from empty | $large_seconds s, peak $((peak_kb / 1024)) MiB resident | recollindex $large_recoll_seconds s | $(ratio "$large_recoll_seconds" "$large_seconds")x faster |
| Cost a document from empty, $large against $small | $large_us us against $small_us us | | $(awk -v a="$large_us" -v b="$small_us" 'BEGIN { printf "%.2f", a / b }')x |"
fi
cat <<REPORT

| Measure | vesko | peer | ratio |
|---|---|---|---|
| Index $small documents from empty | $ours_index s | recollindex $recoll_index s | $(ratio "$recoll_index" "$ours_index")x faster |${tiny_row:+
$tiny_row}
| Update, nothing changed, $small documents | $ours_nochange s | find -newer $find_nochange s | $(ratio "$ours_nochange" "$find_nochange")x of find |
| Update, nothing changed, $large documents | $ours_nochange_large s | find -newer $find_nochange_large s | $(ratio "$ours_nochange_large" "$find_nochange_large")x of find |
| Word query "$word" over $large documents (whole process) | $ours_query s ($ours_hits found) | recollq $recoll_query s ($recoll_hits found) | $(ratio "$recoll_query" "$ours_query")x faster |${large_row:+
$large_row}
| Watch: saved document to index, 20 saves | median $watch_median ms, worst $watch_max ms | | |
REPORT
quiet_end index_bench
