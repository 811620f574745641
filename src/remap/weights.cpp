// The weights of the lat-lon kernels: each output point's sources and weights
// taken from the kernels' own plans (stencil rows and columns, overlaps), and
// both grids' cells as map files describe them.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "interp.h"
#include "kernel_checks.h"
#include "remap.h"
#include "weights.h"

namespace zolka::remap {

namespace {

using interpolation::bicubic_lat;
using interpolation::bicubic_lon;
using interpolation::bilinear_lat;
using interpolation::bilinear_lon;
using interpolation::ggigg_row;
using interpolation::row_method;

constexpr double radian = std::numbers::pi / 180.0;

// The links of one output point as they are made: sources merged on the way
// (a source met again adds its weight to its first link). seen[p] is the link
// of source p plus 1 within the current point, 0 when none; reset by clear().
struct point_links {
  std::vector<int64_t> col;
  std::vector<double> w;
  std::vector<int64_t> seen;
  explicit point_links(int64_t nsrc) : seen(static_cast<size_t>(nsrc), 0) {}
  void add(int64_t p, double wt) {
    int64_t& s = seen[static_cast<size_t>(p)];
    if (s != 0) {
      w[static_cast<size_t>(s - 1)] = w[static_cast<size_t>(s - 1)] + wt;
      return;
    }
    col.push_back(p);
    w.push_back(wt);
    s = static_cast<int64_t>(col.size());
  }
  void clear() {
    for (int64_t p : col) seen[static_cast<size_t>(p)] = 0;
    col.clear();
    w.clear();
  }
};

// Numbering: the file point of kernel input column i (1-based) of kernel row
// iy (1-based, south to north).
struct numbering {
  const kernel_grids* k;
  int64_t ncol, nlat;
  bool n2s;
  int64_t src(int64_t i, int64_t iy) const {
    const int64_t r = n2s ? nlat - iy : iy - 1;
    return k->col_of[static_cast<size_t>(i - 1)] + ncol * r;
  }
};

// A corner at kernel row iy: an input point, or the pole row (row 0 or
// ilat+1), the mean of row 1 or ilat, spread evenly over that row.
void add_at(point_links& pl, const numbering& nb, int64_t ix, int64_t iy, double wt) {
  const int64_t ilat = nb.k->ilat, ilg = nb.k->ilg;
  if (iy >= 1 && iy <= ilat) {
    pl.add(nb.src(ix, iy), wt);
    return;
  }
  const int64_t row = iy == 0 ? 1 : ilat;
  const double share = wt / static_cast<double>(ilg);
  for (int64_t i = 1; i <= ilg; ++i) pl.add(nb.src(i, row), share);
}

// The bilinear cell's corners in the kernel's order (1,1), (2,1), (1,2), (2,2).
void bilinear_links(point_links& pl, const numbering& nb, const bilinear_lon& cx, const bilinear_lat& cy) {
  const double x = cx.x, xc = cx.xc, y = cy.y, yc = 1.0 - y;
  const double w[4] = {xc * yc, x * yc, xc * y, x * y};
  for (int jc = 0; jc < 2; ++jc) {
    for (int ic = 0; ic < 2; ++ic) {
      const double wt = w[2 * jc + ic];
      if (wt != 0.0) add_at(pl, nb, cx.ix[ic], cy.iy[jc], wt);
    }
  }
}

// The 16 stencil points, rows south to north, west to east in a row; the
// weight of (m, l) is aq(l) ap(m), the kernel's cubic_sum expanded.
void bicubic_links(point_links& pl, const numbering& nb, const bicubic_lon& cx, const bicubic_lat& cy) {
  for (int l = 0; l < 4; ++l) {
    for (int m = 0; m < 4; ++m) add_at(pl, nb, cx.ix[m], cy.iy[l], cy.aq[l] * cx.ap[m]);
  }
}

// The input cell column k of the three periods of the input longitudes (the
// kernel's extended columns): data column, west edge, east edge in the overlap.
struct extended_cell {
  int64_t c;
  double west, east;
};
extended_cell extended(int64_t k, int64_t ilg, std::span<const double> slonh) {
  if (k <= -1) return {k + ilg, at1(slonh, k + ilg) - 360.0, at1(slonh, k + 1 + ilg) - 360.0};
  if (k == 0) return {ilg, at1(slonh, ilg) - 360.0, at1(slonh, 1)};
  if (k <= ilg) return {k, at1(slonh, k), at1(slonh, k + 1)};
  return {k - ilg, at1(slonh, k - ilg) + 360.0, at1(slonh, k + 1 - ilg) + 360.0};
}

}  // namespace

map_grid map_grid_of(const hgrid& g) {
  map_grid mg;
  mg.shape.rank = 2;
  mg.shape.dims[0] = g.nlat;
  mg.shape.dims[1] = g.ncol;
  mg.corners = 4;
  const size_t n = static_cast<size_t>(g.nlat * g.ncol);
  mg.lon.reserve(n);
  mg.lat.reserve(n);
  mg.corner_lon.reserve(4 * n);
  mg.corner_lat.reserve(4 * n);
  mg.area.reserve(n);
  for (int64_t r = 0; r < g.nlat; ++r) {
    const size_t j = static_cast<size_t>(g.north_to_south ? g.nlat - 1 - r : r);
    const double s = g.lath[j], nn = g.lath[j + 1];
    const double sins = sind(s), sinn = sind(nn);
    for (int64_t c = 0; c < g.ncol; ++c) {
      const size_t i = static_cast<size_t>(c);
      const double w = g.lonh[i], e = g.lonh[i + 1];
      mg.lon.push_back(g.lon[i]);
      mg.lat.push_back(g.lat[j]);
      for (double x : {w, e, e, w}) mg.corner_lon.push_back(x);
      for (double y : {s, s, nn, nn}) mg.corner_lat.push_back(y);
      mg.area.push_back((sinn - sins) * ((e - w) * radian));
    }
  }
  mg.mask.assign(n, 1);
  return mg;
}

weights make_weights(method m, const hgrid& in, const hgrid& out) {
  const kernel_grids k = make_kernel_grids(in, out);
  check_kernel_grids(m, k);
  weights wt;
  wt.src = map_grid_of(in);
  wt.dst = map_grid_of(out);
  wt.num_wgts = 1;
  switch (m) {
    case method::bilinear:
      wt.kind = map_kind::bilinear, wt.method_text = "Bilinear remapping", wt.norm = normalization::none;
      break;
    case method::bicubic:
      wt.kind = map_kind::bicubic, wt.method_text = "Bicubic remapping", wt.norm = normalization::none;
      break;
    case method::conservative:
      wt.kind = map_kind::conservative, wt.method_text = "Conservative remapping", wt.norm = normalization::fracarea;
      break;
  }
  const numbering nb{&k, in.ncol, in.nlat, in.north_to_south};
  const int64_t nsrc = wt.src.size(), ndst = wt.dst.size();
  point_links pl(nsrc);
  std::vector<double> covered;  // conservative: overlapped area per output point, steradians
  if (m == method::conservative) covered.assign(static_cast<size_t>(ndst), 0.0);

  std::optional<ggigg_plan> gp;
  std::optional<ggiggw_plan> ap;
  try {
    if (m == method::conservative) {
      ap.emplace(make_ggiggw_plan(k.slonh, k.slath, k.ilg, k.ilat, k.dlonh, k.dlath, k.nlg, k.nlat));
    } else {
      gp.emplace(make_ggigg_plan(k.slon, k.slat, k.ilg, k.ilat, k.dlon, k.dlat, k.nlg, k.nlat, kernel_code(m), 0));
    }
  } catch (const run_ended& e) {
    throw kernel_refusal(e);
  }

  // links_of: the links of kernel output cell (i, j), 1-based, into pl; for
  // area weighting also the overlapped area (sine-degree units).
  auto links_of = [&](int64_t i, int64_t j, double& wtot) {
    wtot = 0.0;
    if (gp) {
      const ggigg_row& r = gp->rows[static_cast<size_t>(j - 1)];
      switch (r.method) {
        case row_method::none: break;
        case row_method::bilinear_line:
        case row_method::bilinear_points: bilinear_links(pl, nb, gp->lin[static_cast<size_t>(i - 1)], r.lin); break;
        case row_method::bicubic_line:
        case row_method::bicubic_points: bicubic_links(pl, nb, gp->cub[static_cast<size_t>(i - 1)], r.cub); break;
      }
      return;
    }
    // The kernel's sums: input rows j1..j2, then the extended columns of the
    // output column, dw = dy dx; the weights divide by the total of them all.
    const ggiggw_plan& p = *ap;
    const size_t q = static_cast<size_t>(j - 1);
    const double west = at1(std::span<const double>(p.dlonh), i), east = at1(std::span<const double>(p.dlonh), i + 1);
    const int64_t i1 = p.ti1[static_cast<size_t>(i - 1)], i2 = p.ti2[static_cast<size_t>(i - 1)];
    for (int64_t jj = p.j1[q]; jj <= p.j2[q]; ++jj) {
      const double dy = p.dy[static_cast<size_t>(p.dy0[q] + jj - p.j1[q])];
      for (int64_t kk = i1; kk <= i2; ++kk) {
        const extended_cell e = extended(kk, p.ilg, p.slonh);
        const double dw = dy * (std::min(e.east, east) - std::max(e.west, west));
        wtot = wtot + dw;
        if (dw > 0.0) pl.add(nb.src(e.c, jj), dw);
      }
    }
    if (wtot == 0.0) {
      pl.clear();
      return;
    }
    for (double& x : pl.w) x = x / wtot;
  };

  wt.row_start.reserve(static_cast<size_t>(ndst) + 1);
  wt.row_start.push_back(0);
  for (int64_t r = 0; r < out.nlat; ++r) {
    const int64_t j = out.north_to_south ? out.nlat - r : r + 1;
    for (int64_t c = 0; c < out.ncol; ++c) {
      // A repeated last column takes the links of column 0.
      const int64_t i = c < k.nlg ? c + 1 : 1;
      double wtot = 0.0;
      links_of(i, j, wtot);
      wt.col.insert(wt.col.end(), pl.col.begin(), pl.col.end());
      wt.w.insert(wt.w.end(), pl.w.begin(), pl.w.end());
      wt.row_start.push_back(wt.links());
      if (!covered.empty()) covered[static_cast<size_t>(c + out.ncol * r)] = wtot * radian;
      pl.clear();
    }
  }

  // The parts covered.
  wt.dst.frac.assign(static_cast<size_t>(ndst), 0.0);
  wt.src.frac.assign(static_cast<size_t>(nsrc), 0.0);
  for (int64_t d = 0; d < ndst; ++d) {
    const size_t q = static_cast<size_t>(d);
    const bool linked = wt.row_start[q + 1] > wt.row_start[q];
    if (m == method::conservative) {
      wt.dst.frac[q] = linked ? covered[q] / wt.dst.area[q] : 0.0;
      for (int64_t l = wt.row_start[q]; l < wt.row_start[q + 1]; ++l) {
        const size_t s = static_cast<size_t>(wt.col[static_cast<size_t>(l)]);
        wt.src.frac[s] = wt.src.frac[s] + wt.w[static_cast<size_t>(l)] * wt.dst.area[q];
      }
    } else {
      wt.dst.frac[q] = linked ? 1.0 : 0.0;
      for (int64_t l = wt.row_start[q]; l < wt.row_start[q + 1]; ++l)
        wt.src.frac[static_cast<size_t>(wt.col[static_cast<size_t>(l)])] = 1.0;
    }
  }
  if (m == method::conservative) {
    for (int64_t s = 0; s < nsrc; ++s) {
      const size_t q = static_cast<size_t>(s);
      wt.src.frac[q] = wt.src.area[q] > 0.0 ? wt.src.frac[q] / wt.src.area[q] : 0.0;
    }
  }
  return wt;
}

}  // namespace zolka::remap
