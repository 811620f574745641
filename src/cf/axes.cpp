// Finding the latitude and longitude axes of a dataset by their attributes, and
// reading the grid they describe.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <set>

#include "cf.h"

namespace zolka::cf {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool one_of(const std::string& s, std::initializer_list<const char*> list) {
  for (const char* x : list) {
    if (s == x) return true;
  }
  return false;
}

// Units CF allows for latitude and longitude.
bool lat_units(const std::string& u) {
  return one_of(u, {"degrees_north", "degree_north", "degree_N", "degrees_N", "degreeN", "degreesN"});
}
bool lon_units(const std::string& u) {
  return one_of(u, {"degrees_east", "degree_east", "degree_E", "degrees_E", "degreeE", "degreesE"});
}
bool radian_units(const std::string& u) { return one_of(u, {"radians", "radian", "rad"}); }
// Units of an angle that do not say which axis: none, plain degrees, radians.
bool angle_units(const std::optional<std::string>& u) {
  return !u || u->empty() || one_of(*u, {"degrees", "degree"}) || radian_units(*u) || lat_units(*u) || lon_units(*u);
}

std::string dims_text(const dataset& d, int a, int b) {
  return "(" + d.dims[static_cast<size_t>(a)].name + ", " + d.dims[static_cast<size_t>(b)].name + ")";
}

bool has_dim(const ds_var& v, int dim) { return std::find(v.dims.begin(), v.dims.end(), dim) != v.dims.end(); }

// What a refusal of a grid says works instead.
constexpr const char* takes =
    "; zolka-nc regrids fields on 1-D latitude and longitude coordinate variables (a regular, Gaussian or "
    "irregular latitude-longitude grid)";


// A grid zolka-nc does not take, named for what it is: a UGRID mesh, a SCRIP
// grid file, a projection (grid_mapping), 2-D latitude and longitude (a
// curvilinear grid), an unstructured grid (latitude and longitude on one cell
// dimension), a rotated grid. vars: the variables concerned (all when empty);
// lats and lons: the latitude and longitude candidates. Empty when none of these.
std::string unsupported_grid(const dataset& d, std::span<const int> chosen, const std::vector<int>& lats,
                             const std::vector<int>& lons) {
  std::vector<int> vars(chosen.begin(), chosen.end());
  if (vars.empty()) {
    for (size_t k = 0; k < d.vars.size(); ++k) vars.push_back(static_cast<int>(k));
  }
  auto var = [&](int k) -> const ds_var& { return d.vars[static_cast<size_t>(k)]; };
  auto quoted = [](const std::string& n) { return "'" + n + "'"; };

  for (const ds_var& x : d.vars) {
    const auto role = x.text("cf_role");
    if (role && *role == "mesh_topology")
      return "UGRID mesh " + quoted(x.name) + " (cf_role mesh_topology) is not supported yet" + takes;
  }

  std::vector<std::string> scrip;
  for (const char* n : {"grid_dims", "grid_center_lat", "grid_center_lon", "grid_corner_lat", "grid_corner_lon",
                        "grid_imask"}) {
    if (d.var_index(n)) scrip.push_back(n);
  }
  if (!scrip.empty()) {
    std::string list;
    for (const std::string& n : scrip) list += (list.empty() ? "" : ", ") + n;
    return "a SCRIP grid file (" + list + ") is not supported yet" + takes;
  }

  for (int v : vars) {
    const auto gm = var(v).text("grid_mapping");
    if (!gm) continue;
    const std::vector<std::string> w = words_of(*gm);
    if (w.empty()) continue;
    const auto k = d.var_index(w[0]);
    if (!k) continue;
    const auto name = var(*k).text("grid_mapping_name");
    if (name && *name == "latitude_longitude") continue;
    const std::string which = "grid_mapping " + quoted(w[0]) + " of variable " + quoted(var(v).name);
    if (!name) return "a projection without grid_mapping_name (" + which + ") is not supported yet" + takes;
    if (*name == "rotated_latitude_longitude")
      return "a rotated pole grid (" + which + ", rotated_latitude_longitude) is not supported yet" + takes;
    return "the projection " + *name + " (" + which + ") is not supported yet" + takes;
  }

  // 2-D latitude and longitude: among the candidates, or named by a field's
  // coordinates attribute (found there by their names alone when they have no units).
  int lat2 = -1, lon2 = -1;
  bool by_coordinates = false;
  for (int v : lats) {
    if (var(v).dims.size() >= 2 && lat2 < 0) lat2 = v;
  }
  for (int v : lons) {
    if (var(v).dims.size() >= 2 && lon2 < 0) lon2 = v;
  }
  std::string absent, absent_from;  // a coordinate a coordinates attribute names but the file lacks
  for (int v : vars) {
    if (lat2 >= 0 && lon2 >= 0) break;
    const auto c = var(v).text("coordinates");
    if (!c) continue;
    for (const std::string& n : words_of(*c)) {
      const auto k = d.var_index(n);
      if (!k && absent.empty()) {
        const std::string l = lower(n);
        if (l.find("lat") != std::string::npos || l.find("lon") != std::string::npos) {
          absent = n;
          absent_from = var(v).name;
        }
      }
      if (!k || var(*k).dims.size() < 2) continue;
      const std::string l = lower(n);
      if (lat2 < 0 && (is_latitude(var(*k)) || l.find("lat") != std::string::npos)) {
        lat2 = *k;
        by_coordinates = true;
      } else if (lon2 < 0 && (is_longitude(var(*k)) || l.find("lon") != std::string::npos)) {
        lon2 = *k;
        by_coordinates = true;
      }
    }
  }
  // 2-D coordinates told by their names alone (lat2d and lon2d, nav_lat and
  // nav_lon ...), with no units or standard_name: a pair on the same dimensions.
  bool by_name = false;
  for (size_t a = 0; a < d.vars.size() && lat2 < 0 && lon2 < 0; ++a) {
    const ds_var& x = d.vars[a];
    if (x.group >= 0 || x.dims.size() != 2 || !ncio::is_numeric(x.type) ||
        lower(x.name).find("lat") == std::string::npos)
      continue;
    for (size_t b = 0; b < d.vars.size(); ++b) {
      const ds_var& y = d.vars[b];
      if (b == a || y.group >= 0 || y.dims != x.dims || !ncio::is_numeric(y.type) ||
          lower(y.name).find("lon") == std::string::npos)
        continue;
      lat2 = static_cast<int>(a);
      lon2 = static_cast<int>(b);
      by_name = true;
      break;
    }
  }
  if (lat2 >= 0 || lon2 >= 0) {
    std::string what;
    if (lat2 >= 0) what = "latitude " + quoted(var(lat2).name);
    if (lon2 >= 0) what += std::string(what.empty() ? "" : " and ") + "longitude " + quoted(var(lon2).name);
    const size_t nd = var(lat2 >= 0 ? lat2 : lon2).dims.size();
    return std::to_string(nd) + "-D " + what + " (a curvilinear grid" +
           (by_coordinates ? ", named by a coordinates attribute" : by_name ? ", told by their names: they have no units" : "") + ") " +
           (lat2 >= 0 && lon2 >= 0 ? "are" : "is") + " not supported yet" + takes;
  }

  // Latitude and longitude of one dimension: cells of an unstructured grid.
  for (int a : lats) {
    for (int b : lons) {
      const ds_var &x = var(a), &y = var(b);
      if (x.dims.size() != 1 || y.dims.size() != 1 || x.dims[0] != y.dims[0]) continue;
      const ds_dim& cell = d.dims[static_cast<size_t>(x.dims[0])];
      std::string corners;
      const auto bn = x.text("bounds");
      const auto bk = bn ? d.var_index(*bn) : std::nullopt;
      if (bk && var(*bk).dims.size() == 2 && var(*bk).dims[0] == x.dims[0])
        corners = " with " + std::to_string(d.dims[static_cast<size_t>(var(*bk).dims[1])].len) + " corners each";
      return "an unstructured grid of " + std::to_string(cell.len) + " cells" + corners + " (latitude " +
             quoted(x.name) + " and longitude " + quoted(y.name) + " share the dimension " + quoted(cell.name) +
             ") is not supported yet" + takes;
    }
  }

  for (const ds_var& x : d.vars) {
    if (x.group >= 0) continue;
    const auto sn = x.text("standard_name");
    if (sn && (*sn == "grid_latitude" || *sn == "grid_longitude"))
      return "a rotated grid (" + quoted(x.name) + ", standard_name " + *sn + ") is not supported yet" + takes;
  }
  for (int v : vars) {
    const auto t = var(v).text("grid_type");
    const auto ct = var(v).text("CDI_grid_type");
    if ((t && *t == "unstructured") || (ct && *ct == "unstructured")) {
      const std::string dim =
          var(v).dims.empty() ? "" : " on " + quoted(d.dims[static_cast<size_t>(var(v).dims.back())].name);
      return "variable " + quoted(var(v).name) + dim +
             " lies on an unstructured grid (grid_type unstructured) whose coordinates the file does not hold; "
             "unstructured grids are not supported yet" + takes;
    }
  }
  if (!absent.empty())
    return "the coordinates attribute of variable " + quoted(absent_from) + " names " + quoted(absent) +
           ", which the file does not hold, so its grid is unknown" + takes;
  return "";
}

// Whether a latitude (lat) or longitude coordinate is given in radians; none
// or degrees: in degrees. Refuses units of another quantity.
bool in_radians(const ds_var& v, bool lat, const std::string& file) {
  const auto u = v.text("units");
  if (!u || u->empty()) return false;
  if (radian_units(*u)) return true;
  if (angle_units(u)) return false;
  throw error(file + ": variable '" + v.name + "' is taken as " + (lat ? "latitude" : "longitude") +
                  " but has units '" + *u + "', not an angle; a " + (lat ? "latitude" : "longitude") +
                  " takes units " + (lat ? "degrees_north" : "degrees_east") + " (or degrees, or radians)");
}

// Radians to degrees, and the degrees snapped to the decimal they stand for
// when they lie within the rounding of the conversion (and of a float's
// radians) from a decimal of 12 (float: 7) significant digits, so that a grid
// in radians is recognised as the same grid in degrees.
double degrees_of(double r, bool from_float) {
  constexpr double pi = 3.141592653589793238462643383279502884;
  const double x = r * 180.0 / pi;
  if (!std::isfinite(x) || x == 0) return x;
  char buf[64];
  const auto end = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, from_float ? 7 : 12).ptr;
  double y = x;
  std::from_chars(buf, end, y);
  const double tol = (from_float ? 0x1p-23 : 0x1p-50) * std::fabs(x);
  return std::fabs(y - x) <= tol ? y : x;
}

}  // namespace

std::vector<std::string> words_of(const std::string& t) {
  std::vector<std::string> w;
  std::string cur;
  for (char c : t + " ") {
    if (c == ' ' || c == '\t' || c == '\n') {
      if (!cur.empty()) w.push_back(cur);
      cur.clear();
    } else if (c != ':') {
      cur += c;
    }
  }
  return w;
}

bool is_latitude(const ds_var& v) {
  const auto units = v.text("units");
  if (units && lat_units(*units)) return true;
  const auto sn = v.text("standard_name");
  if (sn && *sn == "latitude") return true;
  const auto ax = v.text("axis");
  if (ax && (*ax == "Y" || *ax == "y") && angle_units(units) && !(sn && *sn != "latitude")) return true;
  return false;
}

bool is_longitude(const ds_var& v) {
  const auto units = v.text("units");
  if (units && lon_units(*units)) return true;
  const auto sn = v.text("standard_name");
  if (sn && *sn == "longitude") return true;
  const auto ax = v.text("axis");
  if (ax && (*ax == "X" || *ax == "x") && angle_units(units) && !(sn && *sn != "longitude")) return true;
  return false;
}

axes find_axes(const dataset& d, std::span<const int> selected, const std::string& file) {
  // Coordinate candidates, in the root group (a variable of a group below it
  // is on the horizontal grid when it uses the root group's axes): by
  // attributes first; by name only when no variable says it is a latitude
  // (or a longitude).
  std::vector<int> lats, lons;
  for (size_t k = 0; k < d.vars.size(); ++k) {
    if (d.vars[k].group >= 0) continue;
    if (is_latitude(d.vars[k])) lats.push_back(static_cast<int>(k));
    if (is_longitude(d.vars[k])) lons.push_back(static_cast<int>(k));
  }
  for (size_t k = 0; k < d.vars.size() && lats.empty(); ++k) {
    const std::string n = lower(d.vars[k].name);
    if (d.vars[k].group < 0 && (n == "lat" || n == "latitude")) lats.push_back(static_cast<int>(k));
  }
  for (size_t k = 0; k < d.vars.size() && lons.empty(); ++k) {
    if (d.vars[k].group >= 0) continue;
    const std::string n = lower(d.vars[k].name);
    if (n == "lon" || n == "longitude") lons.push_back(static_cast<int>(k));
  }
  auto refuse = [&](std::span<const int> vars) {
    const std::string why = unsupported_grid(d, vars, lats, lons);
    if (!why.empty()) throw error(file + ": " + why);
  };
  // Dimensions that hold latitudes / longitudes, each with its coordinate variable.
  auto axis_dims = [&](const std::vector<int>& c) {
    std::vector<std::pair<int, int>> out;  // (dim, var)
    for (int v : c) {
      const ds_var& x = d.vars[static_cast<size_t>(v)];
      if (x.dims.size() != 1) continue;
      const int dim = x.dims[0];
      auto it = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == dim; });
      if (it == out.end()) {
        out.push_back({dim, v});
      } else if (x.name == d.dims[static_cast<size_t>(dim)].name) {
        it->second = v;  // the variable named after its dimension wins
      }
    }
    return out;
  };
  const auto latd = axis_dims(lats), lond = axis_dims(lons);
  for (const auto& a : latd) {
    for (const auto& b : lond) {
      if (a.first == b.first) refuse({});  // an unstructured grid, or what it belongs to
    }
  }
  auto on_grid = [&](const ds_var& v, std::pair<int, int>& pair) {
    for (const auto& a : latd) {
      for (const auto& b : lond) {
        if (has_dim(v, a.first) && has_dim(v, b.first)) {
          pair = {a.first, b.first};
          return true;
        }
      }
    }
    return false;
  };

  // The grids of the variables concerned.
  std::vector<int> vars(selected.begin(), selected.end());
  const bool all = vars.empty();
  if (all) {
    for (size_t k = 0; k < d.vars.size(); ++k) vars.push_back(static_cast<int>(k));
  }
  std::vector<std::pair<std::pair<int, int>, int>> grids;  // (lat dim, lon dim), first variable
  for (int v : vars) {
    const ds_var& x = d.vars[static_cast<size_t>(v)];
    std::pair<int, int> g;
    if (!on_grid(x, g)) {
      if (!all) {
        refuse(std::span<const int>(&v, 1));
        std::string where;
        if (latd.size() == 1 && lond.size() == 1)
          where = " " + dims_text(d, latd[0].first, lond[0].first);
        throw input_error(file, d.var_path(v), "not a field on a latitude-longitude grid; --var "
                        "names fields on the latitude and longitude dimensions" + where);
      }
      continue;
    }
    if (std::none_of(grids.begin(), grids.end(), [&](const auto& p) { return p.first == g; }))
      grids.push_back({g, v});
  }
  if (grids.empty()) {
    refuse(selected);
    for (int v : lats) in_radians(d.vars[static_cast<size_t>(v)], true, file);
    for (int v : lons) in_radians(d.vars[static_cast<size_t>(v)], false, file);
    std::string found;
    if (!latd.empty() && lond.empty())
      found = "; latitude '" + d.vars[static_cast<size_t>(latd[0].second)].name + "' is there, but no longitude";
    if (latd.empty() && !lond.empty())
      found = "; longitude '" + d.vars[static_cast<size_t>(lond[0].second)].name + "' is there, but no latitude";
    throw error(file + ": no horizontal grid (no variable on latitude and longitude axes)" + found +
                    "; zolka-nc takes 1-D latitude and longitude coordinate variables found by their units "
                    "(degrees_north, degrees_east), standard_name (latitude, longitude), axis (Y, X) or names "
                    "(lat, lon)");
  }
  if (grids.size() > 1) {
    const auto& g0 = grids[0];
    const auto& g1 = grids[1];
    throw error(file + ": variables on more than one horizontal grid ('" + d.var_path(g0.second) + "' on " +
                    dims_text(d, g0.first.first, g0.first.second) + ", '" + d.var_path(g1.second) + "' on " +
                    dims_text(d, g1.first.first, g1.first.second) + "); choose with --var");
  }
  axes a;
  a.lat_dim = grids[0].first.first;
  a.lon_dim = grids[0].first.second;
  for (const auto& p : latd) {
    if (p.first == a.lat_dim) a.lat_var = p.second;
  }
  for (const auto& p : lond) {
    if (p.first == a.lon_dim) a.lon_var = p.second;
  }
  a.lat_radians = in_radians(d.vars[static_cast<size_t>(a.lat_var)], true, file);
  a.lon_radians = in_radians(d.vars[static_cast<size_t>(a.lon_var)], false, file);
  // Bounds: the variable the coordinate's "bounds" attribute names, shaped (n, 2).
  auto bounds_of = [&](int coord, int dim) {
    const auto name = d.vars[static_cast<size_t>(coord)].text("bounds");
    if (!name) return -1;
    const auto b = d.var_index(*name);
    if (!b) return -1;
    const ds_var& x = d.vars[static_cast<size_t>(*b)];
    if (x.dims.size() != 2 || x.dims[0] != dim || d.dims[static_cast<size_t>(x.dims[1])].len != 2) return -1;
    if (!ncio::is_numeric(x.type)) return -1;
    return *b;
  };
  a.lat_bnds = bounds_of(a.lat_var, a.lat_dim);
  a.lon_bnds = bounds_of(a.lon_var, a.lon_dim);
  return a;
}

std::vector<double> coordinate_values(field_source& s, int v, bool radians) {
  std::vector<double> out;
  if (v < 0) return out;
  const dataset& d = s.meta();
  const ds_var& x = d.vars[static_cast<size_t>(v)];
  if (!ncio::is_numeric(x.type))
    throw input_error(s.name(), x.name, std::string("coordinates of type ") + ncio::type_name(x.type) +
                    "; coordinates are numbers");
  std::vector<size_t> start(x.dims.size(), 0), count;
  for (int dim : x.dims) count.push_back(d.dims[static_cast<size_t>(dim)].len);
  ncio::nc_slab slab;
  s.read(v, start, count, slab);
  out.resize(slab.count);
  // Coordinates are values as stored: unpacking is applied when asked for.
  const value_rules r = rules_of(x, s.name());
  const bool single = x.type == ncio::ntype::float_ && !r.packed;
  for (size_t i = 0; i < slab.count; ++i) {
    double y = ncio::number_at(slab, i);
    if (r.packed) y = (r.has_scale ? y * r.scale : y) + (r.has_offset ? r.offset : 0.0);
    out[i] = radians ? degrees_of(y, single) : y;
  }
  return out;
}

hgrid grid_of(field_source& s, const axes& a) {
  const dataset& d = s.meta();
  const std::vector<double> lat = coordinate_values(s, a.lat_var, a.lat_radians);
  const std::vector<double> lon = coordinate_values(s, a.lon_var, a.lon_radians);
  const std::vector<double> latb = coordinate_values(s, a.lat_bnds, a.lat_radians);
  const std::vector<double> lonb = coordinate_values(s, a.lon_bnds, a.lon_radians);
  // Values stored as floats (not packed, not converted) print as those floats.
  auto stored_float = [&](int v, bool radians) {
    if (v < 0 || radians) return false;
    const ds_var& x = d.vars[static_cast<size_t>(v)];
    return x.type == ncio::ntype::float_ && !x.attr("scale_factor") && !x.attr("add_offset");
  };
  grid_coords c;
  c.lat_float = stored_float(a.lat_var, a.lat_radians);
  c.lon_float = stored_float(a.lon_var, a.lon_radians);
  c.lat_bnds_float = stored_float(a.lat_bnds, a.lat_radians);
  c.lon_bnds_float = stored_float(a.lon_bnds, a.lon_radians);
  c.lat = lat;
  c.lon = lon;
  c.lat_bnds = latb;
  c.lon_bnds = lonb;
  c.lat_name = d.vars[static_cast<size_t>(a.lat_var)].name;
  c.lon_name = d.vars[static_cast<size_t>(a.lon_var)].name;
  if (a.lat_bnds >= 0) c.lat_bnds_name = d.vars[static_cast<size_t>(a.lat_bnds)].name;
  if (a.lon_bnds >= 0) c.lon_bnds_name = d.vars[static_cast<size_t>(a.lon_bnds)].name;
  c.file = s.name();
  auto gaussian_mark = [](const std::optional<std::string>& t) { return t && *t == "gaussian"; };
  for (const ds_attr& at : d.attrs) {
    if (at.name == "CDI_grid_type" && gaussian_mark(at.value.as_text())) c.says_gaussian = true;
  }
  if (gaussian_mark(d.vars[static_cast<size_t>(a.lat_var)].text("CDI_grid_type"))) c.says_gaussian = true;
  for (const ds_var& x : d.vars) {
    if (gaussian_mark(x.text("CDI_grid_type"))) c.says_gaussian = true;
  }
  return detect_grid(c);
}

}  // namespace zolka::cf
