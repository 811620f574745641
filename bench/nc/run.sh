#!/usr/bin/env bash
# zolka-nc at 0.25 degrees against CDO, side by side in one run.
#
#   bench/nc/run.sh [NSTEPS]            (default 200)
#
# Writes two files of NSTEPS float fields of 1440 x 721 (0.25 degrees,
# latitudes 90 to -90, hourly steps) with bench/nc/mkfields: complete fields (a
# smooth field plus noise) and the same under a land-like mask that moves one
# degree every step. Regrids each to r360x181 and to n80 bilinearly,
# bicubically and by area weighting with `zolka-nc -P N` and with
# `cdo -P N remapbil|remapbic|remapcon`, at N = 1 and 2. Prints fields per
# second (NSTEPS / median wall time of REPS whole-process runs, inputs in the
# page cache, outputs on tmpfs), their ratio, the CPU time per field and peak
# memory, then what -P 2 gains over -P 1, what the moving mask costs, and
# zolka-nc's peak memory for 50 steps beside NSTEPS (and for a NetCDF-4 file
# chunked 24 steps deep), as a Markdown report on standard output.
#
# Environment: REPS (3), CDO_CON_MOVING (5: fields given to `cdo remapcon`
# under the moving mask, which rebuilds its weights for every field at about
# 2 s each), WORK (scratch directory for the inputs, /tmp/zolka-nc-bench),
# OUT (where a fresh directory for the outputs is made: /dev/shm when it
# exists), BUILD (build directory, build-bench), KEEP=1 keeps the inputs.
#
# bench/nc/nc4.sh does the same on NetCDF-4 copies of these fields (chunked
# one and 24 steps deep, plain and deflated) at -P 1 to 8, with deflated
# output; bench/nc/versus.sh times two builds side by side.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
N=${1:-${NSTEPS:-200}}
REPS=${REPS:-3}
CDO_CON_MOVING=${CDO_CON_MOVING:-5}
WORK=${WORK:-/tmp/zolka-nc-bench}
if [[ -z ${OUT:-} ]]; then
  if [[ -d /dev/shm && -w /dev/shm ]]; then OUT=/dev/shm; else OUT=$WORK; fi
fi
BUILD=${BUILD:-$ROOT/build-bench}
KEEP=${KEEP:-0}
[[ $N =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: NSTEPS must be a positive integer" >&2; exit 2; }
((CDO_CON_MOVING > N)) && CDO_CON_MOVING=$N
SMALL=50
((SMALL > N)) && SMALL=$N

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
cmake --build "$BUILD" --target zolka-nc -j2 >/dev/null
ZNC=$BUILD/bin/zolka-nc
MKFIELDS=$BUILD/bench-nc-mkfields
# The file writer uses zolka-nc's NetCDF layer, built above.
"${CXX:-c++}" -std=c++20 -O2 -Wall -I"$ROOT/src/ncio" "$ROOT/bench/nc/mkfields.cpp" \
  "$BUILD/src/ncio/libzolka_ncio.a" $(pkg-config --libs netcdf) -o "$MKFIELDS"

# ---- fields (set-up, not timed) ---------------------------------------------
mkdir -p "$WORK"
W=$(cd "$WORK" && pwd)
O=$(mktemp -d "$OUT/zolka-nc-bench-out.XXXXXX")
if [[ $KEEP == 1 ]]; then
  trap 'rm -rf "$O"' EXIT
else
  trap 'rm -rf "$W"/*.nc "$O"' EXIT
fi

SETS=(full mask)
declare -A DESC=([full]="complete" [mask]="moving mask")
declare -A MKOPT=([full]="" [mask]="--mask")
for s in "${SETS[@]}"; do
  for n in "$N" "$SMALL"; do
    [[ -f $W/$s$n.nc ]] && continue
    log "writing $n steps: ${DESC[$s]}"
    # shellcheck disable=SC2086
    "$MKFIELDS" "$W/$s$n.nc" --steps "$n" --format nc2 ${MKOPT[$s]}
  done
done
for n in "$N" "$SMALL"; do
  [[ -f $W/chunked$n.nc ]] || "$MKFIELDS" "$W/chunked$n.nc" --steps "$n" --format nc4 --chunk-steps 24
done
cdo -s seltimestep,1/"$CDO_CON_MOVING" "$W/mask$N.nc" "$W/mask_con.nc"
# CDO must see every field, and the moving mask's missing values.
nm=$(cdo -s info "$W/mask$N.nc" | awk '$1 ~ /^[0-9]+$/ { n++; if ($7 > 0) m++ } END { print n + 0, m + 0 }')
[[ $nm == "$N $N" ]] || die "CDO sees $nm fields and fields with missing values in mask$N.nc, expected $N $N"

# ---- timing -----------------------------------------------------------------
# timed REPS PROG ARGS...: whole-process runs, the output directory emptied
# before each; sets T (median wall seconds), C (median user+system seconds) and
# M (largest peak resident set, MB).
timed() {
  local reps=$1; shift
  local walls=() cpus=() rss=0 i t0 t1 r
  for ((i = 0; i < reps; i++)); do
    rm -f "$O"/*
    t0=$EPOCHREALTIME
    /usr/bin/time -v -o "$W/time.txt" "$@" >"$W/run.txt" 2>&1 || { cat "$W/run.txt" >&2; die "failed: $*"; }
    t1=$EPOCHREALTIME
    walls+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')")
    cpus+=("$(awk -F': ' '/User time|System time/ { s += $2 } END { printf "%.3f", s }' "$W/time.txt")")
    r=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$W/time.txt")
    ((r > rss)) && rss=$r
  done
  T=$(printf '%s\n' "${walls[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  C=$(printf '%s\n' "${cpus[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  M=$(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }')
}
steps_of() { cdo -s ntime "$1" 2>/dev/null; }
check_out() {  # the output holds the expected number of steps
  local nt; nt=$(steps_of "$1")
  [[ $nt == "$2" ]] || die "$1: $nt steps instead of $2"
}
warm() { cat "$@" >/dev/null; }

METHODS=(bil bic con)
declare -A MNAME=([bil]=bilinear [bic]=bicubic [con]=area-weighted)
TARGETS=(r360x181 n80)
THREADS=(1 2)
declare -A ZT ZC ZM CT CC CM CN

load0=$(cut -d' ' -f1-3 /proc/loadavg)
# The complete and the moving-mask fields of one case run one after the other,
# so that a change in the machine's load between them stays small.
for p in "${THREADS[@]}"; do
  for g in "${TARGETS[@]}"; do
    for m in "${METHODS[@]}"; do
      for s in "${SETS[@]}"; do
        warm "$W/$s$N.nc"
        k=$s.$p.$g.$m
        log "${DESC[$s]}, -P $p, $g: ${MNAME[$m]}"
        timed "$REPS" "$ZNC" -P "$p" "remap$m,$g" "$W/$s$N.nc" "$O/z.nc"
        check_out "$O/z.nc" "$N"
        ZT[$k]=$T ZC[$k]=$C ZM[$k]=$M
        in=$W/$s$N.nc n=$N
        if [[ $s == mask && $m == con ]]; then in=$W/mask_con.nc n=$CDO_CON_MOVING; warm "$in"; fi
        timed "$REPS" cdo -s -P "$p" "remap$m,$g" "$in" "$O/c.nc"
        check_out "$O/c.nc" "$n"
        CT[$k]=$T CC[$k]=$C CM[$k]=$M CN[$k]=$n
      done
    done
  done
done

# Memory against the number of steps, and a file chunked across steps.
declare -A GM
for s in "${SETS[@]}"; do
  for n in "$SMALL" "$N"; do
    warm "$W/$s$n.nc"
    timed 1 "$ZNC" -P 2 remapcon,r360x181 "$W/$s$n.nc" "$O/z.nc"
    GM[$s$n]=$M
  done
done
warm "$W/chunked$SMALL.nc"
timed 1 "$ZNC" -P 2 remapbil,r360x181 "$W/chunked$SMALL.nc" "$O/z.nc"
KM0=$M
warm "$W/chunked$N.nc"
timed "$REPS" "$ZNC" -P 2 remapbil,r360x181 "$W/chunked$N.nc" "$O/z.nc"
check_out "$O/z.nc" "$N"
KT=$T KM=$M
# Where the time goes: CPU per field of the I/O thread (zolka-nc) and of the
# compute thread (zolka-compute) at -P 1, sampled by perf when it is there.
declare -A PIO PCT
HAVE_PERF=0
if command -v perf >/dev/null && perf record -q -e cpu-clock -o "$W/p.data" true >/dev/null 2>&1; then
  HAVE_PERF=1
  for s in "${SETS[@]}"; do
    for g in "${TARGETS[@]}"; do
      for m in "${METHODS[@]}"; do
        perf record -q -e cpu-clock -F 1000 -o "$W/p.data" "$ZNC" -P 1 "remap$m,$g" "$W/$s$N.nc" "$O/z.nc" \
          >/dev/null 2>&1 || die "perf record failed"
        read -r io ct < <(perf report -i "$W/p.data" --sort comm --stdio -n 2>/dev/null |
          awk -v n="$N" '$3 == "zolka-nc" { io = $2 } $3 == "zolka-compute" { ct = $2 }
                         END { printf "%.2f %.2f\n", io / n, ct / n }')
        PIO[$s.$g.$m]=$io PCT[$s.$g.$m]=$ct
      done
    done
  done
  rm -f "$W/p.data"
fi
load1=$(cut -d' ' -f1-3 /proc/loadavg)

# ---- report -----------------------------------------------------------------
fps() { awk -v n="$1" -v t="$2" 'BEGIN { f = n / t; printf(f < 10 ? "%.2f" : f < 100 ? "%.1f" : "%.0f", f) }'; }
ms() { awk -v c="$1" -v n="$2" 'BEGIN { printf "%.2f", c * 1000 / n }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ok() { awk -v a="$1" -v op="$2" -v b="$3" 'BEGIN { r = op == ">=" ? a >= b : op == "<=" ? a <= b : a < b; print r ? "yes" : "NO" }'; }
# speedup KEY: zolka-nc's fields/s over CDO's, from the unrounded times.
speedup() { awk -v zn="$N" -v zt="${ZT[$1]}" -v cn="${CN[$1]}" -v ct="${CT[$1]}" \
  'BEGIN { printf "%.2f", (zn / zt) / (cn / ct) }'; }

echo "## zolka-nc and CDO: $N fields of 1440 x 721 (0.25 degrees, float) onto r360x181 and n80"
echo
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo '?'),"
echo "$(nproc) cores, load average $load0 at the start and $load1 at the end;"
echo "$(cdo --version 2>&1 | head -1 | sed 's/ (.*//'); inputs NetCDF classic (64-bit offsets)."
echo "Fields/s = fields / median wall time of $REPS whole-process runs; CPU = median user + system"
echo "time per field; MB = largest peak resident set."
echo
echo "| fields | -P | target | method | zolka-nc f/s | CDO f/s | ratio | zolka-nc CPU ms | CDO CPU ms | zolka-nc MB | CDO MB |"
echo "|---|---:|---|---|---:|---:|---:|---:|---:|---:|---:|"
for s in "${SETS[@]}"; do
  for p in "${THREADS[@]}"; do
    for g in "${TARGETS[@]}"; do
      for m in "${METHODS[@]}"; do
        k=$s.$p.$g.$m
        note=; [[ ${CN[$k]} != "$N" ]] && note=" (CDO: ${CN[$k]} fields)"
        echo "| ${DESC[$s]}$note | $p | $g | ${MNAME[$m]} | $(fps "$N" "${ZT[$k]}") | $(fps "${CN[$k]}" "${CT[$k]}") |" \
          "$(speedup "$k") | $(ms "${ZC[$k]}" "$N") | $(ms "${CC[$k]}" "${CN[$k]}") | ${ZM[$k]} | ${CM[$k]} |"
      done
    done
  done
done
echo
echo "-P 2 against -P 1 (zolka-nc fields/s), and what the moving mask costs (time, moving mask over complete):"
echo
echo "| target | method | complete: -P 2 / -P 1 | moving mask: -P 2 / -P 1 | mask cost -P 1 | mask cost -P 2 |"
echo "|---|---|---:|---:|---:|---:|"
for g in "${TARGETS[@]}"; do
  for m in "${METHODS[@]}"; do
    echo "| $g | ${MNAME[$m]} | $(ratio "${ZT[full.1.$g.$m]}" "${ZT[full.2.$g.$m]}") |" \
      "$(ratio "${ZT[mask.1.$g.$m]}" "${ZT[mask.2.$g.$m]}") |" \
      "$(ratio "${ZT[mask.1.$g.$m]}" "${ZT[full.1.$g.$m]}") | $(ratio "${ZT[mask.2.$g.$m]}" "${ZT[full.2.$g.$m]}") |"
  done
done
if ((HAVE_PERF)); then
  echo
  echo "CPU ms per field at -P 1 by thread (perf, 1000 samples/s, the set-up included): the I/O thread"
  echo "(reading, writing) and the compute thread (decoding, regridding, encoding). On $(nproc) cores,"
  echo "-P 2 runs three threads; it can gain at most T1 / T2, with T1 = max(C, IO) and"
  echo "T2 = max(C / 2, IO, (C + IO) / $(nproc)): a row whose ceiling is under 1.6 is bound by the"
  echo "reading and writing that share the cores."
  echo
  echo "| fields | target | method | I/O ms | compute ms | -P 2 ceiling | measured |"
  echo "|---|---|---|---:|---:|---:|---:|"
  for s in "${SETS[@]}"; do
    for g in "${TARGETS[@]}"; do
      for m in "${METHODS[@]}"; do
        k=$s.$g.$m
        ceil=$(awk -v io="${PIO[$k]}" -v c="${PCT[$k]}" -v n="$(nproc)" 'BEGIN {
          t1 = c > io ? c : io; t2 = c / 2; if (io > t2) t2 = io; if ((c + io) / n > t2) t2 = (c + io) / n
          printf "%.2f", t1 / t2 }')
        echo "| ${DESC[$s]} | $g | ${MNAME[$m]} | ${PIO[$k]} | ${PCT[$k]} | $ceil |" \
          "$(ratio "${ZT[$s.1.$g.$m]}" "${ZT[$s.2.$g.$m]}") |"
      done
    done
  done
fi
echo
echo "Peak memory of zolka-nc -P 2 remapcon,r360x181: $SMALL steps ${GM[full$SMALL]} MB, $N steps ${GM[full$N]} MB" \
  "(complete); $SMALL steps ${GM[mask$SMALL]} MB, $N steps ${GM[mask$N]} MB (moving mask). NetCDF-4, chunks of" \
  "24 steps x 181 x 360 (16 chunks of 6.3 MB hold a field, 100 MB): $(fps "$N" "$KT") fields/s bilinear onto" \
  "r360x181 at -P 2, $SMALL steps $KM0 MB, $N steps $KM MB."
echo
echo "Targets:"
echo
worst=
for s in "${SETS[@]}"; do
  for p in "${THREADS[@]}"; do
    for g in "${TARGETS[@]}"; do
      for m in "${METHODS[@]}"; do
        r=$(speedup "$s.$p.$g.$m")
        [[ $(ok "$r" '>=' 3) == NO ]] && worst+=" ${DESC[$s]}/-P $p/$g/${MNAME[$m]} ($r)"
      done
    done
  done
done
echo "- at least 3 x CDO's fields/s on every row: $([[ -z $worst ]] && echo yes || echo "NO:$worst")"
over=
for p in "${THREADS[@]}"; do
  for g in "${TARGETS[@]}"; do
    for m in "${METHODS[@]}"; do
      c=$(ratio "${ZT[mask.$p.$g.$m]}" "${ZT[full.$p.$g.$m]}")
      [[ $(ok "$c" '<=' 1.3) == NO ]] && over+=" -P $p/$g/${MNAME[$m]} ($c)"
    done
  done
done
echo "- a moving mask costs at most 1.3 x the complete fields: $([[ -z $over ]] && echo yes || echo "NO:$over")"
peak=$(for k in "${!ZM[@]}"; do [[ $k == *.2.* ]] && echo "${ZM[$k]}"; done | sort -g | tail -1)
echo "- peak memory at -P 2 under 64 MB: $peak MB: $(ok "$peak" '<' 64)"
grow=$(awk -v a="${GM[full$SMALL]}" -v b="${GM[full$N]}" -v c="${GM[mask$SMALL]}" -v d="${GM[mask$N]}" \
  'BEGIN { g = b - a; h = d - c; if (h > g) g = h; printf "%.1f", g }')
echo "- memory growth from $SMALL to $N steps: $grow MB"
