// The input of a map run whose grid is not lat-lon: its horizontal dimensions
// found by the sizes of the map's source grid, its fields, the variables that
// describe its grid, and its coordinates checked against the map's centres.
#include <algorithm>
#include <cmath>
#include <set>

#include "ncdriver.h"

namespace zolka::ncdriver {

namespace {

std::string cells_of(const remap::map_grid& m) {
  const std::string n = std::to_string(m.size());
  if (m.shape.rank == 1) return n + " cells";
  return std::to_string(m.shape.dims[1]) + " x " + std::to_string(m.shape.dims[0]) + " points (" + n + ")";
}

std::string dims_text(const dataset& d, const ds_var& x) {
  std::string s = "(";
  for (int k : x.dims) {
    const ds_dim& dim = d.dims[static_cast<size_t>(k)];
    s += (s.size() > 1 ? ", " : "") + dim.name + "=" + std::to_string(dim.len);
  }
  return s + ")";
}

// The horizontal dimensions of variable x for a map grid m: its last two
// (rows and columns) or last one (cells) when exact, else (second) the
// last one holding every point of a rank-2 grid or the last two holding
// those of a rank-1 grid; empty when neither.
std::vector<int> horizontal_of(const dataset& d, const ds_var& x, const remap::map_grid& m, bool second) {
  const size_t r = x.dims.size();
  auto len = [&](size_t back) { return static_cast<int64_t>(d.dims[static_cast<size_t>(x.dims[r - back])].len); };
  const bool two = m.shape.rank == 2 ? !second : second;
  if (two) {
    if (r < 2) return {};
    const bool fits = m.shape.rank == 2 ? len(2) == m.shape.dims[0] && len(1) == m.shape.dims[1]
                                        : len(2) * len(1) == m.size();
    if (fits) return {x.dims[r - 2], x.dims[r - 1]};
    return {};
  }
  if (r < 1 || len(1) != m.size()) return {};
  return {x.dims[r - 1]};
}

bool radian_units(const ds_var& x) {
  const auto u = x.text("units");
  return u && (*u == "radians" || *u == "radian" || *u == "rad");
}

// Longitudes the same to tol degrees, whole turns apart allowed.
bool same_lon(double a, double b, double tol) {
  double e = std::fmod(std::fabs(a - b), 360.0);
  if (e > 180.0) e = 360.0 - e;
  return e <= tol;
}

bool stored_float(const ds_var& x) {
  return x.type == ncio::ntype::float_ && !x.attr("scale_factor") && !x.attr("add_offset") && !radian_units(x);
}

}  // namespace

map_input match_map_source(field_source& s, const remap::map_grid& m, std::span<const int> named,
                           const std::string& map, const std::string& file) {
  const dataset& d = s.meta();
  const size_t nv = d.vars.size();
  // What is not a field: bounds, latitudes and longitudes, and what a
  // coordinates attribute names.
  std::vector<bool> not_field(nv, false);
  for (const ds_var& x : d.vars) {
    for (const char* a : {"bounds", "coordinates"}) {
      if (const auto t = x.text(a)) {
        for (const std::string& w : words_of(*t)) {
          if (const auto k = d.var_index(w)) not_field[static_cast<size_t>(*k)] = true;
        }
      }
    }
  }
  for (size_t v = 0; v < nv; ++v) {
    if (is_latitude(d.vars[v]) || is_longitude(d.vars[v])) not_field[v] = true;
  }
  std::vector<int> candidates;
  if (!named.empty()) {
    candidates.assign(named.begin(), named.end());
  } else {
    // Number variables, but for the coordinate variables of other dimensions.
    for (size_t v = 0; v < nv; ++v) {
      const ds_var& x = d.vars[v];
      const bool coordinate = x.dims.size() == 1 && d.dims[static_cast<size_t>(x.dims[0])].name == x.name;
      if (!not_field[v] && !coordinate && ncio::is_numeric(x.type) && !x.dims.empty())
        candidates.push_back(static_cast<int>(v));
    }
  }
  // The horizontal dimensions: of the first variable that fits exactly, else
  // of the first whose points are numbered alike.
  std::vector<int> h;
  for (bool second : {false, true}) {
    for (int v : candidates) {
      h = horizontal_of(d, d.vars[static_cast<size_t>(v)], m, second);
      if (!h.empty()) break;
    }
    if (!h.empty()) break;
  }
  if (h.empty() || !named.empty()) {
    for (int v : candidates) {
      const ds_var& x = d.vars[static_cast<size_t>(v)];
      const bool fits = !h.empty() && (horizontal_of(d, x, m, false) == h || horizontal_of(d, x, m, true) == h);
      if (fits) continue;
      if (!named.empty())
        throw job_error(map + ": the map's source grid has " + cells_of(m) + ", variable '" + d.var_path(v) +
                        "' of " + file + " is on " + dims_text(d, x) +
                        " (--var names fields whose last dimensions hold the map's source points)");
    }
  }
  if (h.empty()) {
    std::string seen;
    int shown = 0;
    for (int v : candidates) {
      if (shown++ == 3) {
        seen += ", ...";
        break;
      }
      seen += (seen.empty() ? "" : ", ") + ("'" + d.var_path(v) + "' ") + dims_text(d, d.vars[static_cast<size_t>(v)]);
    }
    throw job_error(map + ": the map's source grid has " + cells_of(m) + ", and no variable of " + file +
                    " holds as many points in its last dimensions (" + (seen.empty() ? "no fields" : seen) +
                    "): the map is for another grid");
  }
  map_input in;
  in.a.lat_dim = h.size() == 2 ? h[0] : -1;
  in.a.lon_dim = h.back();
  in.g.ncol = in.g.nlon = static_cast<int64_t>(d.dims[static_cast<size_t>(h.back())].len);
  in.g.nlat = h.size() == 2 ? static_cast<int64_t>(d.dims[static_cast<size_t>(h[0])].len) : 1;
  in.field.assign(nv, false);
  in.grid_var.assign(nv, false);
  auto on_h = [&](const ds_var& x) {
    return std::any_of(x.dims.begin(), x.dims.end(), [&](int k) { return std::find(h.begin(), h.end(), k) != h.end(); });
  };
  for (int v : candidates) {
    const ds_var& x = d.vars[static_cast<size_t>(v)];
    if (horizontal_of(d, x, m, false) == h || horizontal_of(d, x, m, true) == h) in.field[static_cast<size_t>(v)] = true;
  }
  for (size_t v = 0; v < nv; ++v) {
    if (not_field[v] && !in.field[v] && on_h(d.vars[v])) in.grid_var[v] = true;
  }

  // The coordinates on exactly those dimensions: those a field's coordinates
  // attribute names first, else any latitude and longitude there.
  int lat = -1, lon = -1;
  auto consider = [&](int v) {
    const ds_var& x = d.vars[static_cast<size_t>(v)];
    if (x.dims != h || !ncio::is_numeric(x.type)) return;
    if (lat < 0 && is_latitude(x)) lat = v;
    if (lon < 0 && is_longitude(x)) lon = v;
  };
  for (size_t v = 0; v < nv; ++v) {
    if (!in.field[v]) continue;
    if (const auto t = d.vars[v].text("coordinates")) {
      for (const std::string& w : words_of(*t)) {
        if (const auto k = d.var_index(w)) consider(*k);
      }
    }
  }
  for (size_t v = 0; v < nv; ++v) consider(static_cast<int>(v));
  const size_t n = static_cast<size_t>(m.size());
  std::vector<double> la, lo;
  if (lat >= 0 && m.lat.size() == n) la = coordinate_values(s, lat, radian_units(d.vars[static_cast<size_t>(lat)]));
  if (lon >= 0 && m.lon.size() == n) lo = coordinate_values(s, lon, radian_units(d.vars[static_cast<size_t>(lon)]));
  constexpr double tol = 1e-5;
  for (size_t k = 0; k < n && (!la.empty() || !lo.empty()); ++k) {
    const double mla = m.lat[k], mlo = m.lon.size() == n ? m.lon[k] : 0.0;
    bool ok = la.empty() || std::fabs(la[k] - mla) <= tol;
    const bool pole = std::fabs(la.empty() ? mla : la[k]) >= 90.0 - tol;
    ok = ok && (lo.empty() || pole || same_lon(lo[k], mlo, tol));
    if (ok) continue;
    auto at = [&](const std::vector<double>& x, int v) {
      return x.empty() ? std::string("?") : number_text(x[k], stored_float(d.vars[static_cast<size_t>(v)]));
    };
    throw job_error(map + ": the map's source point " + std::to_string(k + 1) + " is at (" + number_text(mlo) + ", " +
                    number_text(mla) + "), the same point of " + file + " (" + cells_of(m) + ") at (" +
                    at(lo, lon) + ", " + at(la, lat) + "): the map is for another grid");
  }
  for (int v : {lat, lon}) {
    if (v < 0) continue;
    in.grid_var[static_cast<size_t>(v)] = true;
    if (const auto b = d.vars[static_cast<size_t>(v)].text("bounds")) {
      if (const auto k = d.var_index(*b)) in.grid_var[static_cast<size_t>(*k)] = true;
    }
  }
  return in;
}

}  // namespace zolka::ncdriver
