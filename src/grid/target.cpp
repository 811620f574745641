// Target grids named on the command line: rNXxNY, nN, FN, global_INC, tNgrid,
// tlNgrid, or a grid description file.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include "gridform.h"

namespace zolka {

namespace {

constexpr int64_t max_axis = 10'000'000;  // points along one axis
constexpr int64_t max_gauss_n = 4999;     // Gaussian grids have fewer than 10000 latitudes
// global_INC: at least 2 latitudes (180 / INC rounded) and at most max_axis longitudes.
constexpr double max_inc = 120.0;
constexpr double min_inc = 360.0 / static_cast<double>(max_axis);

const char* const grid_names = "rNXxNY, nN, FN, global_INC, tNgrid or tlNgrid";

// The decimal number t as a whole, or -1.
int64_t whole_number(std::string_view t) {
  int64_t v = -1;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) return -1;
  return v;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// tNgrid or tlNgrid in outline: t, an optional l, a digit, ..., grid.
bool looks_truncation(std::string_view t) {
  if (!t.starts_with('t') || !t.ends_with("grid")) return false;
  const size_t d = t.size() > 1 && t[1] == 'l' ? 2 : 1;
  return t.size() > d && digit(t[d]);
}

// A built-in name: r, n or F followed by a digit; global_ and anything; a truncation grid.
bool looks_builtin(std::string_view t) {
  return (t.size() >= 2 && (t[0] == 'r' || t[0] == 'n' || t[0] == 'F') && digit(t[1])) || t.starts_with("global_") ||
         looks_truncation(t);
}

// The Gaussian grid of N: 2N latitudes north to south, 4N longitudes from 0.
hgrid gaussian_target(int64_t n, gauss_lats lats) {
  hgrid g;
  gridform::set_gaussian_lat(g, 2 * n, lats);
  gridform::set_regular_lon(g, 4 * n, 360.0 / static_cast<double>(4 * n), 0.0);
  g.nlon = 4 * n;
  g.global = true;
  g.north_to_south = true;
  return g;
}

// global_INC: round(360 / INC) longitudes and round(180 / INC) latitudes INC
// apart, from half a step east of 180W and north of 90S; global, with the
// record program's symmetric latitudes, when INC divides 180.
hgrid global_target(std::string_view text, const std::string& who, gauss_lats lats) {
  const std::string_view t = text.substr(7);
  double inc = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), inc);
  if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(inc))
    throw grid_error(who + ": not of the form global_INC (for example global_1 or global_0.25)");
  if (!(inc >= min_inc && inc <= max_inc))
    throw grid_error(who + ": INC must lie from " + gridform::num(min_inc) + " to " + gridform::num(max_inc));
  const int64_t nx = std::lround(360.0 / inc), ny = std::lround(180.0 / inc);
  const double x0 = -180.0 + inc / 2, y0 = -90.0 + inc / 2;
  std::vector<double> x(static_cast<size_t>(nx)), y(static_cast<size_t>(ny));
  for (int64_t i = 0; i < nx; ++i) x[i] = x0 + static_cast<double>(i) * inc;
  for (int64_t j = 0; j < ny; ++j) y[j] = std::min(90.0, y0 + static_cast<double>(j) * inc);
  hgrid g;
  gridform::set_lon_axis(g, {x, {}, who, who, "grid description"}, false, inc);
  gridform::set_lat_axis(g, {y, {}, who, who, "grid description"}, false, lats);
  g.north_to_south = false;
  return g;
}

// tNgrid (quadratic) and tlNgrid (linear): the Gaussian grid of truncation N,
// (3N + 1) / 2 or (2N + 1) / 2 latitudes rounded up to an even count, at
// least 2; twice as many longitudes.
hgrid truncation_target(std::string_view text, const std::string& who, gauss_lats lats) {
  const bool linear = text.starts_with("tl");
  const int64_t t = whole_number(text.substr(linear ? 2 : 1, text.size() - (linear ? 2 : 1) - 4));
  if (t < 0) throw grid_error(who + ": not of the form tNgrid or tlNgrid (for example t63grid or tl159grid)");
  const int64_t most = linear ? 2 * max_gauss_n - 1 : (4 * max_gauss_n - 1) / 3;
  if (t > most) throw grid_error(who + ": N must lie from 0 to " + std::to_string(most));
  const int64_t half_up = ((linear ? 2 : 3) * t + 2) / 2;
  const int64_t nlat = std::max<int64_t>(2, (half_up + 1) / 2 * 2);
  return gaussian_target(nlat / 2, lats);
}

}  // namespace

hgrid builtin_grid(std::string_view text, gauss_lats lats) {
  const std::string who = "grid text '" + std::string(text) + "'";
  if (text.starts_with("global_")) return global_target(text, who, lats);
  if (looks_truncation(text)) return truncation_target(text, who, lats);
  hgrid g;
  if (!text.empty() && text[0] == 'r') {
    const size_t x = text.find('x');
    const int64_t nx = x == std::string_view::npos ? -1 : whole_number(text.substr(1, x - 1));
    const int64_t ny = x == std::string_view::npos ? -1 : whole_number(text.substr(x + 1));
    if (nx < 0 || ny < 0) throw grid_error(who + ": not of the form rNXxNY (for example r360x180)");
    if (nx < 1 || ny < 2 || nx > max_axis || ny > max_axis)
      throw grid_error(who + ": needs 1 to " + std::to_string(max_axis) + " longitudes and 2 to " +
                       std::to_string(max_axis) + " latitudes");
    // Odd NY: from pole to pole; even NY: cell centres half a step from the poles.
    gridform::set_regular_lat(g, ny, ny % 2 == 1 ? 0.0 : 90.0 / static_cast<double>(ny));
    gridform::set_regular_lon(g, nx, 360.0 / static_cast<double>(nx), 0.0);
    g.nlon = nx;
    g.global = true;
    g.north_to_south = false;
    return g;
  }
  if (!text.empty() && (text[0] == 'n' || text[0] == 'F')) {
    const int64_t n = whole_number(text.substr(1));
    if (n < 0) throw grid_error(who + ": not of the form nN or FN (for example n80)");
    if (n < 1 || n > max_gauss_n)
      throw grid_error(who + ": N must lie from 1 to " + std::to_string(max_gauss_n));
    return gaussian_target(n, lats);
  }
  throw grid_error(who + ": not a grid name (" + grid_names + ")");
}

namespace {
hgrid named_grid(std::string_view text, gauss_lats lats) {
  if (looks_builtin(text)) return builtin_grid(text, lats);
  const std::string path(text);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  // An empty file, a directory or a missing file reads nothing.
  if (path.empty() || !in || !(contents << in.rdbuf()))
    throw grid_error("grid text '" + path + "': neither a grid name (" + grid_names + ") nor a readable grid file");
  const std::string s = contents.str();
  if (s.starts_with("CDF") || s.starts_with("\x89HDF"))
    throw grid_error("grid text '" + path + "': a NetCDF file; its grid is read from its coordinates");
  return parse_grid_description(s, path, lats);
}
}  // namespace

hgrid target_grid(std::string_view text) { return named_grid(text, gauss_lats::exact); }

hgrid record_grid(std::string_view text) { return named_grid(text, gauss_lats::record); }

}  // namespace zolka
