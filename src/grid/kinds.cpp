// Grids of any kind: their cell counts, shapes, centres and corners.
#include "grid.h"

namespace zolka {

namespace {

grid_shape shape_of(const hgrid& g) {
  grid_shape s;
  s.rank = 2;
  s.dims[0] = g.nlat;
  s.dims[1] = g.nlon;
  return s;
}

grid_cells cells_of(const hgrid& g) {
  grid_cells c;
  c.corners_per_cell = 4;
  const size_t n = static_cast<size_t>(g.nlat * g.nlon);
  c.lon.reserve(n);
  c.lat.reserve(n);
  c.corner_lon.reserve(4 * n);
  c.corner_lat.reserve(4 * n);
  // Cell (j, i) lands at index j * nlon + i, and its corners start at four times that.
  for (size_t j = 0; j < static_cast<size_t>(g.nlat); ++j) {
    for (size_t i = 0; i < static_cast<size_t>(g.nlon); ++i) {
      c.lon.push_back(g.lon[i]);
      c.lat.push_back(g.lat[j]);
      // The index i + 1 stays in range because lonh has ncol + 1 edges and ncol is at least nlon.
      const double w = g.lonh[i], e = g.lonh[i + 1], s = g.lath[j], nn = g.lath[j + 1];
      // The two lists pair up by position: (w, s), (e, s), (e, nn), (w, nn).
      c.corner_lon.insert(c.corner_lon.end(), {w, e, e, w});
      c.corner_lat.insert(c.corner_lat.end(), {s, s, nn, nn});
    }
  }
  return c;
}

}  // namespace

int64_t cell_count(const grid& g) {
  const grid_shape s = shape(g);
  // With rank 1, dims[1] may still hold its default 0, which would make the product 0.
  return s.rank == 1 ? s.dims[0] : s.dims[0] * s.dims[1];
}

grid_shape shape(const grid& g) {
  // Each alternative of grid needs its own shape_of and cells_of, or the visits do not compile.
  return std::visit([](const auto& x) { return shape_of(x); }, g.value());
}

grid_cells cells(const grid& g) {
  return std::visit([](const auto& x) { return cells_of(x); }, g.value());
}

}  // namespace zolka
