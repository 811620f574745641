#!/usr/bin/env bash
# zolka-nc beside CDO: bilinear and area weighting on the same values, the same
# target grid and the same cell bounds, compared point by point.
#
#   tests/cdo/compare.sh ZOLKA_NC CDO_AGREE [WORK]
#
# ZOLKA_NC is the program, CDO_AGREE the helper built beside it (cdo_agree:
# writes the inputs and compares two outputs), WORK a scratch directory
# (default: a temporary one), removed when every check passes and kept for a
# look otherwise. CDO is installed through apt-get when missing.
#
# Each input file is double precision with lat_bnds and lon_bnds, so that both
# programs take the same input cells. zolka-nc regrids it first; its output,
# which holds the target coordinates and the lat_bnds and lon_bnds of the
# target cells, is then CDO's target grid (`cdo remapbil,OURS.nc`), so that
# both use the same target points and bounds. cdo_agree prints one line per
# variable: the largest relative difference on the rows compared, the missing
# points both have, and the points CDO alone leaves missing on an input grid
# line (a missing corner of zero weight, which CDO counts and we do not).
# Tolerances: 1e-12 relative for bilinear, 1e-10 for area weighting (double
# precision throughout). Gaussian inputs hold the exact roots (gauss24*) or the
# record program's latitudes (gauss24_rec); CDO takes either as written.
# Then the grids named like CDO's (nN, tNgrid, tlNgrid, global_INC) are
# checked against CDO's own grids of those names, to 1e-12 degrees.
# Exits 1 when any comparison fails or CDO has anything to say about our output.
set -euo pipefail

source "$(dirname "$0")/peers.sh"
setup_peers "${1:-}" "${2:-}" "${3:--}" cdo
echo "$(cdo -V 2>&1 | head -n 1)"

"$agree" inputs "$work"

# input file, target grid: each with both methods.
cases=(
  "reg25 r360x181"          # regular 2.5 degrees, poles included, to 1 degree
  "reg25 n32"               # to a Gaussian grid (north to south)
  "reg25_patch r360x181"    # a block of missing values
  "reg25_patch n32"
  "reg25_mask r360x181"     # a mask that moves between two time steps, input north to south
  "half25 r360x180"         # cell centres at half steps to half steps, input from -180
  "half25 n32"
  "gauss24 r180x91"         # Gaussian (north to south) to regular
  "gauss24_mask r360x180"   # Gaussian under a moving mask
  "gauss24 n48"             # Gaussian to Gaussian
  "gauss24_mask n48"
  "gauss24_rec r180x91"     # the record program's Gaussian latitudes, kept
)

failed=0
for c in "${cases[@]}"; do
  read -r input grid <<<"$c"
  for m in bil con; do
    in=$work/$input.nc ours=$work/$input-$grid-$m.nc theirs=$work/$input-$grid-$m.cdo.nc
    "$nc" -a "$m" -g "$grid" "$in" "$ours"
    # CDO reads our output as its grid without a word (a warning here is a
    # fault of the output's metadata).
    cdo -s -P 1 -b F64 "remap$m,$ours" "$in" "$theirs" 2>"$work/cdo.err"
    if [[ -s $work/cdo.err ]]; then
      echo "FAIL $input $grid $m: CDO on our output:" && cat "$work/cdo.err"
      failed=1
    fi
    "$agree" compare "$ours" "$theirs" "$in" "$m" || failed=1
  done
done
# Our grids of CDO's names beside CDO's own.
for name in n48 n80 t63grid tl159grid global_1 global_2.5 global_0.7; do
  ours=$work/grid-$name.nc theirs=$work/grid-$name.cdo.nc
  "$nc" -a bil -b F64 -g "$name" "$work/reg25.nc" "$ours"
  cdo -s -f nc -b F64 "const,1,$name" "$theirs"
  "$agree" grid "$ours" "$theirs" "$name" || failed=1
done

if ((failed)); then
  echo "files kept in $work"
  exit 1
fi
rm -rf "$work"
