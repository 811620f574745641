// Bilinear point interpolation, with the pole rows beyond the first and last
// input latitude and the wrap cell between the last and first longitude.
#include "interp_ref.h"
#include "jobctl.h"

namespace zolka_ref {
using namespace interpolation;

namespace interpolation {

pole_row pole_row_bilinear(const pole_coefs& p, double coslon, double sinlon, int64_t ifld) {
  pole_row r{spval, spval, spval, spval};
  if (ifld == 0) {
    // A scalar has one value at the pole: the coefficient itself.
    r.su = p.usp;
    r.nu = p.unp;
    return r;
  }
  // A vector component varies around the pole as one wave in longitude.
  if (p.usp != spval) {
    r.su = p.usp * coslon + p.vsp * sinlon;
    if (ifld == 2) r.sv = p.usp * sinlon - p.vsp * coslon;
  }
  if (p.unp != spval) {
    r.nu = p.unp * coslon + p.vnp * sinlon;
    if (ifld == 2) r.nv = p.vnp * coslon - p.unp * sinlon;
  }
  return r;
}

bilinear_lon bilinear_column(double dlon, std::span<const double> slon, int64_t ilg) {
  // A single longitude (a zonal profile): only the latitude is interpolated.
  if (ilg == 1) return {{1, 1}, 0.0};
  const double s1 = at1(slon, 1);
  const double sn = at1(slon, ilg);
  if (s1 > dlon) return {{ilg, 1}, (dlon + 360.0 - sn) / (s1 + 360.0 - sn)};
  if (dlon >= sn) return {{ilg, 1}, (dlon - sn) / (s1 + 360.0 - sn)};
  // slon(1) <= dlon < slon(ilg): the first longitude east of dlon is one of 2..ilg.
  int64_t i = 2;
  while (i < ilg && !(at1(slon, i) > dlon)) ++i;
  return {{i - 1, i}, (dlon - at1(slon, i - 1)) / (at1(slon, i) - at1(slon, i - 1))};
}

bilinear_lat bilinear_row(double dlat, std::span<const double> slat, int64_t ilat) {
  const double s1 = at1(slat, 1);
  const double sn = at1(slat, ilat);
  if (s1 > dlat) return {{0, 1}, (dlat + 90.0) / (s1 + 90.0)};
  if (dlat >= sn) return {{ilat, ilat + 1}, sn == 90.0 ? 0.0 : (dlat - sn) / (90.0 - sn)};
  int64_t j = 2;
  while (j < ilat && !(at1(slat, j) > dlat)) ++j;
  return {{j - 1, j}, (dlat - at1(slat, j - 1)) / (at1(slat, j) - at1(slat, j - 1))};
}

namespace {

// The corners in the order (1,1), (2,1), (1,2), (2,2): a missing corner with a
// non-zero weight makes the result missing; one with weight zero adds 0.
bool corner_sum(const double g[4], const double w[4], double& r) {
  double sum = 0.0;
  for (int k = 0; k < 4; ++k) {
    if (is_missing(g[k]) && w[k] != 0.0) {
      r = spval;
      return false;
    }
    sum = sum + g[k] * w[k];
  }
  r = sum;
  return true;
}

// The corner values in summation order, pole rows taken from the given values.
void corners(double g[4], std::span<const double> f, int64_t ilg1, int64_t ilat, const bilinear_lon& cx,
             const bilinear_lat& cy, double south, double north) {
  for (int jc = 0; jc < 2; ++jc) {
    const int64_t iy = cy.iy[jc];
    for (int ic = 0; ic < 2; ++ic) {
      double& c = g[2 * jc + ic];
      if (iy == 0) {
        c = south;
      } else if (iy == ilat + 1) {
        c = north;
      } else {
        c = at2(f, cx.ix[ic], iy, ilg1);
      }
    }
  }
}

}  // namespace

void bilinear_value(double& u, double& v, std::span<const double> ug, std::span<const double> vg, int64_t ilg1,
                    int64_t ilat, const bilinear_lon& cx, const bilinear_lat& cy, const pole_row& pr, int64_t ifld) {
  const double x = cx.x;
  const double y = cy.y;
  // Weights in the order of the corners: (1,1), (2,1), (1,2), (2,2).
  const double w[4] = {(1.0 - x) * (1.0 - y), x * (1.0 - y), (1.0 - x) * y, x * y};
  double g[4];
  corners(g, ug, ilg1, ilat, cx, cy, pr.su, pr.nu);
  v = spval;
  if (!corner_sum(g, w, u) || ifld != 2) return;
  corners(g, vg, ilg1, ilat, cx, cy, pr.sv, pr.nv);
  corner_sum(g, w, v);
}

}  // namespace interpolation

void ggpnl3(double& u, double& v, std::span<const double> ug, std::span<const double> vg, int64_t ilg,
            int64_t ilg1, int64_t ilat, double dlon, double dlat, std::span<const double> slon,
            std::span<const double> slat, double usp, double vsp, double unp, double vnp, int64_t ifld) {
  if (ifld < 0 || ifld > 2) xit("GGPNL3", -1);
  if (ilg < 1 || ilat < 2) xit("GGPNL3", -2);
  const bilinear_lon cx = bilinear_column(dlon, slon, ilg);
  const bilinear_lat cy = bilinear_row(dlat, slat, ilat);
  // The pole-row values are needed only when the cell reaches a pole row.
  double s = 0.0, c = 0.0;
  if (ifld != 0 && (cy.iy[0] == 0 || cy.iy[1] == ilat + 1)) sincosd(dlon, s, c);
  const pole_row pr = pole_row_bilinear({usp, vsp, unp, vnp}, c, s, ifld);
  bilinear_value(u, v, ug, vg, ilg1, ilat, cx, cy, pr, ifld);
}

}  // namespace zolka_ref
