// Bicubic point interpolation on a 4 x 4 stencil, with the pole rows as the
// outermost stencil row next to the first and last input latitude.
#include <algorithm>
#if defined(__SSE2__) && !defined(ZOLKA_NO_SIMD)
#include <emmintrin.h>
#endif

#include "interp.h"
#include "jobctl.h"

namespace zolka {
using namespace interpolation;

namespace interpolation {

bicubic_lon bicubic_column(double dlon, std::span<const double> slon, int64_t ilg, bool sorted) {
  bicubic_lon c{};
  auto set = [&c](int64_t a, int64_t b, int64_t d, int64_t e, double x) {
    c.ix[0] = a;
    c.ix[1] = b;
    c.ix[2] = d;
    c.ix[3] = e;
    c.x = x;
  };
  if (ilg == 1) {
    set(1, 1, 1, 1, 0.0);
  } else {
    const double s1 = at1(slon, 1);
    const double s2 = at1(slon, 2);
    const double sm = at1(slon, ilg - 1);
    const double sn = at1(slon, ilg);
    if (s1 > dlon) {
      set(ilg - 1, ilg, 1, 2, (dlon + 360.0 - sn) / (s1 + 360.0 - sn));
    } else if (s2 > dlon) {
      set(ilg, 1, 2, 3, (dlon - s1) / (s2 - s1));
    } else if (dlon >= sn) {
      set(ilg - 1, ilg, 1, 2, (dlon - sn) / (s1 + 360.0 - sn));
    } else if (dlon >= sm) {
      set(ilg - 2, ilg - 1, ilg, 1, (dlon - sm) / (sn - sm));
    } else {
      // slon(2) <= dlon < slon(ilg-1): the first longitude east of dlon is one of 3..ilg-1.
      const int64_t i = first_above(slon, 3, ilg - 1, dlon, sorted);
      set(i - 2, i - 1, i, i + 1, (dlon - at1(slon, i - 1)) / (at1(slon, i) - at1(slon, i - 1)));
    }
  }
  cubic_weights(c.x + 2.0, 4, c.ap);
  return c;
}

bicubic_lat bicubic_row(double dlat, std::span<const double> slat, int64_t ilat, bool sorted) {
  bicubic_lat c{};
  int64_t j0;  // the first stencil row
  if (at1(slat, 2) > dlat) {
    j0 = 0;
  } else if (dlat >= at1(slat, ilat - 1)) {
    j0 = ilat - 2;
  } else {
    j0 = first_above(slat, 3, ilat - 1, dlat, sorted) - 2;
  }
  for (int m = 0; m < 4; ++m) c.iy[m] = j0 + m;
  c.y = (dlat - at1(slat, c.iy[1])) / (at1(slat, c.iy[2]) - at1(slat, c.iy[1]));
  cubic_weights(c.y + 2.0, 4, c.aq);
  return c;
}

namespace {

// The 16 stencil values, rows south to north and within a row west to east;
// false as soon as one of them is missing.
bool stencil(double g[16], std::span<const double> f, int64_t ilg1, int64_t ilat, const bicubic_lon& cx,
             const bicubic_lat& cy, double south, double north) {
  for (int jc = 0; jc < 4; ++jc) {
    const int64_t iy = cy.iy[jc];
    for (int ic = 0; ic < 4; ++ic) {
      double c;
      if (iy == 0) {
        c = south;
      } else if (iy == ilat + 1) {
        c = north;
      } else {
        c = at2(f, cx.ix[ic], iy, ilg1);
      }
      if (is_missing(c)) return false;
      g[4 * jc + ic] = c;
    }
  }
  return true;
}

inline double larger(double a, double b) { return a < b ? b : a; }

// The value on the stencil of input rows f(1..4), false when one of the 16 is
// missing: sixteen values below present_below need no test one by one.
inline bool stencil_sum_plain(const std::span<const double> f[4], const bicubic_lon& c, const bicubic_lat& cy,
                              double& r) {
  double g[16];
  for (int l = 0; l < 4; ++l) {
    for (int m = 0; m < 4; ++m) g[4 * l + m] = at1(f[l], c.ix[m]);
  }
  const double top = larger(larger(larger(larger(g[0], g[1]), larger(g[2], g[3])),
                                   larger(larger(g[4], g[5]), larger(g[6], g[7]))),
                            larger(larger(larger(g[8], g[9]), larger(g[10], g[11])),
                                   larger(larger(g[12], g[13]), larger(g[14], g[15]))));
  if (!(top < present_below)) {
    for (double gk : g) {
      if (is_missing(gk)) return false;
    }
  }
  r = cubic_sum(c.ap, cy.aq, g, 4, 2, 2);
  return true;
}

#if defined(__SSE2__) && !defined(ZOLKA_NO_SIMD)
// The same with two stencil rows per register: lane l of the row sums does the
// scalar sequence s = 0, s = s + ap(1)*g(1,l), ..., s = s + ap(4)*g(4,l) of its
// own row, and the outer sum is formed left to right from the four products.
// (Inlined into the row loop, where it is called twice: the call costs as much as
// the sum.)
[[gnu::always_inline]] inline bool stencil_sum(const std::span<const double> f[4], const bicubic_lon& c,
                                               const bicubic_lat& cy, double& r) {
  const size_t i0 = static_cast<size_t>(c.ix[0] - 1), i1 = static_cast<size_t>(c.ix[1] - 1);
  const size_t i2 = static_cast<size_t>(c.ix[2] - 1), i3 = static_cast<size_t>(c.ix[3] - 1);
  const double *f0 = f[0].data(), *f1 = f[1].data(), *f2 = f[2].data(), *f3 = f[3].data();
  // Columns 1, 2 (w) and 3, 4 (e) of each row, loaded as pairs when adjacent.
  __m128d w0, w1, w2, w3, e0, e1, e2, e3;
  if (i1 == i0 + 1 && i3 == i2 + 1) {
    w0 = _mm_loadu_pd(f0 + i0), e0 = _mm_loadu_pd(f0 + i2);
    w1 = _mm_loadu_pd(f1 + i0), e1 = _mm_loadu_pd(f1 + i2);
    w2 = _mm_loadu_pd(f2 + i0), e2 = _mm_loadu_pd(f2 + i2);
    w3 = _mm_loadu_pd(f3 + i0), e3 = _mm_loadu_pd(f3 + i2);
  } else {
    w0 = _mm_loadh_pd(_mm_load_sd(f0 + i0), f0 + i1), e0 = _mm_loadh_pd(_mm_load_sd(f0 + i2), f0 + i3);
    w1 = _mm_loadh_pd(_mm_load_sd(f1 + i0), f1 + i1), e1 = _mm_loadh_pd(_mm_load_sd(f1 + i2), f1 + i3);
    w2 = _mm_loadh_pd(_mm_load_sd(f2 + i0), f2 + i1), e2 = _mm_loadh_pd(_mm_load_sd(f2 + i2), f2 + i3);
    w3 = _mm_loadh_pd(_mm_load_sd(f3 + i0), f3 + i1), e3 = _mm_loadh_pd(_mm_load_sd(f3 + i2), f3 + i3);
  }
  __m128d top = _mm_max_pd(_mm_max_pd(_mm_max_pd(w0, e0), _mm_max_pd(w1, e1)),
                           _mm_max_pd(_mm_max_pd(w2, e2), _mm_max_pd(w3, e3)));
  top = _mm_max_sd(top, _mm_unpackhi_pd(top, top));
  if (!(_mm_cvtsd_f64(top) < present_below)) return stencil_sum_plain(f, c, cy, r);
  const __m128d ap0 = _mm_set1_pd(c.ap[0]), ap1 = _mm_set1_pd(c.ap[1]);
  const __m128d ap2 = _mm_set1_pd(c.ap[2]), ap3 = _mm_set1_pd(c.ap[3]);
  __m128d s01 = _mm_setzero_pd(), s23 = _mm_setzero_pd();
  s01 = _mm_add_pd(s01, _mm_mul_pd(ap0, _mm_unpacklo_pd(w0, w1)));
  s23 = _mm_add_pd(s23, _mm_mul_pd(ap0, _mm_unpacklo_pd(w2, w3)));
  s01 = _mm_add_pd(s01, _mm_mul_pd(ap1, _mm_unpackhi_pd(w0, w1)));
  s23 = _mm_add_pd(s23, _mm_mul_pd(ap1, _mm_unpackhi_pd(w2, w3)));
  s01 = _mm_add_pd(s01, _mm_mul_pd(ap2, _mm_unpacklo_pd(e0, e1)));
  s23 = _mm_add_pd(s23, _mm_mul_pd(ap2, _mm_unpacklo_pd(e2, e3)));
  s01 = _mm_add_pd(s01, _mm_mul_pd(ap3, _mm_unpackhi_pd(e0, e1)));
  s23 = _mm_add_pd(s23, _mm_mul_pd(ap3, _mm_unpackhi_pd(e2, e3)));
  const __m128d p01 = _mm_mul_pd(_mm_loadu_pd(cy.aq), s01);
  const __m128d p23 = _mm_mul_pd(_mm_loadu_pd(cy.aq + 2), s23);
  double sum = _mm_cvtsd_f64(p01) + _mm_cvtsd_f64(_mm_unpackhi_pd(p01, p01));
  sum = sum + _mm_cvtsd_f64(p23);
  r = sum + _mm_cvtsd_f64(_mm_unpackhi_pd(p23, p23));
  return true;
}
#else
inline bool stencil_sum(const std::span<const double> f[4], const bicubic_lon& c, const bicubic_lat& cy, double& r) {
  return stencil_sum_plain(f, c, cy, r);
}
#endif

}  // namespace

void bicubic_value(double& u, double& v, std::span<const double> ug, std::span<const double> vg, int64_t ilg1,
                   int64_t ilat, const bicubic_lon& cx, const bicubic_lat& cy, const pole_row& pr, int64_t ifld) {
  double g[16];
  u = spval;
  v = spval;
  // The cubic at (x + 2, y + 2) on the whole 4 x 4 stencil: node 2 in both directions.
  if (!stencil(g, ug, ilg1, ilat, cx, cy, pr.su, pr.nu)) return;
  u = cubic_sum(cx.ap, cy.aq, g, 4, 2, 2);
  if (ifld != 2) return;
  if (!stencil(g, vg, ilg1, ilat, cx, cy, pr.sv, pr.nv)) return;
  v = cubic_sum(cx.ap, cy.aq, g, 4, 2, 2);
}

void bicubic_line(std::span<double> u, std::span<double> v, std::span<const double> ug, std::span<const double> vg,
                  int64_t ilg1, std::span<const bicubic_lon> cx, int64_t n, const bicubic_lat& cy, int64_t ifld) {
  const size_t len = static_cast<size_t>(ilg1);
  std::span<const double> ur[4], vr[4];
  for (int l = 0; l < 4; ++l) {
    const size_t off = static_cast<size_t>((cy.iy[l] - 1) * ilg1);
    ur[l] = ug.subspan(off, len);
    if (ifld == 2) vr[l] = vg.subspan(off, len);
  }
  for (int64_t i = 1; i <= n; ++i) {
    const bicubic_lon& c = cx[static_cast<size_t>(i - 1)];
    at1(u, i) = spval;
    at1(v, i) = spval;
    if (stencil_sum(ur, c, cy, at1(u, i)) && ifld == 2) stencil_sum(vr, c, cy, at1(v, i));
  }
}

}  // namespace interpolation

void ggpnt3(double& u, double& v, std::span<const double> ug, std::span<const double> vg, int64_t ilg,
            int64_t ilg1, int64_t ilat, double dlon, double dlat, std::span<const double> slon,
            std::span<const double> slat, double usp, double vsp, double unp, double vnp, int64_t ifld) {
  if (ifld < 0 || ifld > 2) xit("GGPNT3", -1);
  if (ilat < 4 || (ilg < 4 && ilg != 1)) xit("GGPNT3", -2);
  const bicubic_lon cx = bicubic_column(dlon, slon, ilg, false);
  const bicubic_lat cy = bicubic_row(dlat, slat, ilat, false);
  double s = 0.0, c = 0.0;
  if (ifld != 0 && (cy.iy[0] == 0 || cy.iy[3] == ilat + 1)) sincosd(dlon, s, c);
  const pole_row pr = pole_row_at({usp, vsp, unp, vnp}, c, s, ifld, true);
  bicubic_value(u, v, ug, vg, ilg1, ilat, cx, cy, pr, ifld);
}

}  // namespace zolka
