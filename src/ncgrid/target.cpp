// Target grids named on the command line: rNXxNY, nN, FN, or a grid
// description file.
#include <charconv>
#include <fstream>
#include <sstream>

#include "gridform.h"

namespace zolka {

namespace {

constexpr int64_t max_axis = 10'000'000;  // points along one axis
constexpr int64_t max_gauss_n = 4999;     // Gaussian grids have fewer than 10000 latitudes

// The decimal number t as a whole, or -1.
int64_t whole_number(std::string_view t) {
  int64_t v = -1;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) return -1;
  return v;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// A built-in name: r, n or F followed by a digit.
bool looks_builtin(std::string_view t) {
  return t.size() >= 2 && (t[0] == 'r' || t[0] == 'n' || t[0] == 'F') && digit(t[1]);
}

}  // namespace

hgrid builtin_grid(std::string_view text) {
  const std::string who = "grid text '" + std::string(text) + "'";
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
    gridform::set_gaussian_lat(g, 2 * n);
    gridform::set_regular_lon(g, 4 * n, 360.0 / static_cast<double>(4 * n), 0.0);
    g.nlon = 4 * n;
    g.global = true;
    g.north_to_south = true;
    return g;
  }
  throw grid_error(who + ": not a grid name (rNXxNY, nN or FN)");
}

hgrid target_grid(std::string_view text) {
  if (looks_builtin(text)) return builtin_grid(text);
  const std::string path(text);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  // An empty file, a directory or a missing file reads nothing.
  if (path.empty() || !in || !(contents << in.rdbuf()))
    throw grid_error("grid text '" + path + "': neither a grid name (rNXxNY, nN or FN) nor a readable grid file");
  const std::string s = contents.str();
  if (s.starts_with("CDF") || s.starts_with("\x89HDF"))
    throw grid_error("grid text '" + path + "': a NetCDF file; its grid is read from its coordinates");
  return parse_grid_description(s, path);
}

}  // namespace zolka
