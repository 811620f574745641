// What the output carries over from the input: the attributes of regridded and
// copied variables, Conventions, the groups of a NetCDF-4 input, and the
// refusal of what it cannot hold unless --drop-unsupported asks to leave it out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "ncdriver.h"
#include "nc_fixtures.h"
#include "run_support.h"

using namespace nc_fixture;
using nc_run::output;
using nc_run::workdir;
using zolka::ncio::global;

namespace {

constexpr size_t ny = 18, nx = 36;  // 10 degrees, latitudes from -85

// SST-like: float sst with valid_range -1.8, 35 that many points touch (sea
// ice), actual_range; a packed short field pk (scale_factor, add_offset,
// valid_min/max in stored units); an unsigned packed byte field ub; and a
// packed short series (time) carrying every one of these attributes, copied.
void write_ranges(const std::string& path) {
  writer w(path, nc_format::netcdf4_classic);
  const int dt = w.dim("time", 2, true), dy = w.dim("lat", ny), dx = w.dim("lon", nx);
  const int vt = w.var("time", ntype::double_, {dt});
  w.text(vt, "units", "days since 2000-01-01");
  const int vy = w.var("lat", ntype::double_, {dy});
  w.text(vy, "units", "degrees_north");
  w.num(vy, "valid_range", ntype::double_, {-90, 90});
  const int vx = w.var("lon", ntype::double_, {dx});
  w.text(vx, "units", "degrees_east");
  const int sst = w.var("sst", ntype::float_, {dt, dy, dx});
  w.text(sst, "units", "degC");
  w.num(sst, "valid_range", ntype::float_, {-1.8, 35});
  w.num(sst, "actual_range", ntype::float_, {-1.8, 30});
  w.num(sst, "_FillValue", ntype::float_, {-999});
  w.num(sst, "missing_value", ntype::float_, {-999});
  const int pk = w.var("pk", ntype::short_, {dt, dy, dx});
  w.num(pk, "scale_factor", ntype::float_, {0.01f});
  w.num(pk, "add_offset", ntype::float_, {10});
  w.num(pk, "valid_min", ntype::short_, {-1000});
  w.num(pk, "valid_max", ntype::short_, {1000});
  w.num(pk, "_FillValue", ntype::short_, {-32767});
  w.text(pk, "long_name", "packed");
  const int ub = w.var("ub", ntype::byte_, {dt, dy, dx});
  w.text(ub, "_Unsigned", "true");
  w.num(ub, "scale_factor", ntype::double_, {0.5});
  w.num(ub, "_FillValue", ntype::byte_, {-1});
  w.num(ub, "valid_range", ntype::byte_, {0, 100});
  const int ser = w.var("series", ntype::short_, {dt});
  w.num(ser, "scale_factor", ntype::float_, {0.5});
  w.num(ser, "add_offset", ntype::float_, {1});
  w.num(ser, "valid_range", ntype::short_, {0, 100});
  w.num(ser, "valid_min", ntype::short_, {0});
  w.num(ser, "valid_max", ntype::short_, {100});
  w.num(ser, "actual_range", ntype::short_, {3, 4});
  w.num(ser, "_FillValue", ntype::short_, {-1});
  w.num(ser, "missing_value", ntype::short_, {-2});
  w.text(ser, "_Unsigned", "false");
  w.text(global, "Conventions", "None");
  w.end();
  const std::vector<double> lat = steps(-85, 10, ny);
  w.put(vt, {2}, {0, 1});
  w.put(vy, {ny}, lat);
  w.put(vx, {nx}, steps(0, 10, nx));
  std::vector<double> s, p, u;
  for (size_t t = 0; t < 2; ++t)
    for (double y : lat)
      for (size_t i = 0; i < nx; ++i) {
        // Ice at -1.8 poleward of 55 degrees, warmer water towards the equator.
        s.push_back(std::fabs(y) > 55 ? static_cast<double>(-1.8f) : 28.0 * std::cos(rad(y)) + 0.1 * i);
        p.push_back(std::round(100.0 * std::sin(rad(y))) + static_cast<double>(t));
        u.push_back(static_cast<double>(static_cast<int8_t>((i + t) % 100)));
      }
  w.put(sst, {2, ny, nx}, s);
  w.put(pk, {2, ny, nx}, p);
  w.put(ub, {2, ny, nx}, u);
  w.put(ser, {2}, {3, 4});
  w.close();
}

TEST(OutputAttributes, RangesAndPackingGoFromRegriddedVariablesOnly) {
  workdir w;
  write_ranges(w / "in.nc");
  // Each attribute: gone from a regridded variable (rows with regridded set),
  // else kept there with the output's type; on the copied series, kept as it was.
  struct row {
    const char* var;
    const char* attr;
    bool kept;  // on the regridded variable
  };
  const row rows[] = {
      {"sst", "valid_range", false},  {"sst", "actual_range", false}, {"sst", "units", true},
      {"sst", "_FillValue", true},    {"sst", "missing_value", true}, {"pk", "scale_factor", false},
      {"pk", "add_offset", false},    {"pk", "valid_min", false},     {"pk", "valid_max", false},
      {"pk", "_FillValue", true},     {"pk", "long_name", true},      {"ub", "_Unsigned", false},
      {"ub", "scale_factor", false},  {"ub", "valid_range", false},   {"ub", "_FillValue", true},
  };
  const char* copied[] = {"scale_factor", "add_offset", "valid_range", "valid_min", "valid_max",
                          "actual_range", "_FillValue", "missing_value", "_Unsigned"};
  const output in(w / "in.nc");
  for (const char* op : {"remapcon,r72x36", "remapbic,r72x36"}) {
    for (const char* prec : {"F32", "F64"}) {
      const std::string what = std::string(op) + " -b " + prec;
      const auto r = w.run({"-b", prec, op, "in.nc", "out.nc"});
      ASSERT_EQ(r.status, 0) << what << ": " << r.err;
      EXPECT_EQ(r.err, "") << what;
      const output o(w / "out.nc");
      const ntype t = prec[1] == '3' ? ntype::float_ : ntype::double_;
      for (const row& x : rows) {
        const auto a = o.attr(x.var, x.attr);
        EXPECT_EQ(a.has_value(), x.kept) << what << ": " << x.var << ":" << x.attr;
        if (a && a->type != ntype::char_) {
          EXPECT_EQ(a->type, t) << what << ": " << x.var << ":" << x.attr;
        }
      }
      // A fill value the output type holds is kept (sst's -999); others get the default.
      EXPECT_EQ(*o.attr("sst", "_FillValue")->number(), -999.0) << what;
      EXPECT_EQ(*o.attr("sst", "missing_value")->number(), -999.0) << what;
      for (const char* a : copied) {
        const auto got = o.attr("series", a), want = in.attr("series", a);
        ASSERT_TRUE(got.has_value()) << what << ": series:" << a;
        EXPECT_EQ(got->type, want->type) << what << ": series:" << a;
        EXPECT_EQ(got->bytes, want->bytes) << what << ": series:" << a;
        EXPECT_EQ(got->text, want->text) << what << ": series:" << a;
      }
      EXPECT_EQ(o.type("series"), ntype::short_);
      EXPECT_EQ(o.values("series"), (std::vector<double>{3, 4}));
      // The coordinates are replaced, their ranges with them.
      EXPECT_FALSE(o.attr("lat", "valid_range")) << what;
      // Every value read back is either missing or a value a reader keeps:
      // nothing left on the output says otherwise.
      for (const char* v : {"sst", "pk", "ub"}) {
        for (const char* a : {"valid_range", "valid_min", "valid_max"}) EXPECT_FALSE(o.attr(v, a)) << what << v << a;
      }
      EXPECT_EQ(o.text("", "Conventions"), "CF-1.8") << what;  // "None" replaced
      std::filesystem::remove(w / "out.nc");
    }
  }
}

// The bicubic overshoot the range used to hide: values just below -1.8 are
// written as computed, and the copied range is not there to mask them.
TEST(OutputAttributes, ValuesBeyondTheInputRangeStayValid) {
  workdir w;
  write_ranges(w / "in.nc");
  const auto r = w.run({"-b", "F64", "remapbic,r72x36", "in.nc", "out.nc"});
  ASSERT_EQ(r.status, 0) << r.err;
  const output o(w / "out.nc");
  size_t below = 0, missing = 0;
  for (double v : o.values("sst")) {
    if (v == -999) {
      ++missing;
    } else if (v < static_cast<double>(-1.8f)) {
      ++below;
    }
  }
  EXPECT_EQ(missing, 0u);
  EXPECT_GT(below, 0u);  // the case at hand: a copied valid_range would mask these
  EXPECT_FALSE(o.attr("sst", "valid_range"));
}

// A dataset of a field tas (time, lat, lon) and a short series (time), for plan_output.
zolka::ncdriver::ds_var var_of(const std::string& name, ntype t, std::vector<int> dims) {
  zolka::ncdriver::ds_var v;
  v.name = name;
  v.type = t;
  v.dims = std::move(dims);
  return v;
}

zolka::ncdriver::dataset small_dataset() {
  using namespace zolka::ncdriver;
  dataset d;
  d.format = nc_format::netcdf4;
  d.dims = {{"time", 2, true}, {"lat", ny}, {"lon", nx}};
  ds_var lat = var_of("lat", ntype::double_, {1});
  lat.set("units", nc_value::of_text("degrees_north"));
  ds_var lon = var_of("lon", ntype::double_, {2});
  lon.set("units", nc_value::of_text("degrees_east"));
  ds_var tas = var_of("tas", ntype::float_, {0, 1, 2});
  tas.set("valid_range", nc_value::of_numbers(ntype::float_, std::vector<double>{200, 330}));
  tas.set("units", nc_value::of_text("K"));
  ds_var ser = var_of("series", ntype::short_, {0});
  d.vars = {lat, lon, tas, ser};
  return d;
}

zolka::ncdriver::output_plan plan_of(const zolka::ncdriver::dataset& d, const std::vector<std::string>& args) {
  using namespace zolka::ncdriver;
  std::vector<std::string> a = args;
  a.insert(a.end(), {"in.nc", "out.nc"});
  const job j = parse_command_line(a).j;
  const axes ax = find_axes(d, {}, "in.nc");
  const zolka::hgrid g = zolka::target_grid("r36x18"), t = zolka::target_grid("r72x36");
  return plan_output(j, d, ax, g, t, "in.nc");
}

TEST(OutputAttributes, ConventionsNameTheCfVersionTheOutputFollows) {
  using namespace zolka::ncdriver;
  struct row {
    const char* in;  // nullptr: no Conventions
    const char* out;
  };
  const row rows[] = {
      {nullptr, "CF-1.8"},
      {"None", "CF-1.8"},
      {"", "CF-1.8"},
      {"CF-1.6", "CF-1.8"},
      {"CF-1.8", "CF-1.8"},
      {"CF-1.6 ACDD-1.3", "CF-1.8 ACDD-1.3"},
      {"ACDD-1.3", "CF-1.8 ACDD-1.3"},
      {"COARDS, CF-1.0", "CF-1.8, COARDS"},
      {"CF-1.11", "CF-1.11"},  // a later version the input follows is kept
      {"CF-1.10 ACDD-1.3", "CF-1.10 ACDD-1.3"},
      {"CF-draft", "CF-1.8"},
  };
  for (const row& r : rows) {
    dataset d = small_dataset();
    d.attrs.push_back({"title", nc_value::of_text("t")});
    if (r.in) d.attrs.push_back({"Conventions", nc_value::of_strings({r.in})});
    const output_plan p = plan_of(d, {"--no-history", "remapbil,r72x36"});
    const auto it = std::find_if(p.out.attrs.begin(), p.out.attrs.end(),
                                 [](const ds_attr& a) { return a.name == "Conventions"; });
    ASSERT_NE(it, p.out.attrs.end()) << (r.in ? r.in : "none");
    EXPECT_EQ(it->value.type, ntype::char_);
    EXPECT_EQ(*it->value.as_text(), r.out) << (r.in ? r.in : "none");
    // Where the input had it, else first; the other file attributes stay.
    EXPECT_EQ(it - p.out.attrs.begin(), r.in ? 1 : 0) << (r.in ? r.in : "none");
    EXPECT_EQ(p.out.attrs.size(), 2u);
  }
}

TEST(OutputAttributes, FractionsAndCopiedFillValues) {
  using namespace zolka::ncdriver;
  dataset d = small_dataset();
  ds_var& ser = d.vars[3];
  ser.set("_FillValue", nc_value::of_number(ntype::double_, -1));      // another type, held exactly
  ser.set("missing_value", nc_value::of_number(ntype::double_, 1e20));  // not held: left as it is
  const output_plan p = plan_of(d, {"--frac", "remapcon,r72x36"});
  const auto v = p.out.var_index("series"), f = p.out.var_index("tas_frac"), t = p.out.var_index("tas");
  ASSERT_TRUE(v && f && t);
  const ds_var& s = p.out.vars[static_cast<size_t>(*v)];
  EXPECT_EQ(s.attr("_FillValue")->type, ntype::short_);
  EXPECT_EQ(*s.attr("_FillValue")->number(), -1);
  EXPECT_EQ(s.attr("missing_value")->type, ntype::double_);
  std::vector<std::string> names;
  for (const ds_attr& a : p.out.vars[static_cast<size_t>(*f)].attrs) names.push_back(a.name);
  EXPECT_EQ(names, (std::vector<std::string>{"long_name", "units"}));
  EXPECT_FALSE(p.out.vars[static_cast<size_t>(*t)].attr("valid_range"));
  EXPECT_EQ(p.out.vars[static_cast<size_t>(*t)].attr("_FillValue")->type, ntype::float_);
}

}  // namespace

namespace {

// A NetCDF-4 file with groups: in the root group the axes and tas (time, lat,
// lon); group obs (an attribute, a dimension station) with t2, the same values
// as tas, ts (time, station) and sid (station); obs/deep with w (lat, lon)
// and the strings names (station); group own with axes of its own (lat, lon
// of 3 and 4) and a field f on them, which is not on the input's grid.
void write_groups(const std::string& path) {
  writer w(path, nc_format::netcdf4);
  nc_file& f = w.f;
  const int dt = w.dim("time", 2, true), dy = w.dim("lat", ny), dx = w.dim("lon", nx);
  const int vt = w.var("time", ntype::double_, {dt});
  w.text(vt, "units", "days since 2000-01-01");
  const int vy = w.var("lat", ntype::double_, {dy});
  w.text(vy, "units", "degrees_north");
  const int vx = w.var("lon", ntype::double_, {dx});
  w.text(vx, "units", "degrees_east");
  const int tas = w.var("tas", ntype::float_, {dt, dy, dx});
  w.text(global, "Conventions", "CF-1.8");
  nc_file obs = f.in_group(f.def_group("obs"), "obs");
  obs.put_attr(global, "source", nc_value::of_text("buoys"));
  const int ds = obs.def_dim("station", 3);
  const int t2 = obs.def_var("t2", ntype::float_, std::vector<int>{dt, dy, dx});
  obs.put_attr(t2, "units", nc_value::of_text("K"));
  obs.put_attr(t2, "valid_min", nc_value::of_number(ntype::float_, 200));
  const int ts = obs.def_var("ts", ntype::double_, std::vector<int>{dt, ds});
  obs.put_attr(ts, "valid_min", nc_value::of_number(ntype::double_, 0));
  const int sid = obs.def_var("sid", ntype::int_, std::vector<int>{ds});
  nc_file deep = obs.in_group(obs.def_group("deep"), "obs/deep");
  deep.put_attr(global, "level", nc_value::of_number(ntype::int_, 2));
  const int vw = deep.def_var("w", ntype::double_, std::vector<int>{dy, dx});
  const int names = deep.def_var("names", ntype::string, std::vector<int>{ds});
  nc_file own = f.in_group(f.def_group("own"), "own");
  const int oy = own.def_dim("lat", 3), ox = own.def_dim("lon", 4);
  const int ovy = own.def_var("lat", ntype::double_, std::vector<int>{oy});
  own.put_attr(ovy, "units", nc_value::of_text("degrees_north"));
  const int ovx = own.def_var("lon", ntype::double_, std::vector<int>{ox});
  own.put_attr(ovx, "units", nc_value::of_text("degrees_east"));
  const int of = own.def_var("f", ntype::float_, std::vector<int>{oy, ox});
  w.end();
  const std::vector<double> lat = steps(-85, 10, ny);
  w.put(vt, {2}, {0, 1});
  w.put(vy, {ny}, lat);
  w.put(vx, {nx}, steps(0, 10, nx));
  std::vector<double> x, wv;
  for (size_t t = 0; t < 2; ++t)
    for (double y : lat)
      for (size_t i = 0; i < nx; ++i) x.push_back(smooth(y, 10.0 * i, static_cast<double>(t)));
  for (double y : lat)
    for (size_t i = 0; i < nx; ++i) wv.push_back(y + 0.5 * i);
  w.put(tas, {2, ny, nx}, x);
  auto put = [](nc_file& g, int v, std::vector<size_t> shape, const std::vector<double>& values) {
    g.write_doubles(v, std::vector<size_t>(shape.size(), 0), shape, values);
  };
  put(obs, t2, {2, ny, nx}, x);
  put(obs, ts, {2, 3}, {1, 2, 3, 4, 5, 6});
  put(obs, sid, {3}, {7, 8, 9});
  put(deep, vw, {ny, nx}, wv);
  nc_slab s;
  s.type = ntype::string;
  s.count = 3;
  s.strings = {"a", "b", "c"};
  deep.write(names, std::vector<size_t>{0}, std::vector<size_t>{3}, s);
  put(own, ovy, {3}, {-30, 0, 30});
  put(own, ovx, {4}, {0, 90, 180, 270});
  put(own, of, {3, 4}, steps(1, 1, 12));
  w.close();
}

// A group of an output by its path, and what it holds.
struct group_view {
  const nc_file& root;
  std::vector<nc_file> chain;  // the groups from below the root down to this one
  std::vector<std::string> paths;
  group_view(const nc_file& f, const std::string& path) : root(f) {
    std::string done;
    for (size_t a = 0; a < path.size();) {
      const size_t b = std::min(path.find('/', a), path.size());
      const std::string name = path.substr(a, b - a);
      done += (done.empty() ? "" : "/") + name;
      const nc_file& at = chain.empty() ? root : chain.back();
      int id = -1;
      for (const auto& sub : at.groups()) {
        if (sub.name == name) id = sub.id;
      }
      if (id < 0) throw std::runtime_error("no group " + done);
      chain.push_back(at.in_group(id, done));
      paths.push_back(done);
      a = b + 1;
    }
  }
  const nc_file& g() const { return chain.back(); }
  int id(const std::string& v) const {
    const auto k = g().var_id(v);
    if (!k) throw std::runtime_error("no variable " + v);
    return *k;
  }
  std::vector<std::string> vars() const {
    std::vector<std::string> v;
    for (const auto& x : g().vars()) v.push_back(x.name);
    return v;
  }
  std::vector<std::string> groups() const {
    std::vector<std::string> v;
    for (const auto& x : g().groups()) v.push_back(x.name);
    return v;
  }
  std::vector<double> values(const std::string& v) const { return g().read_all_doubles(id(v)); }
  std::optional<nc_value> attr(const std::string& v, const std::string& a) const {
    return g().attr(v.empty() ? global : id(v), a);
  }
  // dims: "name=len" of a variable's dimensions, "group/name=len" for one
  // defined in a group.
  std::vector<std::string> dims(const std::string& v) const {
    std::vector<std::string> out;
    for (int d : g().var(id(v)).dimids) {
      std::string n = "?";
      for (const auto& x : root.dims()) {
        if (x.id == d) n = x.name + "=" + std::to_string(x.len);
      }
      for (size_t k = 0; k < chain.size(); ++k) {
        for (const auto& x : chain[k].dims()) {
          if (x.id == d) n = paths[k] + "/" + x.name + "=" + std::to_string(x.len);
        }
      }
      out.push_back(n);
    }
    return out;
  }
};

}  // namespace

namespace {

using strings = std::vector<std::string>;

TEST(OutputGroups, EveryGroupAndVariableComesOut) {
  workdir w;
  write_groups(w / "in.nc");
  const auto r = w.run({"remapbil,r72x36", "in.nc", "out.nc"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const output o(w / "out.nc");
  EXPECT_EQ(o.f.format(), nc_format::netcdf4);
  const group_view obs(o.f, "obs"), deep(o.f, "obs/deep"), own(o.f, "own");
  EXPECT_EQ(o.f.groups().size(), 2u);
  EXPECT_EQ(obs.groups(), strings{"deep"});
  EXPECT_EQ(obs.vars(), (strings{"t2", "ts", "sid"}));
  EXPECT_EQ(deep.vars(), (strings{"w", "names"}));
  EXPECT_EQ(own.vars(), (strings{"lat", "lon", "f"}));
  EXPECT_EQ(*obs.attr("", "source")->as_text(), "buoys");
  EXPECT_EQ(*deep.attr("", "level")->number(), 2);
  EXPECT_EQ(o.text("", "Conventions"), "CF-1.8");

  // Regridded in the groups onto the root group's new axes, as in the root group.
  EXPECT_EQ(obs.dims("t2"), (strings{"time=2", "lat=36", "lon=72"}));
  EXPECT_EQ(obs.values("t2"), o.values("tas"));
  EXPECT_EQ(*obs.attr("t2", "units")->as_text(), "K");
  EXPECT_FALSE(obs.attr("t2", "valid_min"));
  EXPECT_EQ(deep.dims("w"), (strings{"lat=36", "lon=72"}));
  EXPECT_EQ(deep.values("w").size(), 36u * 72u);
  EXPECT_NEAR(deep.values("w")[18 * 72 + 1], 2.5 + 0.25, 1e-9);  // linear in latitude and longitude: at 2.5N 5E
  // Copied as they are, with their group's dimension and their attributes.
  EXPECT_EQ(obs.dims("ts"), (strings{"time=2", "obs/station=3"}));
  EXPECT_EQ(obs.values("ts"), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(*obs.attr("ts", "valid_min")->number(), 0);
  EXPECT_EQ(obs.values("sid"), (std::vector<double>{7, 8, 9}));
  nc_slab s;
  deep.g().read(deep.id("names"), std::vector<size_t>{0}, std::vector<size_t>{3}, s);
  EXPECT_EQ(s.strings, (strings{"a", "b", "c"}));
  // A group on axes of its own is not on the input's grid: copied unchanged.
  EXPECT_EQ(own.dims("f"), (strings{"own/lat=3", "own/lon=4"}));
  EXPECT_EQ(own.values("f"), steps(1, 1, 12));
  EXPECT_EQ(own.values("lat"), (std::vector<double>{-30, 0, 30}));

  // Fractions sit beside their field, in its group; --var names a field of a group by its path.
  const auto c = w.run({"--frac", "remapcon,r72x36", "in.nc", "con.nc"});
  ASSERT_EQ(c.status, 0) << c.err;
  const output oc(w / "con.nc");
  EXPECT_EQ(group_view(oc.f, "obs").vars(), (strings{"t2", "t2_frac", "ts", "sid"}));
  EXPECT_EQ(*group_view(oc.f, "obs").attr("t2", "ancillary_variables")->as_text(), "t2_frac");
  EXPECT_EQ(group_view(oc.f, "obs/deep").vars(), (strings{"w", "w_frac", "names"}));
  const auto v = w.run({"--var", "obs/t2", "remapbil,r72x36", "in.nc", "var.nc"});
  ASSERT_EQ(v.status, 0) << v.err;
  const output ov(w / "var.nc");
  EXPECT_FALSE(ov.has("tas"));
  EXPECT_EQ(group_view(ov.f, "obs").values("t2"), o.values("tas"));
  EXPECT_EQ(group_view(ov.f, "obs/deep").vars(), strings{"names"});
  EXPECT_EQ(group_view(ov.f, "own").vars(), (strings{"lat", "lon", "f"}));
}

// ncgen: the netCDF tools' CDL compiler, beside ncdump.
std::string ncgen() {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin";
  for (size_t a = 0; a <= p.size();) {
    const size_t b = std::min(p.find(':', a), p.size());
    const std::string c = p.substr(a, b - a) + "/ncgen";
    if (::access(c.c_str(), X_OK) == 0) return c;
    a = b + 1;
  }
  return "";
}

// Inputs the output cannot hold whole: refused in one line naming what and how
// to leave it out; with --drop-unsupported, written without it and said so.
TEST(OutputGroups, WhatCannotBeCopiedIsRefusedUnlessLeftOut) {
  struct row {
    const char* name;
    const char* cdl;  // the input, or nullptr for the file with groups
    std::vector<std::string> args;
    const char* line;  // the error line; '*' stands for any text
    // The variable the output lacks with --drop-unsupported ("": nothing to
    // look at); nullptr: refused even then.
    const char* gone;
  };
  const char* axes = "netcdf x {\ntypes: compound pair { int a ; double b ; } ; int(*) ragged ;\n"
                     "dimensions: time = 1 ; lat = 2 ; lon = 4 ;\nvariables:\n"
                     "  double lat(lat) ; lat:units = \"degrees_north\" ;\n"
                     "  double lon(lon) ; lon:units = \"degrees_east\" ;\n"
                     "  float tas(time, lat, lon) ;\n";
  const char* data = "data: lat = -45, 45 ; lon = 0, 90, 180, 270 ; tas = 1, 2, 3, 4, 5, 6, 7, 8 ;\n";
  const std::string compound_var = std::string(axes) + "  pair c(time) ;\n" + data + "c = {1, 2.5} ;\n}\n";
  const std::string compound_attr = std::string(axes) + "  pair tas:calib = {1, 2.5} ;\n" + data + "}\n";
  const std::string vlen_in_group =
      std::string(axes) + data + "group: g {\n variables: ragged r(lat) ;\n data: r = {1, 2}, {3} ;\n}\n}\n";
  const std::string text_on_grid = std::string(axes) + "  char flag(lat, lon) ;\n" + data + "flag = \"abcdefgh\" ;\n}\n";
  const std::string zonal = std::string(axes) + "  float zm(time, lat) ;\n" + data + "zm = 1, 2 ;\n}\n";
  const row rows[] = {
      {"compound_variable", compound_var.c_str(), {"remapbil,r8x4"},
       "zolka-nc: in.nc: variable 'c' has a user-defined type; --drop-unsupported leaves it out", "c"},
      {"compound_attribute", compound_attr.c_str(), {"remapbil,r8x4"},
       "zolka-nc: in.nc: attribute 'calib' of variable 'tas' has a user-defined type; --drop-unsupported leaves it "
       "out",
       ""},
      {"vlen_in_group", vlen_in_group.c_str(), {"remapbil,r8x4"},
       "zolka-nc: in.nc: variable 'g/r' has a user-defined type; --drop-unsupported leaves it out", "g/r"},
      {"text_on_the_grid", text_on_grid.c_str(), {"remapbil,r8x4"},
       "zolka-nc: in.nc: variable 'flag': values of type char on the horizontal grid cannot be regridded; "
       "--drop-unsupported leaves it out",
       "flag"},
      {"zonal_mean", zonal.c_str(), {"remapbil,r8x4"},
       "zolka-nc: in.nc: variable 'zm' depends on the input grid along latitude only*; --drop-unsupported leaves "
       "it out",
       "zm"},
      {"groups_in_classic", nullptr, {"-f", "nc", "remapbil,r8x4"},
       "zolka-nc: in.nc: groups (such as 'obs') cannot be written in format nc; use -f nc4", nullptr},
      {"groups_in_classic_model", nullptr, {"-f", "nc4c", "remapbil,r8x4"},
       "zolka-nc: in.nc: groups (such as 'obs') cannot be written in format nc4c; use -f nc4", nullptr},
      {"groups_in_records", nullptr, {"-f", "rec", "remapbil,r8x4"},
       "zolka-nc: in.nc: group 'obs': a record output holds the fields of the root group only; "
       "--drop-unsupported leaves it out",
       ""},
  };
  const std::string gen = ncgen();
  for (const row& r : rows) {
    workdir w;
    if (r.cdl) {
      if (gen.empty()) GTEST_SKIP() << "no ncgen";
      test_support::write_file(w / "in.cdl", r.cdl);
      const auto g = test_support::run_program(w.dir.path, gen, {"-4", "-o", "in.nc", "in.cdl"}, w.scratch.path);
      ASSERT_EQ(g.status, 0) << r.name << ": " << g.err;
      std::filesystem::remove(w / "in.cdl");
    } else {
      write_groups(w / "in.nc");
    }
    std::vector<std::string> args = r.args;
    args.insert(args.end(), {"in.nc", "out"});
    const auto e = w.run(args);
    EXPECT_NE(e.status, 0) << r.name;
    EXPECT_TRUE(nc_run::glob(e.err, std::string(r.line) + "\n")) << r.name << ": " << e.err;
    EXPECT_EQ(w.files(), std::set<std::string>{"in.nc"}) << r.name;
    args.insert(args.begin(), "--drop-unsupported");
    const auto d = w.run(args);
    if (!r.gone) {
      EXPECT_NE(d.status, 0) << r.name << " --drop-unsupported";
      continue;
    }
    ASSERT_EQ(d.status, 0) << r.name << " --drop-unsupported: " << d.err;
    EXPECT_NE(d.err.find("zolka-nc: note: left out (--drop-unsupported): "), std::string::npos) << r.name << d.err;
    if (*r.gone) {
      const output o(w / "out");
      const std::string gone = r.gone;
      const size_t slash = gone.rfind('/');
      if (slash == std::string::npos) {
        EXPECT_FALSE(o.has(gone)) << r.name;
      } else {
        EXPECT_EQ(group_view(o.f, gone.substr(0, slash)).vars(), strings{}) << r.name;
      }
      EXPECT_TRUE(o.has("tas")) << r.name;
    }
  }
}

TEST(OutputGroups, HelpNamesTheOption) {
  const std::string h = zolka::ncdriver::help_text();
  EXPECT_NE(h.find("--drop-unsupported"), std::string::npos);
  EXPECT_NE(h.find("GROUP/VAR"), std::string::npos);
}

}  // namespace

namespace {

// A record file holds no groups: export refuses them, naming one, and leaves
// nothing; --drop-unsupported exports the root group's fields with a note.
TEST(OutputGroups, ExportRefusesGroupsUnlessLeftOut) {
  workdir w;
  write_groups(w / "in.nc");
  const auto e = w.run({"export", "in.nc", "out.rec"});
  EXPECT_NE(e.status, 0);
  EXPECT_TRUE(nc_run::glob(e.err, "zolka-nc: in.nc: the group 'obs' (* below the root group); a record file cannot "
                                  "hold it (--drop-unsupported leaves it out)\n"))
      << e.err;
  EXPECT_EQ(w.files(), std::set<std::string>{"in.nc"});
  const auto d = w.run({"export", "--drop-unsupported", "in.nc", "out.rec"});
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_NE(d.err.find("in.nc: the group 'obs'"), std::string::npos) << d.err;
  EXPECT_NE(d.err.find("left out"), std::string::npos) << d.err;
  EXPECT_EQ(w.files(), (std::set<std::string>{"in.nc", "out.rec"}));
}

}  // namespace

namespace {

// A record output made through a file between: its notes name the output, and
// griddes, like the other subcommands, answers --help with its usage.
TEST(OutputGroups, RecordOutputNotesNameTheOutput) {
  workdir w;
  write_groups(w / "in.nc");
  const auto r = w.run({"--drop-unsupported", "-f", "rec", "remapbil,r8x4", "in.nc", "out.rec"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find(".zolka-nc-"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("out.rec"), std::string::npos) << r.err;
  for (const char* h : {"--help", "-h"}) {
    const auto g = w.run({"griddes", h});
    EXPECT_EQ(g.status, 0) << h;
    EXPECT_TRUE(g.out.starts_with("Usage: zolka-nc griddes FILE\n")) << g.out;
  }
}

}  // namespace
