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
for arg in "$@"; do
  case $arg in
    --force) ;;
    --help) sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "serve_load.sh: unknown argument \"$arg\" (--force or --help)" >&2; exit 2 ;;
  esac
done
. "$root/bench/quiet.sh"
quiet_begin serve_load "$@"
bin=$root/build/bin
docs=${VESKO_BENCH_DOCS:-10000}
clients=${VESKO_BENCH_CLIENTS:-64}
seconds=${VESKO_BENCH_SECONDS:-20}
work=${VESKO_BENCH_DIR:-$(mktemp -d /tmp/vesko-bench-serve.XXXXXX)}
pgbin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | tail -n 1)
[ -x "$pgbin/initdb" ] || { echo "PostgreSQL's server is missing (scripts/dev packages installs it)" >&2; exit 1; }
for tool in vesko-index vesko_bench_corpus; do
  [ -x "$bin/$tool" ] || { echo "build first: $bin/$tool is missing" >&2; exit 1; }
done
mkdir -p "$work/home"
as_server() { if [ "$(id -u)" = 0 ]; then runuser -u nobody -- "$@"; else "$@"; fi; }
servers=()
cleanup() {
  local pid
  for pid in "${servers[@]}"; do kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  if [ -f "$work/pg/data/postmaster.pid" ]; then
    as_server "$pgbin/pg_ctl" -D "$work/pg/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  [ "${VESKO_BENCH_KEEP:-0}" = 1 ] || rm -rf "$work"
}
trap cleanup EXIT
export VESKO_IMPORTER_PATH=$root/build HOME=$work/home XDG_DATA_HOME=$work/home/data

mkdir -p "$work/pg"
chmod 755 "$work"
if [ "$(id -u)" = 0 ]; then chown nobody "$work/pg"; fi
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
as_server "$pgbin/initdb" -D "$work/pg/data" -U vesko --auth=trust -E UTF8 --locale=C.UTF-8 >/dev/null
as_server "$pgbin/pg_ctl" -D "$work/pg/data" -l "$work/pg/log" -w \
  -o "-p $port -h 127.0.0.1 -k $work/pg -c max_connections=40" start >/dev/null
psql -q -h 127.0.0.1 -p "$port" -U vesko -d postgres -c "CREATE DATABASE serve" >/dev/null
pg_url="postgresql://vesko@127.0.0.1:$port/serve"

echo "making and indexing $docs documents on both back ends" >&2
"$bin/vesko_bench_corpus" "$work/docs" "$docs" 1 >/dev/null
"$bin/vesko-index" --db "$work/index.sqlite" update "$work/docs" >/dev/null
"$bin/vesko-index" --db "$pg_url" update "$work/docs" >/dev/null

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
load postgres "$pg_url" >"$work/postgres.line"
pg_line=$(cat "$work/postgres.line")
echo "$pg_line"
p50() { sed -n 's/.* p50 *\([0-9.]*\) ms.*/\1/p' <<<"$1"; }
awk -v a="$(p50 "$pg_line")" -v b="$(p50 "$sqlite_line")" \
  'BEGIN { if (b > 0) printf "PostgreSQL/SQLite p50 through the page: %.2fx\n", a / b }'
quiet_end serve_load
