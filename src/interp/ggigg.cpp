// Bilinear and bicubic regridding of a field or a (u,v) pair: ggigg with its
// tables in fixed-size storage, and the plan of one pair of grids with its tables
// sized at run time. Both compute every row through ggigg_row_values.
#include <array>
#include <stdexcept>
#include <string>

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
// check_row: the check of the method of the output row at dlat.
void check_row(int64_t interp, std::span<const double> slat, int64_t ilg, int64_t ilat, double dlat) {
  if (bicubic_row_wanted(interp, slat, ilat, dlat)) {
    check_bicubic(ilg, ilat);
  } else {
    check_bilinear(ilg, ilat);
  }
}

// The cell (or stencil) of the output row at dlat and how the row is computed:
// along the row when it lies between input rows (all four stencil rows for the
// bicubic), point by point when it reaches a pole row. The row's check passed.
ggigg_row row_of(int64_t interp, std::span<const double> slat, int64_t ilat, double dlat, bool lat_sorted) {
  ggigg_row r{};
  if (bicubic_row_wanted(interp, slat, ilat, dlat)) {
    r.cub = bicubic_row(dlat, slat, ilat, lat_sorted);
    r.method = r.cub.iy[0] >= 1 && r.cub.iy[3] <= ilat ? row_method::bicubic_line : row_method::bicubic_points;
  } else {
    r.lin = bilinear_row(dlat, slat, ilat, lat_sorted);
    r.method = r.lin.iy[0] >= 1 && r.lin.iy[1] <= ilat ? row_method::bilinear_line : row_method::bilinear_points;
  }
  return r;
}

// Sines and cosines of the output longitudes dlon(1..nlg): only vector
// components need them (0 for a scalar).
void output_trig(std::span<double> sinlon, std::span<double> coslon, std::span<const double> dlon, int64_t nlg,
                 int64_t ifld) {
  for (int64_t i = 1; i <= nlg; ++i) {
    if (ifld == 0) {
      at1(sinlon, i) = at1(coslon, i) = 0.0;
    } else {
      sincosd(at1(dlon, i), at1(sinlon, i), at1(coslon, i));
    }
  }
}

void bilinear_columns(std::span<bilinear_lon> lin, std::span<const double> dlon, int64_t nlg,
                      std::span<const double> slon, int64_t ilg, bool sorted) {
  for (int64_t i = 1; i <= nlg; ++i) at1(lin, i) = bilinear_column(at1(dlon, i), slon, ilg, sorted);
}
void bicubic_columns(std::span<bicubic_lon> cub, std::span<const double> dlon, int64_t nlg,
                     std::span<const double> slon, int64_t ilg, bool sorted) {
  for (int64_t i = 1; i <= nlg; ++i) at1(cub, i) = bicubic_column(at1(dlon, i), slon, ilg, sorted);
}

// The pole-row values of every output column for the pole coefficients p.
void pole_rows(std::span<pole_row> pr, const pole_coefs& p, std::span<const double> sinlon,
               std::span<const double> coslon, int64_t nlg, bool bicubic, int64_t ifld) {
  for (int64_t i = 1; i <= nlg; ++i) at1(pr, i) = pole_row_at(p, at1(coslon, i), at1(sinlon, i), ifld, bicubic);
}

// One output row uj, vj (nlg values) by the method and cell r, from the column
// tables and, where the row reaches a pole row, the pole-row values pr of the
// row's method.
void ggigg_row_values(const ggigg_row& r, std::span<const bilinear_lon> lin, std::span<const bicubic_lon> cub,
                      std::span<const pole_row> pr, std::span<const double> ug, std::span<const double> vg,
                      int64_t ilg1, int64_t ilat, std::span<double> uj, std::span<double> vj, int64_t nlg,
                      int64_t ifld) {
  switch (r.method) {
    case row_method::none: break;
    case row_method::bilinear_line: bilinear_line(uj, vj, ug, vg, ilg1, lin, nlg, r.lin, ifld); break;
    case row_method::bicubic_line: bicubic_line(uj, vj, ug, vg, ilg1, cub, nlg, r.cub, ifld); break;
    case row_method::bilinear_points:
      for (int64_t i = 1; i <= nlg; ++i) {
        bilinear_value(at1(uj, i), at1(vj, i), ug, vg, ilg1, ilat, at1(lin, i), r.lin, at1(pr, i), ifld);
      }
      break;
    case row_method::bicubic_points:
      for (int64_t i = 1; i <= nlg; ++i) {
        bicubic_value(at1(uj, i), at1(vj, i), ug, vg, ilg1, ilat, at1(cub, i), r.cub, at1(pr, i), ifld);
      }
      break;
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
  // per output row. Each row is checked when it comes, as the point routines
  // would check its first point. Coordinates that do not decrease are searched
  // by bisection.
  const bool lon_sorted = nondecreasing(slon, ilg);
  const bool lat_sorted = nondecreasing(slat, ilat);
  std::array<bilinear_lon, maxlg> lin;
  std::array<pole_row, maxlg> linpole;
  std::array<bicubic_lon, maxlg> cub;
  std::array<pole_row, maxlg> cubpole;
  std::array<double, maxlg> sinlon, coslon;
  bool have_trig = false, have_lin = false, have_cub = false;
  auto make_trig = [&] {
    if (!have_trig) output_trig(sinlon, coslon, dlon, nlg, ifld);
    have_trig = true;
  };

  for (int64_t j = 1; j <= nlat; ++j) {
    const double dlatj = at1(dlat, j);
    ggigg_row r{};
    if (nlg >= 1) {
      check_row(interp, slat, ilg, ilat, dlatj);
      r = row_of(interp, slat, ilat, dlatj, lat_sorted);
    }
    const bool bicubic = r.method == row_method::bicubic_line || r.method == row_method::bicubic_points;
    if (bicubic && !have_cub) {
      make_trig();
      bicubic_columns(cub, dlon, nlg, slon, ilg, lon_sorted);
      pole_rows(cubpole, p, sinlon, coslon, nlg, true, ifld);
      have_cub = true;
    } else if (r.method != row_method::none && !bicubic && !have_lin) {
      make_trig();
      bilinear_columns(lin, dlon, nlg, slon, ilg, lon_sorted);
      pole_rows(linpole, p, sinlon, coslon, nlg, false, ifld);
      have_lin = true;
    }
    ggigg_row_values(r, lin, cub, bicubic ? std::span<const pole_row>(cubpole) : linpole, ug, vg, ilg1, ilat,
                     field_row(ul, j, nlg1), field_row(vl, j, nlg1), nlg, ifld);
    copy_cyclic(ul, vl, nlg1, nlg, j);
  }
}

// ---- The plan ------------------------------------------------------------------

grid_refusal ggigg_grid_refusal(std::span<const double> slat, int64_t ilg, int64_t ilat, std::span<const double> dlat,
                                int64_t nlg, int64_t nlat, int64_t interp) {
  if (nlg < 1) return grid_refusal::none;
  for (int64_t j = 1; j <= nlat; ++j) {
    if (bicubic_row_wanted(interp, slat, ilat, at1(dlat, j))) {
      if (ilat < 4 || (ilg < 4 && ilg != 1)) return grid_refusal::bicubic;
    } else if (ilg < 1 || ilat < 2) {
      return grid_refusal::bilinear;
    }
  }
  return grid_refusal::none;
}

ggigg_plan make_ggigg_plan(std::span<const double> slon, std::span<const double> slat, int64_t ilg, int64_t ilat,
                           std::span<const double> dlon, std::span<const double> dlat, int64_t nlg, int64_t nlat,
                           int64_t interp, int64_t ifld) {
  if (interp != 1 && interp != 3) xit("GGIGG", -1);
  if (ifld < 0 || ifld > 2) xit("GGIGG", -2);
  auto shorter = [](std::span<const double> a, int64_t n) { return n > 0 && a.size() < static_cast<size_t>(n); };
  if (nlg < 0 || nlat < 0 || shorter(slon, ilg) || shorter(slat, ilat) || shorter(dlon, nlg) ||
      shorter(dlat, nlat)) {
    xit("GGIGGP", -3);
  }
  ggigg_plan p;
  p.ilg = ilg, p.ilat = ilat, p.nlg = nlg, p.nlat = nlat, p.interp = interp, p.ifld = ifld;
  const size_t ng = static_cast<size_t>(nlg);
  p.rows.assign(static_cast<size_t>(nlat), ggigg_row{});
  if (nlg < 1) return p;

  // Every row is checked first, in the order in which ggigg meets them.
  for (int64_t j = 1; j <= nlat; ++j) check_row(interp, slat, ilg, ilat, at1(dlat, j));
  const bool lon_sorted = nondecreasing(slon, ilg);
  const bool lat_sorted = nondecreasing(slat, ilat);
  bool any_lin = false, any_cub = false;
  for (int64_t j = 1; j <= nlat; ++j) {
    const ggigg_row r = row_of(interp, slat, ilat, at1(dlat, j), lat_sorted);
    at1(std::span<ggigg_row>(p.rows), j) = r;
    const bool bicubic = r.method == row_method::bicubic_line || r.method == row_method::bicubic_points;
    any_cub = any_cub || bicubic;
    any_lin = any_lin || !bicubic;
  }
  if (nlat < 1) return p;
  p.slon.assign(slon.begin(), slon.begin() + ilg);
  if (ifld != 0) {
    // The pole fit of a vector component takes these for every input longitude.
    p.slon_sin.resize(static_cast<size_t>(ilg));
    p.slon_cos.resize(static_cast<size_t>(ilg));
    for (int64_t i = 1; i <= ilg; ++i) sincosd(at1(slon, i), at1(std::span<double>(p.slon_sin), i),
                                               at1(std::span<double>(p.slon_cos), i));
  }
  p.sinlon.resize(ng);
  p.coslon.resize(ng);
  output_trig(p.sinlon, p.coslon, dlon, nlg, ifld);
  if (any_lin) {
    p.lin.resize(ng);
    bilinear_columns(p.lin, dlon, nlg, slon, ilg, lon_sorted);
  }
  if (any_cub) {
    p.cub.resize(ng);
    bicubic_columns(p.cub, dlon, nlg, slon, ilg, lon_sorted);
  }
  return p;
}

ggigg_work make_ggigg_work(const ggigg_plan& p) {
  ggigg_work w;
  w.linpole.resize(p.lin.size());
  w.cubpole.resize(p.cub.size());
  return w;
}

void ggigg_apply(const ggigg_plan& p, ggigg_work& w, std::span<const double> ug, std::span<const double> vg,
                 int64_t ilg1, std::span<double> ul, std::span<double> vl, int64_t nlg1, int64_t j0, int64_t j1) {
  const auto holds = [](auto a, int64_t n, int64_t m) {
    return n >= 0 && m >= 0 && (n == 0 || m <= static_cast<int64_t>(a.size()) / n);
  };
  if (j0 < 1 || j1 > p.nlat || j1 < j0 - 1 || nlg1 < p.nlg || ilg1 < p.ilg || !holds(ug, ilg1, p.ilat) ||
      (p.ifld == 2 && !holds(vg, ilg1, p.ilat)) || !holds(ul, nlg1, j1) || !holds(vl, nlg1, j1) ||
      w.linpole.size() != p.lin.size() || w.cubpole.size() != p.cub.size()) {
    throw std::invalid_argument("ggigg_apply: rows " + std::to_string(j0) + ".." + std::to_string(j1) +
                                " or array sizes do not fit the plan");
  }
  // The pole rows are fitted to this field only when a row of the block reaches one.
  bool have_fit = false, have_lin = false, have_cub = false;
  pole_coefs c{};
  for (int64_t j = j0; j <= j1; ++j) {
    const ggigg_row& r = p.rows[static_cast<size_t>(j - 1)];
    std::span<const pole_row> pr;
    if (r.method == row_method::bilinear_points || r.method == row_method::bicubic_points) {
      if (!have_fit) c = pole_fit(ug, vg, ilg1, p.ilg, p.ilat, p.slon, p.slon_sin, p.slon_cos, p.ifld);
      have_fit = true;
      if (r.method == row_method::bicubic_points) {
        if (!have_cub) pole_rows(w.cubpole, c, p.sinlon, p.coslon, p.nlg, true, p.ifld);
        have_cub = true;
        pr = w.cubpole;
      } else {
        if (!have_lin) pole_rows(w.linpole, c, p.sinlon, p.coslon, p.nlg, false, p.ifld);
        have_lin = true;
        pr = w.linpole;
      }
    }
    ggigg_row_values(r, p.lin, p.cub, pr, ug, vg, ilg1, p.ilat, field_row(ul, j, nlg1), field_row(vl, j, nlg1),
                     p.nlg, p.ifld);
    copy_cyclic(ul, vl, nlg1, p.nlg, j);
  }
}

}  // namespace zolka
