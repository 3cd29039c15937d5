#!/usr/bin/env bash
# Runs one calculation with the fast program and with its straightforward twin (the *_ref build)
# and compares the exit statuses, the structure and log files byte for byte, the results files
# (<stem>.json) without their run-dependent fields (run.wall_time and run.threads, which measure
# the machine, not the calculation; every other field, energies, levels, radii and the convergence
# history included, must be equal) and standard output (time stamps aside). Exit status:
#   0  both ran to a normal end and wrote identical files;
#   1  they differ (the differing files, or the two exit statuses, are named);
#   2  both refused the run (the message is shown): nothing to compare;
#   3  both broke down the same way with identical files (the message is shown);
#   4  the comparison could not be made (no build folder, a failed allocation, a signal).
#
#   tools/compare_paths.sh BUILD-FOLDER key Force Coulomb Exchange ndim b n m   (key: Kilvo, 16O, 208Pb, ...)
set -uo pipefail
build=$(cd "$1" && pwd) || exit 4
exe=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/fast" "$work/ref"
(cd "$work/fast" && "$build/$exe" "$@" >stdout 2>stderr)
fast=$?
(cd "$work/ref" && "$build/${exe}_ref" "$@" >stdout 2>stderr)
ref=$?
# The program's own message: the last line of standard output that is not a time stamp, else
# the first line of standard error.
message() {
    local m
    m=$(grep -v '[0-9][0-9]:[0-9][0-9]:[0-9][0-9]' "$1/stdout" | tail -n 1)
    [ -n "$m" ] || m=$(head -n 1 "$1/stderr")
    printf '%s' "$m"
}
if [ "$fast" != "$ref" ]; then
    echo "differs: exit status $fast (fast) against $ref (straightforward): $(message "$work/fast") | $(message "$work/ref")"
    exit 1
fi
case "$fast" in
    0 | 3) ;;
    2) echo "refused by both: $(message "$work/fast")"; exit 2 ;;
    *) echo "not compared: both ended with status $fast: $(message "$work/fast")"; exit 4 ;;
esac
# Two results files agree when they are equal after removing run.wall_time and run.threads.
same_results() {
    [ -e "$1" ] && [ -e "$2" ] || return 1
    /usr/bin/python3 - "$1" "$2" <<'PY'
import json, sys
def load(path):
    with open(path) as f:
        doc = json.load(f)
    for key in ("wall_time", "threads"):
        doc.get("run", {}).pop(key, None)
    return doc
sys.exit(0 if load(sys.argv[1]) == load(sys.argv[2]) else 1)
PY
}
status=0
for f in "$work"/fast/structure_* "$work"/ref/structure_*; do
    [ -e "$f" ] || continue
    name=$(basename "$f")
    if [[ "$name" == *.json ]]; then
        if ! same_results "$work/fast/$name" "$work/ref/$name"; then
            echo "differs: $name"
            status=1
        fi
    elif ! cmp -s "$work/fast/$name" "$work/ref/$name"; then
        echo "differs: $name"
        status=1
    fi
done
if ! cmp -s <(grep -v '[0-9][0-9]:[0-9][0-9]:[0-9][0-9]' "$work/fast/stdout") \
            <(grep -v '[0-9][0-9]:[0-9][0-9]:[0-9][0-9]' "$work/ref/stdout"); then
    echo "differs: standard output of $exe $*"
    status=1
fi
[ "$status" = 0 ] || exit 1
if [ "$fast" = 3 ]; then
    echo "identical breakdown: $exe $*: $(message "$work/fast")"
    exit 3
fi
echo "identical: $exe $*"
exit 0
