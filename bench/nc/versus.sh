#!/usr/bin/env bash
# Two builds of zolka-nc side by side in one run, on the fields of run.sh.
#
#   bench/nc/versus.sh BEFORE AFTER [NSTEPS]     (BEFORE, AFTER: zolka-nc programs; NSTEPS 50)
#
# Writes NSTEPS float fields of 1440 x 721 with bench/nc/mkfields (complete,
# and under a mask that moves every step), then regrids each to r360x181 and
# to n80 with every method at -P 1 and -P 2, running BEFORE and AFTER in turn
# REPS times each (interleaved, so that a change of the machine's load falls
# on both). Prints the median wall time of each, fields per second and the
# ratio AFTER / BEFORE of the times as a Markdown table, with the machine's
# load before and after. Environment: REPS (5), WORK (/tmp/zolka-nc-versus),
# BUILD (the build whose NetCDF layer mkfields is linked with: build-bench).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
[[ $# -ge 2 ]] || { echo "usage: versus.sh BEFORE AFTER [NSTEPS]" >&2; exit 2; }
BEFORE=$(readlink -f "$1") AFTER=$(readlink -f "$2")
N=${3:-50}
REPS=${REPS:-5}
WORK=${WORK:-/tmp/zolka-nc-versus}
BUILD=${BUILD:-$ROOT/build-bench}
[[ -x $BEFORE && -x $AFTER ]] || { echo "versus.sh: BEFORE and AFTER must be programs" >&2; exit 2; }
[[ $N =~ ^[1-9][0-9]*$ ]] || { echo "versus.sh: NSTEPS must be a positive integer" >&2; exit 2; }

log() { echo "versus.sh: $*" >&2; }

cmake -S "$ROOT" -B "$BUILD" -DZOLKA_TESTS=OFF -DZOLKA_BENCH=OFF >/dev/null
cmake --build "$BUILD" --target zolka_ncio -j2 >/dev/null
MKFIELDS=$BUILD/bench-nc-mkfields
"${CXX:-c++}" -std=c++20 -O2 -Wall -I"$ROOT/src/ncio" "$ROOT/bench/nc/mkfields.cpp" \
  "$BUILD/src/ncio/libzolka_ncio.a" $(pkg-config --libs netcdf) -o "$MKFIELDS"

mkdir -p "$WORK"
O=$(mktemp -d "${OUT:-/dev/shm}/zolka-nc-versus-out.XXXXXX")
trap 'rm -rf "$O"' EXIT
[[ -f $WORK/full$N.nc ]] || { log "writing $N complete fields"; "$MKFIELDS" "$WORK/full$N.nc" --steps "$N" --format nc2; }
[[ -f $WORK/mask$N.nc ]] || { log "writing $N masked fields"; "$MKFIELDS" "$WORK/mask$N.nc" --steps "$N" --format nc2 --mask; }
cat "$WORK"/*.nc >/dev/null

# wall PROG ARGS...: seconds of one whole-process run.
wall() {
  rm -f "$O"/*
  local t0=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || { echo "versus.sh: failed: $*" >&2; exit 1; }
  awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f\n", b - a }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "Measured $(date -u '+%Y-%m-%d %H:%M') UTC on $(nproc) cores; load before: $(cut -d' ' -f1-3 /proc/loadavg)."
echo
echo "| fields | target | method | -P | before s | after s | before fields/s | after fields/s | after / before |"
echo "|---|---|---|---|---|---|---|---|---|"
ratios=()
for set in full mask; do
  for target in r360x181 n80; do
    for method in bil bic con; do
      for p in 1 2; do
        b=() a=()
        for ((i = 0; i < REPS; i++)); do
          b+=("$(wall "$BEFORE" -P "$p" --no-history "remap$method,$target" "$WORK/$set$N.nc" "$O/out.nc")")
          a+=("$(wall "$AFTER" -P "$p" --no-history "remap$method,$target" "$WORK/$set$N.nc" "$O/out.nc")")
        done
        tb=$(printf '%s\n' "${b[@]}" | median) ta=$(printf '%s\n' "${a[@]}" | median)
        r=$(awk -v a="$ta" -v b="$tb" 'BEGIN { printf "%.3f", a / b }')
        ratios+=("$r")
        awk -v s="$set" -v t="$target" -v m="$method" -v p="$p" -v b="$tb" -v a="$ta" -v n="$N" -v r="$r" \
          'BEGIN { printf "| %s | %s | %s | %s | %.3f | %.3f | %.0f | %.0f | %s |\n", s, t, m, p, b, a, n / b, n / a, r }'
      done
    done
  done
done
echo
echo "Median ratio after / before: $(printf '%s\n' "${ratios[@]}" | median); load after: $(cut -d' ' -f1-3 /proc/loadavg)."
