// Gaussian latitudes of one hemisphere by Newton iteration on ordleg.
#include <cmath>

#include "base.h"
#include "geometry.h"

namespace zolka {

namespace {
// Newton converges in a handful of steps for every grid in use; the cap only
// keeps a pathological argument from looping for ever.
constexpr int newton_cap = 100;
}  // namespace

void gaussg(int64_t nzero, std::span<double> f, std::span<double> wt, std::span<double> sia, std::span<double> rad,
            std::span<double> wocs) {
  const double xlim = 1.0E-13;
  const double pi = 3.1415926535898;  // rounded on purpose: first guesses only
  const int64_t ir = 2 * nzero;
  const double fi = static_cast<double>(ir);
  const double fi1 = fi + 1.0;
  const double fn = static_cast<double>(nzero);

  for (int64_t i = 1; i <= nzero; ++i)
    at1(f, i) = std::sin(pi * 0.5 - pi * 0.5 * (static_cast<double>(i - 1) + 0.5) / fn);

  const double dn = fi / std::sqrt(4.0 * fi * fi - 1.0);
  const double dn1 = fi1 / std::sqrt(4.0 * fi1 * fi1 - 1.0);
  const double a = dn1 * fi;
  const double b = dn * fi1;
  const int64_t irp = ir + 1;
  const int64_t irm = ir - 1;

  for (int64_t i = 1; i <= nzero; ++i) {
    double gtemp = 0;
    int iter = 0;
    do {
      double g = 0, gm = 0, gp = 0;
      ordleg(g, at1(f, i), ir);
      ordleg(gm, at1(f, i), irm);
      ordleg(gp, at1(f, i), irp);
      const double gt = (a * gp - b * gm) / (at1(f, i) * at1(f, i) - 1.0);
      const double ftemp = at1(f, i) - g / gt;
      gtemp = at1(f, i) - ftemp;
      at1(f, i) = ftemp;
    } while (std::fabs(gtemp) > xlim && ++iter < newton_cap);
  }

  for (int64_t i = 1; i <= nzero; ++i) {
    const double x = at1(f, i);
    const double aw = 2.0 * (1.0 - x * x);
    double bw = 0;
    ordleg(bw, x, irm);
    bw = bw * bw * fi * fi;
    at1(wt, i) = aw * (fi - 0.5) / bw;
    at1(rad, i) = std::acos(x);
    at1(sia, i) = std::sin(at1(rad, i));
    at1(wocs, i) = at1(wt, i) / (at1(sia, i) * at1(sia, i));
  }
}

}  // namespace zolka
