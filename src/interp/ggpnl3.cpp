// Bilinear point interpolation, with the pole rows beyond the first and last
// input latitude and the wrap cell between the last and first longitude.
#include <algorithm>

#include "interp.h"
#include "jobctl.h"

namespace zolka {
using namespace interpolation;

namespace interpolation {

bilinear_lon bilinear_column(double dlon, std::span<const double> slon, int64_t ilg, bool sorted) {
  auto cell = [](int64_t i1, int64_t i2, double x) { return bilinear_lon{{i1, i2}, x, 1.0 - x}; };
  // A single longitude (a zonal profile): only the latitude is interpolated.
  if (ilg == 1) return cell(1, 1, 0.0);
  const double s1 = at1(slon, 1);
  const double sn = at1(slon, ilg);
  if (s1 > dlon) return cell(ilg, 1, (dlon + 360.0 - sn) / (s1 + 360.0 - sn));
  if (dlon >= sn) return cell(ilg, 1, (dlon - sn) / (s1 + 360.0 - sn));
  // slon(1) <= dlon < slon(ilg): the first longitude east of dlon is one of 2..ilg.
  const int64_t i = first_above(slon, 2, ilg, dlon, sorted);
  return cell(i - 1, i, (dlon - at1(slon, i - 1)) / (at1(slon, i) - at1(slon, i - 1)));
}

bilinear_lat bilinear_row(double dlat, std::span<const double> slat, int64_t ilat, bool sorted) {
  const double s1 = at1(slat, 1);
  const double sn = at1(slat, ilat);
  if (s1 > dlat) return {{0, 1}, (dlat + 90.0) / (s1 + 90.0)};
  if (dlat >= sn) return {{ilat, ilat + 1}, sn == 90.0 ? 0.0 : (dlat - sn) / (90.0 - sn)};
  const int64_t j = first_above(slat, 2, ilat, dlat, sorted);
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
  const double x = cx.x, xc = cx.xc;
  const double y = cy.y, yc = 1.0 - y;
  // Weights in the order of the corners: (1,1), (2,1), (1,2), (2,2).
  const double w[4] = {xc * yc, x * yc, xc * y, x * y};
  double g[4];
  corners(g, ug, ilg1, ilat, cx, cy, pr.su, pr.nu);
  v = spval;
  if (!corner_sum(g, w, u) || ifld != 2) return;
  corners(g, vg, ilg1, ilat, cx, cy, pr.sv, pr.nv);
  corner_sum(g, w, v);
}

void bilinear_line(std::span<double> u, std::span<double> v, std::span<const double> ug, std::span<const double> vg,
                   int64_t ilg1, std::span<const bilinear_lon> cx, int64_t n, const bilinear_lat& cy, int64_t ifld) {
  const double y = cy.y, yc = 1.0 - y;
  const size_t off1 = static_cast<size_t>((cy.iy[0] - 1) * ilg1), off2 = static_cast<size_t>((cy.iy[1] - 1) * ilg1);
  const size_t len = static_cast<size_t>(ilg1);
  const std::span<const double> u1 = ug.subspan(off1, len), u2 = ug.subspan(off2, len);
  std::span<const double> v1, v2;
  if (ifld == 2) v1 = vg.subspan(off1, len), v2 = vg.subspan(off2, len);
  // The corners and weights of bilinear_value; four values below present_below
  // need no missing test, so their sum is formed straight away.
  auto sum = [](std::span<const double> f1, std::span<const double> f2, const bilinear_lon& c, const double w[4],
                double& r) {
    const double g[4] = {at1(f1, c.ix[0]), at1(f1, c.ix[1]), at1(f2, c.ix[0]), at1(f2, c.ix[1])};
    if (std::max(std::max(g[0], g[1]), std::max(g[2], g[3])) < present_below) {
      r = 0.0;
      r = r + g[0] * w[0];
      r = r + g[1] * w[1];
      r = r + g[2] * w[2];
      r = r + g[3] * w[3];
      return true;
    }
    return corner_sum(g, w, r);
  };
  for (int64_t i = 1; i <= n; ++i) {
    const bilinear_lon& c = cx[static_cast<size_t>(i - 1)];
    const double w[4] = {c.xc * yc, c.x * yc, c.xc * y, c.x * y};
    at1(v, i) = spval;
    if (sum(u1, u2, c, w, at1(u, i)) && ifld == 2) sum(v1, v2, c, w, at1(v, i));
  }
}

}  // namespace interpolation

void ggpnl3(double& u, double& v, std::span<const double> ug, std::span<const double> vg, int64_t ilg,
            int64_t ilg1, int64_t ilat, double dlon, double dlat, std::span<const double> slon,
            std::span<const double> slat, double usp, double vsp, double unp, double vnp, int64_t ifld) {
  if (ifld < 0 || ifld > 2) xit("GGPNL3", -1);
  if (ilg < 1 || ilat < 2) xit("GGPNL3", -2);
  const bilinear_lon cx = bilinear_column(dlon, slon, ilg, false);
  const bilinear_lat cy = bilinear_row(dlat, slat, ilat, false);
  // The pole-row values are needed only when the cell reaches a pole row.
  double s = 0.0, c = 0.0;
  if (ifld != 0 && (cy.iy[0] == 0 || cy.iy[1] == ilat + 1)) sincosd(dlon, s, c);
  const pole_row pr = pole_row_at({usp, vsp, unp, vnp}, c, s, ifld, false);
  bilinear_value(u, v, ug, vg, ilg1, ilat, cx, cy, pr, ifld);
}

}  // namespace zolka
