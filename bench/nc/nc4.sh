#!/usr/bin/env bash
# zolka-nc on NetCDF-4 inputs, chunked and deflated, against CDO in one run.
#
#   bench/nc/nc4.sh [NSTEPS]            (default 100)
#
# Writes NSTEPS float fields of 1440 x 721 as NetCDF classic with
# bench/nc/mkfields (complete, and under a mask that moves every step) and
# copies them with nccopy into NetCDF-4 forms of t2m:
#
#   classic  the classic file itself (64-bit offsets), the reference row
#   u1       NetCDF-4, one field a chunk (1 x 721 x 1440), no filter
#   z1       the same, deflate level 1 with shuffle
#   z24      deflate level 1 with shuffle, 24 steps a chunk (24 x 721 x 1440;
#            NSTEPS steps when fewer)
#   u24      24 steps a chunk, no filter
#   zmask1   the moving-mask fields as z1
#   mask     the moving-mask fields as classic (not run by default)
#
# and checks their chunks and filters with `ncdump -hs`. Regrids each
# bilinearly, bicubically and by area weighting onto r360x181 and n80 with
# `zolka-nc -P N` (N = 1, 2, 4, 8) and `cdo -P N` (N = 1, 8), then writes
# deflated output (`-f nc4 -z zip_1`) from the classic and compressed inputs
# and compares zolka-nc's outputs at every -P byte for byte (cmp), and times
# `dd` reading each input from the page cache (the read limit). Fields per
# second are NSTEPS / median wall time of REPS whole-process runs, inputs in
# the page cache, outputs on tmpfs; the report (Markdown, standard output)
# gives the ratios zolka-nc / CDO, -P 8 over -P 1, what each layout costs
# against another (NetCDF-4 over classic, deflate, 24-step chunks, moving
# mask over complete fields) and peak memory by -P.
#
# Environment: REPS (3); INPUTS (classic u1 z1 z24 u24 zmask1), METHODS
# (bil bic con), TARGETS (r360x181 n80): subsets for quick runs; ZIP_INPUTS
# (classic z1 z24; empty: no compressed output), ZIP_METHODS (bil),
# ZIP_TARGETS (r360x181); CDO_CON_MOVING (5: fields given to `cdo remapcon`
# under the moving mask, which rebuilds its weights for every field);
# BUILD (a build directory holding bin/zolka-nc, used as it is; unset:
# build-bench of this tree, configured and built here); WORK (inputs,
# /tmp/zolka-nc-nc4); OUT (where a fresh directory for the outputs is made:
# /dev/shm when it exists); KEEP=1 keeps the inputs.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
N=${1:-${NSTEPS:-100}}
REPS=${REPS:-3}
CDO_CON_MOVING=${CDO_CON_MOVING:-5}
WORK=${WORK:-/tmp/zolka-nc-nc4}
if [[ -z ${OUT:-} ]]; then
  if [[ -d /dev/shm && -w /dev/shm ]]; then OUT=/dev/shm; else OUT=$WORK; fi
fi
KEEP=${KEEP:-0}
read -r -a INPUTS <<<"${INPUTS-classic u1 z1 z24 u24 zmask1}"
read -r -a METHODS <<<"${METHODS-bil bic con}"
read -r -a TARGETS <<<"${TARGETS-r360x181 n80}"
read -r -a ZIP_INPUTS <<<"${ZIP_INPUTS-classic z1 z24}"
read -r -a ZIP_METHODS <<<"${ZIP_METHODS-bil}"
read -r -a ZIP_TARGETS <<<"${ZIP_TARGETS-r360x181}"

log() { echo "nc4.sh: $*" >&2; }
die() { echo "nc4.sh: $*" >&2; exit 1; }

[[ $N =~ ^[1-9][0-9]*$ ]] || { echo "nc4.sh: NSTEPS must be a positive integer" >&2; exit 2; }
((CDO_CON_MOVING > N)) && CDO_CON_MOVING=$N
# What each input is: the set of fields it holds, steps a chunk (0: classic),
# and whether it is deflated.
declare -A SRC=([classic]=full [mask]=mask [u1]=full [z1]=full [z24]=full [u24]=full [zmask1]=mask)
declare -A CHUNK=([classic]=0 [mask]=0 [u1]=1 [z1]=1 [z24]=24 [u24]=24 [zmask1]=1)
declare -A ZIP=([classic]=0 [mask]=0 [u1]=0 [z1]=1 [z24]=1 [u24]=0 [zmask1]=1)
declare -A DESC=([classic]="classic" [mask]="classic, moving mask" [u1]="NetCDF-4, 1 step a chunk"
  [z1]="NetCDF-4, deflated, 1 step a chunk" [z24]="NetCDF-4, deflated, 24 steps a chunk"
  [u24]="NetCDF-4, 24 steps a chunk" [zmask1]="NetCDF-4, deflated, 1 step a chunk, moving mask")
# nccopy refuses chunks longer than the file's steps.
for i in "${!CHUNK[@]}"; do
  if ((CHUNK[$i] > N)); then CHUNK[$i]=$N; DESC[$i]=${DESC[$i]/24 steps/$N steps}; fi
done
for i in "${INPUTS[@]}" "${ZIP_INPUTS[@]}"; do
  [[ -n ${SRC[$i]:-} ]] || die "unknown input $i (classic mask u1 z1 z24 u24 zmask1)"
done
for m in "${METHODS[@]}" "${ZIP_METHODS[@]}"; do
  [[ $m == bil || $m == bic || $m == con ]] || die "unknown method $m (bil bic con)"
done
((${#INPUTS[@]} && ${#METHODS[@]} && ${#TARGETS[@]})) || die "INPUTS, METHODS and TARGETS must not be empty"

# ---- tools ------------------------------------------------------------------
SUDO=
[[ $(id -u) -ne 0 ]] && command -v sudo >/dev/null && SUDO=sudo
apt_install() {  # package: install, refreshing the package lists only if needed
  $SUDO apt-get install -y "$1" >/dev/null 2>&1 ||
    { $SUDO apt-get update >/dev/null 2>&1 && $SUDO apt-get install -y "$1" >/dev/null; } ||
    die "cannot install $1"
}
command -v cdo >/dev/null || { log "installing cdo"; apt_install cdo; }
if ! command -v nccopy >/dev/null || ! command -v ncdump >/dev/null; then log "installing netcdf-bin"; apt_install netcdf-bin; fi
[[ -x /usr/bin/time ]] || { log "installing time"; apt_install time; }

# The inputs are written with this tree's NetCDF layer (build-bench); the
# zolka-nc timed is BUILD's, which may be another tree's build.
MKBUILD=$ROOT/build-bench
if [[ -z ${BUILD:-} ]]; then
  BUILD=$MKBUILD
  log "building zolka-nc in $BUILD"
  cmake -S "$ROOT" -B "$BUILD" -DZOLKA_TESTS=OFF -DZOLKA_BENCH=OFF >/dev/null
  cmake --build "$BUILD" --target zolka-nc -j6 >/dev/null
fi
BUILD=$(cd "$BUILD" && pwd)
ZNC=$BUILD/bin/zolka-nc
[[ -x $ZNC ]] || die "no $ZNC"

# ---- fields (set-up, not timed) ---------------------------------------------
mkdir -p "$WORK"
W=$(cd "$WORK" && pwd)
O=$(mktemp -d "$OUT/zolka-nc-nc4-out.XXXXXX")
if [[ $KEEP == 1 ]]; then
  trap 'rm -rf "$O"' EXIT
else
  trap 'rm -rf "$W"/*.nc "$W"/*.part "$O"' EXIT
fi

file_of() { echo "$W/$1$N.nc"; }
# The classic files every other form is copied from.
need_full=0 need_mask=0
for i in "${INPUTS[@]}" "${ZIP_INPUTS[@]}"; do
  [[ ${SRC[$i]} == full ]] && need_full=1
  [[ ${SRC[$i]} == mask ]] && need_mask=1
done
if { ((need_full)) && [[ ! -f $W/classic$N.nc ]]; } || { ((need_mask)) && [[ ! -f $W/mask$N.nc ]]; }; then
  log "building mkfields in $MKBUILD"
  cmake -S "$ROOT" -B "$MKBUILD" -DZOLKA_TESTS=OFF -DZOLKA_BENCH=OFF >/dev/null
  cmake --build "$MKBUILD" --target zolka_ncio -j6 >/dev/null
  MKFIELDS=$MKBUILD/bench-nc-mkfields
  # shellcheck disable=SC2046
  "${CXX:-c++}" -std=c++20 -O2 -Wall -I"$ROOT/src/ncio" "$ROOT/bench/nc/mkfields.cpp" \
    "$MKBUILD/src/ncio/libzolka_ncio.a" $(pkg-config --libs netcdf) -o "$MKFIELDS"
  if ((need_full)) && [[ ! -f $W/classic$N.nc ]]; then
    log "writing $N complete fields"
    "$MKFIELDS" "$W/classic$N.nc" --steps "$N" --format nc2
  fi
  if ((need_mask)) && [[ ! -f $W/mask$N.nc ]]; then
    log "writing $N fields under a moving mask"
    "$MKFIELDS" "$W/mask$N.nc" --steps "$N" --format nc2 --mask
  fi
fi
# nc4copy SRC DST STEPS ZIP: t2m chunked STEPS x 721 x 1440, deflated at level 1
# with shuffle when ZIP is 1. The deflated 24-step form is copied from the
# plain one, whose chunks nccopy then takes whole (from the classic file it
# deflates each 100 MB chunk again for every step it copies, 13 times slower).
nc4copy() {
  local zip=()
  (($4)) && zip=(-d 1 -s)
  nccopy -k nc4 "${zip[@]}" -c "t2m:$3,721,1440" "$1" "$2.part" && mv "$2.part" "$2"
}
make_input() {  # NAME: the input NAME, from the classic file of its fields
  local f c s k
  f=$(file_of "$1") k=${CHUNK[$1]}
  [[ -f $f ]] && return
  ((k == 0)) && die "no classic file $f"
  s=$(file_of "${SRC[$1]/full/classic}")
  log "copying ${DESC[$1]}"
  if [[ $1 == z24 ]]; then
    c=$(file_of u24)
    [[ -f $c ]] || make_input u24
    nccopy -d 1 -s "$c" "$f.part" && mv "$f.part" "$f"
  else
    nc4copy "$s" "$f" "$k" "${ZIP[$1]}"
  fi
}
# check_layout NAME: the file holds t2m in the chunks and filters asked for.
check_layout() {
  local f=$1 k=${CHUNK[$2]} z=${ZIP[$2]} h want got
  h=$(ncdump -hs "$f")
  if ((k == 0)); then
    want='_Format="64-bitoffset"'
    got=$(tr -d ' \t' <<<"$h" | grep -o '^:_Format="[^"]*"' | cut -c2- || true)
  else
    want='_Format="netCDF-4" _ChunkSizes='"$k,721,1440"
    ((z)) && want+=' _Shuffle="true" _DeflateLevel=1'
    got=$(tr -d ' \t;' <<<"$h" | awk '/^:_Format=/ { f = substr($0, 2) }
      /^t2m:_(ChunkSizes|Shuffle|DeflateLevel|Filter)=/ { a = a " " substr($0, 5) }
      END { print f a }')
  fi
  [[ $got == "$want" ]] || die "$f: t2m stored as '$got', expected '$want'"
}
ALL=()
for i in "${INPUTS[@]}" "${ZIP_INPUTS[@]}"; do [[ " ${ALL[*]} " == *" $i "* ]] || ALL+=("$i"); done
for i in "${ALL[@]}"; do
  make_input "$i"
  check_layout "$(file_of "$i")" "$i"
done
# CDO must see every field, and the moving mask's missing values; it gets
# the first CDO_CON_MOVING of them, in the same form, for area weighting.
for i in "${INPUTS[@]}"; do
  [[ ${SRC[$i]} == mask ]] || continue
  nm=$(cdo -s info "$(file_of "$i")" | awk '$1 ~ /^[0-9]+$/ { n++; if ($7 > 0) m++ } END { print n + 0, m + 0 }')
  [[ $nm == "$N $N" ]] || die "CDO sees $nm fields and fields with missing values in $i, expected $N $N"
  c=$W/${i}_con.nc
  if [[ ! -f $c ]]; then
    cdo -s seltimestep,1/"$CDO_CON_MOVING" "$(file_of mask)" "$W/mask_con.tmp.nc"
    if ((CHUNK[$i] == 0)); then
      mv "$W/mask_con.tmp.nc" "$c"
    else
      nc4copy "$W/mask_con.tmp.nc" "$c" "${CHUNK[$i]}" "${ZIP[$i]}"
      rm -f "$W/mask_con.tmp.nc"
    fi
  fi
done

# ---- timing -----------------------------------------------------------------
# timed REPS PROG ARGS...: whole-process runs, the output directory emptied
# before each; sets T (median wall seconds) and M (largest peak resident set,
# MB).
timed() {
  local reps=$1; shift
  local walls=() rss=0 i t0 t1 r
  for ((i = 0; i < reps; i++)); do
    rm -f "$O"/*.nc
    t0=$EPOCHREALTIME
    /usr/bin/time -v -o "$W/time.txt" "$@" >"$W/run.txt" 2>&1 || { cat "$W/run.txt" >&2; die "failed: $*"; }
    t1=$EPOCHREALTIME
    walls+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')")
    r=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$W/time.txt")
    ((r > rss)) && rss=$r
  done
  T=$(printf '%s\n' "${walls[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  M=$(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }')
}
steps_of() { cdo -s ntime "$1" 2>/dev/null; }
check_out() {  # the output holds the expected number of steps
  local nt; nt=$(steps_of "$1")
  [[ $nt == "$2" ]] || die "$1: $nt steps instead of $2"
}
warm() { cat "$@" >/dev/null; }

ZP=(1 2 4 8)
CP=(1 8)
declare -A MNAME=([bil]=bilinear [bic]=bicubic [con]=area-weighted)
# ZT, ZM, ZS: zolka-nc's time, memory and output checksum by input.P.target.method;
# CT, CM, CN: CDO's time, memory and number of fields.
declare -A ZT ZM ZS CT CM CN

uptime0=$(uptime)
load0=$(cut -d' ' -f1-3 /proc/loadavg)
t_start=$EPOCHREALTIME
# The inputs of one case run one after the other, so that a change in the
# machine's load between them stays small.
for g in "${TARGETS[@]}"; do
  for m in "${METHODS[@]}"; do
    for i in "${INPUTS[@]}"; do
      f=$(file_of "$i")
      warm "$f"
      log "${DESC[$i]}, $g: ${MNAME[$m]}"
      for p in "${ZP[@]}"; do
        k=$i.$p.$g.$m
        timed "$REPS" "$ZNC" -P "$p" --no-history "remap$m,$g" "$f" "$O/z.nc"
        check_out "$O/z.nc" "$N"
        ZT[$k]=$T ZM[$k]=$M ZS[$k]=$(cksum <"$O/z.nc")
      done
      in=$f n=$N
      if [[ ${SRC[$i]} == mask && $m == con ]]; then in=$W/${i}_con.nc n=$CDO_CON_MOVING; warm "$in"; fi
      for p in "${CP[@]}"; do
        k=$i.$p.$g.$m
        timed "$REPS" cdo -s -P "$p" "remap$m,$g" "$in" "$O/c.nc"
        check_out "$O/c.nc" "$n"
        CT[$k]=$T CM[$k]=$M CN[$k]=$n
      done
    done
  done
done

# The same bytes whatever the layout: each NetCDF-4 input's output written as
# a classic file (-P 8, not timed) against the classic input's.
declare -A SAME
for g in "${TARGETS[@]}"; do
  for m in "${METHODS[@]}"; do
    for s in classic mask; do
      ref=
      for i in "${INPUTS[@]}"; do
        [[ ${SRC[$i]/full/classic} == "$s" && ${CHUNK[$i]} != 0 ]] || continue
        if [[ -z $ref ]]; then
          ref=$O/ref.$s.$g.$m.nc.keep
          "$ZNC" -P 8 --no-history "remap$m,$g" "$(file_of "$s")" "$ref" >/dev/null 2>&1 ||
            die "failed: remap$m,$g $(file_of "$s")"
        fi
        "$ZNC" -P 8 --no-history -f nc2 "remap$m,$g" "$(file_of "$i")" "$O/as_classic.nc" >/dev/null 2>&1 ||
          die "failed: -f nc2 remap$m,$g $(file_of "$i")"
        cmp -s "$ref" "$O/as_classic.nc" && SAME[$i.$g.$m]=yes || SAME[$i.$g.$m]=NO
      done
      [[ -n $ref ]] && rm -f "$ref"
    done
  done
done
rm -f "$O"/*.nc

# Deflated output: zolka-nc at every -P, each output kept for cmp, and CDO.
declare -A YT YB YSAME YCT YCB
mkdir -p "$O/keep"
for g in "${ZIP_TARGETS[@]}"; do
  for m in "${ZIP_METHODS[@]}"; do
    for i in "${ZIP_INPUTS[@]}"; do
      f=$(file_of "$i")
      warm "$f"
      log "deflated output: ${DESC[$i]}, $g: ${MNAME[$m]}"
      rm -f "$O"/keep/*
      for p in "${ZP[@]}"; do
        k=$i.$p.$g.$m
        timed "$REPS" "$ZNC" -P "$p" --no-history -f nc4 -z zip_1 "remap$m,$g" "$f" "$O/z.nc"
        check_out "$O/z.nc" "$N"
        check_layout_out=$(ncdump -hs "$O/z.nc" | tr -d ' \t;' | grep -c '^t2m:_\(Shuffle="true"\|DeflateLevel=1\)$' || true)
        [[ $check_layout_out == 2 ]] || die "zolka-nc -z zip_1: t2m not deflated with shuffle in $O/z.nc"
        YT[$k]=$T YB[$k]=$(stat -c %s "$O/z.nc")
        mv "$O/z.nc" "$O/keep/z$p.nc"
      done
      same=yes
      for p in "${ZP[@]}"; do cmp -s "$O/keep/z1.nc" "$O/keep/z$p.nc" || same=NO; done
      YSAME[$i.$g.$m]=$same
      for p in "${CP[@]}"; do
        k=$i.$p.$g.$m
        in=$f n=$N
        if [[ ${SRC[$i]} == mask && $m == con ]]; then in=$W/${i}_con.nc n=$CDO_CON_MOVING; warm "$in"; fi
        timed "$REPS" cdo -s -P "$p" -f nc4 -z zip_1 "remap$m,$g" "$in" "$O/c.nc"
        check_out "$O/c.nc" "$n"
        YCT[$k]=$T YCB[$k]=$(stat -c %s "$O/c.nc") CN[$k.zip]=$n
      done
    done
  done
done
rm -rf "$O/keep"

# The read limit: dd from the page cache, median of REPS.
declare -A DT
for i in "${ALL[@]}"; do
  f=$(file_of "$i")
  warm "$f"
  walls=()
  for ((r = 0; r < REPS; r++)); do
    t0=$EPOCHREALTIME
    dd if="$f" of=/dev/null bs=16M status=none
    walls+=("$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f", b - a }')")
  done
  DT[$i]=$(printf '%s\n' "${walls[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
done
load1=$(cut -d' ' -f1-3 /proc/loadavg)
uptime1=$(uptime)
minutes=$(awk -v a="$t_start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", (b - a) / 60 }')

# ---- report -----------------------------------------------------------------
fmt() { awk -v f="$1" 'BEGIN { printf(f < 10 ? "%.2f" : f < 100 ? "%.1f" : "%.0f", f) }'; }
fps() { awk -v n="$1" -v t="$2" 'BEGIN { f = n / t; printf(f < 10 ? "%.2f" : f < 100 ? "%.1f" : "%.0f", f) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
has() { local x; for x in "${INPUTS[@]}"; do [[ $x == "$1" ]] && return 0; done; return 1; }
# zc KEY P: zolka-nc's fields/s at -P P over CDO's at the same -P, or over
# CDO's better -P when CDO did not run at P; the -P compared in brackets then.
zc() {
  local k=$1 p=$2 ref t n q
  if [[ -n ${CT[$k.$p.$3.$4]:-} ]]; then
    ratio "$(awk -v n="$N" -v t="${ZT[$k.$p.$3.$4]}" 'BEGIN { print n / t }')" \
      "$(awk -v n="${CN[$k.$p.$3.$4]}" -v t="${CT[$k.$p.$3.$4]}" 'BEGIN { print n / t }')"
    return
  fi
  ref=${CP[0]}
  for q in "${CP[@]}"; do
    awk -v a="${CT[$k.$q.$3.$4]}" -v b="${CT[$k.$ref.$3.$4]}" 'BEGIN { exit !(a < b) }' && ref=$q
  done
  t=${CT[$k.$ref.$3.$4]} n=${CN[$k.$ref.$3.$4]}
  echo "$(ratio "$(awk -v n="$N" -v t="${ZT[$k.$p.$3.$4]}" 'BEGIN { print n / t }')" \
    "$(awk -v n="$n" -v t="$t" 'BEGIN { print n / t }')") ($ref)"
}
# per_field INPUT P TARGET METHOD z|c: seconds per field.
per_field() {
  if [[ $5 == z ]]; then awk -v t="${ZT[$1.$2.$3.$4]}" -v n="$N" 'BEGIN { print t / n }'
  else awk -v t="${CT[$1.$2.$3.$4]}" -v n="${CN[$1.$2.$3.$4]}" 'BEGIN { print t / n }'; fi
}

echo "## zolka-nc and CDO on NetCDF-4 inputs: $N fields of 1440 x 721 (float) onto ${TARGETS[*]}"
echo
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo '?') of the"
echo "script's tree, zolka-nc of $BUILD ($(git -C "$(dirname "$BUILD")" rev-parse --short HEAD 2>/dev/null || echo '?') there);"
echo "$(nproc) cores ($(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)), load average $load0 at the start"
echo "and $load1 at the end ($minutes minutes); $(cdo --version 2>&1 | head -1 | sed 's/ (.*//');"
echo "$(nccopy 2>&1 | grep -o 'netCDF library version [^ ]*' | head -1)."
echo
echo "    before: $uptime0"
echo "    after:  $uptime1"
echo
echo "Inputs: t2m(time, lat, lon) as floats, 4.15 MB a field; the NetCDF-4 forms copied from the"
echo "classic files by nccopy and checked with ncdump -hs. Fields/s = fields / median wall time of"
echo "$REPS whole-process runs, inputs in the page cache, outputs on tmpfs; zolka-nc with --no-history."
echo
echo "| input | file MB | dd f/s |"
echo "|---|---:|---:|"
for i in "${ALL[@]}"; do
  echo "| $i: ${DESC[$i]} | $(awk -v b="$(stat -c %s "$(file_of "$i")")" 'BEGIN { printf "%.0f", b / 1e6 }') |" \
    "$(fps "$N" "${DT[$i]}") |"
done
echo
echo "zolka-nc (-P 1, 2, 4, 8) and CDO (-P 1, 8), fields/s, and zolka-nc / CDO: at -P 1 and 8 against CDO at the"
echo "same -P, at -P 2 and 4 against CDO's better of -P 1 and -P 8 (named in brackets). P8/P1: -P 8 over -P 1."
con_note=0
echo
echo "| input | target | method | Z P1 | Z P2 | Z P4 | Z P8 | CDO P1 | CDO P8 | Z/C P1 | Z/C P2 | Z/C P4 | Z/C P8 | Z P8/P1 | CDO P8/P1 |"
echo "|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for i in "${INPUTS[@]}"; do
  for g in "${TARGETS[@]}"; do
    for m in "${METHODS[@]}"; do
      row="| $i | $g | ${MNAME[$m]}"
      for p in "${ZP[@]}"; do row+=" | $(fps "$N" "${ZT[$i.$p.$g.$m]}")"; done
      note=
      [[ ${CN[$i.1.$g.$m]} != "$N" ]] && note=" *" con_note=1
      for p in "${CP[@]}"; do row+=" | $(fps "${CN[$i.$p.$g.$m]}" "${CT[$i.$p.$g.$m]}")$note"; done
      for p in "${ZP[@]}"; do row+=" | $(zc "$i" "$p" "$g" "$m")"; done
      row+=" | $(ratio "${ZT[$i.1.$g.$m]}" "${ZT[$i.8.$g.$m]}")"
      row+=" | $(ratio "$(per_field "$i" 1 "$g" "$m" c)" "$(per_field "$i" 8 "$g" "$m" c)") |"
      echo "$row"
    done
  done
done
((con_note)) && echo && echo "\* CDO given the first $CDO_CON_MOVING fields (it rebuilds its weights for every field under the moving mask)."
# What one layout costs against another: time per field, same -P.
PAIRS=()
for pr in u1:classic z1:u1 u24:u1 z24:z1 zmask1:z1 mask:classic; do
  has "${pr%%:*}" && has "${pr##*:}" && PAIRS+=("$pr")
done
if ((${#PAIRS[@]})); then
  echo
  echo "What a layout costs: time per field of the first input over the second, same -P (u1/classic: NetCDF-4"
  echo "over classic; z1/u1: deflate; u24/u1, z24/z1: 24 steps a chunk; zmask1/z1: the moving mask)."
  echo
  echo "| inputs | target | method | Z P1 | Z P2 | Z P4 | Z P8 | CDO P1 | CDO P8 |"
  echo "|---|---|---|---:|---:|---:|---:|---:|---:|"
  for pr in "${PAIRS[@]}"; do
    a=${pr%%:*} b=${pr##*:}
    for g in "${TARGETS[@]}"; do
      for m in "${METHODS[@]}"; do
        row="| $a / $b | $g | ${MNAME[$m]}"
        for p in "${ZP[@]}"; do row+=" | $(ratio "$(per_field "$a" "$p" "$g" "$m" z)" "$(per_field "$b" "$p" "$g" "$m" z)")"; done
        for p in "${CP[@]}"; do row+=" | $(ratio "$(per_field "$a" "$p" "$g" "$m" c)" "$(per_field "$b" "$p" "$g" "$m" c)")"; done
        echo "$row |"
      done
    done
  done
fi
echo
echo "Peak memory (MB, largest resident set over the targets and methods):"
echo
echo "| input | Z P1 | Z P2 | Z P4 | Z P8 | CDO P1 | CDO P8 |"
echo "|---|---:|---:|---:|---:|---:|---:|"
for i in "${INPUTS[@]}"; do
  row="| $i"
  for p in "${ZP[@]}"; do
    row+=" | $(for g in "${TARGETS[@]}"; do for m in "${METHODS[@]}"; do echo "${ZM[$i.$p.$g.$m]}"; done; done | sort -g | tail -1)"
  done
  for p in "${CP[@]}"; do
    row+=" | $(for g in "${TARGETS[@]}"; do for m in "${METHODS[@]}"; do echo "${CM[$i.$p.$g.$m]}"; done; done | sort -g | tail -1)"
  done
  echo "$row |"
done
# The same bytes at every -P, and whatever the input's layout.
diffp='' diffl=''
for i in "${INPUTS[@]}"; do
  for g in "${TARGETS[@]}"; do
    for m in "${METHODS[@]}"; do
      for p in "${ZP[@]}"; do
        [[ ${ZS[$i.$p.$g.$m]} == "${ZS[$i.1.$g.$m]}" ]] || diffp+=" $i/$g/$m/-P $p"
      done
      [[ ${SAME[$i.$g.$m]:-yes} == yes ]] || diffl+=" $i/$g/$m"
    done
  done
done
echo
echo "- zolka-nc's outputs byte-identical at -P 1, 2, 4 and 8 (cksum): $([[ -z $diffp ]] && echo yes || echo "NO:$diffp")"
echo "- each NetCDF-4 input's output, written as a classic file, byte-identical to the classic input's (cmp, -P 8):" \
  "$([[ -z $diffl ]] && echo yes || echo "NO:$diffl")"

if ((${#ZIP_INPUTS[@]} && ${#ZIP_METHODS[@]} && ${#ZIP_TARGETS[@]})); then
  echo
  echo "Deflated output (-f nc4 -z zip_1: zolka-nc deflate 1 with shuffle, CDO deflate 1 without), fields/s;"
  echo "Z/C at the same -P; zip/plain: time with -z zip_1 over the same run without (the output in the input's"
  echo "format), zolka-nc at -P 1 and -P 8, where the plain run was made; MB: the output files at -P 1; same bytes:"
  echo "zolka-nc's outputs at -P 1, 2, 4 and 8 compared with cmp."
  echo
  echo "| input | target | method | Z P1 | Z P2 | Z P4 | Z P8 | CDO P1 | CDO P8 | Z/C P1 | Z/C P8 | zip/plain P1 | zip/plain P8 | Z MB | CDO MB | same bytes |"
  echo "|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"
  for i in "${ZIP_INPUTS[@]}"; do
    for g in "${ZIP_TARGETS[@]}"; do
      for m in "${ZIP_METHODS[@]}"; do
        row="| $i | $g | ${MNAME[$m]}"
        for p in "${ZP[@]}"; do row+=" | $(fps "$N" "${YT[$i.$p.$g.$m]}")"; done
        for p in "${CP[@]}"; do row+=" | $(fps "${CN[$i.$p.$g.$m.zip]}" "${YCT[$i.$p.$g.$m]}")"; done
        for p in "${CP[@]}"; do
          row+=" | $(ratio "$(awk -v n="$N" -v t="${YT[$i.$p.$g.$m]}" 'BEGIN { print n / t }')" \
            "$(awk -v n="${CN[$i.$p.$g.$m.zip]}" -v t="${YCT[$i.$p.$g.$m]}" 'BEGIN { print n / t }')")"
        done
        for p in 1 8; do
          if [[ -n ${ZT[$i.$p.$g.$m]:-} ]]; then row+=" | $(ratio "${YT[$i.$p.$g.$m]}" "${ZT[$i.$p.$g.$m]}")"; else row+=" | -"; fi
        done
        row+=" | $(awk -v b="${YB[$i.1.$g.$m]}" 'BEGIN { printf "%.1f", b / 1e6 }')"
        row+=" | $(awk -v b="${YCB[$i.1.$g.$m]}" 'BEGIN { printf "%.1f", b / 1e6 }')"
        echo "$row | ${YSAME[$i.$g.$m]} |"
      done
    done
  done
  zsame=yes
  for k in "${!YSAME[@]}"; do [[ ${YSAME[$k]} == yes ]] || zsame="NO ($k)"; done
  echo
  echo "- deflated outputs byte-identical at -P 1, 2, 4 and 8 (cmp): $zsame"
fi
