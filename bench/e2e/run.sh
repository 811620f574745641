#!/usr/bin/env bash
# End-to-end benchmark: the zolka program against CDO on the same fields.
#
#   bench/e2e/run.sh [NFIELDS]            (default 1000)
#
# Writes NFIELDS fields of 361 x 181 values (one degree, cyclic column) three
# times: complete at density 2, complete at density 1, and at density 1 with a
# 20 x 10 degree patch of missing values that moves 7 degrees every record.
# Regrids each file to the 192 x 96 Gaussian grid bilinearly, bicubically and by
# area weighting with zolka, and with `cdo -P 1 remapbil|remapbic|remapcon,n48`
# on NetCDF copies of the same values (360 x 181 lon-lat grid: the repeated
# column dropped, 1.0E38 marked as missing). Prints fields per second
# (NFIELDS / median wall-clock time of REPS whole-process runs, files in the
# page cache), their ratio and peak memory, then one-field run times, as a
# Markdown report on standard output.
#
# Environment: REPS (3), REPS1 (5, runs of the one-field cases),
# CDO_CON_MOVING (20: fields given to `cdo remapcon` with the moving mask, which
# rebuilds its weights for every field and would take minutes on all of them),
# CDO_FORMAT (nc2: NetCDF classic with 64-bit offsets), WORK (scratch directory
# for the inputs, /tmp/zolka-e2e), OUT (where a fresh directory for the
# outputs is made, emptied before every run and removed at the end: /dev/shm
# when it exists, so that no disk write-back of one run lands in the next),
# BUILD (build directory, build-bench), KEEP=1 keeps the inputs.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
N=${1:-${NFIELDS:-1000}}
REPS=${REPS:-3}
REPS1=${REPS1:-5}
CDO_CON_MOVING=${CDO_CON_MOVING:-20}
CDO_FORMAT=${CDO_FORMAT:-nc2}
WORK=${WORK:-/tmp/zolka-e2e}
if [[ -z ${OUT:-} ]]; then
  if [[ -d /dev/shm && -w /dev/shm ]]; then OUT=/dev/shm; else OUT=$WORK; fi
fi
BUILD=${BUILD:-$ROOT/build-bench}
KEEP=${KEEP:-0}
[[ $N =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: NFIELDS must be a positive integer" >&2; exit 2; }
((CDO_CON_MOVING > N)) && CDO_CON_MOVING=$N

log() { echo "run.sh: $*" >&2; }
die() { echo "run.sh: $*" >&2; exit 1; }

# ---- tools ------------------------------------------------------------------
SUDO=
[[ $(id -u) -ne 0 ]] && command -v sudo >/dev/null && SUDO=sudo
apt_install() {  # package: install, refreshing the package lists only if needed
  $SUDO apt-get install -y "$1" >/dev/null 2>&1 ||
    { $SUDO apt-get update >/dev/null 2>&1 && $SUDO apt-get install -y "$1" >/dev/null; } ||
    die "cannot install $1"
}
command -v cdo >/dev/null || { log "installing cdo"; apt_install cdo; }
[[ -x /usr/bin/time ]] || { log "installing time"; apt_install time; }

log "building in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -DZOLKA_TESTS=OFF -DZOLKA_BENCH=OFF >/dev/null
cmake --build "$BUILD" --target zolka mkrec rec2srv -j2 >/dev/null
ZOLKA=$BUILD/bin/zolka
MKREC=$BUILD/tools/mkrec
REC2SRV=$BUILD/tools/rec2srv

# ---- fields (set-up, not timed) ---------------------------------------------
mkdir -p "$WORK"
W=$(cd "$WORK" && pwd)
O=$(mktemp -d "$OUT/zolka-e2e-out.XXXXXX")
if [[ $KEEP == 1 ]]; then
  trap 'rm -rf "$O"' EXIT
else
  trap 'rm -rf "$W"/*.rec "$W"/*.nc "$W"/*.srv "$O"' EXIT
fi

cat >"$W/lonlat.grid" <<'EOF'
gridtype = lonlat
xsize    = 360
ysize    = 181
xfirst   = 0
xinc     = 1
yfirst   = -90
yinc     = 1
EOF
for k in 1 3 5; do  # card 1: 192 x 96 Gaussian output, unshifted regular input with cyclic column
  printf '%10s%5d%5d%2d%3d%5d%10s%10s%10s%5d%5d\n' "" 192 96 0 $k 0 "1.E38" "0." "0." 1 0 >"$W/kind$k.cards"
done

SETS=(d2 d1 mv)
declare -A DESC=([d2]="complete, density 2" [d1]="complete, density 1" [mv]="moving mask, density 1")
declare -A MKOPT=([d2]="--density 2" [d1]="--density 1" [mv]="--density 1 --moving")
to_cdo() {  # record file -> NetCDF of the same values, the repeated column dropped, 1.0E38 missing
  local count nf nm cm
  count=$("$REC2SRV" "$1" "$W/tmp.srv")
  read -r nf _ nm _ <<<"$count"
  cdo -s -f "$CDO_FORMAT" -b F64 settaxis,2000-01-01,00:00:00,1hour -setctomiss,1e38 \
    -setgrid,"$W/lonlat.grid" "$W/tmp.srv" "$2"
  rm -f "$W/tmp.srv"
  # CDO must see every field and exactly the missing values of the record file.
  cm=$(cdo -s info "$2" | awk '$1 ~ /^[0-9]+$/ { n++; m += $7 } END { print n + 0, m + 0 }')
  [[ $cm == "$nf $nm" ]] || die "$2: CDO sees $cm fields and missing values, the record file $nf $nm"
}
for s in "${SETS[@]}"; do
  log "writing $N fields: ${DESC[$s]}"
  # shellcheck disable=SC2086
  "$MKREC" "$W/$s.rec" --nlon 360 --nlat 181 --cyclic 1 --nrec "$N" ${MKOPT[$s]}
  # shellcheck disable=SC2086
  "$MKREC" "$W/${s}_1.rec" --nlon 360 --nlat 181 --cyclic 1 --nrec 1 ${MKOPT[$s]}
  to_cdo "$W/$s.rec" "$W/$s.nc"
  cdo -s seltimestep,1 "$W/$s.nc" "$W/${s}_1.nc"
done
cdo -s seltimestep,1/"$CDO_CON_MOVING" "$W/mv.nc" "$W/mv_con.nc"

# ---- timing -----------------------------------------------------------------
# timed REPS PROG ARGS...: whole-process runs, the output directory emptied
# before each; sets T (median wall seconds), C (median user+system seconds) and
# M (largest peak resident set, MB).
timed() {
  local reps=$1; shift
  local walls=() cpus=() rss=0 i t0 t1
  for ((i = 0; i < reps; i++)); do
    rm -f "$O"/*
    t0=$EPOCHREALTIME
    /usr/bin/time -v -o "$W/time.txt" "$@" >"$W/run.txt" 2>&1 || { cat "$W/run.txt" >&2; die "failed: $*"; }
    t1=$EPOCHREALTIME
    walls+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')")
    cpus+=("$(awk -F': ' '/User time|System time/ { s += $2 } END { printf "%.3f", s }' "$W/time.txt")")
    local r; r=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$W/time.txt")
    ((r > rss)) && rss=$r
  done
  T=$(printf '%s\n' "${walls[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  C=$(printf '%s\n' "${cpus[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  M=$(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }')
}
check_zolka() {  # listing of the last run shows the count line
  grep -q "^ *$1 RECORDS PROCESSED\.\$" "$W/run.txt" || { cat "$W/run.txt" >&2; die "zolka did not process $1 fields"; }
}
check_cdo() {  # output holds the expected number of steps on the Gaussian grid
  local nt; nt=$(cdo -s ntime "$1" 2>/dev/null)
  [[ $nt == "$2" ]] || die "cdo wrote $nt steps instead of $2"
}
warm() { cat "$@" >/dev/null; }
fps() { awk -v n="$1" -v t="$2" 'BEGIN { f = n / t; printf(f < 100 ? "%.1f" : "%.0f", f) }'; }

METHODS=(1 3 5)
declare -A MNAME=([1]=bilinear [3]=bicubic [5]=area-weighted)
declare -A CDOOP=([1]=remapbil [3]=remapbic [5]=remapcon)
declare -A ZT ZC ZM CT CC CM CN

load0=$(cut -d' ' -f1-3 /proc/loadavg)
for s in "${SETS[@]}"; do
  warm "$W/$s.rec" "$W/$s.nc"
  for k in "${METHODS[@]}"; do
    log "${DESC[$s]}: ${MNAME[$k]}"
    timed "$REPS" "$ZOLKA" "$W/$s.rec" "$O/z.rec" input="$W/kind$k.cards"
    check_zolka "$N"
    ZT[$s$k]=$T ZC[$s$k]=$C ZM[$s$k]=$M
    in=$W/$s.nc n=$N
    if [[ $s == mv && $k == 5 ]]; then in=$W/mv_con.nc n=$CDO_CON_MOVING; warm "$in"; fi
    timed "$REPS" cdo -s -P 1 "${CDOOP[$k]},n48" "$in" "$O/c.nc"
    check_cdo "$O/c.nc" "$n"
    CT[$s$k]=$T CC[$s$k]=$C CM[$s$k]=$M CN[$s$k]=$n
  done
done
declare -A Z1 C1
for s in "${SETS[@]}"; do
  for k in "${METHODS[@]}"; do
    timed "$REPS1" "$ZOLKA" "$W/${s}_1.rec" "$O/z1.rec" input="$W/kind$k.cards"
    check_zolka 1
    Z1[$s$k]=$T
    timed "$REPS1" cdo -s -P 1 "${CDOOP[$k]},n48" "$W/${s}_1.nc" "$O/c1.nc"
    C1[$s$k]=$T
  done
done
load1=$(cut -d' ' -f1-3 /proc/loadavg)

# ---- report -----------------------------------------------------------------
ms() { awk -v t="$1" 'BEGIN { printf "%.1f", t * 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# speedup SET METHOD: zolka's fields/s over CDO's, from the unrounded times.
speedup() { awk -v zn="$N" -v zt="${ZT[$1$2]}" -v cn="${CN[$1$2]}" -v ct="${CT[$1$2]}" \
  'BEGIN { printf "%.2f", (zn / zt) / (cn / ct) }'; }
ok() { awk -v a="$1" -v op="$2" -v b="$3" 'BEGIN { r = op == ">=" ? a >= b : a <= b; print r ? "yes" : "NO" }'; }

echo "## End-to-end run: $N fields of 361 x 181 to the 192 x 96 Gaussian grid"
echo
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo '?'),"
echo "$(nproc) cores, load average $load0 at the start and $load1 at the end;"
echo "$(cdo --version 2>&1 | head -1 | sed 's/ (.*//'), one thread, input NetCDF ($CDO_FORMAT, 64-bit values, 360 x 181)."
echo "Fields/s = fields / median wall time of $REPS runs; CPU = median user + system time."
echo
echo "| fields | method | zolka f/s | CDO f/s | ratio | CPU ratio | zolka MB | CDO MB |"
echo "|---|---|---:|---:|---:|---:|---:|---:|"
for s in "${SETS[@]}"; do
  for k in "${METHODS[@]}"; do
    zf=$(fps "$N" "${ZT[$s$k]}") cf=$(fps "${CN[$s$k]}" "${CT[$s$k]}")
    cpu=$(awk -v zn="$N" -v zc="${ZC[$s$k]}" -v cn="${CN[$s$k]}" -v cc="${CC[$s$k]}" \
      'BEGIN { if (zc <= 0 || cc <= 0) print "-"; else printf "%.2f", (zn / zc) / (cn / cc) }')
    note=; [[ ${CN[$s$k]} != "$N" ]] && note=" (CDO on ${CN[$s$k]} fields)"
    echo "| ${DESC[$s]}$note | ${MNAME[$k]} | $zf | $cf | $(speedup "$s" "$k") | $cpu | ${ZM[$s$k]} | ${CM[$s$k]} |"
  done
done
echo
echo "One field (median wall time of $REPS1 runs):"
echo
echo "| fields | method | zolka ms | CDO ms | CDO / zolka |"
echo "|---|---|---:|---:|---:|"
for s in "${SETS[@]}"; do
  for k in "${METHODS[@]}"; do
    echo "| ${DESC[$s]} | ${MNAME[$k]} | $(ms "${Z1[$s$k]}") | $(ms "${C1[$s$k]}") | $(ratio "${C1[$s$k]}" "${Z1[$s$k]}") |"
  done
done
echo
echo "Targets:"
echo
for k in "${METHODS[@]}"; do
  for s in d2 d1; do
    r=$(speedup "$s" "$k")
    echo "- ${MNAME[$k]}, ${DESC[$s]}: $r x CDO (at least 2): $(ok "$r" '>=' 2)"
  done
  r=$(speedup mv "$k")
  echo "- ${MNAME[$k]}, moving mask: $r x CDO (at least 10): $(ok "$r" '>=' 10)"
  c=$(ratio "${ZT[mv$k]}" "${ZT[d1$k]}")
  echo "- ${MNAME[$k]}, moving mask costs $c x the complete density-1 fields (at most 1.3): $(ok "$c" '<=' 1.3)"
done
peak=$(printf '%s\n' "${ZM[@]}" | sort -g | tail -1)
echo "- zolka peak memory $peak MB (under 16): $(ok "$peak" '<=' 16)"
worst=$(for s in "${SETS[@]}"; do for k in "${METHODS[@]}"; do ratio "${C1[$s$k]}" "${Z1[$s$k]}"; echo; done; done | sort -g | head -1)
echo "- one field: zolka takes at most 1/$worst of CDO's time (at least 10): $(ok "$worst" '>=' 10)"
