#!/usr/bin/env bash
# zolka-nc beside CDO on every NetCDF sample file of the Debian package
# libncarg-data and on copies of some made with CDO and NCO (NetCDF-4, double,
# deflated, packed to short, latitudes reversed, longitudes from -180,
# Gaussian): bilinear, area weighting and bicubic onto r360x181 and n48,
# compared in double precision with the same input coordinates, and every
# output read back through xarray. Not part of ctest: it takes minutes.
#
#   bench/samples/run.sh BUILD_DIR [WORKDIR]
#
# BUILD_DIR holds bin/zolka-nc. WORKDIR (default BUILD_DIR/samples-work) is
# emptied first and keeps every file; its RESULTS.md holds the tables and
# details.txt the largest differences, disagreeing points and warnings.
# The Debian packages it needs are installed with apt-get when missing.
# Exit status 1 when a comparison or an xarray check fails.
set -euo pipefail

(($# >= 1)) || { echo "usage: $0 BUILD_DIR [WORKDIR]" >&2; exit 2; }
build=$(cd "$1" && pwd)
work=${2:-$build/samples-work}
znc=$build/bin/zolka-nc
[[ -x $znc ]] || { echo "$0: no $znc (build the target zolka-nc first)" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)

need=()
for p in libncarg-data cdo nco python3-numpy python3-xarray python3-netcdf4; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if ((${#need[@]})); then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  echo "installing ${need[*]}" >&2
  { "${sudo[@]}" apt-get update -q &&
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}"; } >&2
fi

rm -rf "$work"
mkdir -p "$work"
# Debian's python, which has the packages above (not one earlier on PATH).
exec /usr/bin/python3 "$here/samples.py" "$znc" "$work"
