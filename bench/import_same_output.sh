#!/bin/bash
# What vesko-mdimport prints, from a build of another tree (BASE, a build
# of main) and from this one (BUILD, default build), compared byte for
# byte: standard output and exit status, and for command lines that are
# not imports standard error too.
#
#   bash bench/import_same_output.sh BASE_BUILD [BUILD] [DOCS]
#
# DOCS is a folder of the benchmark's documents (bench/import_vs_cat.py
# makes them: WORK/docs-COUNT; default /tmp/vesko-perf/docs-10000). Each
# is imported as the folder and as files, with --jobs 1 and 8 and the
# default, as JSON lines and readable blocks; then the four examples made
# into documents the same ways; then a table of command lines (options
# before and after the operands, "--", -d levels, groups of short flags,
# values attached and apart, errors) compared with their standard error.
set -u
# Room for 100,000 paths on a command line (a quarter of the stack limit,
# at most 6 MiB).
ulimit -S -s $((64 * 1024)) 2>/dev/null
base=${1:?usage: import_same_output.sh BASE_BUILD [BUILD] [DOCS]}
base=$(cd "$base" && pwd)
here=$(cd "${2:-build}" && pwd)
docs=${3:-/tmp/vesko-perf/docs-10000}
work=$(mktemp -d /tmp/vesko-same.XXXXXX)
trap 'rm -rf "$work"' EXIT
src=$(cd "$(dirname "$0")/.." && pwd)

mkdir -p "$work/ex"
for j in "$src"/examples/*.json; do
    "$here/bin/vesko-job" make --force "$j" "$work/ex/$(basename "$j" .json).job" >/dev/null
done

failed=0
# run NAME ARGS...: the output of both builds, compared.
compare() {
    local name=$1 keep_err=$2
    shift 2
    for b in "$base" "$here"; do
        local tag=base
        [ "$b" = "$here" ] && tag=here
        (cd "$work" && VESKO_IMPORTER_PATH=$b "$b/bin/vesko-mdimport" "$@" >"$work/$tag.out" 2>"$work/$tag.err")
        echo "exit $?" >>"$work/$tag.out"
        if [ "$keep_err" = 1 ]; then
            # The build's own folder (--list names its bundle) as one word.
            cat "$work/$tag.err" >>"$work/$tag.out"
            sed -i "s#$b#BUILD#g" "$work/$tag.out"
        fi
    done
    if grep -qx 'exit 12[67]' "$work/base.out" "$work/here.out"; then
        echo "NOT RUN: $name (the command line could not be run: too long?)"
        failed=1
    elif cmp -s "$work/base.out" "$work/here.out"; then
        echo "same:   $name"
    else
        echo "DIFFER: $name"
        diff "$work/base.out" "$work/here.out" | head -5
        failed=1
    fi
}

mapfile -t files < <(find "$docs" -name 'job-*.job' | sort)
mapfile -t exfiles < <(find "$work/ex" -name '*.job' | sort)
for jobs in 1 8 ""; do
    j=()
    [ -n "$jobs" ] && j=(--jobs "$jobs")
    for json in --json ""; do
        compare "docs folder ${j[*]} $json" 0 "${j[@]}" $json "$docs"
        compare "docs as ${#files[@]} files ${j[*]} $json" 0 "${j[@]}" $json "${files[@]}"
        compare "examples folder ${j[*]} $json" 0 "${j[@]}" $json "$work/ex"
        compare "examples as files ${j[*]} $json" 0 "${j[@]}" $json "${exfiles[@]}"
    done
done

# Command lines: operands and options in every spelling the tool takes.
e=$work/ex/grid-sweep-queued.job
cp "$e" "$work/-5"
cp "$e" "$work/2"
while IFS= read -r line; do
    [ -z "$line" ] && continue
    eval "args=($line)"
    compare "command line: $line" 1 "${args[@]}"
done <<LINES
--json $e
$e --json
-q $e --json -t 5
--json -- $e
--json -- --json
--json -- -q $e
-d2 --json $e
-d 2 --json $e
-d 2
-d --json $e
--debug=3 $e
--debug 3 $e
-d9 $e
-qd $e
-qf --json $e
-qfd --json $e
-q5 --json
-q2 --json
-5 --json
./-5 --json
2 --json
-d 2 --json 2
-t5 --json $e
-t 5 $e
--timeout=5 $e
--timeout 5 $e
--timeout= 5 $e
-t -- $e
-t
--jobs
-j 2 --json $e
-qj2 --json $e
-jx $e
-x $e
-qx $e
--bogus $e
--json=1 $e
--no-such-option
-- 
-
--json -
--list
-L
-l --json
--help
-h
--version
--json
$e -- --version
--json $e -t 0
$e ---x
$e -!x
LINES
echo "compared: $([ $failed = 0 ] && echo 'all the same' || echo 'some DIFFER')"
exit $failed
