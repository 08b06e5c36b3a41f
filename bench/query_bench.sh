#!/usr/bin/env bash
# A comparison query against a word query on the same index (SQLite): over
# LARGE realistic jobs (vesko_bench_corpus, default 100000: submitted over
# 2005, a third of them running), the time of vesko-mdfind for
#
#   word:   a word of the keyword text (VESKO_BENCH_WORD, default glacier)
#   facts:  com_vesko_job_submitted >= 2005-03-01 && com_vesko_job_submitted <
#           2005-04-01 && com_vesko_job_state == "running"
#
# whole process, output to /dev/null, the best of 5 batches of 20, with the
# documents each finds and the ratio facts/word. The work folder
# (VESKO_BENCH_DIR, default a new one under /tmp) is removed at the end
# unless VESKO_BENCH_KEEP=1; with VESKO_BENCH_REUSE=1 a kept folder's
# documents and index are used again when made for the same size. The run
# is refused on a busy machine (1-minute load above 1) unless --force or
# VESKO_BENCH_FORCE=1 is given; the load and processor count are printed
# before and after.
#
#   bench/query_bench.sh [--force] [--help]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$root/bench/setup.sh"
bench_begin query_bench "$@"
large=${VESKO_BENCH_LARGE:-100000}
bench_work vesko-query-bench
bench_tools vesko-index vesko-mdfind vesko_bench_corpus
. "$root/bench/timing.sh"

db=$work/query.sqlite
if [ "${VESKO_BENCH_REUSE:-0}" = 1 ] && [ "$(cat "$work/query.made" 2>/dev/null)" = "$large" ]; then
  echo "the $large documents and their index made earlier" >&2
else
  echo "making and indexing $large documents" >&2
  rm -rf "$work/large" "$db"* "$work/query.made"
  "$bin/vesko_bench_corpus" "$work/large" "$large" 2
  start=$(now)
  "$bin/vesko-index" --db "$db" update "$work/large" >/dev/null
  echo "indexed in $(awk -v ns=$(($(now) - start)) 'BEGIN { printf "%.1f", ns / 1e9 }') s" >&2
  echo "$large" >"$work/query.made"
fi

word=${VESKO_BENCH_WORD:-glacier}
facts='com_vesko_job_submitted >= 2005-03-01 && com_vesko_job_submitted < 2005-04-01 && com_vesko_job_state == "running"'
word_hits=$("$bin/vesko-mdfind" --db "$db" "$word" | wc -l)
facts_hits=$("$bin/vesko-mdfind" --db "$db" "$facts" | wc -l)
word_time=$(best 5 20 "$bin/vesko-mdfind" --db "$db" "$word")
facts_time=$(best 5 20 "$bin/vesko-mdfind" --db "$db" "$facts")

echo
echo "| query over $large documents | found | seconds | against the word query |"
echo "| --- | ---: | ---: | ---: |"
echo "| word \`$word\` | $word_hits | $word_time | 1.0 |"
echo "| submitted in March 2005 and running | $facts_hits | $facts_time |" \
  "$(awk -v a="$facts_time" -v b="$word_time" 'BEGIN { printf "%.2f", a / b }') |"
quiet_end query_bench
