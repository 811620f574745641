// Area-weighted regridding of a scalar field, with the fraction of every output
// cell covered by non-missing input.
#include <algorithm>
#include <array>

#include "interp_ref.h"
#include "jobctl.h"

namespace zolka_ref {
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

extended_column extended(int64_t k, int64_t ilg, std::span<const double> slonh) {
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

// The extended columns i1 .. i2 that overlap output column i (i2 < i1: none).
void column_range(int64_t i, int64_t ilg, std::span<const double> slonh, std::span<const double> dlonh,
                  int64_t& i1, int64_t& i2) {
  const double west = at1(dlonh, i);
  const double east = at1(dlonh, i + 1);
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

// The area factor of input row jj within output row j: a difference of sines.
double sine_difference(int64_t jj, int64_t j, std::span<const double> slath, std::span<const double> dlath) {
  return sind(std::min(at1(slath, jj + 1), at1(dlath, j + 1))) - sind(std::max(at1(slath, jj), at1(dlath, j)));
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
  // per output column. Columns beyond the table are searched per cell.
  std::array<int64_t, maxlg> ti1, ti2;
  const int64_t ntab = std::min(nlg, maxlg);
  for (int64_t i = 1; i <= ntab; ++i) column_range(i, ilg, slonh, dlonh, ti1[i - 1], ti2[i - 1]);
  std::array<double, maxlat> tdy;

  for (int64_t j = 1; j <= nlat; ++j) {
    // Input rows j1 .. j2 overlap output row j.
    int64_t j1 = ilat + 1;
    for (int64_t jj = 1; jj <= ilat; ++jj) {
      if (at1(slath, jj + 1) > at1(dlath, j)) {
        j1 = jj;
        break;
      }
    }
    int64_t j2 = j1 - 1;
    for (int64_t jj = ilat; jj >= j1; --jj) {
      if (at1(slath, jj) < at1(dlath, j + 1)) {
        j2 = jj;
        break;
      }
    }
    // The sine difference of each overlapping input row, once per output row.
    const bool dy_tabled = j2 - j1 + 1 <= maxlat;
    if (dy_tabled) {
      for (int64_t jj = j1; jj <= j2; ++jj) tdy[jj - j1] = sine_difference(jj, j, slath, dlath);
    }

    for (int64_t i = 1; i <= nlg; ++i) {
      int64_t i1, i2;
      if (i <= maxlg) {
        i1 = ti1[i - 1];
        i2 = ti2[i - 1];
      } else {
        column_range(i, ilg, slonh, dlonh, i1, i2);
      }
      const double west = at1(dlonh, i);
      const double east = at1(dlonh, i + 1);
      double wtot = 0.0, wght = 0.0, s = 0.0;
      for (int64_t jj = j1; jj <= j2; ++jj) {
        const double dy = dy_tabled ? tdy[jj - j1] : sine_difference(jj, j, slath, dlath);
        for (int64_t k = i1; k <= i2; ++k) {
          const extended_column e = extended(k, ilg, slonh);
          const double dx = std::min(e.east_overlap, east) - std::max(e.west, west);
          const double dw = dy * dx;
          const double value = at2(ug, e.c, jj, ilg1);
          if (std::fabs(value - spval) > spvalt) {
            wght = wght + dw;
            s = s + dw * value;
          }
          wtot = wtot + dw;
        }
      }
      // A cell that overlaps no input area has no fraction to divide out.
      if (wtot == 0.0) {
        at2(wl, i, j, nlg1) = 0.0;
        at2(ul, i, j, nlg1) = spval;
      } else {
        at2(wl, i, j, nlg1) = wght / wtot;
        at2(ul, i, j, nlg1) = at2(wl, i, j, nlg1) < small ? spval : s / wght;
      }
    }
    if (nlg1 != nlg) {
      at2(ul, nlg1, j, nlg1) = at2(ul, 1, j, nlg1);
      at2(wl, nlg1, j, nlg1) = at2(wl, 1, j, nlg1);
    }
  }
}

}  // namespace zolka_ref
