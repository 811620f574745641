// Sparse weights between two grids of any kind, as map files hold them: per
// output point its source points and weights, and both grids' cells. Made from
// a pair of lat-lon grids by the same formulas as the kernels (make_weights),
// read from and written to map files (mapfile.h), checked (check_weights) and
// applied (apply_weights, or a remap::plan made from them).
//
// Points are numbered as map files number them: i + nx * j, j the row in the
// file's own order (a north-to-south file's first row is its northernmost),
// 0-based here (files hold them from 1).
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "grid.h"
#include "method.h"

namespace zolka::remap {

// One grid of a map. shape: rank 2, dims[0] rows of dims[1] columns (a file's
// grid_dims, which is in Fortran order, reads nx, ny), or rank 1, dims[0]
// cells. Centres and corners in degrees; corners anticlockwise, `corners` per
// cell (0 when the map holds none). mask: 1 where the cell takes part, 0 where
// not (empty: every cell). area in steradians, frac the part of each cell the
// map covers (empty when unknown).
struct map_grid {
  grid_shape shape;
  int corners = 0;
  std::vector<double> lon, lat;
  std::vector<double> corner_lon, corner_lat;
  std::vector<int32_t> mask;
  std::vector<double> area;
  std::vector<double> frac;
  int64_t size() const { return shape.rank == 1 ? shape.dims[0] : shape.dims[0] * shape.dims[1]; }
};

// What a map's rows sum to: none (interpolation: no normalisation stated),
// fracarea (each row sums to 1 where the target is covered), destarea (to the
// target's covered fraction).
enum class normalization { none, fracarea, destarea };

// The kind of a map, from its method (map_method): it decides the rule for
// missing values when the map is applied.
enum class map_kind { bilinear, bicubic, conservative, nearest, distance, other };

// The weights. Links are grouped by output point in increasing order
// (row_start, CSR); within an output point they keep the order of the file
// (a stable sort by output point) or of the generator. num_wgts is 1, or 4
// for a bicubic map whose links carry the weights of the value and of its
// three gradients (east-west, north-south, cross), or 3 for old conservative
// maps (only the first weight is applied).
struct weights {
  map_grid src, dst;
  map_kind kind = map_kind::other;
  std::string method_text;  // map_method as read or to be written
  normalization norm = normalization::none;
  int num_wgts = 1;
  std::vector<int64_t> row_start;  // dst.size() + 1
  std::vector<int64_t> col;        // per link: the source point, 0-based
  std::vector<double> w;           // per link num_wgts values
  int64_t links() const { return static_cast<int64_t>(col.size()); }
};

}  // namespace zolka::remap
