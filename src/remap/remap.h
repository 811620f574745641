// Remapping between two horizontal grids, above the interpolation kernels and
// below the programs: the methods, and a plan per pair of grids. A plan is
// made once, shared read-only by the threads (each with a work of its own),
// and applied to blocks of output points; it says which input points a block
// needs, so that a caller decodes only those. For lat-lon grids the plan is
// the kernels' own (make_ggigg_plan, make_ggiggw_plan), bit for bit. A plan
// never touches a file; what it refuses it throws as a remap::error.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "grid.h"
#include "method.h"

namespace zolka::remap {

// ---- Methods -----------------------------------------------------------------

// method, method_name, kernel_code: in method.h (which the record program
// includes alone).

// ---- Errors ------------------------------------------------------------------

// A pair of grids a method cannot take. The message is one line without the
// file (the caller names it), e.g. "input grid of 3 x 2 points is too small
// for bilinear interpolation (at least 2 latitudes)".
class error : public std::runtime_error {
 public:
  enum class reason {
    too_small_bilinear,  // fewer than 2 latitudes
    too_small_bicubic,   // fewer than 4 latitudes, or than 4 longitudes (other than 1)
    refused,             // any other refusal of the kernels (named with its routine and code)
  };
  error(reason r, const std::string& what, std::string routine = {}, int64_t code = 0)
      : std::runtime_error(what), why_(r), routine_(std::move(routine)), code_(code) {}
  reason why() const { return why_; }
  // The kernels' routine that refused, and its code ("" and 0 when none).
  const std::string& routine() const { return routine_; }
  int64_t code() const { return code_; }

 private:
  reason why_;
  std::string routine_;
  int64_t code_ = 0;
};

// ---- Points and blocks ---------------------------------------------------------

// Points of a grid [first, end), in the plan's order: rows of points, the
// last dimension fastest. For lat-lon grids, rows south to north; an input
// row holds ilg points, an output row nlg1 (its cyclic column included).
struct run {
  int64_t first = 0, end = 0;
  bool operator==(const run&) const = default;
};

// ---- The lat-lon kernels' coordinates --------------------------------------------

// kernel_grids: the coordinates handed to the kernels. An input whose own turn
// of longitudes (its last less 360 up to its first plus 360) holds every output
// longitude is given as it is, as the record program gives it, so that both
// compute the same numbers. Any other input's columns are turned so that its
// first longitude lies in [0, 360), so that inputs starting at -180, 0 or
// anywhere else give the same values; output longitudes outside the input's
// period are moved by whole turns. col_of names the source column of each
// kernel column; a repeated last column is left out.
struct kernel_grids {
  std::vector<double> slon, slat, slonh, slath;  // ilg, ilat, ilg + 1, ilat + 1
  std::vector<int64_t> col_of;                   // ilg source columns (0-based)
  std::vector<double> dlon, dlat, dlonh, dlath;  // nlg, nlat, nlg + 1, nlat + 1
  int64_t ilg = 0, ilat = 0, nlg = 0, nlg1 = 0, nlat = 0;
};
kernel_grids make_kernel_grids(const hgrid& in, const hgrid& out);

// ---- Plans ---------------------------------------------------------------------

// What a plan is for: scalar fields, (u, v) pairs, or both; and for the
// conservative method, the least valid fraction of an output cell (below it
// the value is missing).
struct plan_fields {
  bool scalars = true, pairs = false;
  std::optional<double> valid_min;
};

struct weights;  // weights.h

class plan {
 public:
  // Throws remap::error when the method refuses the grids (too few rows or
  // columns), and std::invalid_argument for a kind of grid it cannot take.
  // The kernels write to the listing before they refuse: divert it
  // (listing_capture) first.
  plan(method m, const grid& in, const grid& out, const plan_fields& f);
  // A plan that applies the weights m (shared, read-only). Rows of points: a
  // rank-2 grid has dims[0] rows of dims[1] points, a rank-1 grid one row of
  // dims[0]; the fields it takes and gives hold these rows south to north.
  // flip_in_rows / flip_out_rows: the map numbers the input / output rows
  // north to south (a rank-2 grid; ignored for rank 1), renumbered once here.
  // The rule for missing values: strict for bilinear and bicubic maps unless
  // renormalise, renormalising otherwise, with f.valid_min (rule_of in
  // weights.h). Throws std::invalid_argument for f.pairs (a map is for
  // scalars) and for a map whose sizes or sources do not fit its grids.
  plan(std::shared_ptr<const weights> m, const plan_fields& f, bool renormalise, bool flip_in_rows,
       bool flip_out_rows);
  ~plan();
  plan(plan&&) noexcept;

  // how: the method of a lat-lon plan; of a weights plan, bilinear or bicubic
  // for maps of those kinds and conservative for every other kind (the
  // programs keep a fraction for these).
  method how() const;
  int64_t in_points() const;   // values of an input field
  int64_t out_points() const;  // values of an output field
  // Points per row of the input and of the output (lat-lon: ilg and nlg1).
  int64_t in_row() const;
  int64_t out_row() const;

  // Blocks of output points: block(q, n), q = 0 .. n-1, are n blocks in order
  // that cover every output point once; max_blocks() is the most blocks there
  // can be (lat-lon: one per output row, each block whole rows).
  int64_t max_blocks() const;
  run block(int64_t q, int64_t n) const;
  // The same split for the input points, for decoding in parts (whole rows).
  int64_t max_in_blocks() const;
  run in_block(int64_t q, int64_t n) const;
  // needs: the input points the output points of block b read, as runs in
  // increasing order (whole input rows for lat-lon); the other input points
  // may hold anything. needed: those of every block at once.
  std::vector<run> needs(run b) const;
  const std::vector<run>& needed() const;

  // One worker's buffers.
  struct work;
  struct work_deleter {
    void operator()(work* w) const;
  };
  using work_ptr = std::unique_ptr<work, work_deleter>;
  work_ptr make_work() const;
  // apply: regrid u (and v for a pair; empty for a scalar) into the points of
  // block b of ul (and vl), out_points() long; wl receives the valid fraction
  // (conservative only). Each output value is the same whatever the blocks,
  // so threads with works of their own may fill different blocks at once.
  void apply(work& w, std::span<const double> u, std::span<const double> v, std::span<double> ul,
             std::span<double> vl, std::span<double> wl, run b) const;
  // apply over every output point.
  void apply(work& w, std::span<const double> u, std::span<const double> v, std::span<double> ul,
             std::span<double> vl, std::span<double> wl) const;

  // latlon: the kernels' coordinates of a plan between lat-lon grids. For a
  // weights plan only the sizes and col_of are filled: ilg = in_row(), ilat =
  // the input rows, col_of the identity, nlg = nlg1 = out_row(), nlat = the
  // output rows; no coordinates.
  const kernel_grids& latlon() const;
  // map: the weights of a weights plan, nullptr for a lat-lon plan.
  const weights* map() const;

 private:
  struct latlon_plan;
  struct weights_plan;
  std::unique_ptr<latlon_plan> p_;
  std::unique_ptr<weights_plan> q_;
};

// sample_latlon: u (and v with it, a vector pair, when v is not empty) given
// at the points lon x lat (rows south to north, lon.size() points each) at the
// points to_lon x to_lat by method m (bilinear or bicubic, with fitted pole
// rows), into su (and sv), to_lon.size() values per row, as the kernels
// compute them; to_lon within one turn from lon's first value. For points of
// a plot rather than cells of a grid. Throws remap::error (the kernels'
// routine and code named) when the kernels refuse the points; divert the
// listing first.
void sample_latlon(method m, std::span<const double> lon, std::span<const double> lat, std::span<const double> u,
                   std::span<const double> v, std::span<const double> to_lon, std::span<const double> to_lat,
                   std::span<double> su, std::span<double> sv);

// rows_of: runs of whole rows of n points as runs of rows.
std::vector<run> rows_of(std::span<const run> points, int64_t n);

}  // namespace zolka::remap
