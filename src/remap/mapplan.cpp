// Applying a map: the rules for missing values, the gradients of bicubic maps
// of four weights, and the plan of a map.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "base.h"
#include "interp.h"
#include "weights_plan.h"

namespace zolka::remap {

missing_rule rule_of(map_kind k, bool renormalise) {
  if (renormalise) return missing_rule::renormalise;
  return k == map_kind::bilinear || k == map_kind::bicubic ? missing_rule::strict : missing_rule::renormalise;
}

// ---- Gradients ---------------------------------------------------------------------

void bicubic_gradients(std::span<const double> f, int64_t nx, int64_t ny, bool reversed, int64_t j0, int64_t j1,
                       std::span<double> gx, std::span<double> gy, std::span<double> gxy) {
  auto at = [&](int64_t i, int64_t j) { return f[static_cast<size_t>(i + nx * j)]; };
  auto miss = [](double a, double b) { return is_missing(a) || is_missing(b); };
  for (int64_t j = j0; j < j1; ++j) {
    // The map's row of f's row j and the f rows of its neighbours north (up)
    // and south (dn) in the map's order; a first or last row is its own
    // neighbour beyond the edge.
    const int64_t jm = reversed ? ny - 1 - j : j;
    const int64_t step = reversed ? -1 : 1;
    const bool first = jm == 0, last = jm == ny - 1;
    const int64_t up = last ? j : j + step, dn = first ? j : j - step;
    const double fy = first || last ? 1.0 : 0.5;
    for (int64_t i = 0; i < nx; ++i) {
      const size_t q = static_cast<size_t>(i + nx * j);
      const int64_t ie = i + 1 < nx ? i + 1 : 0, iw = i > 0 ? i - 1 : nx - 1;
      const double e = at(ie, j), w = at(iw, j);
      gx[q] = miss(e, w) ? spval : 0.5 * (e - w);
      if (ny <= 1) {
        gy[q] = 0.0;
        gxy[q] = 0.0;
        continue;
      }
      const double n = at(i, up), s = at(i, dn);
      gy[q] = miss(n, s) ? spval : fy * (n - s);
      const double ne = at(ie, up), nw = at(iw, up), se = at(ie, dn), sw = at(iw, dn);
      gxy[q] = miss(ne, nw) || miss(se, sw) ? spval : 0.5 * fy * (ne - nw - se + sw);
    }
  }
}

// ---- The plan of a map -------------------------------------------------------------

namespace {

// Rows of points of a map's grid: rows and points per row.
void rows_of_grid(const map_grid& g, int64_t& per_row, int64_t& rows) {
  if (g.shape.rank == 1) {
    per_row = g.shape.dims[0];
    rows = 1;
  } else {
    per_row = g.shape.dims[1];
    rows = g.shape.dims[0];
  }
}

// Runs of points of whole rows from flags per row.
std::vector<run> runs_of(const std::vector<char>& read, int64_t per_row) {
  std::vector<run> runs;
  for (size_t j = 0; j < read.size();) {
    if (!read[j]) {
      ++j;
      continue;
    }
    size_t e = j;
    while (e < read.size() && read[e]) ++e;
    runs.push_back({static_cast<int64_t>(j) * per_row, static_cast<int64_t>(e) * per_row});
    j = e;
  }
  return runs;
}

// Missing under each rule: strict as the interpolation kernels test their
// values, renormalising as area weighting does (the bound included).
inline bool absent_strict(double x) { return is_missing(x); }
inline bool absent_renorm(double x) {
  return !(x < interpolation::present_below || std::fabs(x - spval) > spvalt);
}

}  // namespace

plan::weights_plan::weights_plan(std::shared_ptr<const weights> map, const plan_fields& f, bool renormalise,
                                 bool flip_in_rows, bool flip_out_rows)
    : m(std::move(map)) {
  if (!m) throw std::invalid_argument("remap::plan: no map");
  if (f.pairs) throw std::invalid_argument("remap::plan: a map regrids scalar fields only");
  const weights& mw = *m;
  rows_of_grid(mw.src, in_row, in_rows);
  rows_of_grid(mw.dst, out_row, out_rows);
  const int64_t nsrc = mw.src.size(), ndst = mw.dst.size();
  nw = mw.num_wgts;
  const int64_t nl = mw.links();
  if (in_row < 0 || in_rows < 0 || out_row < 0 || out_rows < 0 || (nw != 1 && nw != 3 && nw != 4) ||
      mw.row_start.size() != static_cast<size_t>(ndst) + 1 || mw.row_start.front() != 0 ||
      mw.row_start.back() != nl || mw.w.size() != static_cast<size_t>(nl * nw)) {
    throw std::invalid_argument("remap::plan: the map's sizes do not fit its grids");
  }
  for (int64_t d = 0; d < ndst; ++d) {
    if (mw.row_start[static_cast<size_t>(d) + 1] < mw.row_start[static_cast<size_t>(d)])
      throw std::invalid_argument("remap::plan: the map's links are not in order of output points");
  }
  for (int64_t c : mw.col) {
    if (c < 0 || c >= nsrc) throw std::invalid_argument("remap::plan: a source point outside the source grid");
  }
  switch (mw.kind) {
    case map_kind::bilinear: how = method::bilinear; break;
    case map_kind::bicubic: how = method::bicubic; break;
    default: how = method::conservative; break;
  }
  rule = rule_of(mw.kind, renormalise);
  valid_min = f.valid_min;
  flip_in = flip_in_rows && mw.src.shape.rank == 2;
  const bool flip_out = flip_out_rows && mw.dst.shape.rank == 2;

  k.ilg = in_row;
  k.ilat = in_rows;
  k.nlg = k.nlg1 = out_row;
  k.nlat = out_rows;
  for (int64_t i = 0; i < in_row; ++i) k.col_of.push_back(i);

  // Plan order: row j of the plan is row rows-1-j of a flipped grid.
  const auto src_of = [&](int64_t c) {
    if (!flip_in || in_row == 0) return c;
    const int64_t r = c / in_row;
    return c % in_row + in_row * (in_rows - 1 - r);
  };
  const auto dst_of = [&](int64_t d) {
    if (!flip_out || out_row == 0) return d;
    const int64_t r = d / out_row;
    return d % out_row + out_row * (out_rows - 1 - r);
  };
  if (flip_in || flip_out) {
    own_start.reserve(static_cast<size_t>(ndst) + 1);
    own_col.reserve(static_cast<size_t>(nl));
    own_w.reserve(mw.w.size());
    own_start.push_back(0);
    for (int64_t d = 0; d < ndst; ++d) {
      const size_t e = static_cast<size_t>(dst_of(d));
      for (int64_t l = mw.row_start[e]; l < mw.row_start[e + 1]; ++l) {
        own_col.push_back(src_of(mw.col[static_cast<size_t>(l)]));
        for (int q = 0; q < nw; ++q) own_w.push_back(mw.w[static_cast<size_t>(l * nw + q)]);
      }
      own_start.push_back(static_cast<int64_t>(own_col.size()));
    }
    start = own_start, col = own_col, w = own_w;
  } else {
    start = mw.row_start, col = mw.col, w = mw.w;
  }

  total.resize(static_cast<size_t>(ndst));
  for (int64_t d = 0; d < ndst; ++d) {
    double t = 0.0;
    for (int64_t l = start[static_cast<size_t>(d)]; l < start[static_cast<size_t>(d) + 1]; ++l)
      t = t + w[static_cast<size_t>(l * nw)];
    total[static_cast<size_t>(d)] = t;
  }

  // The input rows of each output row.
  std::vector<char> read(static_cast<size_t>(in_rows), 0);
  rows_start.push_back(0);
  for (int64_t j = 0; j < out_rows; ++j) {
    const int64_t l0 = start[static_cast<size_t>(j * out_row)], l1 = start[static_cast<size_t>((j + 1) * out_row)];
    const size_t first = rows.size();
    for (int64_t l = l0; l < l1; ++l) {
      const int64_t r = in_row == 0 ? 0 : col[static_cast<size_t>(l)] / in_row;
      if (!read[static_cast<size_t>(r)]) {
        read[static_cast<size_t>(r)] = 1;
        rows.push_back(r);
      }
    }
    std::sort(rows.begin() + static_cast<std::ptrdiff_t>(first), rows.end());
    for (size_t q = first; q < rows.size(); ++q) read[static_cast<size_t>(rows[q])] = 0;
    rows_start.push_back(static_cast<int64_t>(rows.size()));
  }
  needed = needs(0, out_rows);
}

std::vector<run> plan::weights_plan::needs(int64_t j0, int64_t j1) const {
  std::vector<char> read(static_cast<size_t>(in_rows), 0);
  const int64_t reach = nw == 4 ? 1 : 0;  // the gradients read a row either side
  for (int64_t j = std::max<int64_t>(j0, 0); j < std::min(j1, out_rows); ++j) {
    for (int64_t q = rows_start[static_cast<size_t>(j)]; q < rows_start[static_cast<size_t>(j) + 1]; ++q) {
      const int64_t r = rows[static_cast<size_t>(q)];
      for (int64_t t = std::max<int64_t>(r - reach, 0); t <= std::min(r + reach, in_rows - 1); ++t)
        read[static_cast<size_t>(t)] = 1;
    }
  }
  return runs_of(read, in_row);
}

// The output points d0..d1-1: one loop per rule and number of weights, the
// same work whatever the field holds.
template <bool Strict, int NW>
void plan::weights_plan::apply_points(std::span<const double> u, const double* gx, const double* gy,
                                      const double* gxy, std::span<double> ul, std::span<double> wl, int64_t d0,
                                      int64_t d1) const {
  const auto absent = [](double x) { return Strict ? absent_strict(x) : absent_renorm(x); };
  const int64_t* st = start.data();
  const int64_t* cl = col.data();
  const double* wt = w.data();
  const double* x = u.data();
  const bool frac = !wl.empty();
  for (int64_t d = d0; d < d1; ++d) {
    double s = 0.0, sw = 0.0;
    bool bad = false;
    for (int64_t l = st[d]; l < st[d + 1]; ++l) {
      const size_t c = static_cast<size_t>(cl[l]);
      const double* wl4 = wt + l * NW;
      double v;
      bool gone;
      if constexpr (NW == 4) {
        const double f0 = x[c], f1 = gx[c], f2 = gy[c], f3 = gxy[c];
        gone = (wl4[0] != 0.0 && absent(f0)) || (wl4[1] != 0.0 && absent(f1)) || (wl4[2] != 0.0 && absent(f2)) ||
               (wl4[3] != 0.0 && absent(f3));
        v = wl4[0] * f0 + wl4[1] * f1 + wl4[2] * f2 + wl4[3] * f3;
      } else {
        gone = wl4[0] != 0.0 && absent(x[c]);
        v = wl4[0] * x[c];
      }
      if constexpr (Strict) {
        bad = bad || gone;
        s = s + v;
      } else {
        s = s + (gone ? 0.0 : v);
        sw = sw + (gone ? 0.0 : wl4[0]);
      }
    }
    const size_t q = static_cast<size_t>(d);
    double out, fr;
    if (st[d + 1] == st[d]) {
      out = spval, fr = 0.0;
    } else if constexpr (Strict) {
      out = bad ? spval : s;
      fr = bad ? 0.0 : 1.0;
    } else {
      const double t = total[q];
      fr = t == 0.0 ? 0.0 : sw == t ? 1.0 : sw / t;
      out = sw == 0.0 || (valid_min && fr < *valid_min) ? spval : s / sw;
    }
    ul[q] = out;
    if (frac) wl[q] = fr;
  }
}

void plan::weights_plan::apply(std::span<const double> u, std::span<double> ul, std::span<double> wl, int64_t j0,
                               int64_t j1, std::span<double> g, std::span<char> mark) const {
  const int64_t nin = in_row * in_rows;
  const double *gx = nullptr, *gy = nullptr, *gxy = nullptr;
  if (nw == 4) {
    // The gradients of the rows the block's links read, and only those.
    const std::span<double> sx = g.first(static_cast<size_t>(nin));
    const std::span<double> sy = g.subspan(static_cast<size_t>(nin), static_cast<size_t>(nin));
    const std::span<double> sxy = g.subspan(static_cast<size_t>(2 * nin), static_cast<size_t>(nin));
    for (int64_t j = j0; j < j1; ++j) {
      for (int64_t q = rows_start[static_cast<size_t>(j)]; q < rows_start[static_cast<size_t>(j) + 1]; ++q)
        mark[static_cast<size_t>(rows[static_cast<size_t>(q)])] = 1;
    }
    const std::span<const double> f = u.first(static_cast<size_t>(nin));
    for (int64_t r = 0; r < in_rows; ++r) {
      if (!mark[static_cast<size_t>(r)]) continue;
      mark[static_cast<size_t>(r)] = 0;
      bicubic_gradients(f, in_row, in_rows, flip_in, r, r + 1, sx, sy, sxy);
    }
    gx = sx.data(), gy = sy.data(), gxy = sxy.data();
  }
  const int64_t d0 = j0 * out_row, d1 = j1 * out_row;
  const bool strict = rule == missing_rule::strict;
  if (nw == 4) {
    strict ? apply_points<true, 4>(u, gx, gy, gxy, ul, wl, d0, d1)
           : apply_points<false, 4>(u, gx, gy, gxy, ul, wl, d0, d1);
  } else if (nw == 3) {
    strict ? apply_points<true, 3>(u, gx, gy, gxy, ul, wl, d0, d1)
           : apply_points<false, 3>(u, gx, gy, gxy, ul, wl, d0, d1);
  } else {
    strict ? apply_points<true, 1>(u, gx, gy, gxy, ul, wl, d0, d1)
           : apply_points<false, 1>(u, gx, gy, gxy, ul, wl, d0, d1);
  }
}

// ---- One field ---------------------------------------------------------------------

void apply_weights(const weights& m, std::span<const double> src, std::span<double> dst, std::span<double> frac,
                   bool renormalise, std::optional<double> valid_min) {
  // The map is not owned: an aliasing pointer with no owner.
  const plan p(std::shared_ptr<const weights>(std::shared_ptr<const weights>(), &m), {true, false, valid_min},
               renormalise, false, false);
  const plan::work_ptr w = p.make_work();
  p.apply(*w, src, {}, dst, {}, frac);
}

}  // namespace zolka::remap
