#!/usr/bin/env bash
# Map files shared with CDO and NCO: the maps zolka-nc writes applied by
# `cdo remap` (SCRIP layout) and `ncremap -m` (ESMF layout) beside zolka-nc's
# own direct output, and the maps CDO and ncremap write applied by zolka-nc
# beside the same program applying them.
#
#   tests/cdo/maps.sh ZOLKA_NC CDO_AGREE [WORK]
#
# Inputs are cdo_agree's (double precision, with bounds): reg25 (2.5 degrees,
# poles included), half25 (cell centres at half steps, from -180), gauss24
# (Gaussian, north to south), and reg25_mask, gauss24_mask (a mask that moves
# every step). Every comparison is cdo_agree same: every point, the same
# missing points, 1e-12 relative (double precision throughout).
#  1. zolka-nc genbil|genbic|gencon|gennn|gendis: CDO and ncremap apply the map to complete
#     fields as zolka-nc regrids directly; ncremap --rnr_thr=0.0 applies the
#     area-weighting map to the moving mask as zolka-nc does directly.
#  2. CDO's genbil, genbic, gencon, gendis, gennn: zolka-nc applies them as
#     `cdo remap` does, on complete fields.
#  3. ncremap's nco_con and nco_idw maps: zolka-nc applies them as
#     `ncremap --rnr_thr=0.0 -m` does, on the moving mask (an idw map is
#     labelled bilinear by NCO, so zolka-nc is given --renormalise).
#  4. CDO's maps from curvilinear and unstructured copies of the inputs
#     (`cdo setgridtype`; bilinear and bicubic only from the curvilinear ones,
#     CDO has neither from unstructured grids): zolka-nc applies them to the
#     copies as `cdo remap` does.
#  5. CDO's maps onto a curvilinear target (a rotated grid) and an
#     unstructured one: zolka-nc applies them as `cdo remap` does, and CDO
#     reads the outputs back as grids of that kind and size and regrids them.
#  6. ncremap's nco_con and nco_idw maps from curvilinear and unstructured
#     copies, under the moving mask, as in 3.
#  7. zolka-nc remapnn and remapdis beside cdo remapnn and remapdis (-b F64),
#     on complete fields and under the moving mask: nn within 1e-12, dis
#     within 1e-8. From gauss24, the first and last rows of n32 lie poleward
#     of the input's outermost rows; CDO weights those points by distance
#     rather than by its inverse, and they are left out of the comparison.
# CDO and NCO are installed through apt-get when missing. Exits 1 when any
# comparison fails; the files are kept then.
set -euo pipefail

source "$(dirname "$0")/peers.sh"
setup_peers "${1:-}" "${2:-}" "${3:--}" cdo nco
echo "$(cdo -V 2>&1 | head -n 1); $(ncks --version 2>&1 | tail -n 1)"

"$agree" inputs "$work"
cd "$work"
vars=(smooth noise)
failed=0
check() {  # check LABEL A B [TOL]
  local label=$1 out
  if out=$("$agree" same "$2" "$3" "${4:-1e-12}" "${vars[@]}"); then
    echo "ok   $label"
  else
    echo "FAIL $label"
    echo "$out"
    failed=1
  fi
}
quiet() {  # a peer's command, its chatter kept for a failure
  "$@" >peer.log 2>&1 || { echo "FAIL: $*"; cat peer.log; failed=1; return 1; }
}

# 1. Our maps in both layouts, applied by CDO and by ncremap.
for c in "reg25 n32" "gauss24 r180x91" "half25 n24"; do
  read -r in grid <<<"$c"
  for m in bil bic con nn dis; do
    "$nc" -b F64 "remap$m,$grid" "$in.nc" "direct-$in-$m.nc"
    "$nc" "gen$m,$grid" "$in.nc" "map-$in-$m.nc"
    "$nc" --map-layout esmf "gen$m,$grid" "$in.nc" "map-$in-$m-esmf.nc"
    "$nc" -b F64 "remap,$grid,map-$in-$m.nc" "$in.nc" "ours-$in-$m.nc"
    check "zolka-nc map ($in $m $grid), applied by zolka-nc" "direct-$in-$m.nc" "ours-$in-$m.nc"
    quiet cdo -s -b F64 "remap,$grid,map-$in-$m.nc" "$in.nc" "cdo-$in-$m.nc" &&
      check "zolka-nc map ($in $m $grid), applied by cdo remap" "direct-$in-$m.nc" "cdo-$in-$m.nc"
    quiet ncremap -m "map-$in-$m-esmf.nc" "$in.nc" "nco-$in-$m.nc" &&
      check "zolka-nc ESMF map ($in $m $grid), applied by ncremap -m" "direct-$in-$m.nc" "nco-$in-$m.nc"
  done
done
for in in reg25_mask gauss24_mask; do
  "$nc" -b F64 remapcon,n24 "$in.nc" "direct-$in.nc"
  "$nc" --map-layout esmf gencon,n24 "$in.nc" "map-$in-esmf.nc"
  quiet ncremap --rnr_thr=0.0 -m "map-$in-esmf.nc" "$in.nc" "nco-$in.nc" &&
    check "zolka-nc ESMF map ($in con n24, moving mask), applied by ncremap --rnr_thr=0.0" "direct-$in.nc" "nco-$in.nc"
done

# 2. CDO's maps applied by zolka-nc.
for c in "reg25 n32" "gauss24 r180x91"; do
  read -r in grid <<<"$c"
  for m in bil bic con dis nn; do
    quiet cdo -s "gen$m,$grid" "$in.nc" "cdomap-$in-$m.nc" || continue
    quiet cdo -s -b F64 "remap,$grid,cdomap-$in-$m.nc" "$in.nc" "cdo-$in-$m-cdomap.nc" || continue
    "$nc" -b F64 "remap,$grid,cdomap-$in-$m.nc" "$in.nc" "ours-$in-$m-cdomap.nc"
    check "CDO gen$m map ($in $grid), applied by zolka-nc" "cdo-$in-$m-cdomap.nc" "ours-$in-$m-cdomap.nc"
  done
done

# 3. ncremap's maps applied by zolka-nc, under a mask that moves every step.
cdo -s -f nc -b F64 const,1,n24 dst-n24.nc
for in in reg25_mask gauss24_mask; do
  for a in nco_con nco_idw; do
    # (ncremap makes the map from a data file on the source grid while it regrids it)
    quiet ncremap -a "$a" -d dst-n24.nc -m "ncomap-$in-$a.nc" "$in.nc" "nco-made-$in-$a.nc" || continue
    quiet ncremap --rnr_thr=0.0 -m "ncomap-$in-$a.nc" "$in.nc" "nco-$in-$a.nc" || continue
    extra=()
    [[ $a == nco_idw ]] && extra=(--renormalise)
    "$nc" -b F64 "${extra[@]}" -m "ncomap-$in-$a.nc" "$in.nc" "ours-$in-$a.nc"
    check "ncremap $a map ($in n24, moving mask), applied by zolka-nc" "nco-$in-$a.nc" "ours-$in-$a.nc"
  done
done

# 4. CDO's maps from curvilinear and unstructured copies of the inputs.
for in in reg25 gauss24; do
  for kind in curvilinear unstructured; do
    cdo -s setgridtype,$kind "$in.nc" "$kind-$in.nc"
    for m in bil bic con dis nn; do
      [[ $kind == unstructured && ($m == bil || $m == bic) ]] && continue
      grid=r180x91
      quiet cdo -s "gen$m,$grid" "$kind-$in.nc" "cdomap-$kind-$in-$m.nc" || continue
      quiet cdo -s -b F64 "remap,$grid,cdomap-$kind-$in-$m.nc" "$kind-$in.nc" "cdo-$kind-$in-$m.nc" || continue
      "$nc" -b F64 "remap,$grid,cdomap-$kind-$in-$m.nc" "$kind-$in.nc" "ours-$kind-$in-$m.nc"
      check "CDO gen$m map ($kind copy of $in, $grid), applied by zolka-nc" \
        "cdo-$kind-$in-$m.nc" "ours-$kind-$in-$m.nc"
    done
  done
done

# 5. CDO's maps onto a curvilinear and an unstructured target.
cat >rotated.txt <<'EOF_GRID'
gridtype = projection
gridsize = 1800
xsize = 60
ysize = 30
xname = rlon
yname = rlat
xfirst = -59
xinc = 2
yfirst = -29
yinc = 2
grid_mapping = rotated_pole
grid_mapping_name = rotated_latitude_longitude
grid_north_pole_longitude = -170
grid_north_pole_latitude = 40
EOF_GRID
cdo -s -f nc const,1,rotated.txt rotated.nc
cdo -s setgridtype,curvilinear rotated.nc target-curvilinear.nc
cdo -s -f nc const,1,r72x36 r72x36.nc
cdo -s setgridtype,unstructured r72x36.nc target-unstructured.nc
grid_is() {  # grid_is FILE KIND POINTS: cdo sinfo names the grid
  if cdo -s sinfo "$1" 2>/dev/null | grep -Eq "^ +1 : $2 +: points=$3( |\$)"; then
    echo "ok   cdo sinfo: $1 on the $2 grid of $3 points"
  else
    echo "FAIL cdo sinfo: $1 not on the $2 grid of $3 points"
    cdo sinfo "$1" || true
    failed=1
  fi
}
for c in "curvilinear 1800 bil" "unstructured 2592 dis"; do
  read -r kind points back <<<"$c"
  target=target-$kind.nc
  for in in reg25 gauss24; do
    for m in bil con dis nn; do
      quiet cdo -s "gen$m,$target" "$in.nc" "cdomap-$in-$m-$kind.nc" || continue
      quiet cdo -s -b F64 "remap,$target,cdomap-$in-$m-$kind.nc" "$in.nc" "cdo-$in-$m-$kind.nc" || continue
      "$nc" -b F64 "remap,$target,cdomap-$in-$m-$kind.nc" "$in.nc" "ours-$in-$m-$kind.nc"
      check "CDO gen$m map ($in onto the $kind target), applied by zolka-nc" \
        "cdo-$in-$m-$kind.nc" "ours-$in-$m-$kind.nc"
    done
  done
  grid_is "ours-reg25-con-$kind.nc" "$kind" "$points"
  if quiet cdo -s "remap$back,r36x18" "ours-reg25-con-$kind.nc" "back-$kind.nc"; then
    echo "ok   cdo remap$back,r36x18 of zolka-nc's output on the $kind target"
  fi
done

# 6. ncremap's maps from curvilinear and unstructured copies, under the
# moving mask. ncremap infers a curvilinear grid from the data file; an
# unstructured one it is given as a SCRIP grid file, the source grid of a CDO
# map of it renamed.
for in in reg25_mask gauss24_mask; do
  for kind in curvilinear unstructured; do
    cdo -s setgridtype,$kind "$in.nc" "$kind-$in.nc"
    src=()
    if [[ $kind == unstructured ]]; then
      cdo -s gencon,n24 "$kind-$in.nc" "grid-map-$in.nc"
      ncks -O -v src_grid_center_lat,src_grid_center_lon,src_grid_corner_lat,src_grid_corner_lon,src_grid_imask,src_grid_dims \
        "grid-map-$in.nc" "grid0-$in.nc"
      ncrename -O -d src_grid_size,grid_size -d src_grid_corners,grid_corners -d src_grid_rank,grid_rank \
        -v src_grid_center_lat,grid_center_lat -v src_grid_center_lon,grid_center_lon \
        -v src_grid_corner_lat,grid_corner_lat -v src_grid_corner_lon,grid_corner_lon \
        -v src_grid_imask,grid_imask -v src_grid_dims,grid_dims "grid0-$in.nc" "grid-$kind-$in.nc" >/dev/null
      src=(-s "grid-$kind-$in.nc")
    fi
    for a in nco_con nco_idw; do
      map=ncomap-$kind-$in-$a.nc
      if ((${#src[@]})); then
        quiet ncremap -a "$a" "${src[@]}" -d dst-n24.nc -m "$map" || continue
      else
        quiet ncremap -a "$a" -d dst-n24.nc -m "$map" "$kind-$in.nc" "nco-made-$kind-$in-$a.nc" || continue
      fi
      quiet ncremap --rnr_thr=0.0 -m "$map" "$kind-$in.nc" "nco-$kind-$in-$a.nc" || continue
      extra=()
      [[ $a == nco_idw ]] && extra=(--renormalise)
      "$nc" -b F64 "${extra[@]}" -m "$map" "$kind-$in.nc" "ours-$kind-$in-$a.nc"
      check "ncremap $a map ($kind copy of $in, n24, moving mask), applied by zolka-nc" \
        "nco-$kind-$in-$a.nc" "ours-$kind-$in-$a.nc"
    done
  done
done

# 7. remapnn and remapdis beside CDO's.
for in in reg25 gauss24 reg25_mask gauss24_mask; do
  for c in "nn 1e-12" "dis 1e-8"; do
    read -r m tol <<<"$c"
    "$nc" -b F64 "remap$m,n32" "$in.nc" "ours-$in-remap$m.nc"
    quiet cdo -s -b F64 "remap$m,n32" "$in.nc" "cdo-$in-remap$m.nc" || continue
    a=ours-$in-remap$m.nc b=cdo-$in-remap$m.nc rows=""
    if [[ $in == gauss24* && $m == dis ]]; then
      # (n32 rows 2 to 63 of 64: within the input's outermost latitudes)
      quiet cdo -s selindexbox,1,128,2,63 "$a" "cut-$a" || continue
      quiet cdo -s selindexbox,1,128,2,63 "$b" "cut-$b" || continue
      a=cut-$a b=cut-$b rows=", rows 2 to 63"
    fi
    check "zolka-nc remap$m,n32 ($in$rows) beside cdo remap$m" "$a" "$b" "$tol"
  done
done

if ((failed)); then
  echo "files kept in $work"
  exit 1
fi
cd /
rm -rf "$work"
