#!/usr/bin/env bash
# A comparison query against a word query on the same index (SQLite, and
# PostgreSQL with --postgres): over LARGE realistic jobs (vesko_bench_corpus,
# default 100000: submitted over 2005, a third of them running), the time
# of vesko-mdfind for
#
#   word:   a word of the keyword text (VESKO_BENCH_WORD, default glacier)
#   facts:  com_vesko_job_submitted >= 2005-03-01 && com_vesko_job_submitted <
#           2005-04-01 && com_vesko_job_state == "running"
#
# whole process, output to /dev/null, the best of 5 batches of 20, with the
# documents each finds and the ratio facts/word. With --postgres (or
# VESKO_BENCH_POSTGRES=1) the same two queries are timed again on a
# throwaway PostgreSQL server of the run's own (initdb in the work folder, a
# free port of 127.0.0.1; as nobody when run as root), the same documents
# indexed into it, with their own ratio. The work folder
# (VESKO_BENCH_DIR, default a new one under /tmp) is removed at the end
# unless VESKO_BENCH_KEEP=1; with VESKO_BENCH_REUSE=1 a kept folder's
# documents and index are used again when made for the same size. The run
# is refused on a busy machine (1-minute load above 1) unless --force or
# VESKO_BENCH_FORCE=1 is given; the load and processor count are printed
# before and after.
#
#   bench/query_bench.sh [--force] [--postgres] [--help]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$root/bench/setup.sh"
bench_flag --postgres VESKO_BENCH_POSTGRES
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

table() {
  echo
  echo "| query over $large documents ($1) | found | seconds | against the word query |"
  echo "| --- | ---: | ---: | ---: |"
  echo "| word \`$word\` | $2 | $4 | 1.0 |"
  echo "| submitted in March 2005 and running | $3 | $5 |" \
    "$(awk -v a="$5" -v b="$4" 'BEGIN { printf "%.2f", a / b }') |"
}
table SQLite "$word_hits" "$facts_hits" "$word_time" "$facts_time"

if [ "${VESKO_BENCH_POSTGRES:-0}" = 1 ]; then
  bench_postgres -c shared_buffers=256MB
  url=$(pg_url postgres)
  echo "indexing the $large documents on the server" >&2
  start=$(now)
  "$bin/vesko-index" --db "$url" update "$work/large" >/dev/null
  echo "indexed in $(awk -v ns=$(($(now) - start)) 'BEGIN { printf "%.1f", ns / 1e9 }') s" >&2
  # The statistics and visibility map that a server's own autovacuum makes.
  pg_do "VACUUM ANALYZE"
  pg_word_hits=$("$bin/vesko-mdfind" --db "$url" "$word" | wc -l)
  pg_facts_hits=$("$bin/vesko-mdfind" --db "$url" "$facts" | wc -l)
  pg_word_time=$(best 5 20 "$bin/vesko-mdfind" --db "$url" "$word")
  pg_facts_time=$(best 5 20 "$bin/vesko-mdfind" --db "$url" "$facts")
  table PostgreSQL "$pg_word_hits" "$pg_facts_hits" "$pg_word_time" "$pg_facts_time"
fi
quiet_end query_bench
