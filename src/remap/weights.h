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
#include <optional>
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

// make_weights: the weights of the lat-lon kernels (method m, scalar fields)
// from in to out, made from the kernels' own coordinates (make_kernel_grids),
// stencils and overlaps, so that applying them to a complete field gives the
// plan's values to rounding. Points in file order (a north-to-south grid's
// first row is its northernmost); a repeated last input column is a point no
// link reads, a repeated last output column has the links of column 0.
// A pole row (the mean of the nearest input row) is spread over that row: a
// weight w on it becomes w / ilg on each of the row's ilg points. Duplicate
// sources of an output point are merged (the first one's place, weights added
// in the order made). Bilinear keeps no link of weight 0; bicubic keeps its 16
// stencil links (its rows at or beyond the first or last input latitude are
// bilinear, as in the kernels); conservative has one link per input cell of
// positive overlap, weight overlap / the output cell's overlapped area.
// Throws as remap::plan does for grids the method refuses.
weights make_weights(method m, const hgrid& in, const hgrid& out);

// map_grid_of: a lat-lon grid's cells as a map's grid, points in file order
// (as make_weights numbers them), every cell in the mask, areas in steradians.
map_grid map_grid_of(const hgrid& g);

// point_tree: a k-d tree over the unit vectors of a grid's centres (degrees),
// points whose mask is 0 left out. Built in a fixed order (medians by
// coordinate, then index), so that it depends on the centres alone. order
// holds the points of the tree's positions; axis, per position, the axis a
// subtree's median splits.
struct point_tree {
  std::vector<double> xyz;      // 3 per point of the grid
  std::vector<int64_t> order;   // the points in the tree, by position
  std::vector<int8_t> axis;
};
point_tree make_point_tree(std::span<const double> lon, std::span<const double> lat, std::span<const int32_t> mask);
// nearest_points: the idx.size() nearest points of the tree to (lon, lat) in
// degrees, nearest first, into idx, and their keys into key (at least as many):
// the squared chord distance rounded to single precision. Equal keys go to the
// lower point. The count found (fewer when the tree holds fewer).
int64_t nearest_points(const point_tree& t, double lon, double lat, std::span<int64_t> idx, std::span<double> key);

// make_neighbour_weights: a map from src to dst made of each target's nearest
// sources (kind nearest: 1 of weight 1; distance: `neighbours` of them, weight
// 1 / d over the sum of them, d the square root of the key of nearest_points,
// d 0 taken as 1e-14). Sources whose mask is 0 are left out, targets whose
// mask is 0 have no links. Links of a target in increasing source order. The
// grids are copied; frac 1 where linked, else 0. Normalization none.
weights make_neighbour_weights(map_kind kind, const map_grid& src, const map_grid& dst, int neighbours);

// How missing sources (within spvalt of spval) are met when a map is applied.
// strict: the value is sum(w x); it is missing when a link with a weight other
// than 0 reads a missing value (or, num_wgts 4, a gradient made from one), and
// the fraction is 1 or 0. renormalise: sums over the valid sources only,
// value sum(w x) / sum(w), fraction sum(w) / the point's sum of all weights;
// missing when the valid weights sum to 0 or the fraction is below valid_min.
// An output point without links is missing with fraction 0 under both rules.
enum class missing_rule { strict, renormalise };
// The rule a plan takes: strict for bilinear and bicubic maps unless
// renormalising is asked, renormalising for every other kind.
missing_rule rule_of(map_kind k, bool renormalise);

// apply_weights: one field src (m.src.size() values, file order) into dst
// (m.dst.size()) and, when not empty, the fraction into frac, by the rule of
// m.kind. For many fields make a remap::plan of the map once instead.
void apply_weights(const weights& m, std::span<const double> src, std::span<double> dst, std::span<double> frac,
                   bool renormalise = false, std::optional<double> valid_min = std::nullopt);

// bicubic_gradients: the gradients the weights of a num_wgts 4 map multiply,
// of the field f on the rank-2 shape of nx columns and ny rows (index space),
// rows j0..j1-1: gx = 0.5 (f[i+1] - f[i-1]) with i cyclic; gy = 0.5 (f[j+1] -
// f[j-1]), one-sided with factor 1 on the first and last rows; gxy = 0.5 dns
// (f[j+1,i+1] - f[j+1,i-1] - f[j-1,i+1] + f[j-1,i-1]), dns 0.5 inside and 1 on
// the first and last rows (j-1 or j+1 replaced by j). A gradient whose values
// include a missing one is spval. reversed: f holds the rows in the opposite
// order (row j of f is row ny-1-j of the map's grid), the gradients being
// those of the map's order, stored in f's. Rows ny <= 1 have gy = gxy = 0.
void bicubic_gradients(std::span<const double> f, int64_t nx, int64_t ny, bool reversed, int64_t j0, int64_t j1,
                       std::span<double> gx, std::span<double> gy, std::span<double> gxy);

// check_weights: what is wrong with a map's links and how far its weights are
// from what its normalisation says.
struct weights_check {
  // Sizes: the grids' dims negative, row_start not dst.size() + 1 long, not
  // starting at 0, decreasing or not ending at links(), w not links() *
  // num_wgts, num_wgts not 1, 3 or 4, a grid's area or frac neither empty nor
  // its size. sizes_ok false: the rest is not looked at.
  bool sizes_ok = true;
  std::string size_problem;  // the first one found
  // Links whose source lies outside the source grid, and the first of them.
  int64_t bad_sources = 0;
  int64_t first_bad_source = -1;
  // Consistency: the largest |row sum - 1| (none, fracarea) or |row sum - dst
  // frac| (destarea, when frac is known) over the output points with links,
  // of the first weights, and where (-1: none).
  double consistency = 0;
  int64_t consistency_at = -1;
  // Conservation, when both grids' areas are known: the largest |sum over the
  // links from a source point of w * dst area - src area * src frac| / src
  // area (src frac 1 when unknown), and where.
  std::optional<double> conservation;
  int64_t conservation_at = -1;
  // Monotonicity: first weights outside [0, 1], and the one farthest out.
  int64_t outside_unit = 0;
  double worst_weight = 0;
};
weights_check check_weights(const weights& m);

}  // namespace zolka::remap
