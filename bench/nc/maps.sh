#!/usr/bin/env bash
# Applying a map (weight file) with zolka-nc beside CDO and ncremap, in one run.
#
#   bench/nc/maps.sh [NSTEPS]            (default 1000)
#
# Writes NSTEPS float fields of 1 degree (360 x 180 cells, NetCDF classic) with
# bench/nc/mkfields, complete and under a mask that moves every step, and the
# area-weighting map onto N48 made by CDO (gencon) and by zolka-nc (gencon, in
# both layouts). Then, one thread each: `cdo remap,n48,MAP` (complete fields;
# under the moving mask CDO rebuilds the weights for every field, so it gets
# CDO_MOVING of them), `ncremap -t 1 -m MAP` and `ncremap --rnr_thr=0.0`
# (moving mask), `zolka-nc -P 1 -m MAP` on either map, and zolka-nc's direct
# `remapcon,n48`. Prints fields per second (NSTEPS / median wall time of REPS
# whole-process runs, the runs taking turns, inputs in the page cache, outputs
# on tmpfs), peak memory,
# the ratios the map path is held to, and whether zolka-nc's output bytes are
# the same at -P 1, 2 and 4, as a Markdown report on standard output.
#
# Environment: REPS (3), CDO_MOVING (5), WORK (/tmp/zolka-nc-maps), OUT (where
# the outputs go: /dev/shm when it exists), BUILD (build-bench), KEEP=1 keeps
# the inputs.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
N=${1:-${NSTEPS:-1000}}
REPS=${REPS:-3}
CDO_MOVING=${CDO_MOVING:-5}
WORK=${WORK:-/tmp/zolka-nc-maps}
if [[ -z ${OUT:-} ]]; then
  if [[ -d /dev/shm && -w /dev/shm ]]; then OUT=/dev/shm; else OUT=$WORK; fi
fi
BUILD=${BUILD:-$ROOT/build-bench}
KEEP=${KEEP:-0}
[[ $N =~ ^[1-9][0-9]*$ ]] || { echo "maps.sh: NSTEPS must be a positive integer" >&2; exit 2; }
((CDO_MOVING > N)) && CDO_MOVING=$N

log() { echo "maps.sh: $*" >&2; }
die() { echo "maps.sh: $*" >&2; exit 1; }

SUDO=
[[ $(id -u) -ne 0 ]] && command -v sudo >/dev/null && SUDO=sudo
apt_install() {
  $SUDO apt-get install -y "$1" >/dev/null 2>&1 ||
    { $SUDO apt-get update >/dev/null 2>&1 && $SUDO apt-get install -y "$1" >/dev/null; } ||
    die "cannot install $1"
}
command -v cdo >/dev/null || { log "installing cdo"; apt_install cdo; }
command -v ncremap >/dev/null || { log "installing nco"; apt_install nco; }
[[ -x /usr/bin/time ]] || { log "installing time"; apt_install time; }

log "building in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -DZOLKA_TESTS=OFF -DZOLKA_BENCH=OFF >/dev/null
cmake --build "$BUILD" --target zolka-nc -j2 >/dev/null
ZNC=$BUILD/bin/zolka-nc
MKFIELDS=$BUILD/bench-nc-mkfields
"${CXX:-c++}" -std=c++20 -O2 -Wall -I"$ROOT/src/ncio" "$ROOT/bench/nc/mkfields.cpp" \
  "$BUILD/src/ncio/libzolka_ncio.a" $(pkg-config --libs netcdf) -o "$MKFIELDS"

mkdir -p "$WORK"
W=$(cd "$WORK" && pwd)
O=$(mktemp -d "$OUT/zolka-nc-maps-out.XXXXXX")
if [[ $KEEP == 1 ]]; then trap 'rm -rf "$O"' EXIT; else trap 'rm -rf "$W"/*.nc "$O"' EXIT; fi

for s in full mask; do
  [[ -f $W/$s$N.nc ]] && continue
  log "writing $N steps ($s)"
  opt=()
  [[ $s == mask ]] && opt=(--mask)
  "$MKFIELDS" "$W/$s$N.nc" --steps "$N" --format nc --cells 1 "${opt[@]}"
done
cdo -s seltimestep,1/"$CDO_MOVING" "$W/mask$N.nc" "$W/mask_cdo.nc"
cdo -s gencon,n48 "$W/full$N.nc" "$W/map_cdo.nc"
"$ZNC" gencon,n48 "$W/full$N.nc" "$W/map_z.nc"
"$ZNC" --map-layout esmf gencon,n48 "$W/full$N.nc" "$W/map_z_esmf.nc"

once() {  # once PROG ARGS...: one whole-process run; sets T (wall s), R (peak RSS kB)
  local t0 t1
  rm -f "$O"/*
  t0=$EPOCHREALTIME
  /usr/bin/time -v -o "$W/time.txt" "$@" >"$W/run.txt" 2>&1 || { cat "$W/run.txt" >&2; die "failed: $*"; }
  t1=$EPOCHREALTIME
  T=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')
  R=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$W/time.txt")
}
warm() { cat "$@" >/dev/null; }
fps() { awk -v n="$1" -v t="$2" 'BEGIN { printf "%.0f", n / t }'; }

# The runs, each KEY NFIELDS PROG ARGS... on one line of words; they take turns
# REPS times over (so that a change in the machine's load touches them all
# alike), and each gets the median of its wall times and its largest peak.
F=$W/full$N.nc K=$W/mask$N.nc
RUNS=(
  "cdo_full $N cdo -s -P 1 remap,n48,$W/map_cdo.nc $F $O/c.nc"
  "z_full $N $ZNC -P 1 -m $W/map_z.nc $F $O/z.nc"
  "z_cdomap_full $N $ZNC -P 1 remap,n48,$W/map_cdo.nc $F $O/z.nc"
  "z_mask $N $ZNC -P 1 -m $W/map_z.nc $K $O/z.nc"
  "z_direct_full $N $ZNC -P 1 remapcon,n48 $F $O/z.nc"
  "z_direct_mask $N $ZNC -P 1 remapcon,n48 $K $O/z.nc"
  "nco_full $N ncremap -t 1 -m $W/map_z_esmf.nc $F $O/n.nc"
  "nco_mask $N ncremap -t 1 --rnr_thr=0.0 -m $W/map_z_esmf.nc $K $O/n.nc"
  "cdo_mask $CDO_MOVING cdo -s -P 1 remap,n48,$W/map_cdo.nc $W/mask_cdo.nc $O/c.nc"
)
declare -A FT FM FN WALLS
load0=$(cut -d' ' -f1-3 /proc/loadavg)
warm "$F" "$K" "$W"/map_*.nc
for ((r = 0; r < REPS; r++)); do
  for line in "${RUNS[@]}"; do
    read -r -a w <<<"$line"
    key=${w[0]}
    log "$key ($((r + 1)) of $REPS)"
    once "${w[@]:2}"
    WALLS[$key]+="$T "
    FN[$key]=${w[1]}
    ((R > ${FM[$key]:-0})) && FM[$key]=$R
  done
done
for key in "${!WALLS[@]}"; do
  FT[$key]=$(printf '%s\n' ${WALLS[$key]} | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  FM[$key]=$(awk -v k="${FM[$key]}" 'BEGIN { printf "%.0f", k / 1024 }')
done
load1=$(cut -d' ' -f1-3 /proc/loadavg)

# The same bytes for any number of threads.
same=yes
for s in full mask; do
  "$ZNC" --no-history -P 1 -m "$W/map_z.nc" "$W/$s$N.nc" "$O/p1.nc"
  for p in 2 4; do
    "$ZNC" --no-history -P "$p" -m "$W/map_z.nc" "$W/$s$N.nc" "$O/p$p.nc"
    cmp -s "$O/p1.nc" "$O/p$p.nc" || same=NO
  done
done

rate() { fps "${FN[$1]}" "${FT[$1]}"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
r_of() { awk -v n1="${FN[$1]}" -v t1="${FT[$1]}" -v n2="${FN[$2]}" -v t2="${FT[$2]}" \
  'BEGIN { printf "%.2f", (n1 / t1) / (n2 / t2) }'; }

echo "## Applying an area-weighting map: $N fields of 1 degree (360 x 180, float, NetCDF classic) onto N48, one thread"
echo
echo "Machine: $(nproc) cores, load $load0 before and $load1 after; $(cdo -V 2>&1 | head -n 1 | sed 's/ (.*//'); NCO $(ncks --version 2>&1 | tail -n 1 | sed 's/.*version //')."
echo
echo "| run | fields/s | peak MB |"
echo "|---|---|---|"
row() { echo "| $1 | $(rate "$2") | ${FM[$2]} |"; }
row "\`cdo -P 1 remap,n48,MAP\` (CDO's map), complete" cdo_full
row "\`cdo -P 1 remap,n48,MAP\`, moving mask ($CDO_MOVING fields: weights rebuilt each)" cdo_mask
row "\`ncremap -t 1 -m MAP\` (our ESMF map), complete" nco_full
row "\`ncremap -t 1 --rnr_thr=0.0 -m MAP\`, moving mask" nco_mask
row "\`zolka-nc -P 1 -m MAP\` (our map), complete" z_full
row "\`zolka-nc -P 1 remap,n48,MAP\` (CDO's map), complete" z_cdomap_full
row "\`zolka-nc -P 1 -m MAP\`, moving mask" z_mask
row "\`zolka-nc -P 1 remapcon,n48\` (direct), complete" z_direct_full
row "\`zolka-nc -P 1 remapcon,n48\` (direct), moving mask" z_direct_mask
echo
echo "- map path over \`cdo remap\`, complete fields: $(r_of z_full cdo_full) (CDO's own map: $(r_of z_cdomap_full cdo_full); at least 3)"
echo "- moving mask over complete fields, map path: $(r_of z_full z_mask) (at most 1.1)"
echo "- direct path over map path: complete $(r_of z_direct_full z_full), moving mask $(r_of z_direct_mask z_mask) (at least 1)"
echo "- peak memory of the map path: ${FM[z_full]} MB complete, ${FM[z_mask]} MB moving mask (below 64)"
echo "- output bytes the same at -P 1, 2 and 4: $same"
