// Within remap: the plan of a map, its links renumbered once into the rows
// the plans take and give (south to north).
#pragma once
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "remap.h"
#include "weights.h"

namespace zolka::remap {

struct plan::weights_plan {
  std::shared_ptr<const weights> m;
  kernel_grids k;  // sizes and col_of only
  method how = method::conservative;
  missing_rule rule = missing_rule::strict;
  std::optional<double> valid_min;
  int nw = 1;
  int64_t in_row = 0, in_rows = 0, out_row = 0, out_rows = 0;
  bool flip_in = false;
  // The links by output point in plan order, sources in plan order: the map's
  // own arrays when nothing is renumbered, else own_*.
  std::vector<int64_t> own_start, own_col;
  std::vector<double> own_w;
  std::span<const int64_t> start, col;
  std::span<const double> w;
  std::vector<double> total;                // per output point: its first weights summed in link order
  std::vector<int64_t> rows_start, rows;    // per output row: the input rows its links read, increasing
  std::vector<run> needed;
  // The links again by pairs of consecutive output points of one row (SSE2
  // builds, sources below 2^31): for each pair, the first m links of both
  // points side by side (m the smaller count), then the rest of the point
  // with more links. Each point still sums its own links in link order.
  bool paired = false;  // the pairs are made
  bool zero_w = false;  // some link applies a weight of 0 (the test w != 0 matters)
  int64_t pairs_per_row = 0;
  std::vector<int64_t> pair_step;  // per pair: its first step; one more at the end
  std::vector<int64_t> tail_link;  // per pair: the first link of its rest; one more at the end
  std::vector<int32_t> pair_col;   // per step: the two sources
  std::vector<double> pair_w;      // per step: per weight applied (1, or 4) the two weights
  std::vector<int32_t> tail_col;   // per link of the rests: the source
  std::vector<double> tail_w;      //   and its weights applied

  weights_plan(std::shared_ptr<const weights> map, const plan_fields& f, bool renormalise, bool flip_in_rows,
               bool flip_out_rows);
  void make_pairs();
  // The input points the output rows j0..j1-1 read, as runs of whole rows.
  std::vector<run> needs(int64_t j0, int64_t j1) const;
  // Output rows j0..j1-1 of ul (and wl, when not empty) from u; g holds three
  // gradient fields of in_points each (num_wgts 4), mark one flag per input row.
  void apply(std::span<const double> u, std::span<double> ul, std::span<double> wl, int64_t j0, int64_t j1,
             std::span<double> g, std::span<char> mark) const;
  // Output rows j0..j1-1 through the pairs, by one rule, number of weights
  // and whether a weight may be 0: the same bits as apply_points.
  template <bool Strict, int NW, bool ZeroW>
  void apply_pairs(std::span<const double> u, const double* gx, const double* gy, const double* gxy,
                   std::span<double> ul, std::span<double> wl, int64_t j0, int64_t j1) const;
  // The output points d0..d1-1 one by one, link by link (without the pairs).
  template <bool Strict, int NW>
  void apply_points(std::span<const double> u, const double* gx, const double* gy, const double* gxy,
                    std::span<double> ul, std::span<double> wl, int64_t d0, int64_t d1) const;
};

}  // namespace zolka::remap
