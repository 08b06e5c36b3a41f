#!/usr/bin/env bash
# Benchmarks of the shared index on a PostgreSQL server (run by
# `bash scripts/dev bench`, after a build), on a throwaway cluster of their
# own (initdb in the work folder, a free port of 127.0.0.1; as nobody when
# run as root), each against its peer in the same run:
#
#   1. UPDATERS concurrent vesko-index updates of PER documents each (their
#      own folders) into one server, against one update of PER documents:
#      the throughput of all together against that of one;
#   2. a word query over LARGE documents on the server, whole process,
#      against the same query on the SQLite back end.
#
# UPDATERS, PER and LARGE default to 8, 10000 and 100000
# (VESKO_BENCH_UPDATERS, VESKO_BENCH_PER, VESKO_BENCH_LARGE); the work folder
# (VESKO_BENCH_DIR) is removed at the end unless VESKO_BENCH_KEEP=1. The
# documents are vesko_bench_corpus's realistic jobs. The run is refused on a
# busy machine (1-minute load above 1) unless --force or VESKO_BENCH_FORCE=1
# is given; the load and processor count are printed before and after.
#
#   bench/index_server_bench.sh [--force] [--help]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$root/bench/setup.sh"
bench_begin index_server_bench "$@"
updaters=${VESKO_BENCH_UPDATERS:-8}
per=${VESKO_BENCH_PER:-10000}
large=${VESKO_BENCH_LARGE:-100000}
bench_tools vesko-index vesko-mdfind vesko_bench_corpus
bench_work vesko-bench-pg
# The server: durable as a real one (fsync on), on a free port.
bench_postgres -c max_connections=40 -c shared_buffers=256MB

. "$root/bench/timing.sh"
seconds() { awk -v ns="$1" 'BEGIN { printf "%.2f", ns / 1e9 }'; }

echo "making $updaters x $per and $large documents" >&2
for i in $(seq "$updaters"); do "$bin/vesko_bench_corpus" "$work/part$i" "$per" "$i" >/dev/null; done
"$bin/vesko_bench_corpus" "$work/large" "$large" 2 >/dev/null

# 1. One updater, then all of them at once, each into an empty index.
echo "1. one updater, then $updaters at once" >&2
pg_do "CREATE DATABASE single"
pg_do "CREATE DATABASE shared"
# The schema is made before the clock starts, in both.
"$bin/vesko-index" --db "$(pg_url single)" status >/dev/null 2>&1 || true
mkdir -p "$work/empty"
"$bin/vesko-index" --db "$(pg_url single)" update "$work/empty" >/dev/null
"$bin/vesko-index" --db "$(pg_url shared)" update "$work/empty" >/dev/null
start=$(now)
"$bin/vesko-index" --db "$(pg_url single)" update "$work/part1" >/dev/null
one_ns=$(( $(now) - start ))
start=$(now)
pids=()
for i in $(seq "$updaters"); do
  VESKO_INDEX_HOST=host$i "$bin/vesko-index" --db "$(pg_url shared)" update "$work/part$i" >/dev/null &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done
all_ns=$(( $(now) - start ))
stored=$(psql -At -h 127.0.0.1 -p "$pg_port" -U vesko -d shared -c "SELECT count(*) FROM documents")
one_rate=$(awk -v n="$per" -v ns="$one_ns" 'BEGIN { printf "%.0f", n / (ns / 1e9) }')
all_rate=$(awk -v n="$stored" -v ns="$all_ns" 'BEGIN { printf "%.0f", n / (ns / 1e9) }')

# 2. The word query on both back ends over the large corpus.
echo "2. $large documents on both back ends and a word query" >&2
pg_do "CREATE DATABASE large"
start=$(now)
"$bin/vesko-index" --db "$(pg_url large)" update "$work/large" >/dev/null
pg_index_ns=$(( $(now) - start ))
start=$(now)
"$bin/vesko-index" --db "$work/large.sqlite" update "$work/large" >/dev/null
sqlite_index_ns=$(( $(now) - start ))
word=${VESKO_BENCH_WORD:-glacier}
pg_hits=$("$bin/vesko-mdfind" --db "$(pg_url large)" "$word" | wc -l)
sqlite_hits=$("$bin/vesko-mdfind" --db "$work/large.sqlite" "$word" | wc -l)
pg_query=$(best 5 20 "$bin/vesko-mdfind" --db "$(pg_url large)" "$word")
sqlite_query=$(best 5 20 "$bin/vesko-mdfind" --db "$work/large.sqlite" "$word")

cat <<TABLE
| What | vesko (PostgreSQL) | peer | ratio |
|---|---|---|---|
| $updaters updaters x $per documents at once, against one updater of $per | $all_rate documents/s ($stored stored in $(seconds $all_ns) s) | $one_rate documents/s ($(seconds $one_ns) s) | $(awk -v a="$all_rate" -v b="$one_rate" 'BEGIN { printf "%.1f", a / b }')x the throughput |
| word query "$word" over $large documents, whole process | $pg_query s ($pg_hits found) | SQLite back end $sqlite_query s ($sqlite_hits found) | $(awk -v a="$pg_query" -v b="$sqlite_query" 'BEGIN { printf "%.1f", a / b }')x SQLite's time |
| indexing $large documents from empty (for scale) | $(seconds $pg_index_ns) s | SQLite back end $(seconds $sqlite_index_ns) s | |
TABLE
quiet_end index_server_bench
