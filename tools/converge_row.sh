#!/usr/bin/env bash
# Runs one nucleus program to convergence of the coordinate-space stage and prints one line:
# key, switches, ndim, b, n, m, the first Runge-Kutta iteration from which on the log's total
# energy changes by less than 1e-6 MeV per iteration, the ground-state energy E and E/A of the
# structure file, and the bracketed level searches (see the README).
# The run is single-threaded (OMP_THREAD_LIMIT=1); results do not depend on it.
#
#   tools/converge_row.sh BUILD-FOLDER key coulomb exchange ndim b n m
set -uo pipefail
build=$(cd "$1" && pwd) || exit 2
key=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && OMP_THREAD_LIMIT=1 "$build/$key" SLy4 "$@" >stdout) || exit 2
grep -q "Normal termination" "$work/stdout" || { echo "$key: no normal end"; cat "$work/stdout"; exit 1; }
log=$(ls "$work"/structure_*.log)
txt=$(ls "$work"/structure_*.txt)
# Iterations of the second stage follow the empty line of the log.
converged=$(awk 'BEGIN { rk = 0; since = 0 } /^$/ { rk = 1; next } rk && NF == 4 {
                   if (!have || ($4 - last) >= 1e-6 || (last - $4) >= 1e-6) since = $1 + 1
                   last = $4; have = 1; n = $1 }
                 END { print (since <= n ? since : "none") }' "$log")
egr=$(awk '/^# Egr =/ { e = substr($0, 40, 14); a = substr($0, 69, 12); gsub(/ /, "", e); gsub(/ /, "", a); print e, a }' "$txt")
bracketed=$(grep "Bracketed level searches" "$work/stdout" | awk '{ print $4 "/" $6 }')
echo "$key $1 $2 $3 $4 $5 $6 converged_after=$converged E,E/A= $egr bracketed=${bracketed:-0}"
