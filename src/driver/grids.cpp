// Grid definitions: the output grid, built once and printed, and the input grid,
// refreshed from each field's dimensions.
#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "driver.h"
#include "geometry.h"
#include "jobctl.h"

namespace zolka {

namespace {

// The first n values of a coordinate array, for printing.
template <size_t N>
std::span<const double> first(const std::array<double, N>& a, int64_t n) {
  return std::span<const double>(a).first(static_cast<size_t>(n));
}

// n Gaussian latitudes in degrees, south to north; leaves the weights in g.wl.
void gauss_lats(int64_t n, run_grids& g, std::span<double> lat) {
  gaussian_latitudes(n, g.sl, g.wl, g.cl, g.rad, g.wossl, lat);
}

}  // namespace

void build_output_grid(run_options& o, run_grids& g) {
  const int64_t nlat = o.nlat;
  const int64_t nlg = o.nlg;
  const std::span<double> dlat(g.dlat), dlon(g.dlon), dlath(g.dlath);

  // Latitudes: Gaussian, regular, or as read from the cards.
  if (o.llo == output_grid::gaussian) gauss_lats(nlat, g, dlat);
  if (o.llo == output_grid::regular) g.dy = regular_latitudes(nlat, o.shftlto, dlat);
  // A latitude beyond a pole would divide by zero in the interpolation weights.
  for (int64_t j = 1; j <= nlat; ++j) {
    if (at1(dlat, j) < -90.0 || at1(dlat, j) > 90.0) {
      prt("***ERROR: OUTPUT LATITUDES MUST LIE FROM -90 TO 90.");
      xit("ZOLKA", -21);
    }
  }
  if (o.llo != output_grid::regular) g.dy = at1(dlat, nlat / 2 + 1) - at1(dlat, nlat / 2);
  prt("DY=" + fmt_f(g.dy, 10, 5));
  coord_block("OUTPUT LAT=", first(g.dlat, nlat));

  // Longitudes: as read, or regular from shftlgo.
  if (o.llo == output_grid::custom_lons_lats) {
    o.nlg1 = nlg;
    g.dx = at1(dlon, nlg / 2 + 1) - at1(dlon, nlg / 2);
  } else {
    g.dx = 360.0 / static_cast<double>(nlg);
    regular_longitudes(o.nlg1, g.dx, o.shftlgo, dlon);
  }
  prt("DX=" + fmt_f(g.dx, 10, 5));
  coord_block("OUTPUT LON=", first(g.dlon, o.nlg1));

  if (o.interp != method::conservative) return;
  // Cell bounds for area weighting.
  if (o.llo == output_grid::gaussian) {
    gaussian_latitude_edges(nlat, g.wl, dlath);
  } else if (o.llo == output_grid::regular) {
    regular_latitude_edges(nlat, g.dy, dlat, dlath);
  } else {
    for (int64_t j = 2; j <= nlat; ++j) at1(dlath, j) = (at1(dlat, j - 1) + at1(dlat, j)) * 0.5;
    if (o.iglob == 0) {
      at1(dlath, 1) = -90.0;
      at1(dlath, nlat + 1) = 90.0;
    } else {
      at1(dlath, 1) = std::max(-90.0, at1(dlat, 1) - g.dy * 0.5);
      at1(dlath, nlat + 1) = std::min(90.0, at1(dlat, nlat) + g.dy * 0.5);
    }
  }
  longitude_edges(o.nlg1, g.dx, dlon, g.dlonh);
  coord_block("OUTPUT LAT BOUNDS=", first(g.dlath, nlat + 1));
  coord_block("OUTPUT LON BOUNDS=", first(g.dlonh, o.nlg1 + 1));
}

void refresh_input_grid(const run_options& o, run_grids& g) {
  const bool area = o.interp == method::conservative;  // cell bounds wanted
  if (g.ilat != g.ilatold) {
    // A latitude-shifted input keeps one number of latitudes for the whole run.
    if (o.shftlt != 0 && g.ilatold != -1) xit("ZOLKA", -13);
    if (o.lli == input_lats::regular) {
      const double d = regular_latitudes(g.ilat, o.shftlt, g.slat);
      if (area) regular_latitude_edges(g.ilat, d, g.slat, g.slath);
    } else {
      gauss_lats(g.ilat, g, g.slat);
      if (area) gaussian_latitude_edges(g.ilat, g.wl, g.slath);
    }
    g.ilatold = g.ilat;
  }
  if (g.ilg1 != g.ilg1old) {
    if (o.shftlg != 0 && g.ilg1old != -1) xit("ZOLKA", -14);
    const double d = 360.0 / static_cast<double>(g.ilg);
    regular_longitudes(g.ilg1, d, o.shftlg, g.slon);
    if (area) longitude_edges(g.ilg1, d, g.slon, g.slonh);
    g.ilg1old = g.ilg1;
    // Printed on the first field and whenever the number of columns changes.
    coord_block("INPUT LAT=", first(g.slat, g.ilat));
    coord_block("INPUT LON=", first(g.slon, g.ilg1));
    if (area) {
      coord_block("INPUT LAT BOUNDS=", first(g.slath, g.ilat + 1));
      coord_block("INPUT LON BOUNDS=", first(g.slonh, g.ilg1 + 1));
    }
  }
}

}  // namespace zolka
