// Pole coefficients fitted to one input row, the fits of both pole rows, and the
// pole-row values at an output longitude.
#include "interp.h"
#include "jobctl.h"

namespace zolka {
using namespace interpolation;

namespace {

// uvwave's sums, with the sine s and cosine c of longitude i from trig(i, s, c).
template <class Trig>
void wave_fit(std::span<const double> u, std::span<const double> v, int64_t n, int64_t npole, double& a, double& b,
              int64_t ifld, const Trig& trig) {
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
    trig(i, s, c);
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

// A pole row is fitted only when none of its ilg values (and, for a pair, none of
// v's) is exactly the missing value; otherwise both coefficients are missing.
// fit(row of u, row of v, npole, a, b) fits one row.
template <class Fit>
pole_coefs fit_poles(std::span<const double> ug, std::span<const double> vg, int64_t ilg1, int64_t ilg, int64_t ilat,
                     int64_t ifld, const Fit& fit) {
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
  if (lusp == 0 && lvsp == 0) fit(row(ug, 1), ifld == 2 ? row(vg, 1) : vg, -1, p.usp, p.vsp);
  if (lunp == 0 && lvnp == 0) fit(row(ug, ilat), ifld == 2 ? row(vg, ilat) : vg, +1, p.unp, p.vnp);
  return p;
}

}  // namespace

void uvwave(std::span<const double> u, std::span<const double> v, std::span<const double> lon, int64_t n,
            int64_t npole, double& a, double& b, int64_t ifld) {
  if (ifld == 2 && npole != -1 && npole != 1) xit("UVWAVE", -1);
  if (ifld < 0 || ifld > 2) xit("UVWAVE", -2);
  wave_fit(u, v, n, npole, a, b, ifld, [&](int64_t i, double& s, double& c) { sincosd(at1(lon, i), s, c); });
}

namespace interpolation {

pole_coefs pole_fit(std::span<const double> ug, std::span<const double> vg, int64_t ilg1, int64_t ilg,
                    int64_t ilat, std::span<const double> slon, int64_t ifld) {
  return fit_poles(ug, vg, ilg1, ilg, ilat, ifld,
                   [&](std::span<const double> u, std::span<const double> v, int64_t npole, double& a, double& b) {
                     uvwave(u, v, slon, ilg, npole, a, b, ifld);
                   });
}

pole_coefs pole_fit(std::span<const double> ug, std::span<const double> vg, int64_t ilg1, int64_t ilg,
                    int64_t ilat, std::span<const double> /*slon*/, std::span<const double> slon_sin,
                    std::span<const double> slon_cos, int64_t ifld) {
  if (ifld < 0 || ifld > 2) xit("UVWAVE", -2);
  const auto trig = [&](int64_t i, double& s, double& c) {
    s = at1(slon_sin, i);
    c = at1(slon_cos, i);
  };
  return fit_poles(ug, vg, ilg1, ilg, ilat, ifld,
                   [&](std::span<const double> u, std::span<const double> v, int64_t npole, double& a, double& b) {
                     wave_fit(u, v, ilg, npole, a, b, ifld, trig);
                   });
}

pole_row pole_row_at(const pole_coefs& p, double coslon, double sinlon, int64_t ifld, bool bicubic) {
  pole_row r{spval, spval, spval, spval};
  if (ifld == 0) {
    // A scalar has one value at the pole: the coefficient itself.
    r.su = p.usp;
    r.nu = p.unp;
    return r;
  }
  // A vector component varies around the pole as one wave in longitude.
  const auto present = [bicubic](double a) { return bicubic ? std::fabs(a - spval) > spvalt : a != spval; };
  if (present(p.usp)) {
    r.su = p.usp * coslon + p.vsp * sinlon;
    if (ifld == 2) r.sv = p.usp * sinlon - p.vsp * coslon;
  }
  if (present(p.unp)) {
    r.nu = p.unp * coslon + p.vnp * sinlon;
    if (ifld == 2) r.nv = p.vnp * coslon - p.unp * sinlon;
  }
  return r;
}

}  // namespace interpolation
}  // namespace zolka
