// Latitude order of an output, and coordinates and bounds in the order written.
#include <algorithm>

#include "gridform.h"

namespace zolka {

// Matches the whole text exactly, case included. lat_order::target has no spelling here, so it
// can't be chosen through this function.
lat_order parse_lat_order(std::string_view text) {
  if (text == "keep") return lat_order::keep;
  if (text == "sn") return lat_order::sn;
  if (text == "ns") return lat_order::ns;
  throw grid_error("latitude order '" + std::string(text) + "': not keep, sn or ns");
}

// The input grid decides only under keep; target leaves the switch and takes the direction of the
// target grid.
bool output_north_to_south(lat_order o, const hgrid& input, const hgrid& target) {
  switch (o) {
    case lat_order::keep: return input.north_to_south;
    case lat_order::sn: return false;
    case lat_order::ns: return true;
    case lat_order::target: break;
  }
  return target.north_to_south;
}

// Relies on g.lat running south to north; the flag passed in sets the order, and g.north_to_south
// is not consulted.
std::vector<double> lat_values(const hgrid& g, bool north_to_south) {
  std::vector<double> v = g.lat;
  if (north_to_south) std::reverse(v.begin(), v.end());
  return v;
}

std::vector<double> lat_bnds_values(const hgrid& g, bool north_to_south) {
  const size_t n = g.lat.size();
  std::vector<double> b(2 * n);
  for (size_t k = 0; k < n; ++k) {
    // Decreasing latitudes get decreasing bounds: the north edge first.
    const size_t j = north_to_south ? n - 1 - k : k;
    // lath needs n + 1 edges, south to north. With n = 3 and north_to_south, k = 0 gives j = 2 and
    // the pair lath[3], lath[2].
    b[2 * k] = north_to_south ? g.lath[j + 1] : g.lath[j];
    b[2 * k + 1] = north_to_south ? g.lath[j] : g.lath[j + 1];
  }
  return b;
}

std::vector<double> lon_values(const hgrid& g) { return g.lon; }

std::vector<double> lon_bnds_values(const hgrid& g) {
  const size_t n = g.lon.size();
  std::vector<double> b(2 * n);
  for (size_t i = 0; i < n; ++i) {
    // Neighbouring cells share an edge, so n + 1 edges fill 2n values.
    b[2 * i] = g.lonh[i];
    b[2 * i + 1] = g.lonh[i + 1];
  }
  return b;
}

// Swaps rows in place from both ends; field must hold n * nlat values. With nlat = 5, rows 0 and
// 4, then 1 and 3, change places and row 2 stays.
void reverse_rows(std::span<double> field, int64_t n, int64_t nlat) {
  const size_t w = static_cast<size_t>(n);
  for (int64_t j = 0; j < nlat / 2; ++j) {
    const auto a = field.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(j) * w);
    const auto b = field.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(nlat - 1 - j) * w);
    std::swap_ranges(a, a + static_cast<ptrdiff_t>(w), b);
  }
}

}  // namespace zolka
