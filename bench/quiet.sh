# Figures of record come from a quiet machine (sourced by the benchmark
# scripts and scripts/dev bench, not run).
#
#   quiet_begin NAME [ARG...]  prints the 1-minute load and the processor
#                              count; when the load is above 1 it warns and
#                              refuses (exit 75) unless ARG holds --force or
#                              VESKO_BENCH_FORCE=1 is set
#   quiet_end NAME             prints them again after the run (the run's
#                              own work counts in that load)
#   quiet_settle SECONDS       waits up to SECONDS for the load to fall to 1
#                              or below (after a build, say); not when forced
#
# The load is read from /proc/loadavg (VESKO_BENCH_LOADAVG names another file,
# for the tests). The lines go to standard output, beside the figures.

quiet_load() { awk '{ print $1 }' "${VESKO_BENCH_LOADAVG:-/proc/loadavg}"; }
quiet_busy() { awk -v l="$1" 'BEGIN { exit !(l > 1) }'; }
quiet_forced() {
  local a
  [ "${VESKO_BENCH_FORCE:-0}" = 1 ] && return 0
  for a in "$@"; do [ "$a" = --force ] && return 0; done
  return 1
}

quiet_begin() {
  local name=$1 load
  shift
  load=$(quiet_load)
  echo "$name: before the run: 1-minute load $load, $(nproc) processors"
  quiet_busy "$load" || return 0
  if quiet_forced "$@"; then
    echo "$name: WARNING: the machine is busy (load $load, above 1): these figures are not of record"
    return 0
  fi
  echo "$name: the machine is busy (1-minute load $load, above 1): figures taken now do not count;" \
    "run again when it is quiet, or with --force (VESKO_BENCH_FORCE=1) to run anyway" >&2
  exit 75
}

quiet_end() {
  local name=$1 load
  load=$(quiet_load)
  echo "$name: after the run: 1-minute load $load (the run's own work included), $(nproc) processors"
}

quiet_settle() {
  local until=$((SECONDS + $1))
  quiet_forced && return 0
  quiet_busy "$(quiet_load)" || return 0
  echo "waiting up to $1 s for the load to settle (now $(quiet_load))" >&2
  while quiet_busy "$(quiet_load)" && [ $SECONDS -lt $until ]; do sleep 5; done
}
