# The set-up the benchmark scripts share (sourced after $root is set, not
# run; it sources bench/quiet.sh):
#
#   bench_flag FLAG VAR       declares a flag of the script: FLAG given sets
#                             VAR to 1 (else VAR keeps its value from the
#                             environment, or 0); before bench_begin
#   bench_operands MIN MAX USAGE
#                             declares that the script takes MIN to MAX
#                             operands (none by default), in $bench_args;
#                             USAGE (BASE [COUNT], say) goes in its messages
#   bench_begin NAME ARG...   the script's arguments: --force, --help (the
#                             script's heading comment, printed), the flags
#                             and operands declared; anything else, or too
#                             few or too many operands, is refused (exit 2)
#                             with the usage; then quiet_begin
#   bench_work PREFIX         the work folder, in $work: VESKO_BENCH_DIR, else
#                             a new /tmp/PREFIX.XXXXXX; HOME and XDG_DATA_HOME
#                             in it and the importers of this build
#                             (VESKO_IMPORTER_PATH); removed at the exit,
#                             however the script ends, unless VESKO_BENCH_KEEP=1
#   bench_tools TOOL...       refuses (exit 1) when one of build/bin is missing
#   bench_at_exit COMMAND     runs COMMAND (eval'd) at the exit, before what
#                             was asked for earlier (the work folder last)
#   bench_postgres [ARG...]   a throwaway PostgreSQL cluster in $work/pg (initdb,
#                             user vesko, trust, UTF-8; as nobody when run as
#                             root) on a free port of 127.0.0.1, in $pg_port,
#                             ARG given to the server (-c max_connections=40,
#                             say); stopped at the exit
#   pg_url DB                 the URL of database DB on it
#   pg_do SQL                 runs SQL on it (in database postgres), quietly
#
# The exit runs on an error (set -e), an exit, and SIGINT, SIGTERM or SIGHUP.

. "$root/bench/quiet.sh"
bin=$root/build/bin

bench_flags=()
bench_flag() { bench_flags+=("$1" "$2"); printf -v "$2" %s "${!2:-0}"; }
bench_least=0 bench_most=0 bench_usage=
bench_operands() { bench_least=$1 bench_most=$2 bench_usage=$3; }
bench_args=()

# The usage line of the script called NAME.
bench_usage_line() {
  local line="usage: bench/$1.sh" i
  for ((i = 0; i < ${#bench_flags[@]}; i += 2)); do line+=" [${bench_flags[i]}]"; done
  echo "$line [--force] [--help]${bench_usage:+ $bench_usage}"
}

bench_begin() {
  local name=$1 arg i known script=${BASH_SOURCE[${#BASH_SOURCE[@]} - 1]}
  shift
  for arg in "$@"; do
    case $arg in
      --force) continue ;;
      --help) sed -n '2,/^set -euo/p' "$script" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    esac
    known=0
    for ((i = 0; i < ${#bench_flags[@]}; i += 2)); do
      if [ "$arg" = "${bench_flags[i]}" ]; then printf -v "${bench_flags[i + 1]}" 1; known=1; fi
    done
    [ $known = 1 ] && continue
    if [[ $arg != -* ]] && [ ${#bench_args[@]} -lt "$bench_most" ]; then
      bench_args+=("$arg")
      continue
    fi
    echo "$name.sh: unknown argument \"$arg\" ($(bench_usage_line "$name"))" >&2
    exit 2
  done
  if [ ${#bench_args[@]} -lt "$bench_least" ]; then
    bench_usage_line "$name" >&2
    exit 2
  fi
  quiet_begin "$name" "$@"
}

bench_exits=()
bench_at_exit() { bench_exits=("$1" ${bench_exits[@]+"${bench_exits[@]}"}); }
bench_exit() {
  local command
  for command in ${bench_exits[@]+"${bench_exits[@]}"}; do eval "$command" || true; done
}
trap bench_exit EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

bench_work() {
  work=${VESKO_BENCH_DIR:-$(mktemp -d "/tmp/$1.XXXXXX")}
  mkdir -p "$work/home"
  bench_at_exit '[ "${VESKO_BENCH_KEEP:-0}" = 1 ] || rm -rf "$work"'
  export VESKO_IMPORTER_PATH=$root/build HOME=$work/home XDG_DATA_HOME=$work/home/data
}

bench_tools() {
  local tool
  for tool in "$@"; do
    [ -x "$bin/$tool" ] || { echo "build first: $bin/$tool is missing" >&2; exit 1; }
  done
}

bench_as_server() { if [ "$(id -u)" = 0 ]; then runuser -u nobody -- "$@"; else "$@"; fi; }

bench_postgres() {
  pgbin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | tail -n 1)
  [ -x "$pgbin/initdb" ] || { echo "PostgreSQL's server is missing (scripts/dev packages installs it)" >&2; exit 1; }
  mkdir -p "$work/pg"
  chmod 755 "$work"
  if [ "$(id -u)" = 0 ]; then chown nobody "$work/pg"; fi
  bench_at_exit '[ ! -f "$work/pg/data/postmaster.pid" ] ||
    bench_as_server "$pgbin/pg_ctl" -D "$work/pg/data" -m immediate -w stop >/dev/null 2>&1'
  pg_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  bench_as_server "$pgbin/initdb" -D "$work/pg/data" -U vesko --auth=trust -E UTF8 --locale=C.UTF-8 >/dev/null
  bench_as_server "$pgbin/pg_ctl" -D "$work/pg/data" -l "$work/pg/log" -w \
    -o "-p $pg_port -h 127.0.0.1 -k $work/pg $*" start >/dev/null
}

pg_url() { echo "postgresql://vesko@127.0.0.1:$pg_port/$1"; }
pg_do() { psql -q -h 127.0.0.1 -p "$pg_port" -U vesko -d postgres -c "$1" >/dev/null; }
