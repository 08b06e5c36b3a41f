#!/usr/bin/env bash
# The load benchmark of `vesko-index serve` (run after a build): an index of
# DOCS documents (vesko_bench_corpus's realistic jobs) on both back ends, an
# SQLite file and a throwaway PostgreSQL cluster of its own (initdb in the
# work folder, a free port of 127.0.0.1; as nobody when run as root), a
# server over each on a free port of 127.0.0.1, and bench/serve_load.py's
# bounded load on each in turn: CLIENTS clients for SECONDS seconds asking
# for the search page, then its table (requests a second, p50 and p99,
# errors, the server's peak memory) and the PostgreSQL/SQLite ratio of the
# p50 latency through the page.
#
# DOCS, CLIENTS and SECONDS default to 10000, 64 and 20 (VESKO_BENCH_DOCS,
# VESKO_BENCH_CLIENTS, VESKO_BENCH_SECONDS); the work folder
# (VESKO_BENCH_DIR) is removed at the end unless VESKO_BENCH_KEEP=1. The run
# is refused on a busy machine (1-minute load above 1) unless --force or
# VESKO_BENCH_FORCE=1 is given; the load and processor count are printed
# before and after.
#
#   bench/serve_load.sh [--force] [--help]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$root/bench/setup.sh"
bench_begin serve_load "$@"
docs=${VESKO_BENCH_DOCS:-10000}
clients=${VESKO_BENCH_CLIENTS:-64}
seconds=${VESKO_BENCH_SECONDS:-20}
bench_tools vesko-index vesko_bench_corpus
bench_work vesko-bench-serve
bench_postgres -c max_connections=40
servers=()
stop_servers() {
  local pid
  for pid in ${servers[@]+"${servers[@]}"}; do kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
}
bench_at_exit stop_servers
pg_do "CREATE DATABASE serve"
postgres_url=$(pg_url serve)

echo "making and indexing $docs documents on both back ends" >&2
"$bin/vesko_bench_corpus" "$work/docs" "$docs" 1 >/dev/null
"$bin/vesko-index" --db "$work/index.sqlite" update "$work/docs" >/dev/null
"$bin/vesko-index" --db "$postgres_url" update "$work/docs" >/dev/null

# Starts a server over $1, runs the load on it, stops it.
load() {
  local label=$1 db=$2 line url pid
  coproc SERVER { exec "$bin/vesko-index" --db "$db" serve --listen 127.0.0.1:0 --workers 16 2>&1; }
  pid=$SERVER_PID
  servers+=("$pid")
  read -r line <&"${SERVER[0]}"
  url=$(sed -n 's/^listening on \(http[^ ]*\) .*/\1/p' <<<"$line")
  [ -n "$url" ] || { echo "the server did not start: $line" >&2; exit 1; }
  python3 "$root/bench/serve_load.py" "$url" "$pid" --clients "$clients" --seconds "$seconds" --label "$label"
  kill -TERM "$pid"
  wait "$pid" || true
}

echo "serve_load: $clients clients for $seconds s each, the search page over $docs documents"
load sqlite "$work/index.sqlite" >"$work/sqlite.line"
sqlite_line=$(cat "$work/sqlite.line")
echo "$sqlite_line"
load postgres "$postgres_url" >"$work/postgres.line"
pg_line=$(cat "$work/postgres.line")
echo "$pg_line"
p50() { sed -n 's/.* p50 *\([0-9.]*\) ms.*/\1/p' <<<"$1"; }
awk -v a="$(p50 "$pg_line")" -v b="$(p50 "$sqlite_line")" \
  'BEGIN { if (b > 0) printf "PostgreSQL/SQLite p50 through the page: %.2fx\n", a / b }'
quiet_end serve_load
