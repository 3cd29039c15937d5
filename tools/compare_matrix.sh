#!/usr/bin/env bash
# Runs every case of a list (default: tools/path_matrix.txt) on the fast and the straightforward
# path with tools/compare_paths.sh; two runs at a time. Exit status 0 only when every case writes
# identical files on both paths; the differing or failing cases are listed.
#
#   tools/compare_matrix.sh BUILD-FOLDER [case-list]
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd) || exit 2
list=${2:-$top/tools/path_matrix.txt}
grep -v -e '^#' -e '^[[:space:]]*$' "$list" |
    xargs -P 2 -L 1 "$top/tools/compare_paths.sh" "$build" >"${TMPDIR:-/tmp}/compare_matrix.$$" 2>&1
status=$?
out=$(cat "${TMPDIR:-/tmp}/compare_matrix.$$")
rm -f "${TMPDIR:-/tmp}/compare_matrix.$$"
same=$(grep -c '^identical:' <<<"$out")
total=$(grep -vc -e '^#' -e '^[[:space:]]*$' "$list")
grep -v '^identical:' <<<"$out"
echo "$same of $total cases identical on both paths"
[ "$status" = 0 ] && [ "$same" = "$total" ]
