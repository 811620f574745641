// What the output carries over from the input: the attributes of regridded and
// copied variables, Conventions, the groups of a NetCDF-4 input, and the
// refusal of what it cannot hold unless --drop-unsupported asks to leave it out.
#include <gtest/gtest.h>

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
