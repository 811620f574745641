// Bicubic point interpolation on a 4 x 4 stencil, with the pole rows as the
// outermost stencil row next to the first and last input latitude.
#include "interp_ref.h"
#include "jobctl.h"

namespace zolka_ref {
using namespace interpolation;

namespace interpolation {

pole_row pole_row_bicubic(const pole_coefs& p, double coslon, double sinlon, int64_t ifld) {
  pole_row r{spval, spval, spval, spval};
  if (ifld == 0) {
    r.su = p.usp;
    r.nu = p.unp;
    return r;
  }
  if (std::fabs(p.usp - spval) > spvalt) {
    r.su = p.usp * coslon + p.vsp * sinlon;
    if (ifld == 2) r.sv = p.usp * sinlon - p.vsp * coslon;
  }
  if (std::fabs(p.unp - spval) > spvalt) {
    r.nu = p.unp * coslon + p.vnp * sinlon;
    if (ifld == 2) r.nv = p.vnp * coslon - p.unp * sinlon;
  }
  return r;
}

bicubic_lon bicubic_column(double dlon, std::span<const double> slon, int64_t ilg) {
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
      int64_t i = 3;
      while (i < ilg - 1 && !(at1(slon, i) > dlon)) ++i;
      set(i - 2, i - 1, i, i + 1, (dlon - at1(slon, i - 1)) / (at1(slon, i) - at1(slon, i - 1)));
    }
  }
  cubic_weights(c.x + 2.0, 4, c.ap);
  return c;
}

bicubic_lat bicubic_row(double dlat, std::span<const double> slat, int64_t ilat) {
  bicubic_lat c{};
  int64_t j0;  // the first stencil row
  if (at1(slat, 2) > dlat) {
    j0 = 0;
  } else if (dlat >= at1(slat, ilat - 1)) {
    j0 = ilat - 2;
  } else {
    int64_t j = 3;
    while (j < ilat - 1 && !(at1(slat, j) > dlat)) ++j;
    j0 = j - 2;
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

}  // namespace interpolation

void ggpnt3(double& u, double& v, std::span<const double> ug, std::span<const double> vg, int64_t ilg,
            int64_t ilg1, int64_t ilat, double dlon, double dlat, std::span<const double> slon,
            std::span<const double> slat, double usp, double vsp, double unp, double vnp, int64_t ifld) {
  if (ifld < 0 || ifld > 2) xit("GGPNT3", -1);
  if (ilat < 4 || (ilg < 4 && ilg != 1)) xit("GGPNT3", -2);
  const bicubic_lon cx = bicubic_column(dlon, slon, ilg);
  const bicubic_lat cy = bicubic_row(dlat, slat, ilat);
  double s = 0.0, c = 0.0;
  if (ifld != 0 && (cy.iy[0] == 0 || cy.iy[3] == ilat + 1)) sincosd(dlon, s, c);
  const pole_row pr = pole_row_bicubic({usp, vsp, unp, vnp}, c, s, ifld);
  bicubic_value(u, v, ug, vg, ilg1, ilat, cx, cy, pr, ifld);
}

}  // namespace zolka_ref
