// Bilinear and bicubic regridding of a field or a (u,v) pair.
#include <array>

#include <stdexcept>

#include "interp.h"
#include "jobctl.h"

namespace zolka {
using namespace interpolation;

namespace {

// Each output row goes to the bicubic routine only strictly between the first
// and last input latitude; every other row, and every row under bilinear
// interpolation, to the bilinear one.
bool bicubic_row_wanted(int64_t interp, std::span<const double> slat, int64_t ilat, double dlat) {
  return interp == 3 && ilat >= 2 && at1(slat, 1) < dlat && dlat < at1(slat, ilat);
}

// The grids that each point routine refuses.
void check_bilinear(int64_t ilg, int64_t ilat) {
  if (ilg < 1 || ilat < 2) xit("GGPNL3", -2);
}
void check_bicubic(int64_t ilg, int64_t ilat) {
  if (ilat < 4 || (ilg < 4 && ilg != 1)) xit("GGPNT3", -2);
}

void copy_cyclic(std::span<double> ul, std::span<double> vl, int64_t nlg1, int64_t nlg, int64_t j) {
  if (nlg1 != nlg) {
    at2(ul, nlg1, j, nlg1) = at2(ul, 1, j, nlg1);
    at2(vl, nlg1, j, nlg1) = at2(vl, 1, j, nlg1);
  }
}

// One point routine call per output point: for outputs wider than the tables.
void ggigg_by_point(std::span<const double> ug, std::span<const double> vg, int64_t ilg1, int64_t ilg,
                    int64_t ilat, std::span<const double> slon, std::span<const double> slat, std::span<double> ul,
                    std::span<double> vl, int64_t nlg1, int64_t nlg, int64_t nlat, std::span<const double> dlon,
                    std::span<const double> dlat, int64_t interp, int64_t ifld, const pole_coefs& p) {
  for (int64_t j = 1; j <= nlat; ++j) {
    const bool cubic = bicubic_row_wanted(interp, slat, ilat, at1(dlat, j));
    for (int64_t i = 1; i <= nlg; ++i) {
      double u, v;
      if (cubic) {
        ggpnt3(u, v, ug, vg, ilg, ilg1, ilat, at1(dlon, i), at1(dlat, j), slon, slat, p.usp, p.vsp, p.unp, p.vnp,
               ifld);
      } else {
        ggpnl3(u, v, ug, vg, ilg, ilg1, ilat, at1(dlon, i), at1(dlat, j), slon, slat, p.usp, p.vsp, p.unp, p.vnp,
               ifld);
      }
      at2(ul, i, j, nlg1) = u;
      at2(vl, i, j, nlg1) = v;
    }
    copy_cyclic(ul, vl, nlg1, nlg, j);
  }
}

}  // namespace

void ggigg(std::span<const double> ug, std::span<const double> vg, int64_t ilg1, int64_t ilg, int64_t ilat,
           std::span<const double> slon, std::span<const double> slat, std::span<double> ul, std::span<double> vl,
           int64_t nlg1, int64_t nlg, int64_t nlat, std::span<const double> dlon, std::span<const double> dlat,
           int64_t interp, int64_t ifld) {
  if (interp != 1 && interp != 3) xit("GGIGG", -1);
  if (ifld < 0 || ifld > 2) xit("GGIGG", -2);
  const pole_coefs p = pole_fit(ug, vg, ilg1, ilg, ilat, slon, ifld);
  if (nlg > maxlg) {
    ggigg_by_point(ug, vg, ilg1, ilg, ilat, slon, slat, ul, vl, nlg1, nlg, nlat, dlon, dlat, interp, ifld, p);
    return;
  }

  // The cell (or stencil) and the pole-row values of a point depend only on its
  // longitude for the columns and its latitude for the rows: the columns are
  // found once per output column (when a row first needs them), the rows once
  // per output row. Rows between two input rows (all four input rows for the
  // stencil) are evaluated along the row; rows that reach a pole row point by
  // point. Coordinates that do not decrease are searched by bisection.
  const bool lon_sorted = nondecreasing(slon, ilg);
  const bool lat_sorted = nondecreasing(slat, ilat);
  std::array<bilinear_lon, maxlg> lin;
  std::array<pole_row, maxlg> linpole;
  std::array<bicubic_lon, maxlg> cub;
  std::array<pole_row, maxlg> cubpole;
  std::array<double, maxlg> sinlon, coslon;
  bool have_trig = false, have_lin = false, have_cub = false;
  auto make_trig = [&] {
    if (have_trig) return;
    for (int64_t i = 1; i <= nlg; ++i) {
      if (ifld == 0) {
        sinlon[i - 1] = coslon[i - 1] = 0.0;
      } else {
        sincosd(at1(dlon, i), sinlon[i - 1], coslon[i - 1]);
      }
    }
    have_trig = true;
  };
  const size_t row = static_cast<size_t>(nlg1);

  for (int64_t j = 1; j <= nlat; ++j) {
    const double dlatj = at1(dlat, j);
    const std::span<double> uj = ul.subspan(static_cast<size_t>(j - 1) * row, row);
    const std::span<double> vj = vl.subspan(static_cast<size_t>(j - 1) * row, row);
    if (nlg >= 1 && bicubic_row_wanted(interp, slat, ilat, dlatj)) {
      check_bicubic(ilg, ilat);
      if (!have_cub) {
        make_trig();
        for (int64_t i = 1; i <= nlg; ++i) {
          cub[i - 1] = bicubic_column(at1(dlon, i), slon, ilg, lon_sorted);
          cubpole[i - 1] = pole_row_bicubic(p, coslon[i - 1], sinlon[i - 1], ifld);
        }
        have_cub = true;
      }
      const bicubic_lat cy = bicubic_row(dlatj, slat, ilat, lat_sorted);
      if (cy.iy[0] >= 1 && cy.iy[3] <= ilat) {
        bicubic_line(uj, vj, ug, vg, ilg1, cub, nlg, cy, ifld);
      } else {
        for (int64_t i = 1; i <= nlg; ++i) {
          bicubic_value(at1(uj, i), at1(vj, i), ug, vg, ilg1, ilat, cub[i - 1], cy, cubpole[i - 1], ifld);
        }
      }
    } else if (nlg >= 1) {
      check_bilinear(ilg, ilat);
      if (!have_lin) {
        make_trig();
        for (int64_t i = 1; i <= nlg; ++i) {
          lin[i - 1] = bilinear_column(at1(dlon, i), slon, ilg, lon_sorted);
          linpole[i - 1] = pole_row_bilinear(p, coslon[i - 1], sinlon[i - 1], ifld);
        }
        have_lin = true;
      }
      const bilinear_lat cy = bilinear_row(dlatj, slat, ilat, lat_sorted);
      if (cy.iy[0] >= 1 && cy.iy[1] <= ilat) {
        bilinear_line(uj, vj, ug, vg, ilg1, lin, nlg, cy, ifld);
      } else {
        for (int64_t i = 1; i <= nlg; ++i) {
          bilinear_value(at1(uj, i), at1(vj, i), ug, vg, ilg1, ilat, lin[i - 1], cy, linpole[i - 1], ifld);
        }
      }
    }
    copy_cyclic(ul, vl, nlg1, nlg, j);
  }
}


ggigg_plan make_ggigg_plan(std::span<const double> slon, std::span<const double>, int64_t ilg, int64_t ilat,
                           std::span<const double>, std::span<const double>, int64_t nlg, int64_t nlat,
                           int64_t interp, int64_t ifld) {
  ggigg_plan p;
  p.ilg = ilg, p.ilat = ilat, p.nlg = nlg, p.nlat = nlat, p.interp = interp, p.ifld = ifld;
  p.slon.assign(slon.begin(), slon.end());
  return p;
}
ggigg_work make_ggigg_work(const ggigg_plan&) { return {}; }
void ggigg_apply(const ggigg_plan&, ggigg_work&, std::span<const double>, std::span<const double>, int64_t,
                 std::span<double>, std::span<double>, int64_t, int64_t, int64_t) {
  throw std::logic_error("ggigg_apply: not yet");
}

}  // namespace zolka
