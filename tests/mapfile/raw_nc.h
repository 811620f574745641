// Small NetCDF files written with netCDF-C itself, dimension by dimension and
// variable by variable, for map files that the writer would never make.
#pragma once
#include <netcdf.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// The names in dims are looked up in raw_file::dims only when the file is written, so a test can
// give a dimension another length, or a variable another shape, without touching values.
struct raw_var {
  std::string name;
  nc_type type = NC_DOUBLE;
  std::vector<std::string> dims;
  std::vector<double> values;  // all of them, converted to type by the library
  std::string units;           // "" : none
};

struct raw_file {
  std::vector<std::pair<std::string, size_t>> dims;
  std::vector<raw_var> vars;
  std::vector<std::pair<std::string, std::string>> attrs;  // global text attributes

  raw_var* var(const std::string& name) {
    for (raw_var& v : vars) {
      if (v.name == name) return &v;
    }
    return nullptr;
  }
  // The dimensions the variable used stay defined, so only the variable itself goes missing.
  void drop_var(const std::string& name) {
    std::erase_if(vars, [&](const raw_var& v) { return v.name == name; });
  }
  // Changes an existing dimension only; a new one is appended to dims directly. Values are not
  // resized here.
  void set_dim(const std::string& name, size_t len) {
    for (auto& d : dims) {
      if (d.first == name) d.second = len;
    }
  }
  void set_attr(const std::string& name, const std::string& value) {
    for (auto& a : attrs) {
      if (a.first == name) {
        a.second = value;
        return;
      }
    }
    attrs.emplace_back(name, value);
  }
};

// NC_CLOBBER replaces an existing file, so a loop of cases can reuse one path. Any netCDF error is
// thrown with the path in front.
inline void write_raw(const std::string& path, const raw_file& r, int mode = NC_CLOBBER | NC_64BIT_OFFSET) {
  auto ok = [&](int status) {
    if (status != NC_NOERR) throw std::runtime_error(path + ": " + nc_strerror(status));
  };
  int nc = -1;
  ok(nc_create(path.c_str(), mode, &nc));
  std::vector<std::pair<std::string, int>> ids;
  for (const auto& [name, len] : r.dims) {
    int id = -1;
    ok(nc_def_dim(nc, name.c_str(), len, &id));
    ids.emplace_back(name, id);
  }
  std::vector<int> vids;
  for (const raw_var& v : r.vars) {
    std::vector<int> d;
    for (const std::string& n : v.dims) {
      for (const auto& [name, id] : ids) {
        if (name == n) d.push_back(id);
      }
    }
    int id = -1;
    ok(nc_def_var(nc, v.name.c_str(), v.type, static_cast<int>(d.size()), d.data(), &id));
    if (!v.units.empty()) ok(nc_put_att_text(nc, id, "units", v.units.size(), v.units.c_str()));
    vids.push_back(id);
  }
  for (const auto& [name, value] : r.attrs) ok(nc_put_att_text(nc, NC_GLOBAL, name.c_str(), value.size(), value.c_str()));
  // The classic formats accept data only after define mode has ended.
  ok(nc_enddef(nc));
  // Each variable's values, cut or padded with zeros to its shape.
  for (size_t k = 0; k < r.vars.size(); ++k) {
    // Starting at 1 gives a scalar its one value. A 4 x 2 variable holding four values is written
    // as those four, then four zeros.
    size_t n = 1;
    for (const std::string& d : r.vars[k].dims) {
      for (const auto& [name, len] : r.dims) {
        if (name == d) n *= len;
      }
    }
    std::vector<double> v = r.vars[k].values;
    v.resize(n, 0.0);
    // Length 0 is NC_UNLIMITED to nc_def_dim, so such a dimension has no records yet and there is
    // nothing to put.
    if (n > 0) ok(nc_put_var_double(nc, vids[k], v.data()));
  }
  ok(nc_close(nc));
}

}  // namespace test_support
