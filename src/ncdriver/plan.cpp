// Planning the output: which variables are regridded (alone or as vector
// pairs), which are copied, which are replaced (the horizontal coordinates and
// their bounds) and which are dropped; the output's dimensions, variables and
// attributes; its format. plan_output runs the stages declared in ncdriver.h
// in order, each one a function of its own.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <set>

#include "base.h"
#include "ncdriver.h"

namespace zolka::ncdriver {

using ncio::nc_format;
using ncio::nc_value;
using ncio::ntype;

namespace {

bool has_dim(const ds_var& v, int dim) { return std::find(v.dims.begin(), v.dims.end(), dim) != v.dims.end(); }

// Attributes that describe the stored numbers of a packed variable, or the
// missing values, which the output states afresh.
bool packing_attr(const std::string& n) {
  return n == "scale_factor" || n == "add_offset" || n == "_Unsigned" || n == "_FillValue" ||
         n == "missing_value";
}
bool range_attr(const std::string& n) { return n == "valid_min" || n == "valid_max" || n == "valid_range"; }
// Attributes that describe the input's values, which regridded values need not
// keep: area means and bicubic overshoots fall a hair outside a valid_range
// that the input's values touch, and readers would take them for missing.
bool input_values_attr(const std::string& n) { return range_attr(n) || n == "actual_range"; }
bool grid_mark_attr(const std::string& n) { return n == "CDI_grid_type" || n == "CDI_grid_num_LPE"; }

// The formats' capacities: NetCDF-4 holds everything; CDF-5 every number type;
// the others the six classic types.
bool holds_type(nc_format f, ntype t) {
  if (f == nc_format::netcdf4) return true;
  if (f == nc_format::cdf5) return t != ntype::string;
  return ncio::classic_type(t);
}

// The output's default fill: the CF layer's, of a float output or else of a double.
double default_fill(ntype t) { return *cf::default_fill(t == ntype::float_ ? ntype::float_ : ntype::double_); }

// out_fill: the input's own missing value when it is a number the output type
// holds as it stands (so users keep their convention), else the default fill.
double out_fill_of(const ds_var& v, const value_rules& r, ntype out) {
  // The missing value of a packed or integer variable belongs to its stored integers, so such a
  // variable takes the default fill.
  if (!r.packed && (v.type == ntype::float_ || v.type == ntype::double_)) {
    // _FillValue is tried before missing_value, and the first usable one wins.
    for (const char* n : {"_FillValue", "missing_value"}) {
      const nc_value* a = v.attr(n);
      if (!a || !a->number()) continue;
      const double x = *a->number();
      if (!std::isfinite(x) || is_missing(x)) continue;
      // The range is tested first because converting a double too large for float is undefined.
      // The round trip then asks for an exact value: -999 passes, while 1e20 from a double
      // variable is not a float number and falls through to the default.
      if (out == ntype::float_ && (std::fabs(x) > std::numeric_limits<float>::max() ||
                                   static_cast<double>(static_cast<float>(x)) != x))
        continue;
      return x;
    }
  }
  return default_fill(out);
}

// The CF version the output follows: cell bounds, cell_methods,
// ancillary_variables and groups (which CF describes from 1.8 on).
constexpr int cf_major = 1, cf_minor = 8;

// cf_version: the version of a convention named "CF-M.N", nullopt for another.
std::optional<std::pair<int, int>> cf_version(const std::string& s) {
  if (s.rfind("CF-", 0) != 0) return std::nullopt;
  int major = 0, minor = 0;
  size_t k = 3;
  auto number = [&](int& x) {
    const size_t from = k;
    while (k < s.size() && s[k] >= '0' && s[k] <= '9' && k - from < 6) x = x * 10 + (s[k++] - '0');
    return k > from;
  };
  if (!number(major) || k >= s.size() || s[k++] != '.' || !number(minor) || k != s.size())
    return std::pair<int, int>{0, 0};  // CF, of a version not understood
  return std::pair<int, int>{major, minor};
}

// conventions: the Conventions attribute of the output from the input's. The
// output follows CF-1.8, or the later CF version the input names; the other
// conventions the input names stay after it, and "None" goes.
std::string conventions(const std::optional<std::string>& in) {
  std::string cf = "CF-" + std::to_string(cf_major) + "." + std::to_string(cf_minor);
  if (!in) return cf;
  // CF lists conventions separated by blanks, or by commas when a name holds a blank.
  const bool commas = in->find(',') != std::string::npos;
  std::vector<std::string> rest;
  std::string word;
  auto take = [&] {
    const size_t a = word.find_first_not_of(" \t\n"), b = word.find_last_not_of(" \t\n");
    const std::string w = a == std::string::npos ? std::string() : word.substr(a, b - a + 1);
    word.clear();
    if (w.empty() || w == "None" || w == "none" || w == "NONE") return;
    if (const auto v = cf_version(w)) {
      if (*v > std::pair<int, int>{cf_major, cf_minor}) cf = w;
      return;
    }
    rest.push_back(w);
  };
  for (char c : *in) {
    if (commas ? c == ',' : (c == ' ' || c == '\t' || c == '\n')) {
      take();
    } else {
      word += c;
    }
  }
  take();
  for (const std::string& w : rest) cf += (commas ? ", " : " ") + w;
  return cf;
}

// fill_in_own_type: _FillValue and missing_value of a numeric variable
// converted to its type where another type holds a value the variable's type
// holds exactly (the library refuses a _FillValue of another type).
void fill_in_own_type(ds_var& x) {
  if (!ncio::is_numeric(x.type)) return;
  for (const char* n : {"_FillValue", "missing_value"}) {
    const nc_value* a = x.attr(n);
    if (!a || a->type == x.type || !ncio::is_numeric(a->type)) continue;
    const std::vector<double> v = a->numbers();
    const nc_value c = nc_value::of_numbers(x.type, v);  // saturating where the type ends
    bool exact = !v.empty();
    for (size_t k = 0; k < v.size(); ++k) {
      const double y = *c.number(k);
      exact = exact && (y == v[k] || (std::isnan(y) && std::isnan(v[k])));
    }
    if (exact) x.set(n, c);
  }
}

// Text attributes appended to: "a b" + "c" -> "a b c".
std::string joined(const std::optional<std::string>& old, const std::string& add) {
  if (!old || old->empty()) return add;
  return *old + " " + add;
}

}  // namespace

// ---- What the output cannot hold.

void refuse_or_leave_out(const job& j, const std::string& file, const std::string& what,
                         std::vector<std::string>& notes) {
  if (!j.drop_unsupported) throw job_error(file + ": " + what + "; --drop-unsupported leaves it out");
  notes.push_back("left out (--drop-unsupported): " + what);
}

void refuse_unsupported(const job& j, const dataset& d, const std::string& file, std::vector<std::string>& notes) {
  for (const std::string& s : d.left_out) refuse_or_leave_out(j, file, s, notes);
  if (j.records_out) {
    for (size_t g = 0; g < d.groups.size(); ++g) {
      if (d.groups[g].parent < 0)
        refuse_or_leave_out(
            j, file, "group '" + d.groups[g].name + "': a record output holds the fields of the root group only", notes);
    }
  }
}

// ---- Which variables, and the pairs.

namespace {

int var_named(const dataset& d, const std::string& n, const char* why, const std::string& file) {
  const auto k = d.var_index(n);
  if (!k) throw job_error(file + ": variable '" + n + "': not found" + why);
  return *k;
}

bool on_grid(const dataset& d, const axes& a, int v) {
  const ds_var& x = d.vars[static_cast<size_t>(v)];
  return has_dim(x, a.lat_dim) && has_dim(x, a.lon_dim);
}

std::string dims_text(const dataset& d, int v) {
  std::string s = "(";
  for (int k : d.vars[static_cast<size_t>(v)].dims) s += (s.size() > 1 ? ", " : "") + d.dims[static_cast<size_t>(k)].name;
  return s + ")";
}

void pair_up(field_choice& c, int u, int v) {
  c.partner[static_cast<size_t>(u)] = v;
  c.partner[static_cast<size_t>(v)] = u;
  c.is_u[static_cast<size_t>(u)] = true;
}

}  // namespace

field_choice named_pairs(const job& j, const dataset& d, const axes& a, const std::string& file) {
  const size_t nv = d.vars.size();
  field_choice c{std::vector<bool>(nv, false), std::vector<int>(nv, -1), std::vector<bool>(nv, false)};
  for (const auto& [un, vn] : j.pairs) {
    const int u = var_named(d, un, " (--uv)", file), v = var_named(d, vn, " (--uv)", file);
    for (int x : {u, v}) {
      if (!on_grid(d, a, x))
        throw job_error(file + ": variable '" + d.vars[static_cast<size_t>(x)].name +
                        "' (--uv): not a field on the horizontal grid");
      if (c.partner[static_cast<size_t>(x)] >= 0)
        throw job_error(file + ": variable '" + d.vars[static_cast<size_t>(x)].name + "' is in two --uv pairs");
    }
    if (d.vars[static_cast<size_t>(u)].dims != d.vars[static_cast<size_t>(v)].dims)
      throw job_error(file + ": variables '" + un + "' and '" + vn + "' (--uv) are on different grids: " +
                      dims_text(d, u) + " and " + dims_text(d, v));
    pair_up(c, u, v);
    c.regrid[static_cast<size_t>(u)] = c.regrid[static_cast<size_t>(v)] = true;
  }
  return c;
}

void choose_fields(const job& j, const dataset& d, const axes& a, const std::string& file, field_choice& c,
                   std::vector<std::string>& notes) {
  if (!j.vars.empty()) {
    for (const std::string& n : j.vars) {
      const int v = var_named(d, n, " (--var)", file);
      if (!on_grid(d, a, v)) throw job_error(file + ": variable '" + n + "' (--var): not a field on the horizontal grid");
      c.regrid[static_cast<size_t>(v)] = true;
    }
    return;
  }
  for (size_t v = 0; v < d.vars.size(); ++v) {
    if (!on_grid(d, a, static_cast<int>(v))) continue;
    if (ncio::is_numeric(d.vars[v].type)) {
      c.regrid[v] = true;
    } else {
      refuse_or_leave_out(j, file,
                          "variable '" + d.var_path(static_cast<int>(v)) + "': values of type " +
                              ncio::type_name(d.vars[v].type) + " on the horizontal grid cannot be regridded",
                          notes);
    }
  }
}

void pair_by_standard_name(const job& j, const dataset& d, field_choice& c, std::vector<std::string>& notes) {
  if (!j.auto_pairs || j.how == method::conservative) return;
  std::vector<int> east, north;
  for (size_t v = 0; v < d.vars.size(); ++v) {
    if (!c.regrid[v] || c.partner[v] >= 0) continue;
    const auto sn = d.vars[v].text("standard_name");
    if (!sn) continue;
    if (sn->rfind("eastward_", 0) == 0 && sn->size() > 9) east.push_back(static_cast<int>(v));
    if (sn->rfind("northward_", 0) == 0 && sn->size() > 10) north.push_back(static_cast<int>(v));
  }
  auto quantity = [&](int v, size_t skip) { return d.vars[static_cast<size_t>(v)].text("standard_name")->substr(skip); };
  // The v of a u named alike: the same name but for one u/U turned into v/V.
  auto named_alike = [&](int u, int v) {
    const std::string &a = d.vars[static_cast<size_t>(u)].name, &b = d.vars[static_cast<size_t>(v)].name;
    if (a.size() != b.size()) return false;
    int diff = 0;
    for (size_t k = 0; k < a.size(); ++k) {
      if (a[k] == b[k]) continue;
      if (!((a[k] == 'u' && b[k] == 'v') || (a[k] == 'U' && b[k] == 'V'))) return false;
      ++diff;
    }
    return diff == 1;
  };
  for (int u : east) {
    std::vector<int> match;
    for (int v : north) {
      if (c.partner[static_cast<size_t>(v)] < 0 && quantity(u, 9) == quantity(v, 10) &&
          d.vars[static_cast<size_t>(u)].dims == d.vars[static_cast<size_t>(v)].dims &&
          d.vars[static_cast<size_t>(u)].group == d.vars[static_cast<size_t>(v)].group)
        match.push_back(v);
    }
    if (match.size() > 1) {
      std::vector<int> alike;
      for (int v : match) {
        if (named_alike(u, v)) alike.push_back(v);
      }
      match = alike;
    }
    if (match.size() != 1) continue;
    const int v = match[0];
    pair_up(c, u, v);
    notes.push_back("regridding '" + d.var_path(u) + "' and '" + d.var_path(v) +
                    "' as a vector pair (standard names eastward_" + quantity(u, 9) + ", northward_" +
                    quantity(v, 10) + "); --uv none regrids them as scalars");
  }
}

// ---- The format asked for.

nc_format output_format(const job& j, const dataset& d, const std::string& file) {
  nc_format fmt = j.format.value_or(d.format);
  const bool nc4 = fmt == nc_format::netcdf4 || fmt == nc_format::netcdf4_classic;
  if (!j.format && j.zip > 0 && !nc4) fmt = nc_format::netcdf4_classic;
  if (!d.groups.empty() && fmt != nc_format::netcdf4) {
    if (j.format)
      throw job_error(file + ": groups (such as '" + d.groups[0].name + "') cannot be written in format " +
                      ncio::format_name(fmt) + "; use -f nc4");
    fmt = nc_format::netcdf4;
  }
  return fmt;
}

// ---- The output grid.

output_grid_names output_grid(const job& j, const dataset& d, const axes& a, const hgrid& g, const hgrid& t,
                              output_plan& p) {
  dataset& o = p.out;
  o.dims = d.dims;
  o.dims[static_cast<size_t>(a.lat_dim)].len = static_cast<size_t>(t.nlat);
  o.dims[static_cast<size_t>(a.lon_dim)].len = static_cast<size_t>(t.ncol);
  p.out_lat_dim = a.lat_dim;
  p.out_lon_dim = a.lon_dim;
  p.north_to_south = output_north_to_south(j.order, g, t);
  output_grid_names n;
  for (int b : {a.lat_bnds, a.lon_bnds}) {
    if (b >= 0 && n.bnds_dim < 0) n.bnds_dim = d.vars[static_cast<size_t>(b)].dims[1];
  }
  if (n.bnds_dim < 0) {
    const auto k = d.dim_index("bnds");
    if (k && d.dims[static_cast<size_t>(*k)].len == 2) n.bnds_dim = *k;
  }
  if (n.bnds_dim < 0) {
    std::string b = "bnds";
    for (int s = 1; d.dim_index(b); ++s) b = "bnds" + std::to_string(s);
    o.dims.push_back({b, 2, false});
    n.bnds_dim = static_cast<int>(o.dims.size()) - 1;
  }
  // New bounds variables are named apart from the input's variables.
  std::set<std::string> taken;
  for (size_t v = 0; v < d.vars.size(); ++v) taken.insert(d.var_path(static_cast<int>(v)));
  auto fresh = [&](std::string s) {
    while (taken.count(s)) s += "_";
    taken.insert(s);
    return s;
  };
  n.lat = d.dims[static_cast<size_t>(a.lat_dim)].name;
  n.lon = d.dims[static_cast<size_t>(a.lon_dim)].name;
  n.lat_bnds = a.lat_bnds >= 0 ? d.vars[static_cast<size_t>(a.lat_bnds)].name : fresh(n.lat + "_bnds");
  n.lon_bnds = a.lon_bnds >= 0 ? d.vars[static_cast<size_t>(a.lon_bnds)].name : fresh(n.lon + "_bnds");
  return n;
}

// ---- The variables, in input order with the replacements in place.

namespace {

// The output's variables as they are added, with the names taken (by their
// paths: a new variable of a group is named apart from the others of that
// group).
struct variables_builder {
  const job& j;
  const dataset& d;
  const axes& a;
  const hgrid& t;
  const std::string& file;
  const output_grid_names& names;
  output_plan& p;
  std::set<std::string> taken;
  // The output's dimensions of an input variable: the same (nullptr), or per
  // input dimension its output dimension, -1 for a horizontal one, whose
  // place the output's horizontal dimensions h take.
  const std::vector<int>* dim_out = nullptr;
  std::vector<int> h;

  std::vector<int> out_dims(const std::vector<int>& in) const {
    if (!dim_out) return in;
    std::vector<int> o;
    bool placed = false;
    for (int dim : in) {
      const int k = (*dim_out)[static_cast<size_t>(dim)];
      if (k >= 0) {
        o.push_back(k);
      } else if (!placed) {
        o.insert(o.end(), h.begin(), h.end());
        placed = true;
      }
    }
    return o;
  }

  std::string fresh(std::string n, int group) {
    const std::string prefix = group < 0 ? std::string() : d.group_path(group) + "/";
    while (taken.count(prefix + n)) n += "_";
    taken.insert(prefix + n);
    return n;
  }

  int add(ds_var v, output_plan::role r, int src) {
    p.out.vars.push_back(std::move(v));
    p.roles.push_back(r);
    p.source.push_back(src);
    return static_cast<int>(p.out.vars.size()) - 1;
  }

  // The attributes of a coordinate or bounds variable, values to be replaced.
  ds_var clean_copy(int v) const {
    ds_var x;
    if (v < 0) return x;
    for (const ds_attr& at : d.vars[static_cast<size_t>(v)].attrs) {
      if (packing_attr(at.name) || range_attr(at.name) || grid_mark_attr(at.name) || at.name == "actual_range" ||
          at.name == "bounds")
        continue;
      x.attrs.push_back(at);
    }
    return x;
  }

  void coordinate(bool lat) {
    ds_var x = clean_copy(lat ? a.lat_var : a.lon_var);
    x.name = lat ? names.lat : names.lon;
    x.type = ntype::double_;
    x.dims = {lat ? a.lat_dim : a.lon_dim};
    if (!x.attr("long_name")) x.set("long_name", nc_value::of_text(lat ? "latitude" : "longitude"));
    x.set("units", nc_value::of_text(lat ? "degrees_north" : "degrees_east"));
    x.set("standard_name", nc_value::of_text(lat ? "latitude" : "longitude"));
    x.set("axis", nc_value::of_text(lat ? "Y" : "X"));
    x.set("bounds", nc_value::of_text(lat ? names.lat_bnds : names.lon_bnds));
    add(std::move(x), lat ? output_plan::role::lat : output_plan::role::lon, -1);
  }

  void bounds(bool lat) {
    ds_var x = clean_copy(lat ? a.lat_bnds : a.lon_bnds);
    if (x.attr("units")) x.set("units", nc_value::of_text(lat ? "degrees_north" : "degrees_east"));  // not radians
    x.name = lat ? names.lat_bnds : names.lon_bnds;
    x.type = ntype::double_;
    x.dims = {lat ? a.lat_dim : a.lon_dim, names.bnds_dim};
    add(std::move(x), lat ? output_plan::role::lat_bnds : output_plan::role::lon_bnds, -1);
  }

  // A Gaussian target is marked on every variable over it, where CDO marks it
  // and looks for the mark: on a coordinate variable, CDO takes the mark for a
  // sign of a data variable and warns of an inconsistent definition.
  void mark_grid(ds_var& x) const {
    if (t.kind != grid_kind::gaussian) return;
    x.set("CDI_grid_type", nc_value::of_text("gaussian"));
    x.set("CDI_grid_num_LPE", nc_value::of_number(ntype::int_, static_cast<double>(t.gauss_n)));
  }

  // field: one regridded variable, followed by its fraction.
  value_rules field(int v, ntype out_type, double fill, int& out_var, int& out_frac) {
    const ds_var& in = d.vars[static_cast<size_t>(v)];
    const value_rules r = rules_of(in, file);
    ds_var x;
    x.name = in.name;
    x.type = out_type;
    x.dims = out_dims(in.dims);
    x.group = in.group;
    for (const ds_attr& at : in.attrs) {
      if (packing_attr(at.name) || grid_mark_attr(at.name) || input_values_attr(at.name)) continue;
      x.attrs.push_back(at);
    }
    mark_grid(x);
    x.set("_FillValue", nc_value::of_number(out_type, fill));
    x.set("missing_value", nc_value::of_number(out_type, fill));
    if (j.how == method::conservative && !j.neighbour) {
      // (a nearest-neighbour or distance-weighted map takes values at points)
      const auto cm = x.text("cell_methods");
      const bool has = cm && cm->size() >= 10 && cm->compare(cm->size() - 10, 10, "area: mean") == 0;
      if (!has) x.set("cell_methods", nc_value::of_text(joined(cm, "area: mean")));
    }
    std::string frac_name;
    if (j.frac) {
      frac_name = fresh(in.name + "_frac", in.group);
      x.set("ancillary_variables", nc_value::of_text(joined(x.text("ancillary_variables"), frac_name)));
    }
    for (size_t k = 0; k < x.dims.size(); ++k) {
      const int dim = x.dims[k];
      x.chunks.push_back(dim == p.out_lat_dim || dim == p.out_lon_dim ? p.out.dims[static_cast<size_t>(dim)].len : 1);
    }
    // -z for every variable, else the input variable's own level (a classic
    // output leaves it out, and so does the file a record output is
    // exported from); always with shuffle.
    x.deflate = j.zip > 0 ? j.zip : j.records_out ? 0 : in.deflate;
    x.shuffle = x.deflate > 0;
    const int deflate = x.deflate;
    const std::vector<size_t> chunks = x.chunks;
    out_var = add(std::move(x), output_plan::role::field, v);
    if (j.frac) {
      ds_var f;
      f.name = frac_name;
      f.type = out_type;
      f.dims = out_dims(in.dims);
      f.group = in.group;
      f.set("long_name", nc_value::of_text("fraction of the cell area covered by valid values of " + in.name));
      f.set("units", nc_value::of_text("1"));
      mark_grid(f);
      f.chunks = chunks;
      f.deflate = deflate;
      f.shuffle = deflate > 0;
      out_frac = add(std::move(f), output_plan::role::frac, v);
    }
    return r;
  }

  // A member of a regridded quantity: a pair becomes one item, made when its
  // first member comes.
  void regridded(const field_choice& c, std::vector<int>& item_of, int vi) {
    const size_t v = static_cast<size_t>(vi);
    const int other = c.partner[v];
    item* it = nullptr;
    if (other >= 0 && item_of[static_cast<size_t>(other)] >= 0) {
      it = &p.items[static_cast<size_t>(item_of[static_cast<size_t>(other)])];
    } else {
      p.items.emplace_back();
      it = &p.items.back();
      it->in_u = other >= 0 && !c.is_u[v] ? other : vi;
      it->in_v = other >= 0 ? (c.is_u[v] ? other : vi) : -1;
      bool dbl = false;
      for (int m : {it->in_u, it->in_v}) {
        if (m >= 0 && d.vars[static_cast<size_t>(m)].type == ntype::double_) dbl = true;
      }
      it->out_type = j.f64 ? (*j.f64 ? ntype::double_ : ntype::float_) : (dbl ? ntype::double_ : ntype::float_);
      it->out_fill = out_fill_of(d.vars[static_cast<size_t>(it->in_u)],
                                 rules_of(d.vars[static_cast<size_t>(it->in_u)], file), it->out_type);
    }
    item_of[v] = static_cast<int>(it - p.items.data());
    const bool as_u = vi == it->in_u;
    const value_rules r =
        field(vi, it->out_type, it->out_fill, as_u ? it->out_u : it->out_v, as_u ? it->out_fu : it->out_fv);
    (as_u ? it->ru : it->rv) = r;
  }

  // Values along one axis of the input grid do not fit the output's. What
  // describes the input grid goes: a variable of that axis alone (weights,
  // another coordinate), or with a dimension of 2 (bounds), and the cyclic
  // columns of a regridded field (record_cyclic_column). Data on one axis
  // (zonal means) are refused, unless --var chose what to keep.
  void one_axis(const field_choice& c, int vi) {
    const ds_var& x = d.vars[static_cast<size_t>(vi)];
    const std::string why = std::string("depends on the input grid along ") +
                            (has_dim(x, a.lat_dim) ? "latitude" : "longitude") + " only";
    const bool bounds_like = x.dims.size() == 2 && (x.dims[0] == a.lat_dim || x.dims[0] == a.lon_dim) &&
                             d.dims[static_cast<size_t>(x.dims[1])].len == 2;
    bool columns = false;
    for (size_t f = 0; f < d.vars.size(); ++f) {
      const auto cn = d.vars[f].text("record_cyclic_column");
      if (c.regrid[f] && d.vars[f].group == x.group && cn && *cn == x.name) columns = true;
    }
    if (x.dims.size() == 1 || bounds_like || columns || !j.vars.empty()) {
      p.notes.push_back("dropping '" + d.var_path(vi) + "': it " + why);
    } else {
      refuse_or_leave_out(j, file, "variable '" + d.var_path(vi) + "' " + why + " (no method regrids it)", p.notes);
    }
  }

  void copy(int vi) {
    ds_var c = d.vars[static_cast<size_t>(vi)];
    c.dims = out_dims(c.dims);
    c.attrs.erase(std::remove_if(c.attrs.begin(), c.attrs.end(),
                                 [](const ds_attr& at) { return grid_mark_attr(at.name); }),
                  c.attrs.end());
    fill_in_own_type(c);
    // Its own chunks, shuffle and deflate level (as read), unless -z sets the level.
    if (c.dims.empty() || c.type == ntype::string || j.records_out) {
      c.deflate = 0;
      c.shuffle = false;
    } else if (j.zip > 0) {
      c.deflate = j.zip;
      c.shuffle = true;
    }
    add(std::move(c), output_plan::role::copy, vi);
  }
};

}  // namespace

void output_variables(const job& j, const dataset& d, const axes& a, const hgrid& t, const std::string& file,
                      const field_choice& c, const output_grid_names& names, output_plan& p) {
  variables_builder b{j, d, a, t, file, names, p, {}, nullptr, {}};
  for (size_t v = 0; v < d.vars.size(); ++v) b.taken.insert(d.var_path(static_cast<int>(v)));
  if (a.lat_bnds < 0) b.taken.insert(names.lat_bnds);
  if (a.lon_bnds < 0) b.taken.insert(names.lon_bnds);
  std::vector<int> item_of(d.vars.size(), -1);
  for (size_t v = 0; v < d.vars.size(); ++v) {
    const ds_var& x = d.vars[v];
    const int vi = static_cast<int>(v);
    if (vi == a.lat_var) {
      b.coordinate(true);
      if (a.lat_bnds < 0) b.bounds(true);
    } else if (vi == a.lon_var) {
      b.coordinate(false);
      if (a.lon_bnds < 0) b.bounds(false);
    } else if (vi == a.lat_bnds) {
      b.bounds(true);
    } else if (vi == a.lon_bnds) {
      b.bounds(false);
    } else if (c.regrid[v]) {
      b.regridded(c, item_of, vi);
    } else if (on_grid(d, a, vi)) {
      continue;  // a field not asked for
    } else if (has_dim(x, a.lat_dim) || has_dim(x, a.lon_dim)) {
      b.one_axis(c, vi);
    } else {
      b.copy(vi);
    }
  }
}

// ---- A map run whose input or target is not a lat-lon grid.

namespace {

bool horizontal(const map_input& in, int dim) { return dim >= 0 && (dim == in.a.lat_dim || dim == in.a.lon_dim); }

bool uses_horizontal(const map_input& in, const ds_var& x) {
  return std::any_of(x.dims.begin(), x.dims.end(), [&](int k) { return horizontal(in, k); });
}

// The target's coordinate and bounds variables, added to the output.
struct target_grid_vars {
  std::string lat, lon, lat_bnds, lon_bnds;
  int y = -1, x = -1, corner = -1;  // output dimensions (y -1: one cell dimension)
  bool bounds = false;
};

ds_var coordinate_var(const std::string& name, bool lat, std::vector<int> dims, const std::string& bnds) {
  ds_var x;
  x.name = name;
  x.type = ntype::double_;
  x.dims = std::move(dims);
  x.set("standard_name", nc_value::of_text(lat ? "latitude" : "longitude"));
  x.set("long_name", nc_value::of_text(lat ? "latitude" : "longitude"));
  x.set("units", nc_value::of_text(lat ? "degrees_north" : "degrees_east"));
  if (!bnds.empty()) x.set("bounds", nc_value::of_text(bnds));
  return x;
}

}  // namespace

map_input latlon_map_input(const dataset& d, const axes& a, const hgrid& g) {
  map_input in;
  in.a = a;
  in.g = g;
  in.latlon = true;
  in.field.assign(d.vars.size(), false);
  in.grid_var.assign(d.vars.size(), false);
  for (int v : {a.lat_var, a.lon_var, a.lat_bnds, a.lon_bnds}) {
    if (v >= 0) in.grid_var[static_cast<size_t>(v)] = true;
  }
  return in;
}

output_plan plan_map_output(const job& j, const dataset& d, const map_input& in, const map_output& t,
                            const std::string& file) {
  output_plan p;
  p.in_axes = in.a;
  refuse_unsupported(j, d, file, p.notes);
  // The fields: a lat-lon input's as plan_output chooses them; another's as
  // matched (pairs by --uv or standard names, which the run then refuses).
  field_choice c;
  if (in.latlon) {
    c = named_pairs(j, d, in.a, file);
    choose_fields(j, d, in.a, file, c, p.notes);
  } else {
    c.regrid = in.field;
    c.partner.assign(d.vars.size(), -1);
    c.is_u.assign(d.vars.size(), false);
    for (const auto& [un, vn] : j.pairs) {
      const int u = var_named(d, un, " (--uv)", file), v = var_named(d, vn, " (--uv)", file);
      for (int x : {u, v}) {
        if (!in.field[static_cast<size_t>(x)])
          throw job_error(file + ": variable '" + d.vars[static_cast<size_t>(x)].name +
                          "' (--uv): not a field on the map's source grid");
      }
      pair_up(c, u, v);
      c.is_u[static_cast<size_t>(u)] = true;
    }
  }
  pair_by_standard_name(j, d, c, p.notes);
  const nc_format fmt = output_format(j, d, file);

  // The output's dimensions: the input's, but for the horizontal ones and
  // those only the input's grid variables use, then the target's.
  dataset& o = p.out;
  std::vector<int> dim_out(d.dims.size(), -1);
  {
    std::vector<char> used(d.dims.size(), 0), used_by_grid(d.dims.size(), 0);
    for (size_t v = 0; v < d.vars.size(); ++v) {
      for (int k : d.vars[v].dims) (in.grid_var[v] ? used_by_grid : used)[static_cast<size_t>(k)] = 1;
    }
    for (size_t k = 0; k < d.dims.size(); ++k) {
      if (horizontal(in, static_cast<int>(k)) || (used_by_grid[k] && !used[k])) continue;
      dim_out[k] = static_cast<int>(o.dims.size());
      o.dims.push_back(d.dims[k]);
    }
  }
  // New dimensions are named apart from the dimensions and the variables kept.
  std::set<std::string> dim_names;
  for (const ds_dim& x : o.dims) {
    if (x.group < 0) dim_names.insert(x.name);
  }
  for (size_t v = 0; v < d.vars.size(); ++v) {
    if (!in.grid_var[v] && d.vars[v].group < 0) dim_names.insert(d.vars[v].name);
  }
  auto new_dim = [&](std::string n, size_t len) {
    while (dim_names.count(n)) n += "_";
    dim_names.insert(n);
    o.dims.push_back({n, len, false});
    return static_cast<int>(o.dims.size()) - 1;
  };
  target_grid_vars tg;
  const remap::map_grid* m = t.m;
  const bool corners = m && m->corners > 0 && m->corner_lat.size() == static_cast<size_t>(m->size() * m->corners) &&
                       m->corner_lon.size() == m->corner_lat.size();
  switch (t.what) {
    case map_output::kind::latlon:
      tg.y = new_dim("lat", static_cast<size_t>(t.t.nlat));
      tg.x = new_dim("lon", static_cast<size_t>(t.t.ncol));
      tg.corner = new_dim("bnds", 2);
      tg.bounds = true;
      break;
    case map_output::kind::curvilinear:
      tg.y = new_dim("y", static_cast<size_t>(m->shape.dims[0]));
      tg.x = new_dim("x", static_cast<size_t>(m->shape.dims[1]));
      break;
    case map_output::kind::unstructured:
      tg.x = new_dim("ncells", static_cast<size_t>(m->size()));
      break;
  }
  if (t.what != map_output::kind::latlon && corners) {
    tg.corner = new_dim(m->corners == 4 && t.what == map_output::kind::curvilinear ? "nv4" : "nv",
                        static_cast<size_t>(m->corners));
    tg.bounds = true;
  }
  p.out_lat_dim = tg.y;
  p.out_lon_dim = tg.x;
  p.north_to_south = t.what == map_output::kind::latlon && output_north_to_south(j.order, in.g, t.t);
  p.out.groups = d.groups;

  // The variables, in input order; the target's grid where the input's grid
  // (or its first field) comes.
  const output_grid_names names;
  variables_builder b{j, d, in.a, t.t, file, names, p, {}, nullptr, {}};
  b.dim_out = &dim_out;
  if (tg.y >= 0) b.h.push_back(tg.y);
  b.h.push_back(tg.x);
  for (size_t v = 0; v < d.vars.size(); ++v) {
    if (!in.grid_var[v]) b.taken.insert(d.var_path(static_cast<int>(v)));
  }
  tg.lat = b.fresh("lat", -1);
  tg.lon = b.fresh("lon", -1);
  if (tg.bounds) {
    tg.lat_bnds = b.fresh("lat_bnds", -1);
    tg.lon_bnds = b.fresh("lon_bnds", -1);
  }
  auto add_grid = [&] {
    const bool ll = t.what == map_output::kind::latlon;
    std::vector<int> h = b.h;
    std::vector<int> hb = h;
    hb.push_back(tg.corner);
    for (bool lat : {true, false}) {
      std::vector<int> dims = ll ? std::vector<int>{lat ? tg.y : tg.x} : h;
      ds_var x = coordinate_var(lat ? tg.lat : tg.lon, lat, dims, tg.bounds ? (lat ? tg.lat_bnds : tg.lon_bnds) : "");
      if (ll) x.set("axis", nc_value::of_text(lat ? "Y" : "X"));
      const int k = b.add(std::move(x), ll ? (lat ? output_plan::role::lat : output_plan::role::lon) : output_plan::role::grid, -1);
      p.values.resize(p.out.vars.size());
      if (!ll) p.values[static_cast<size_t>(k)] = lat ? m->lat : m->lon;
    }
    if (!tg.bounds) return;
    for (bool lat : {true, false}) {
      ds_var x;
      x.name = lat ? tg.lat_bnds : tg.lon_bnds;
      x.type = ntype::double_;
      x.dims = ll ? std::vector<int>{lat ? tg.y : tg.x, tg.corner} : hb;
      const int k = b.add(std::move(x), ll ? (lat ? output_plan::role::lat_bnds : output_plan::role::lon_bnds) : output_plan::role::grid, -1);
      p.values.resize(p.out.vars.size());
      if (!ll) p.values[static_cast<size_t>(k)] = lat ? m->corner_lat : m->corner_lon;
    }
  };
  // What a field's coordinates attribute names of the input's grid goes; a
  // target of 2-D or 1-D coordinates is named there.
  std::set<std::string> gone;
  for (size_t v = 0; v < d.vars.size(); ++v) {
    if (in.grid_var[v]) gone.insert(d.vars[v].name);
  }
  auto coordinates = [&](int k) {
    ds_var& x = p.out.vars[static_cast<size_t>(k)];
    std::string s = t.what == map_output::kind::latlon ? std::string() : tg.lat + " " + tg.lon;
    if (const auto old = x.text("coordinates")) {
      for (const std::string& w : words_of(*old)) {
        if (!gone.count(w)) s += (s.empty() ? "" : " ") + w;
      }
    }
    if (s.empty()) {
      x.erase("coordinates");
    } else {
      x.set("coordinates", nc_value::of_text(s));
    }
  };
  bool grid_added = false;
  std::vector<int> item_of(d.vars.size(), -1);
  for (size_t v = 0; v < d.vars.size(); ++v) {
    const ds_var& x = d.vars[v];
    const int vi = static_cast<int>(v);
    const bool on_h = uses_horizontal(in, x);
    if (!grid_added && (in.grid_var[v] || c.regrid[v] || on_h)) {
      add_grid();
      grid_added = true;
    }
    if (in.grid_var[v]) continue;
    if (c.regrid[v]) {
      const size_t before = p.out.vars.size();
      b.regridded(c, item_of, vi);
      for (size_t k = before; k < p.out.vars.size(); ++k) coordinates(static_cast<int>(k));
    } else if (on_h) {
      // On the input grid but not a field of it: a field not asked for (--var)
      // is left; what lies along part of the grid, or on it in another order,
      // goes with a note when it describes the grid (1-D, or bounds-like), else
      // is refused unless --var chose what to keep.
      const bool all = has_dim(x, in.a.lon_dim) && (in.a.lat_dim < 0 || has_dim(x, in.a.lat_dim));
      if (all && (!j.vars.empty() || in.latlon)) continue;
      if (all && !ncio::is_numeric(x.type)) {
        refuse_or_leave_out(j, file,
                            "variable '" + d.var_path(vi) + "': values of type " + ncio::type_name(x.type) +
                                " on the horizontal grid cannot be regridded",
                            p.notes);
        continue;
      }
      const bool describes = x.dims.size() == 1 || (x.dims.size() == 2 && horizontal(in, x.dims[0]) &&
                                                    d.dims[static_cast<size_t>(x.dims[1])].len == 2);
      const std::string why = all ? "lies on the input grid with its horizontal dimensions not last"
                                  : "depends on the input grid along one of its dimensions only";
      if (describes || !j.vars.empty()) {
        p.notes.push_back("dropping '" + d.var_path(vi) + "': it " + why);
      } else {
        refuse_or_leave_out(j, file, "variable '" + d.var_path(vi) + "' " + why + " (no map regrids it)", p.notes);
      }
    } else {
      b.copy(vi);
    }
  }
  if (!grid_added) add_grid();
  p.values.resize(p.out.vars.size());
  file_attributes(j, d, p.out);
  settle_format(j, fmt, p.out, file);
  return p;
}

// ---- The file's attributes.

void file_attributes(const job& j, const dataset& d, dataset& o) {
  o.attrs.clear();
  for (const ds_attr& at : d.attrs) {
    if (!grid_mark_attr(at.name)) o.attrs.push_back(at);
  }
  auto it = std::find_if(o.attrs.begin(), o.attrs.end(), [](const ds_attr& x) { return x.name == "Conventions"; });
  if (it == o.attrs.end()) {
    o.attrs.insert(o.attrs.begin(), {"Conventions", nc_value::of_text(conventions(std::nullopt))});
  } else {
    it->value = nc_value::of_text(conventions(it->value.as_text()));
  }
  if (j.history) {
    const std::string line = cf::history_line(j.command);
    auto h = std::find_if(o.attrs.begin(), o.attrs.end(), [](const ds_attr& x) { return x.name == "history"; });
    if (h == o.attrs.end()) {
      o.attrs.push_back({"history", nc_value::of_text(line)});
    } else {
      const auto old = h->value.as_text();
      const std::string text = old && !old->empty() ? line + "\n" + *old : line;
      h->value = h->value.type == ntype::string ? nc_value::of_strings({text}) : nc_value::of_text(text);
    }
  }
}

// ---- What the format can hold.

void settle_format(const job& j, nc_format fmt, dataset& o, const std::string& file) {
  // Without -f, NetCDF-4 where strings or types beyond the classic ones must
  // be carried.
  auto fits = [&](nc_format f) {
    for (const ds_var& x : o.vars) {
      if (!holds_type(f, x.type)) return false;
      for (const ds_attr& at : x.attrs) {
        if (!holds_type(f, at.value.type) && !(at.value.type == ntype::string && at.value.strings.size() == 1))
          return false;
      }
    }
    for (const ds_attr& at : o.attrs) {
      if (!holds_type(f, at.value.type) && !(at.value.type == ntype::string && at.value.strings.size() == 1))
        return false;
    }
    return true;
  };
  if (!j.format && !fits(fmt)) fmt = nc_format::netcdf4;
  o.format = fmt;
  auto check_attrs = [&](std::vector<ds_attr>& attrs, const std::string& owner) {
    for (ds_attr& at : attrs) {
      if (holds_type(fmt, at.value.type)) continue;
      // A single string fits the format as text.
      if (at.value.type == ntype::string && at.value.strings.size() == 1) {
        at.value = nc_value::of_text(at.value.strings[0]);
        continue;
      }
      throw job_error(file + ": " + owner + "attribute '" + at.name + "' of type " +
                      ncio::type_name(at.value.type) + " cannot be written in format " + ncio::format_name(fmt) +
                      "; use -f nc4");
    }
  };
  for (size_t v = 0; v < o.vars.size(); ++v) {
    ds_var& x = o.vars[v];
    const std::string name = o.var_path(static_cast<int>(v));
    if (!holds_type(fmt, x.type))
      throw job_error(file + ": variable '" + name + "' of type " + ncio::type_name(x.type) +
                      " cannot be written in format " + ncio::format_name(fmt) + "; use -f nc4");
    check_attrs(x.attrs, "variable '" + name + "': ");
  }
  check_attrs(o.attrs, "");
}

// ---- All of it.

output_plan plan_output(const job& j, const dataset& d, const axes& a, const hgrid& g, const hgrid& t,
                        const std::string& file) {
  output_plan p;
  p.in_axes = a;
  refuse_unsupported(j, d, file, p.notes);
  field_choice c = named_pairs(j, d, a, file);
  choose_fields(j, d, a, file, c, p.notes);
  pair_by_standard_name(j, d, c, p.notes);
  const nc_format fmt = output_format(j, d, file);
  const output_grid_names names = output_grid(j, d, a, g, t, p);
  p.out.groups = d.groups;
  output_variables(j, d, a, t, file, c, names, p);
  file_attributes(j, d, p.out);
  settle_format(j, fmt, p.out, file);
  return p;
}

}  // namespace zolka::ncdriver
