// Finding the latitude and longitude axes of a dataset by their attributes, and
// reading the grid they describe.
#include <algorithm>
#include <cctype>
#include <set>

#include "ncdriver.h"

namespace zolka::ncdriver {

namespace {

// Works out which latitude and longitude axes a dataset's variables lie on and reads them into a
// grid description. find_axes collects coordinate variables by attributes, falling back on names,
// reduces them to one per dimension, and requires that the variables concerned share a single pair
// of such dimensions. Layouts it cannot handle end in a job_error that says why. Its result then
// goes to grid_of, which reads and unpacks the coordinates and their bounds and passes them to
// detect_grid.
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
// Units that do not contradict an axis attribute: none, or plain degrees.
bool angle_units(const std::optional<std::string>& u) {
  return !u || u->empty() || one_of(*u, {"degrees", "degree"}) || lat_units(*u) || lon_units(*u);
}

// Takes dimension indices, which must be valid, and gives text such as "(lat, lon)" for messages.
std::string dims_text(const dataset& d, int a, int b) {
  return "(" + d.dims[static_cast<size_t>(a)].name + ", " + d.dims[static_cast<size_t>(b)].name + ")";
}

}  // namespace

// Evidence is taken from strong to weak: latitude units or the standard name settle it alone. An
// axis attribute of Y counts only if the units are absent or angular and no other standard name is
// given, so a projection coordinate in metres, or a grid_latitude in plain degrees, is not taken
// for a latitude.
bool is_latitude(const ds_var& v) {
  const auto units = v.text("units");
  if (units && lat_units(*units)) return true;
  const auto sn = v.text("standard_name");
  if (sn && *sn == "latitude") return true;
  const auto ax = v.text("axis");
  if (ax && (*ax == "Y" || *ax == "y") && angle_units(units) && !(sn && *sn != "latitude")) return true;
  return false;
}

// The same order of evidence as is_latitude, with X for the axis; a grid_longitude in plain
// degrees is likewise left out.
bool is_longitude(const ds_var& v) {
  const auto units = v.text("units");
  if (units && lon_units(*units)) return true;
  const auto sn = v.text("standard_name");
  if (sn && *sn == "longitude") return true;
  const auto ax = v.text("axis");
  if (ax && (*ax == "X" || *ax == "x") && angle_units(units) && !(sn && *sn != "longitude")) return true;
  return false;
}

// An empty selection means every variable in the dataset, and those off the grid are then passed
// over; a variable selected by the caller must be on it. The returned indices refer to d, and the
// bounds are -1 where there are none to use.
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
  // The test on lats in the loop condition ends the search at the first match, so the fallback
  // adds one variable at most, and none if the attributes found any.
  for (size_t k = 0; k < d.vars.size() && lats.empty(); ++k) {
    const std::string n = lower(d.vars[k].name);
    if (d.vars[k].group < 0 && (n == "lat" || n == "latitude")) lats.push_back(static_cast<int>(k));
  }
  for (size_t k = 0; k < d.vars.size() && lons.empty(); ++k) {
    if (d.vars[k].group >= 0) continue;
    const std::string n = lower(d.vars[k].name);
    if (n == "lon" || n == "longitude") lons.push_back(static_cast<int>(k));
  }
  // Called only once no usable grid has been found, to give a more exact reason. Coordinates of
  // two or more dimensions beside a usable pair of 1-D axes do no harm.
  auto refuse_shape = [&](const std::vector<int>& c, const char* what) {
    for (int v : c) {
      const ds_var& x = d.vars[static_cast<size_t>(v)];
      if (x.dims.size() >= 2) {
        throw job_error(file + ": curvilinear grid (" + std::to_string(x.dims.size()) + "-D " + what + " '" +
                        x.name + "') is not supported");
      }
    }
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
        // Otherwise the first one found stays. For a dimension lat with the variables lat_aux and
        // lat, in that order, lat replaces lat_aux.
        it->second = v;  // the variable named after its dimension wins
      }
    }
    return out;
  };
  const auto latd = axis_dims(lats), lond = axis_dims(lons);
  // Checked before any selection is looked at: one dimension holding both coordinates describes a
  // list of points, not two axes.
  for (const auto& a : latd) {
    for (const auto& b : lond) {
      if (a.first == b.first) {
        throw job_error(file + ": unstructured grid (latitude '" + d.vars[static_cast<size_t>(a.second)].name +
                        "' and longitude '" + d.vars[static_cast<size_t>(b.second)].name +
                        "' share one dimension) is not supported");
      }
    }
  }
  // The position of the two dimensions does not matter, and others such as time may be present.
  // The first matching pair is taken, in the order of latd and then lond; pair is left untouched
  // when the result is false.
  auto on_grid = [&](const ds_var& v, std::pair<int, int>& pair) {
    for (const auto& a : latd) {
      for (const auto& b : lond) {
        const bool has_a = std::find(v.dims.begin(), v.dims.end(), a.first) != v.dims.end();
        const bool has_b = std::find(v.dims.begin(), v.dims.end(), b.first) != v.dims.end();
        if (has_a && has_b) {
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
    // This includes the coordinate and bounds variables themselves; having only one of the two
    // dimensions, they drop out in the loop below.
    for (size_t k = 0; k < d.vars.size(); ++k) vars.push_back(static_cast<int>(k));
  }
  // One entry for each distinct pair of dimensions; the variable is kept to name an example in the
  // message about several grids.
  std::vector<std::pair<std::pair<int, int>, int>> grids;  // (lat dim, lon dim), first variable
  for (int v : vars) {
    const ds_var& x = d.vars[static_cast<size_t>(v)];
    std::pair<int, int> g;
    if (!on_grid(x, g)) {
      if (!all) throw job_error(file + ": variable '" + d.var_path(v) + "': not a field on a latitude-longitude grid");
      continue;
    }
    if (std::none_of(grids.begin(), grids.end(), [&](const auto& p) { return p.first == g; }))
      grids.push_back({g, v});
  }
  // Reached only without a selection, since a selected variable has either added a grid or thrown.
  // The reasons run from the particular to the general: curvilinear, rotated, then no grid at all.
  if (grids.empty()) {
    refuse_shape(lats, "latitude");
    refuse_shape(lons, "longitude");
    for (const ds_var& x : d.vars) {
      if (x.group >= 0) continue;
      const auto sn = x.text("standard_name");
      if (sn && (*sn == "grid_latitude" || *sn == "grid_longitude"))
        throw job_error(file + ": rotated grid ('" + x.name + "') is not supported");
    }
    throw job_error(file + ": no horizontal grid (no variable on latitude and longitude axes)");
  }
  if (grids.size() > 1) {
    // Only the first two grids are named, even if there are more.
    const auto& g0 = grids[0];
    const auto& g1 = grids[1];
    throw job_error(file + ": variables on more than one horizontal grid ('" + d.var_path(g0.second) + "' on " +
                    dims_text(d, g0.first.first, g0.first.second) + ", '" + d.var_path(g1.second) + "' on " +
                    dims_text(d, g1.first.first, g1.first.second) + "); choose with --var");
  }
  axes a;
  a.lat_dim = grids[0].first.first;
  a.lon_dim = grids[0].first.second;
  // Each dimension occurs once in latd and in lond, and the chosen pair came from them, so exactly
  // one entry matches and both coordinate variables get set.
  for (const auto& p : latd) {
    if (p.first == a.lat_dim) a.lat_var = p.second;
  }
  for (const auto& p : lond) {
    if (p.first == a.lon_dim) a.lon_var = p.second;
  }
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

// Needs axes as find_axes returns them: lat_var and lon_var are used as indices without a test,
// while the bounds may be -1.
hgrid grid_of(field_source& s, const axes& a) {
  const dataset& d = s.meta();
  // Reads a whole variable as doubles, flat and in file order, so bounds come as two values per
  // cell. An index of -1 gives an empty vector, which is how absent bounds are passed on.
  auto values = [&](int v) {
    std::vector<double> out;
    if (v < 0) return out;
    const ds_var& x = d.vars[static_cast<size_t>(v)];
    // Tested before the read, so that text variables are refused by name and not converted to
    // numbers.
    if (!ncio::is_numeric(x.type))
      throw job_error(s.name() + ": variable '" + x.name + "': coordinates of type " + ncio::type_name(x.type));
    std::vector<size_t> start(x.dims.size(), 0), count;
    for (int dim : x.dims) count.push_back(d.dims[static_cast<size_t>(dim)].len);
    ncio::nc_slab slab;
    s.read(v, start, count, slab);
    out.resize(slab.count);
    // Coordinates are values as stored: unpacking is applied when asked for.
    const value_rules r = rules_of(x, s.name());
    for (size_t i = 0; i < slab.count; ++i) {
      double y = ncio::number_at(slab, i);
      // Scale comes first, then offset, and either may be missing: a stored 4550 with scale 0.01
      // and offset 10 becomes 55.5.
      if (r.packed) y = (r.has_scale ? y * r.scale : y) + (r.has_offset ? r.offset : 0.0);
      out[i] = y;
    }
    return out;
  };
  const std::vector<double> lat = values(a.lat_var), lon = values(a.lon_var);
  const std::vector<double> latb = values(a.lat_bnds), lonb = values(a.lon_bnds);
  grid_coords c;
  c.lat = lat;
  c.lon = lon;
  c.lat_bnds = latb;
  c.lon_bnds = lonb;
  // The names and the file go along with the values in the description given to detect_grid.
  c.lat_name = d.vars[static_cast<size_t>(a.lat_var)].name;
  c.lon_name = d.vars[static_cast<size_t>(a.lon_var)].name;
  if (a.lat_bnds >= 0) c.lat_bnds_name = d.vars[static_cast<size_t>(a.lat_bnds)].name;
  if (a.lon_bnds >= 0) c.lon_bnds_name = d.vars[static_cast<size_t>(a.lon_bnds)].name;
  c.file = s.name();
  // The match is exact, and one mark is enough: it may be a global attribute or sit on any
  // variable of the dataset, including those not selected for the job.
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

}  // namespace zolka::ncdriver
