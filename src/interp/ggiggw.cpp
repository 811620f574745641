// Area-weighted regridding of a scalar field, with the fraction of every output
// cell covered by non-missing input.
#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <stdexcept>
#include <string>
#if defined(__SSE2__) && !defined(ZOLKA_NO_SIMD)
#include <emmintrin.h>
#endif

#include "interp.h"
#include "jobctl.h"

namespace zolka {
using namespace interpolation;

namespace {

// Input cell column k of three consecutive periods of the input longitudes,
// k = 1-ilg .. 2*ilg, the middle period being the input grid itself.
struct extended_column {
  int64_t c;            // data column
  double west;          // west edge
  double east_search;   // east edge when searching
  double east_overlap;  // east edge in the overlap
};

inline extended_column extended(int64_t k, int64_t ilg, std::span<const double> slonh) {
  if (k <= -1) {
    const double e = at1(slonh, k + 1 + ilg) - 360.0;
    return {k + ilg, at1(slonh, k + ilg) - 360.0, e, e};
  }
  if (k == 0) return {ilg, at1(slonh, ilg) - 360.0, at1(slonh, 1), at1(slonh, 1)};
  if (k == ilg) return {ilg, at1(slonh, ilg), at1(slonh, 1) + 360.0, at1(slonh, ilg + 1)};
  if (k < ilg) return {k, at1(slonh, k), at1(slonh, k + 1), at1(slonh, k + 1)};
  const double e = at1(slonh, k + 1 - ilg) + 360.0;
  return {k - ilg, at1(slonh, k - ilg) + 360.0, e, e};
}

// The first k of lo .. hi with pred(k), hi + 1 when there is none, by bisection:
// pred must be false up to some k and true from there on.
template <class Pred>
int64_t first_true(int64_t lo, int64_t hi, Pred pred) {
  ++hi;
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (pred(mid)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

// Whether the west edges and the east edges when searching of the extended columns
// do not decrease with k (so that the column searches may bisect).
bool extended_sorted(int64_t ilg, std::span<const double> slonh) {
  if (ilg < 1) return false;
  extended_column prev = extended(1 - ilg, ilg, slonh);
  for (int64_t k = 2 - ilg; k <= 2 * ilg; ++k) {
    const extended_column e = extended(k, ilg, slonh);
    if (!(prev.west <= e.west && prev.east_search <= e.east_search)) return false;
    prev = e;
  }
  return true;
}

// The extended columns i1 .. i2 that overlap output column i (i2 < i1: none): the
// first whose east edge lies east of the cell's west edge, and the last whose west
// edge lies west of the cell's east edge, scanned from the ends or, when sorted,
// by bisection.
void column_range(int64_t i, int64_t ilg, std::span<const double> slonh, std::span<const double> dlonh, bool sorted,
                  int64_t& i1, int64_t& i2) {
  const double west = at1(dlonh, i);
  const double east = at1(dlonh, i + 1);
  if (sorted) {
    i1 = first_true(1 - ilg, 2 * ilg, [&](int64_t k) { return extended(k, ilg, slonh).east_search > west; });
    i2 = first_true(i1, 2 * ilg, [&](int64_t k) { return !(extended(k, ilg, slonh).west < east); }) - 1;
    return;
  }
  i1 = 2 * ilg + 1;
  for (int64_t k = 1 - ilg; k <= 2 * ilg; ++k) {
    if (extended(k, ilg, slonh).east_search > west) {
      i1 = k;
      break;
    }
  }
  i2 = i1 - 1;
  for (int64_t k = 2 * ilg; k >= i1; --k) {
    if (extended(k, ilg, slonh).west < east) {
      i2 = k;
      break;
    }
  }
}

// The input rows j1 .. j2 that overlap output row j (j2 < j1: none), found the
// same way.
void row_range(int64_t j, int64_t ilat, std::span<const double> slath, std::span<const double> dlath, bool sorted,
               int64_t& j1, int64_t& j2) {
  const double south = at1(dlath, j);
  const double north = at1(dlath, j + 1);
  if (sorted) {
    j1 = first_true(1, ilat, [&](int64_t jj) { return at1(slath, jj + 1) > south; });
    j2 = first_true(j1, ilat, [&](int64_t jj) { return !(at1(slath, jj) < north); }) - 1;
    return;
  }
  j1 = ilat + 1;
  for (int64_t jj = 1; jj <= ilat; ++jj) {
    if (at1(slath, jj + 1) > south) {
      j1 = jj;
      break;
    }
  }
  j2 = j1 - 1;
  for (int64_t jj = ilat; jj >= j1; --jj) {
    if (at1(slath, jj) < north) {
      j2 = jj;
      break;
    }
  }
}

// The area factor of input row jj within output row j: a difference of sines.
double sine_difference(int64_t jj, int64_t j, std::span<const double> slath, std::span<const double> dlath) {
  return sind(std::min(at1(slath, jj + 1), at1(dlath, j + 1))) - sind(std::max(at1(slath, jj), at1(dlath, j)));
}

// One input value's share of an output cell: dw to the overlapped area, and to the
// area with input and the weighted sum when the value is present.
inline void accumulate(double dw, double value, double& wtot, double& wght, double& s) {
  if (value < present_below || std::fabs(value - spval) > spvalt) {
    wght = wght + dw;
    s = s + dw * value;
  }
  wtot = wtot + dw;
}

// The fraction of a cell from its sums (wtot not 0). A finite non-zero number
// divided by itself is exactly 1: the division is left out for a cell without
// missing input.
inline double fraction(double wtot, double wght) {
  return wght == wtot && std::fabs(wtot) <= std::numeric_limits<double>::max() ? 1.0 : wght / wtot;
}

// The output value and fraction of a cell from its sums.
inline void finish(double wtot, double wght, double s, double& u, double& w) {
  // A cell that overlaps no input area has no fraction to divide out.
  if (wtot == 0.0) {
    w = 0.0;
    u = spval;
  } else {
    w = fraction(wtot, wght);
    u = w < small ? spval : s / wght;
  }
}

// finish for the cells 1 .. n of one output row, into u(1..n) and w(1..n); two
// cells that both need the division s / wght share one SSE2 division.
void finish_row(std::span<const double> wtot, std::span<const double> wght, std::span<const double> s,
                std::span<double> u, std::span<double> w, int64_t n) {
  int64_t i = 1;
#if defined(__SSE2__) && !defined(ZOLKA_NO_SIMD)
  for (; i + 1 <= n; i += 2) {
    const size_t k = static_cast<size_t>(i - 1);
    const double w1 = wtot[k] == 0.0 ? 0.0 : fraction(wtot[k], wght[k]);
    const double w2 = wtot[k + 1] == 0.0 ? 0.0 : fraction(wtot[k + 1], wght[k + 1]);
    if (wtot[k] == 0.0 || wtot[k + 1] == 0.0 || w1 < small || w2 < small) {
      finish(wtot[k], wght[k], s[k], at1(u, i), at1(w, i));
      finish(wtot[k + 1], wght[k + 1], s[k + 1], at1(u, i + 1), at1(w, i + 1));
      continue;
    }
    const __m128d q = _mm_div_pd(_mm_loadu_pd(&s[k]), _mm_loadu_pd(&wght[k]));
    at1(w, i) = w1;
    at1(u, i) = _mm_cvtsd_f64(q);
    at1(w, i + 1) = w2;
    at1(u, i + 1) = _mm_cvtsd_f64(_mm_unpackhi_pd(q, q));
  }
#endif
  for (; i <= n; ++i) {
    const size_t k = static_cast<size_t>(i - 1);
    finish(wtot[k], wght[k], s[k], at1(u, i), at1(w, i));
  }
}

constexpr int64_t maxcells = 8 * maxlg;

// The column ranges ti1(i) .. ti2(i) of the output columns 1..n.
void column_ranges(std::span<int64_t> ti1, std::span<int64_t> ti2, int64_t n, int64_t ilg,
                   std::span<const double> slonh, std::span<const double> dlonh, bool sorted) {
  for (int64_t i = 1; i <= n; ++i) column_range(i, ilg, slonh, dlonh, sorted, at1(ti1, i), at1(ti2, i));
}

// The widest column range of ti1, ti2 (width) and the number of overlaps of all
// of them (total).
void range_sizes(std::span<const int64_t> ti1, std::span<const int64_t> ti2, int64_t n, int64_t& width,
                 int64_t& total) {
  total = 0;
  width = 0;
  for (int64_t i = 1; i <= n; ++i) {
    const int64_t k = std::max<int64_t>(at1(ti2, i) - at1(ti1, i) + 1, 0);
    total = total + k;
    width = std::max(width, k);
  }
}

// With every output column in a table, each one gets the data column and the
// overlap width dx of its extended columns (the same in every output row), as
// many entries as the widest column has, so that two columns at a time can be
// summed in step. This is worth it unless one column is far wider than most.
int64_t table_cells(int64_t nlg, int64_t width) { return width * 2 * ((nlg + 1) / 2); }
bool table_pays(int64_t nlg, int64_t width, int64_t total) { return table_cells(nlg, width) <= 4 * total; }

// The overlaps of the output columns, two columns at a time: entry t (0-based) of
// output column i is element (((i-1)/2)*width + t)*2 + (i-1)%2, with the 0-based
// data column, the overlap width dx and a mask keeping the value. A column with
// fewer than width overlaps (and the missing partner of a last odd column) gets
// extra entries with dx = +0 and the value masked to +0; they add +0 to each sum,
// which leaves it unchanged, since a sum that starts at +0 never becomes -0.
// The arrays are the caller's, each of table_cells(nlg, width) entries.
size_t cell_entry(int64_t width, int64_t i, int64_t t) {
  return static_cast<size_t>((((i - 1) / 2) * width + t) * 2 + (i - 1) % 2);
}

struct cell_table {
  int64_t width;
  std::span<const int64_t> col;
  std::span<const double> dx;
  std::span<const uint64_t> keep;
};

// fill_cells: the table of the output columns 1..nlg with the column ranges ti1,
// ti2 into col, dx and keep.
void fill_cells(std::span<int64_t> col, std::span<double> dx, std::span<uint64_t> keep, int64_t width, int64_t ilg,
                std::span<const double> slonh, std::span<const double> dlonh, int64_t nlg,
                std::span<const int64_t> ti1, std::span<const int64_t> ti2) {
  const size_t n = static_cast<size_t>(table_cells(nlg, width));
  std::fill_n(col.begin(), n, 0);
  std::fill_n(dx.begin(), n, 0.0);
  std::fill_n(keep.begin(), n, uint64_t{0});
  for (int64_t i = 1; i <= nlg; ++i) {
    const double west = at1(dlonh, i);
    const double east = at1(dlonh, i + 1);
    for (int64_t k = at1(ti1, i); k <= at1(ti2, i); ++k) {
      const extended_column e = extended(k, ilg, slonh);
      const size_t t = cell_entry(width, i, k - at1(ti1, i));
      col[t] = e.c - 1;
      dx[t] = std::min(e.east_overlap, east) - std::max(e.west, west);
      keep[t] = ~uint64_t{0};
    }
  }
}

// The sums of every output column of the table over the input rows j1 .. j2
// (j1 <= j2) with the sine differences dy(jj), in the order of the
// input rows, then the column's entries, into wtot, wght and s (both of a pair's
// columns, npair pairs).

#if defined(__SSE2__) && !defined(ZOLKA_NO_SIMD)
// Lane l of each register does the scalar sums of column 2p+1+l.
template <class Dy>
void table_sums(const cell_table& tab, std::span<const double> ug, int64_t ilg1, int64_t j1, int64_t j2,
                const Dy& dy, int64_t npair, double* wtot, double* wght, double* s) {
  const __m128d below = _mm_set1_pd(present_below), miss = _mm_set1_pd(spval), tol = _mm_set1_pd(spvalt);
  const __m128d sign = _mm_set1_pd(-0.0);
  const int64_t width = tab.width;
  const int64_t* col = tab.col.data();
  const double* dx = tab.dx.data();
  const uint64_t* keep = tab.keep.data();
  for (int64_t p = 0; p < npair; ++p) {
    __m128d a = _mm_setzero_pd(), b = _mm_setzero_pd(), c = _mm_setzero_pd();
    for (int64_t jj = j1; jj <= j2; ++jj) {
      const double* row = ug.data() + (jj - 1) * ilg1;
      const __m128d dyj = _mm_set1_pd(dy(jj));
      for (int64_t t = 0; t < width; ++t) {
        const size_t e = static_cast<size_t>((p * width + t) * 2);
        const __m128d mask = _mm_castsi128_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&keep[e])));
        const __m128d v = _mm_and_pd(_mm_loadh_pd(_mm_load_sd(row + col[e]), row + col[e + 1]), mask);
        const __m128d dw = _mm_mul_pd(dyj, _mm_loadu_pd(&dx[e]));
        if (_mm_movemask_pd(_mm_cmplt_pd(v, below)) == 3) {
          b = _mm_add_pd(b, dw);
          c = _mm_add_pd(c, _mm_mul_pd(dw, v));
        } else {
          // The full test; a lane whose value is missing adds +0 to wght and to s.
          const __m128d d = _mm_andnot_pd(sign, _mm_sub_pd(v, miss));
          const __m128d present = _mm_or_pd(_mm_cmplt_pd(v, below), _mm_cmpgt_pd(d, tol));
          const __m128d dwp = _mm_and_pd(dw, present);
          b = _mm_add_pd(b, dwp);
          c = _mm_add_pd(c, _mm_mul_pd(dwp, _mm_and_pd(v, present)));
        }
        a = _mm_add_pd(a, dw);
      }
    }
    _mm_storeu_pd(wtot + 2 * p, a);
    _mm_storeu_pd(wght + 2 * p, b);
    _mm_storeu_pd(s + 2 * p, c);
  }
}
#else
template <class Dy>
void table_sums(const cell_table& tab, std::span<const double> ug, int64_t ilg1, int64_t j1, int64_t j2,
                const Dy& dy, int64_t npair, double* wtot, double* wght, double* s) {
  const int64_t width = tab.width;
  for (int64_t i = 1; i <= 2 * npair; ++i) {
    double a = 0.0, b = 0.0, c = 0.0;
    for (int64_t jj = j1; jj <= j2; ++jj) {
      const double* row = ug.data() + (jj - 1) * ilg1;
      const double dyj = dy(jj);
      for (int64_t t = 0; t < width; ++t) {
        const size_t e = cell_entry(width, i, t);
        const double value = std::bit_cast<double>(std::bit_cast<uint64_t>(row[tab.col[e]]) & tab.keep[e]);
        accumulate(dyj * tab.dx[e], value, a, b, c);
      }
    }
    wtot[i - 1] = a;
    wght[i - 1] = b;
    s[i - 1] = c;
  }
}
#endif

// The sine differences of the input rows j1 .. j2 within output row j into
// dy(1 .. j2-j1+1). Between two inner input edges the northern sine of one input
// row is the southern sine of the next: taken again rather than computed again.
void row_sines(std::span<double> dy, int64_t j, int64_t j1, int64_t j2, std::span<const double> slath,
               std::span<const double> dlath) {
  double last = 0.0, sine = 0.0;
  bool have_last = false;
  auto sine_of = [&](double deg) {
    if (!have_last || std::bit_cast<uint64_t>(deg) != std::bit_cast<uint64_t>(last)) sine = sind(deg);
    last = deg;
    have_last = true;
    return sine;
  };
  for (int64_t jj = j1; jj <= j2; ++jj) {
    const double south = sine_of(std::max(at1(slath, jj), at1(dlath, j)));
    at1(dy, jj - j1 + 1) = sine_of(std::min(at1(slath, jj + 1), at1(dlath, j + 1))) - south;
  }
}

// One output row j overlapping the input rows j1 .. j2, into uj and wj (nlg
// values each). With a table (tab not null): its sums into wtot, wght and s
// (table_cells(nlg, width) / width entries each) and finish_row. Without: cell by
// cell, the overlapping columns of output column i being ti1(i) .. ti2(i) where
// tabled (i <= ti1.size()), found again otherwise. dy holds the sine differences
// of the input rows, or is empty: then they are found again for every cell.
void ggiggw_row(const cell_table* tab, std::span<const int64_t> ti1, std::span<const int64_t> ti2, int64_t ilg,
                std::span<const double> slonh, std::span<const double> slath, std::span<const double> dlonh,
                std::span<const double> dlath, bool lon_sorted, int64_t j, int64_t j1, int64_t j2,
                std::span<const double> dy, std::span<const double> ug, int64_t ilg1, std::span<double> uj,
                std::span<double> wj, int64_t nlg, std::span<double> wtot, std::span<double> wght,
                std::span<double> s) {
  const auto dy_of = [&](int64_t jj) { return dy.empty() ? sine_difference(jj, j, slath, dlath) : at1(dy, jj - j1 + 1); };
  if (tab != nullptr) {
    const int64_t npair = std::max<int64_t>((nlg + 1) / 2, 0);
    const size_t n = static_cast<size_t>(2 * npair);
    std::fill_n(wtot.begin(), n, 0.0);
    std::fill_n(wght.begin(), n, 0.0);
    std::fill_n(s.begin(), n, 0.0);
    if (j1 <= j2) table_sums(*tab, ug, ilg1, j1, j2, dy_of, npair, wtot.data(), wght.data(), s.data());
    finish_row(wtot, wght, s, uj, wj, nlg);
    return;
  }
  const auto ntab = static_cast<int64_t>(ti1.size());
  for (int64_t i = 1; i <= nlg; ++i) {
    int64_t i1, i2;
    if (i <= ntab) {
      i1 = at1(ti1, i);
      i2 = at1(ti2, i);
    } else {
      column_range(i, ilg, slonh, dlonh, lon_sorted, i1, i2);
    }
    const double west = at1(dlonh, i);
    const double east = at1(dlonh, i + 1);
    double a = 0.0, b = 0.0, c = 0.0;
    for (int64_t jj = j1; jj <= j2; ++jj) {
      const double dyj = dy_of(jj);
      for (int64_t k = i1; k <= i2; ++k) {
        const extended_column e = extended(k, ilg, slonh);
        const double dx = std::min(e.east_overlap, east) - std::max(e.west, west);
        accumulate(dyj * dx, at2(ug, e.c, jj, ilg1), a, b, c);
      }
    }
    finish(a, b, c, at1(uj, i), at1(wj, i));
  }
}



}  // namespace

void ggiggw(std::span<const double> ug, std::span<const double> /*vg*/, int64_t ilg1, int64_t ilg, int64_t ilat,
            std::span<const double> /*slon*/, std::span<const double> /*slat*/, std::span<const double> slonh,
            std::span<const double> slath, std::span<double> ul, std::span<double> vl, int64_t nlg1, int64_t nlg,
            int64_t nlat, std::span<const double> /*dlon*/, std::span<const double> /*dlat*/,
            std::span<const double> dlonh, std::span<const double> dlath, std::span<double> wl, int64_t interp,
            int64_t ifld) {
  if (interp != 5) xit("GGIGGW", -1);
  if (ifld != 0) {
    prt("*** ERROR: AREA-WEIGHTED INTERPOLATION OF VECTOR FIELDS IS NOT IMPLEMENTED YET. "
        "PLEASE USE BILINEAR OR CUBIC.");
    xit("GGIGGW", -2);
  }
  // A scalar run has no v output: it holds the missing value throughout.
  std::fill_n(vl.begin(), std::min<size_t>(vl.size(), static_cast<size_t>(nlg1 * nlat)), spval);

  // The overlapping input columns depend only on the output column: found once
  // per output column.
  const bool lon_sorted = extended_sorted(ilg, slonh);
  const bool lat_sorted = ilat >= 1 && nondecreasing(slath, ilat + 1);
  std::array<int64_t, maxlg> ti1{}, ti2{};
  const int64_t ntab = std::min(nlg, maxlg);
  column_ranges(ti1, ti2, ntab, ilg, slonh, dlonh, lon_sorted);
  int64_t total, width;
  range_sizes(ti1, ti2, ntab, width, total);
  const bool tabled = nlg <= maxlg && table_pays(nlg, width, total) && table_cells(nlg, width) <= maxcells;
  std::array<int64_t, maxcells> col;
  std::array<double, maxcells> dx;
  std::array<uint64_t, maxcells> keep;
  const cell_table tab{width, col, dx, keep};
  const std::span<const int64_t> tti1 = std::span<const int64_t>(ti1).first(static_cast<size_t>(std::max<int64_t>(ntab, 0)));
  const std::span<const int64_t> tti2 = std::span<const int64_t>(ti2).first(tti1.size());
  bool have_tab = false;
  std::array<double, maxlat> tdy;
  std::array<double, maxlg + 1> wtot, wght, s;

  for (int64_t j = 1; j <= nlat; ++j) {
    // Input rows j1 .. j2 overlap output row j.
    int64_t j1, j2;
    row_range(j, ilat, slath, dlath, lat_sorted, j1, j2);
    // The sine difference of each overlapping input row, once per output row.
    std::span<const double> dy;
    if (j2 - j1 + 1 <= maxlat) {
      row_sines(tdy, j, j1, j2, slath, dlath);
      dy = std::span<const double>(tdy).first(static_cast<size_t>(std::max<int64_t>(j2 - j1 + 1, 0)));
    }
    // The widths are formed once the first time a row overlaps input rows.
    if (tabled && !have_tab && j1 <= j2) {
      fill_cells(col, dx, keep, width, ilg, slonh, dlonh, nlg, ti1, ti2);
      have_tab = true;
    }
    ggiggw_row(tabled ? &tab : nullptr, tti1, tti2, ilg, slonh, slath, dlonh, dlath, lon_sorted, j, j1, j2, dy, ug,
               ilg1, field_row(ul, j, nlg1), field_row(wl, j, nlg1), nlg, wtot, wght, s);
    copy_cyclic(ul, wl, nlg1, nlg, j);
  }
}

// ---- The plan ------------------------------------------------------------------

ggiggw_plan make_ggiggw_plan(std::span<const double> slonh, std::span<const double> slath, int64_t ilg, int64_t ilat,
                             std::span<const double> dlonh, std::span<const double> dlath, int64_t nlg, int64_t nlat) {
  auto shorter = [](std::span<const double> a, int64_t n) { return a.size() < static_cast<size_t>(n + 1); };
  if (ilg < 0 || ilat < 0 || nlg < 0 || nlat < 0 || shorter(slonh, ilg) || shorter(slath, ilat) ||
      shorter(dlonh, nlg) || shorter(dlath, nlat)) {
    xit("GGIGGWP", -3);
  }
  ggiggw_plan p;
  p.ilg = ilg, p.ilat = ilat, p.nlg = nlg, p.nlat = nlat;
  p.slonh.assign(slonh.begin(), slonh.begin() + ilg + 1);
  p.slath.assign(slath.begin(), slath.begin() + ilat + 1);
  p.dlonh.assign(dlonh.begin(), dlonh.begin() + nlg + 1);
  p.dlath.assign(dlath.begin(), dlath.begin() + nlat + 1);
  p.lon_sorted = extended_sorted(ilg, slonh);
  const bool lat_sorted = ilat >= 1 && nondecreasing(slath, ilat + 1);
  const size_t ng = static_cast<size_t>(nlg);
  p.ti1.resize(ng);
  p.ti2.resize(ng);
  column_ranges(p.ti1, p.ti2, nlg, ilg, slonh, dlonh, p.lon_sorted);
  int64_t total;
  range_sizes(p.ti1, p.ti2, nlg, p.width, total);
  // Every output row's input rows and their sine differences, one after the other.
  p.j1.resize(static_cast<size_t>(nlat));
  p.j2.resize(static_cast<size_t>(nlat));
  p.dy0.resize(static_cast<size_t>(nlat) + 1);
  bool overlaps = false;
  for (int64_t j = 1; j <= nlat; ++j) {
    int64_t& j1 = p.j1[static_cast<size_t>(j - 1)];
    int64_t& j2 = p.j2[static_cast<size_t>(j - 1)];
    row_range(j, ilat, slath, dlath, lat_sorted, j1, j2);
    overlaps = overlaps || j1 <= j2;
    p.dy0[static_cast<size_t>(j)] = p.dy0[static_cast<size_t>(j - 1)] + std::max<int64_t>(j2 - j1 + 1, 0);
  }
  p.dy.resize(static_cast<size_t>(p.dy0.back()));
  for (int64_t j = 1; j <= nlat; ++j) {
    const size_t k = static_cast<size_t>(j - 1);
    row_sines(std::span<double>(p.dy).subspan(static_cast<size_t>(p.dy0[k])), j, p.j1[k], p.j2[k], slath, dlath);
  }
  p.tabled = table_pays(nlg, p.width, total);
  if (p.tabled && overlaps) {
    const size_t n = static_cast<size_t>(table_cells(nlg, p.width));
    p.col.resize(n);
    p.dx.resize(n);
    p.keep.resize(n);
    fill_cells(p.col, p.dx, p.keep, p.width, ilg, slonh, dlonh, nlg, p.ti1, p.ti2);
  }
  return p;
}

ggiggw_work make_ggiggw_work(const ggiggw_plan& p) {
  ggiggw_work w;
  const size_t n = static_cast<size_t>(p.tabled ? 2 * ((p.nlg + 1) / 2) : 0);
  w.wtot.resize(n);
  w.wght.resize(n);
  w.s.resize(n);
  return w;
}

void ggiggw_apply(const ggiggw_plan& p, ggiggw_work& w, std::span<const double> ug, int64_t ilg1,
                  std::span<double> ul, std::span<double> wl, int64_t nlg1, int64_t j0, int64_t j1) {
  const auto holds = [](auto a, int64_t n, int64_t m) {
    return n >= 0 && m >= 0 && (n == 0 || m <= static_cast<int64_t>(a.size()) / n);
  };
  const size_t nw = static_cast<size_t>(p.tabled ? 2 * ((p.nlg + 1) / 2) : 0);
  if (j0 < 1 || j1 > p.nlat || j1 < j0 - 1 || nlg1 < p.nlg || ilg1 < p.ilg || !holds(ug, ilg1, p.ilat) ||
      !holds(ul, nlg1, j1) || !holds(wl, nlg1, j1) || w.wtot.size() != nw || w.wght.size() != nw ||
      w.s.size() != nw) {
    throw std::invalid_argument("ggiggw_apply: rows " + std::to_string(j0) + ".." + std::to_string(j1) +
                                " or array sizes do not fit the plan");
  }
  // A table with no entries (no row overlaps input rows) is never read.
  const cell_table tab{p.width, p.col, p.dx, p.keep};
  for (int64_t j = j0; j <= j1; ++j) {
    const size_t k = static_cast<size_t>(j - 1);
    const std::span<const double> dy =
        std::span<const double>(p.dy).subspan(static_cast<size_t>(p.dy0[k]), static_cast<size_t>(p.dy0[k + 1] - p.dy0[k]));
    ggiggw_row(p.tabled ? &tab : nullptr, p.ti1, p.ti2, p.ilg, p.slonh, p.slath, p.dlonh, p.dlath, p.lon_sorted, j,
               p.j1[k], p.j2[k], dy, ug, ilg1, field_row(ul, j, nlg1), field_row(wl, j, nlg1), p.nlg, w.wtot,
               w.wght, w.s);
    copy_cyclic(ul, wl, nlg1, p.nlg, j);
  }
}

}  // namespace zolka
