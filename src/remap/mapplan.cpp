// Applying a map: the rules for missing values, the gradients of bicubic maps
// of four weights, and the plan of a map.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#if defined(__SSE2__) && !defined(ZOLKA_NO_SIMD)
#include <emmintrin.h>
#endif

#include "base.h"
#include "interp.h"
#include "kernel_checks.h"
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
  make_pairs();
}

// The pairs of the links (see weights_plan.h), when the sources fit 32-bit
// indices.
void plan::weights_plan::make_pairs() {
#if defined(__SSE2__) && !defined(ZOLKA_NO_SIMD)
  constexpr int64_t big = std::numeric_limits<int32_t>::max();
  const int64_t nsrc = in_row * in_rows, nl = static_cast<int64_t>(col.size());
  if (nsrc > big || out_row == 0) return;
  const int64_t wn = nw == 4 ? 4 : 1;
  for (int64_t l = 0; l < nl; ++l) {
    for (int64_t q = 0; q < wn; ++q) zero_w = zero_w || w[static_cast<size_t>(l * nw + q)] == 0.0;
  }
  pairs_per_row = (out_row + 1) / 2;
  const size_t np = static_cast<size_t>(pairs_per_row * out_rows);
  pair_step.reserve(np + 1);
  tail_link.reserve(np + 1);
  pair_col.reserve(static_cast<size_t>(nl));
  pair_w.reserve(static_cast<size_t>(nl * wn));
  int64_t step = 0, rest = 0;
  for (int64_t j = 0; j < out_rows; ++j) {
    for (int64_t i = 0; i < out_row; i += 2) {
      const size_t d = static_cast<size_t>(j * out_row + i);
      const int64_t a0 = start[d], n0 = start[d + 1] - a0;
      const int64_t a1 = i + 1 < out_row ? start[d + 1] : 0, n1 = i + 1 < out_row ? start[d + 2] - a1 : 0;
      const int64_t m = std::min(n0, n1);
      pair_step.push_back(step);
      tail_link.push_back(rest);
      for (int64_t k = 0; k < m; ++k) {
        pair_col.push_back(static_cast<int32_t>(col[static_cast<size_t>(a0 + k)]));
        pair_col.push_back(static_cast<int32_t>(col[static_cast<size_t>(a1 + k)]));
        for (int64_t q = 0; q < wn; ++q) {
          pair_w.push_back(w[static_cast<size_t>((a0 + k) * nw + q)]);
          pair_w.push_back(w[static_cast<size_t>((a1 + k) * nw + q)]);
        }
      }
      // The rest twice over, so that one lane runs it as a pair runs.
      const int64_t at = n0 > n1 ? a0 : a1;
      for (int64_t k = m; k < std::max(n0, n1); ++k) {
        const size_t l = static_cast<size_t>(at + k);
        tail_col.insert(tail_col.end(), 2, static_cast<int32_t>(col[l]));
        for (int64_t q = 0; q < wn; ++q) tail_w.insert(tail_w.end(), 2, w[static_cast<size_t>((at + k) * nw + q)]);
      }
      step += m;
      rest += std::max(n0, n1) - m;
    }
  }
  pair_step.push_back(step);
  tail_link.push_back(rest);
  paired = true;
#endif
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

#if defined(__SSE2__) && !defined(ZOLKA_NO_SIMD)
namespace {

// The values a rule finds missing are those from lo to hi: found once from the
// scalar tests, by bisection over the doubles between spval/2 and 2 spval
// (ordered as their bits; the difference from spval is exact there, so each
// test holds on one interval, and every value outside is present).
struct absent_range {
  double lo, hi;
};
template <bool (*Absent)(double)>
absent_range find_absent_range() {
  uint64_t a = std::bit_cast<uint64_t>(0.5 * spval), b = std::bit_cast<uint64_t>(spval);
  while (b - a > 1) {
    const uint64_t m = a + (b - a) / 2;
    (Absent(std::bit_cast<double>(m)) ? b : a) = m;
  }
  const double lo = std::bit_cast<double>(b);
  a = std::bit_cast<uint64_t>(spval), b = std::bit_cast<uint64_t>(2.0 * spval);
  while (b - a > 1) {
    const uint64_t m = a + (b - a) / 2;
    (Absent(std::bit_cast<double>(m)) ? a : b) = m;
  }
  return {lo, std::bit_cast<double>(a)};
}
template <bool Strict>
absent_range absent_range_of() {
  static const absent_range r = find_absent_range<Strict ? absent_strict : absent_renorm>();
  return r;
}

inline __m128d gather2(const double* x, const int32_t* c) {
  return _mm_loadh_pd(_mm_load_sd(x + c[0]), x + c[1]);
}

// The tests per lane as masks: missing under the strict rule (NaN is not),
// present under the renormalising one (NaN is not).
inline __m128d missing2(__m128d f, __m128d lo, __m128d hi) {
  return _mm_and_pd(_mm_cmple_pd(lo, f), _mm_cmple_pd(f, hi));
}
inline __m128d present2(__m128d f, __m128d lo, __m128d hi) {
  return _mm_or_pd(_mm_cmplt_pd(f, lo), _mm_cmplt_pd(hi, f));
}

// The sums of a pair of points.
struct sums2 {
  __m128d s = _mm_setzero_pd(), sw = _mm_setzero_pd(), bad = _mm_setzero_pd();
};

// One link of each point of a pair: the sources c, the weights wp (weight q
// of both at wp + 2 q). ZeroW: some weight may be 0 (else w != 0 always).
template <bool Strict, int NW, bool ZeroW>
inline void step2(sums2& a, const int32_t* c, const double* wp, const double* x, const double* gx,
                  const double* gy, const double* gxy, __m128d lo, __m128d hi) {
  const __m128d zero = _mm_setzero_pd();
  const auto gone = [&](__m128d wq, __m128d f) {  // (w != 0 && absent(f))
    if constexpr (Strict) {
      const __m128d m = missing2(f, lo, hi);
      return ZeroW ? _mm_and_pd(_mm_cmpneq_pd(wq, zero), m) : m;
    } else {
      return zero;
    }
  };
  const auto kept = [&](__m128d wq, __m128d f) {  // !(w != 0 && absent(f))
    const __m128d p = present2(f, lo, hi);
    return ZeroW ? _mm_or_pd(_mm_cmpeq_pd(wq, zero), p) : p;
  };
  const __m128d f0 = gather2(x, c), w0 = _mm_loadu_pd(wp);
  if constexpr (NW == 4) {
    const __m128d f1 = gather2(gx, c), f2 = gather2(gy, c), f3 = gather2(gxy, c);
    const __m128d w1 = _mm_loadu_pd(wp + 2), w2 = _mm_loadu_pd(wp + 4), w3 = _mm_loadu_pd(wp + 6);
    const __m128d v = _mm_add_pd(
        _mm_add_pd(_mm_add_pd(_mm_mul_pd(w0, f0), _mm_mul_pd(w1, f1)), _mm_mul_pd(w2, f2)), _mm_mul_pd(w3, f3));
    if constexpr (Strict) {
      a.bad = _mm_or_pd(a.bad, _mm_or_pd(_mm_or_pd(gone(w0, f0), gone(w1, f1)), _mm_or_pd(gone(w2, f2), gone(w3, f3))));
      a.s = _mm_add_pd(a.s, v);
    } else {
      const __m128d keep =
          _mm_and_pd(_mm_and_pd(kept(w0, f0), kept(w1, f1)), _mm_and_pd(kept(w2, f2), kept(w3, f3)));
      a.s = _mm_add_pd(a.s, _mm_and_pd(v, keep));
      a.sw = _mm_add_pd(a.sw, _mm_and_pd(w0, keep));
    }
  } else {
    const __m128d v = _mm_mul_pd(w0, f0);
    if constexpr (Strict) {
      a.bad = _mm_or_pd(a.bad, gone(w0, f0));
      a.s = _mm_add_pd(a.s, v);
    } else {
      const __m128d keep = kept(w0, f0);
      a.s = _mm_add_pd(a.s, _mm_and_pd(v, keep));
      a.sw = _mm_add_pd(a.sw, _mm_and_pd(w0, keep));
    }
  }
}

}  // namespace

namespace {

// The values and fractions of both points of a pair (the second one when
// two) from their sums, by the expressions apply_points ends a point with,
// as masks: a division of both lanes gives each lane its own quotient.
template <bool Strict>
inline void finish_pair(const sums2& a, const int64_t* st, const double* total, const std::optional<double>& valid_min,
                        int64_t d, bool two, double* ul, double* wl) {
  const auto pick = [](__m128d m, __m128d x, __m128d y) { return _mm_or_pd(_mm_and_pd(m, x), _mm_andnot_pd(m, y)); };
  const __m128d none = _mm_castsi128_pd(
      _mm_set_epi64x(two && st[d + 2] == st[d + 1] ? -1 : 0, st[d + 1] == st[d] ? -1 : 0));
  const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0), miss = _mm_set1_pd(spval);
  __m128d out, fr;
  if constexpr (Strict) {
    out = pick(a.bad, miss, a.s);
    fr = pick(a.bad, zero, one);
  } else {
    const __m128d t = two ? _mm_loadu_pd(total + d) : _mm_load_sd(total + d);
    fr = pick(_mm_cmpeq_pd(t, zero), zero, pick(_mm_cmpeq_pd(a.sw, t), one, _mm_div_pd(a.sw, t)));
    __m128d gone = _mm_cmpeq_pd(a.sw, zero);
    if (valid_min) gone = _mm_or_pd(gone, _mm_cmplt_pd(fr, _mm_set1_pd(*valid_min)));
    out = pick(gone, miss, _mm_div_pd(a.s, a.sw));
  }
  out = pick(none, miss, out);
  fr = pick(none, zero, fr);
  if (two) {
    _mm_storeu_pd(ul + d, out);
    if (wl) _mm_storeu_pd(wl + d, fr);
  } else {
    _mm_store_sd(ul + d, out);
    if (wl) _mm_store_sd(wl + d, fr);
  }
}

}  // namespace

// Output rows j0..j1-1 by pairs of points: each lane does for its point the
// operations apply_points does, in the same order (a masked term is the +0.0
// apply_points adds for a link it leaves out), then the rest of the point
// with more links goes on by itself.
template <bool Strict, int NW, bool ZeroW>
void plan::weights_plan::apply_pairs(std::span<const double> u, const double* gx, const double* gy,
                                     const double* gxy, std::span<double> ul, std::span<double> wl, int64_t j0,
                                     int64_t j1) const {
  constexpr int64_t WN = NW == 4 ? 4 : 1;
  const absent_range r = absent_range_of<Strict>();
  const __m128d lo = _mm_set1_pd(r.lo), hi = _mm_set1_pd(r.hi);
  const double* x = u.data();
  const int64_t* st = start.data();
  const bool frac = !wl.empty();
  for (int64_t j = j0; j < j1; ++j) {
    for (int64_t g = 0; g < pairs_per_row; ++g) {
      const size_t gi = static_cast<size_t>(j * pairs_per_row + g);
      const int64_t s0 = pair_step[gi], s1 = pair_step[gi + 1];
      const int32_t* c = pair_col.data() + 2 * s0;
      const double* wp = pair_w.data() + 2 * WN * s0;
      sums2 a;
      for (int64_t k = s0; k < s1; ++k, c += 2, wp += 2 * WN)
        step2<Strict, NW, ZeroW>(a, c, wp, x, gx, gy, gxy, lo, hi);
      const int64_t d = j * out_row + 2 * g;
      const bool two = 2 * g + 1 < out_row;
      const int64_t t0 = tail_link[gi], t1 = tail_link[gi + 1];
      if (t1 > t0) {
        // The rest of the point with more links: its sums in both lanes.
        const bool hi_lane = two && st[d + 2] - st[d + 1] > st[d + 1] - st[d];
        const auto lane = [&](__m128d v) { return hi_lane ? _mm_unpackhi_pd(v, v) : _mm_unpacklo_pd(v, v); };
        sums2 b;
        b.s = lane(a.s), b.sw = lane(a.sw), b.bad = lane(a.bad);
        c = tail_col.data() + 2 * t0;
        wp = tail_w.data() + 2 * WN * t0;
        for (int64_t l = t0; l < t1; ++l, c += 2, wp += 2 * WN)
          step2<Strict, NW, ZeroW>(b, c, wp, x, gx, gy, gxy, lo, hi);
        const auto put = [&](__m128d v, __m128d t) { return hi_lane ? _mm_shuffle_pd(v, t, 0) : _mm_move_sd(v, t); };
        a.s = put(a.s, b.s), a.sw = put(a.sw, b.sw), a.bad = put(a.bad, b.bad);
      }
      finish_pair<Strict>(a, st, total.data(), valid_min, d, two, ul.data(), frac ? wl.data() : nullptr);
    }
  }
}
#else
template <bool Strict, int NW, bool ZeroW>
void plan::weights_plan::apply_pairs(std::span<const double>, const double*, const double*, const double*,
                                     std::span<double>, std::span<double>, int64_t, int64_t) const {}
#endif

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
  const bool strict = rule == missing_rule::strict;
  if (paired) {
    // One loop per rule, number of weights and whether a weight may be 0.
    using fn = void (weights_plan::*)(std::span<const double>, const double*, const double*, const double*,
                                      std::span<double>, std::span<double>, int64_t, int64_t) const;
    static constexpr fn pairs[2][2][2] = {
        {{&weights_plan::apply_pairs<false, 1, false>, &weights_plan::apply_pairs<false, 1, true>},
         {&weights_plan::apply_pairs<false, 4, false>, &weights_plan::apply_pairs<false, 4, true>}},
        {{&weights_plan::apply_pairs<true, 1, false>, &weights_plan::apply_pairs<true, 1, true>},
         {&weights_plan::apply_pairs<true, 4, false>, &weights_plan::apply_pairs<true, 4, true>}}};
    (this->*pairs[strict][nw == 4][zero_w])(u, gx, gy, gxy, ul, wl, j0, j1);
    return;
  }
  const int64_t d0 = j0 * out_row, d1 = j1 * out_row;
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
