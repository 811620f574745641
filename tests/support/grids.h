// A small grid for tests: a global regular latitude-longitude grid of nlon
// columns from lon0 and nlat rows (cell centres, edges half a step each side),
// in the file order n2s says.
#pragma once
#include <cstdint>

#include "grid.h"

namespace test_support {

inline zolka::hgrid regular(double lon0, int64_t nlon, int64_t nlat, bool n2s) {
  zolka::hgrid g;
  g.nlon = g.ncol = nlon;
  g.nlat = nlat;
  const double dx = 360.0 / static_cast<double>(nlon), dy = 180.0 / static_cast<double>(nlat);
  for (int64_t i = 0; i < nlon; ++i) g.lon.push_back(lon0 + dx * static_cast<double>(i));
  for (int64_t i = 0; i <= nlon; ++i) g.lonh.push_back(lon0 - dx / 2 + dx * static_cast<double>(i));
  for (int64_t j = 0; j < nlat; ++j) g.lat.push_back(-90 + dy / 2 + dy * static_cast<double>(j));
  for (int64_t j = 0; j <= nlat; ++j) g.lath.push_back(-90 + dy * static_cast<double>(j));
  g.north_to_south = n2s;
  g.global = true;
  return g;
}

}  // namespace test_support
