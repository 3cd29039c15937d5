#!/usr/bin/env bash
# Rewrites the regression fixtures: runs every case of tests/data/regression/cases.txt with the
# programs of a build folder and stores the structure and log files it writes. Use it only when a
# change of the output is intended, and say why in the commit.
#
#   tools/make_fixtures.sh [build-folder]        (default: build)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
data=$top/tests/data/regression
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -f "$data"/structure_*
while read -r exe args; do
    [[ -z "$exe" || "$exe" == \#* ]] && continue
    rm -rf "$work/run" && mkdir "$work/run"
    # shellcheck disable=SC2086
    (cd "$work/run" && "$build/$exe" $args >/dev/null)
    for f in "$work"/run/*; do
        cp "$f" "$data/$(basename "$f")"
    done
done < "$data/cases.txt"
ls "$data" | wc -l
