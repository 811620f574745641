// Pole coefficients fitted to one input row, and the fits of both pole rows.
#include "interp_ref.h"
#include "jobctl.h"

namespace zolka_ref {
using namespace interpolation;

void uvwave(std::span<const double> u, std::span<const double> v, std::span<const double> lon, int64_t n,
            int64_t npole, double& a, double& b, int64_t ifld) {
  if (ifld == 2 && npole != -1 && npole != 1) xit("UVWAVE", -1);
  if (ifld < 0 || ifld > 2) xit("UVWAVE", -2);
  a = 0.0;
  b = 0.0;
  if (ifld == 0) {
    // The row mean; the pole of a scalar has one value.
    for (int64_t i = 1; i <= n; ++i) a = a + at1(u, i);
    a = a / static_cast<double>(n);
    return;
  }
  for (int64_t i = 1; i <= n; ++i) {
    double s, c;
    sincosd(at1(lon, i), s, c);
    if (ifld == 1) {
      // Cosine and sine amplitudes of wavenumber one.
      a = a + at1(u, i) * c;
      b = b + at1(u, i) * s;
    } else if (npole == -1) {
      // The vector at the south pole, in the pole's frame.
      a = a + (at1(u, i) * c + at1(v, i) * s);
      b = b + (at1(u, i) * s - at1(v, i) * c);
    } else {
      a = a + (at1(u, i) * c - at1(v, i) * s);
      b = b + (at1(u, i) * s + at1(v, i) * c);
    }
  }
  if (ifld == 1) {
    a = (2.0 * a) / static_cast<double>(n);
    b = (2.0 * b) / static_cast<double>(n);
  } else {
    a = a / static_cast<double>(n);
    b = b / static_cast<double>(n);
  }
}

namespace interpolation {

// A pole row is fitted only when none of its ilg values (and, for a pair, none of
// v's) is exactly the missing value; otherwise both coefficients are missing.
pole_coefs pole_fit(std::span<const double> ug, std::span<const double> vg, int64_t ilg1, int64_t ilg,
                    int64_t ilat, std::span<const double> slon, int64_t ifld) {
  pole_coefs p{spval, spval, spval, spval};
  // Without a first and last row there is nothing to fit; the point routines
  // refuse such a grid.
  if (ilat < 1) return p;
  int64_t lusp = 0, lunp = 0, lvsp = 0, lvnp = 0;
  for (int64_t i = 1; i <= ilg; ++i) {
    if (at2(ug, i, 1, ilg1) == spval) lusp = lusp + 1;
    if (at2(ug, i, ilat, ilg1) == spval) lunp = lunp + 1;
  }
  if (ifld == 2) {
    for (int64_t i = 1; i <= ilg; ++i) {
      if (at2(vg, i, 1, ilg1) == spval) lvsp = lvsp + 1;
      if (at2(vg, i, ilat, ilg1) == spval) lvnp = lvnp + 1;
    }
  }
  const size_t n = ilg > 0 ? static_cast<size_t>(ilg) : 0;
  auto row = [&](std::span<const double> g, int64_t j) {
    return g.subspan(static_cast<size_t>((j - 1) * ilg1), n);
  };
  if (lusp == 0 && lvsp == 0) {
    uvwave(row(ug, 1), ifld == 2 ? row(vg, 1) : vg, slon, ilg, -1, p.usp, p.vsp, ifld);
  }
  if (lunp == 0 && lvnp == 0) {
    uvwave(row(ug, ilat), ifld == 2 ? row(vg, ilat) : vg, slon, ilg, +1, p.unp, p.vnp, ifld);
  }
  return p;
}

}  // namespace interpolation
}  // namespace zolka_ref
