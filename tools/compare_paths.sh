#!/usr/bin/env bash
# Runs one calculation with the fast program and with its straightforward twin (the *_ref build)
# and compares the structure and log files byte for byte. Exit status 0: identical; 1: different
# (the differing files are named); 2: a run failed.
#
#   tools/compare_paths.sh BUILD-FOLDER key Force Coulomb Exchange ndim b n m   (key: Kilvo, 16O, 208Pb, ...)
set -uo pipefail
build=$(cd "$1" && pwd) || exit 2
exe=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/fast" "$work/ref"
(cd "$work/fast" && "$build/$exe" "$@" >stdout) || exit 2
(cd "$work/ref" && "$build/${exe}_ref" "$@" >stdout) || exit 2
status=0
for f in "$work"/fast/structure_*; do
    name=$(basename "$f")
    if ! cmp -s "$f" "$work/ref/$name"; then
        echo "differs: $name"
        status=1
    fi
done
if ! cmp -s <(grep -v '[0-9][0-9]:[0-9][0-9]:[0-9][0-9]' "$work/fast/stdout") \
            <(grep -v '[0-9][0-9]:[0-9][0-9]:[0-9][0-9]' "$work/ref/stdout"); then
    echo "differs: standard output of $exe $*"
    status=1
fi
[ "$status" = 0 ] && echo "identical: $exe $*"
exit "$status"
