// The stages of output planning, each on small datasets made in memory: what
// the output cannot hold, the pairs, which fields, the format asked for, the output grid, the variables,
// the file attributes and the format settled.
#include <gtest/gtest.h>

#include <algorithm>

#include "ncdriver.h"
#include "run_support.h"

using namespace zolka;
using namespace zolka::ncdriver;
using ncio::nc_format;
using ncio::nc_value;
using ncio::ntype;

namespace {

using strings = std::vector<std::string>;

// A variable of the test datasets: its name, type, dimensions (of time, lat,
// lon, nv, bnds, lev) and text attributes.
struct var_spec {
  std::string name;
  ntype type = ntype::float_;
  strings dims;
  std::vector<std::pair<std::string, std::string>> text;
};

// A dataset with the dimensions time (2, unlimited), lat (3), lon (4), nv (2)
// and lev (5), and the variables given; its axes are lat and lon.
struct input {
  dataset d;
  axes a;
};
input make_input(const std::vector<var_spec>& vars, nc_format f = nc_format::classic) {
  input in;
  in.d.format = f;
  in.d.dims = {{"time", 2, true}, {"lat", 3, false}, {"lon", 4, false}, {"nv", 2, false}, {"lev", 5, false}};
  for (const var_spec& s : vars) {
    ds_var v;
    v.name = s.name;
    v.type = s.type;
    for (const std::string& n : s.dims) v.dims.push_back(*in.d.dim_index(n));
    for (const auto& [k, x] : s.text) v.set(k, nc_value::of_text(x));
    in.d.vars.push_back(v);
  }
  in.a.lat_dim = 1;
  in.a.lon_dim = 2;
  in.a.lat_var = in.d.var_index("lat").value_or(-1);
  in.a.lon_var = in.d.var_index("lon").value_or(-1);
  in.a.lat_bnds = in.d.var_index("lat_bnds").value_or(-1);
  in.a.lon_bnds = in.d.var_index("lon_bnds").value_or(-1);
  return in;
}

const var_spec lat{"lat", ntype::double_, {"lat"}, {{"units", "degrees_north"}}};
const var_spec lon{"lon", ntype::double_, {"lon"}, {{"units", "degrees_east"}}};
var_spec field(const std::string& n, const std::string& standard_name = "", strings dims = {"time", "lat", "lon"}) {
  var_spec v{n, ntype::float_, std::move(dims), {}};
  if (!standard_name.empty()) v.text.push_back({"standard_name", standard_name});
  return v;
}

job bilinear() {
  job j;
  j.command = "zolka-nc remapbil,r4x3 in.nc out.nc";
  return j;
}

// The names of the variables chosen.
strings chosen(const dataset& d, const field_choice& c) {
  strings s;
  for (size_t v = 0; v < d.vars.size(); ++v) {
    if (c.regrid[v]) s.push_back(d.vars[v].name);
  }
  return s;
}

// The pairs as "u:v".
strings pairs_of(const dataset& d, const field_choice& c) {
  strings s;
  for (size_t v = 0; v < d.vars.size(); ++v) {
    if (c.is_u[v]) s.push_back(d.vars[v].name + ":" + d.vars[static_cast<size_t>(c.partner[v])].name);
  }
  return s;
}

// An expected refusal: the whole message, '*' standing for any text; "" for none.
template <class F>
void expect_refusal(F&& f, const std::string& message, const std::string& what) {
  try {
    f();
    EXPECT_EQ(message, "") << what << ": accepted";
  } catch (const job_error& e) {
    EXPECT_TRUE(!message.empty() && nc_run::glob(e.what(), message)) << what << "\n  " << e.what();
  }
}

TEST(PlanStages, RefuseUnsupported) {
  struct row {
    strings left_out;
    bool groups, records_out, drop;
    strings notes;
    const char* refusal;
  };
  const row rows[] = {
      {{}, true, false, false, {}, ""},  // groups go to a NetCDF-4 output
      {{"variable 'c' of a user-defined type"}, false, false, false, {},
       "in.nc: variable 'c' of a user-defined type; --drop-unsupported leaves it out"},
      {{"variable 'c' of a user-defined type", "attribute 'e'"}, false, false, true,
       {"left out (--drop-unsupported): variable 'c' of a user-defined type",
        "left out (--drop-unsupported): attribute 'e'"},
       ""},
      {{}, true, true, false, {},
       "in.nc: group 'obs': a record output holds the fields of the root group only; --drop-unsupported leaves it "
       "out"},
      {{}, true, true, true,
       {"left out (--drop-unsupported): group 'obs': a record output holds the fields of the root group only"},
       ""},  // the groups below it go with it
  };
  for (const row& r : rows) {
    input in = make_input({lat, lon, field("tas")});
    in.d.left_out = r.left_out;
    if (r.groups) {
      in.d.groups.push_back({"obs", -1, {}});
      in.d.groups.push_back({"sub", 0, {}});
    }
    job j = bilinear();
    j.records_out = r.records_out;
    j.drop_unsupported = r.drop;
    const std::string what = std::to_string(&r - rows);
    expect_refusal(
        [&] {
          strings notes;
          refuse_unsupported(j, in.d, "in.nc", notes);
          EXPECT_EQ(notes, r.notes) << what;
        },
        r.refusal, what);
  }
}

TEST(PlanStages, NamedPairs) {
  const input in = make_input({lat, lon, field("u"), field("v"), field("w"), field("zonal", "", {"time", "lat"}),
                               field("lu", "", {"lev", "lat", "lon"})});
  struct row {
    std::vector<std::pair<std::string, std::string>> uv;
    strings pairs;
    const char* refusal;
  };
  const row rows[] = {
      {{}, {}, ""},
      {{{"u", "v"}}, {"u:v"}, ""},
      {{{"v", "u"}}, {"v:u"}, ""},  // the first named is the eastward member
      {{{"u", "x"}}, {}, "in.nc: variable 'x': not found (--uv)"},
      {{{"u", "zonal"}}, {}, "in.nc: variable 'zonal' (--uv): not a field on the horizontal grid"},
      {{{"u", "v"}, {"w", "v"}}, {}, "in.nc: variable 'v' is in two --uv pairs"},
      {{{"u", "lu"}}, {}, "in.nc: variables 'u' and 'lu' (--uv) are on different grids: (time, lat, lon) and "
                          "(lev, lat, lon)"},
  };
  for (const row& r : rows) {
    job j = bilinear();
    j.pairs = r.uv;
    const std::string what = std::to_string(&r - rows);
    expect_refusal(
        [&] {
          const field_choice c = named_pairs(j, in.d, in.a, "in.nc");
          EXPECT_EQ(pairs_of(in.d, c), r.pairs) << what;
          EXPECT_EQ(chosen(in.d, c).size(), 2 * r.uv.size()) << what;  // both members regridded
        },
        r.refusal, what);
  }
}

TEST(PlanStages, ChooseFields) {
  const input in = make_input({lat, lon, field("tas"), field("pr"), field("zonal", "", {"time", "lat"}),
                               {"flag", ntype::char_, {"lat", "lon"}, {}}, {"time", ntype::double_, {"time"}, {}}});
  struct row {
    strings vars;
    bool drop;
    strings fields;
    size_t notes;
    const char* refusal;
  };
  const row rows[] = {
      {{}, false, {}, 0, "in.nc: variable 'flag': values of type char on the horizontal grid cannot be regridded; "
                         "--drop-unsupported leaves it out"},
      {{}, true, {"tas", "pr"}, 1, ""},  // every number field on the grid; text left out with a note
      {{"pr"}, false, {"pr"}, 0, ""},     // --var: those named, text elsewhere does not matter
      {{"pr", "tas"}, false, {"tas", "pr"}, 0, ""},
      {{"nope"}, false, {}, 0, "in.nc: variable 'nope': not found (--var)"},
      {{"zonal"}, false, {}, 0, "in.nc: variable 'zonal' (--var): not a field on the horizontal grid"},
      {{"time"}, false, {}, 0, "in.nc: variable 'time' (--var): not a field on the horizontal grid"},
  };
  for (const row& r : rows) {
    job j = bilinear();
    j.vars = r.vars;
    j.drop_unsupported = r.drop;
    const std::string what = std::to_string(&r - rows);
    expect_refusal(
        [&] {
          field_choice c = named_pairs(j, in.d, in.a, "in.nc");
          strings notes;
          choose_fields(j, in.d, in.a, "in.nc", c, notes);
          EXPECT_EQ(chosen(in.d, c), r.fields) << what;
          EXPECT_EQ(notes.size(), r.notes) << what;
        },
        r.refusal, what);
  }
}

TEST(PlanStages, PairByStandardName) {
  struct row {
    std::vector<var_spec> vars;
    method how;
    bool auto_pairs;
    strings pairs;
  };
  const var_spec ua = field("ua", "eastward_wind"), va = field("va", "northward_wind");
  const row rows[] = {
      {{ua, va}, method::bilinear, true, {"ua:va"}},
      {{va, ua}, method::bicubic, true, {"ua:va"}},  // the eastward one is u whatever the order
      {{ua, va}, method::conservative, true, {}},   // area weighting regrids components as scalars
      {{ua, va}, method::bilinear, false, {}},      // --uv none
      {{ua, field("vas", "northward_wind")}, method::bilinear, true, {"ua:vas"}},  // one match, named as it may be
      {{ua, field("x", "northward_wind"), va}, method::bilinear, true, {"ua:va"}},  // several: the one named alike
      {{ua, field("x", "northward_wind"), field("y", "northward_wind")}, method::bilinear, true, {}},
      {{ua, field("va", "northward_sea_water_velocity")}, method::bilinear, true, {}},  // other quantities
      {{ua, field("va", "northward_wind", {"lev", "lat", "lon"})}, method::bilinear, true, {}},  // other dims
      {{field("ua", "eastward_"), field("va", "northward_")}, method::bilinear, true, {}},  // no quantity
      {{ua, va, field("uas", "eastward_wind")}, method::bilinear, true, {"ua:va"}},  // the first u takes it
  };
  for (const row& r : rows) {
    std::vector<var_spec> vars{lat, lon};
    vars.insert(vars.end(), r.vars.begin(), r.vars.end());
    const input in = make_input(vars);
    job j = bilinear();
    j.how = r.how;
    j.auto_pairs = r.auto_pairs;
    field_choice c = named_pairs(j, in.d, in.a, "in.nc");
    strings notes;
    choose_fields(j, in.d, in.a, "in.nc", c, notes);
    pair_by_standard_name(j, in.d, c, notes);
    const std::string what = std::to_string(&r - rows);
    EXPECT_EQ(pairs_of(in.d, c), r.pairs) << what;
    ASSERT_EQ(notes.size(), r.pairs.size()) << what;
    if (!notes.empty()) {
      EXPECT_TRUE(nc_run::glob(notes[0], "regridding '*' and '*' as a vector pair (standard names eastward_*, "
                                         "northward_*); --uv none regrids them as scalars"))
          << notes[0];
    }
  }
  // A pair named by --uv is not paired again.
  const input in = make_input({lat, lon, ua, va, field("u2", "eastward_wind"), field("v2", "northward_wind")});
  job j = bilinear();
  j.pairs = {{"ua", "v2"}};
  field_choice c = named_pairs(j, in.d, in.a, "in.nc");
  strings notes;
  choose_fields(j, in.d, in.a, "in.nc", c, notes);
  pair_by_standard_name(j, in.d, c, notes);
  EXPECT_EQ(pairs_of(in.d, c), (strings{"ua:v2", "u2:va"}));
}

TEST(PlanStages, OutputFormat) {
  struct row {
    nc_format in;
    std::optional<nc_format> f;
    int zip;
    bool groups;
    nc_format out;
    const char* refusal;
  };
  const row rows[] = {
      {nc_format::classic, std::nullopt, 0, false, nc_format::classic, ""},  // the input's
      {nc_format::offset64, std::nullopt, 0, false, nc_format::offset64, ""},
      {nc_format::cdf5, std::nullopt, 0, false, nc_format::cdf5, ""},
      {nc_format::classic, nc_format::netcdf4, 0, false, nc_format::netcdf4, ""},  // -f
      {nc_format::netcdf4, nc_format::classic, 0, false, nc_format::classic, ""},
      {nc_format::classic, std::nullopt, 3, false, nc_format::netcdf4_classic, ""},  // -z needs NetCDF-4
      {nc_format::netcdf4, std::nullopt, 3, false, nc_format::netcdf4, ""},
      {nc_format::netcdf4_classic, std::nullopt, 0, true, nc_format::netcdf4, ""},  // groups need NetCDF-4
      {nc_format::netcdf4, nc_format::netcdf4_classic, 0, true, nc_format::netcdf4,
       "in.nc: groups (such as 'obs') cannot be written in format nc4c; use -f nc4"},
  };
  for (const row& r : rows) {
    input in = make_input({lat, lon, field("tas")}, r.in);
    if (r.groups) in.d.groups.push_back({"obs", -1, {}});
    job j = bilinear();
    j.format = r.f;
    j.zip = r.zip;
    const std::string what = std::to_string(&r - rows);
    expect_refusal([&] { EXPECT_EQ(output_format(j, in.d, "in.nc"), r.out) << what; }, r.refusal, what);
  }
}

TEST(PlanStages, OutputGrid) {
  const var_spec lat_bnds{"lat_bnds", ntype::double_, {"lat", "nv"}, {}};
  struct row {
    std::vector<var_spec> vars;
    strings extra_dims;  // dimensions added to the input: "NAME:LEN"
    std::string bnds_dim, lat_bnds, lon_bnds;
    size_t out_dims;  // dimensions of the output
  };
  const row rows[] = {
      {{lat, lon, field("tas")}, {}, "bnds", "lat_bnds", "lon_bnds", 6},                 // a dimension added
      {{lat, lon, lat_bnds, field("tas")}, {}, "nv", "lat_bnds", "lon_bnds", 5},         // the input's bounds'
      {{lat, lon, field("tas")}, {"bnds:2"}, "bnds", "lat_bnds", "lon_bnds", 6},         // the input's bnds
      {{lat, lon, field("tas")}, {"bnds:3"}, "bnds1", "lat_bnds", "lon_bnds", 7},        // bnds taken: named apart
      {{lat, lon, field("lat_bnds", "", {"time"}), field("lon_bnds_", "", {"time"})}, {}, "bnds", "lat_bnds_",
       "lon_bnds", 6},  // names taken by other variables
  };
  for (const row& r : rows) {
    input in = make_input(r.vars);
    for (const std::string& e : r.extra_dims) {
      const size_t c = e.find(':');
      in.d.dims.push_back({e.substr(0, c), std::stoul(e.substr(c + 1)), false});
    }
    if (in.a.lat_bnds >= 0 && in.d.vars[static_cast<size_t>(in.a.lat_bnds)].dims.size() != 2) in.a.lat_bnds = -1;
    const hgrid g = target_grid("r8x5"), t = target_grid("F2");
    output_plan p;
    const output_grid_names n = output_grid(bilinear(), in.d, in.a, g, t, p);
    const std::string what = std::to_string(&r - rows);
    ASSERT_EQ(p.out.dims.size(), r.out_dims) << what;
    EXPECT_EQ(p.out.dims[static_cast<size_t>(n.bnds_dim)].name, r.bnds_dim) << what;
    EXPECT_EQ(p.out.dims[static_cast<size_t>(n.bnds_dim)].len, 2u) << what;
    EXPECT_EQ(n.lat, "lat") << what;
    EXPECT_EQ(n.lon, "lon") << what;
    EXPECT_EQ(n.lat_bnds, r.lat_bnds) << what;
    EXPECT_EQ(n.lon_bnds, r.lon_bnds) << what;
    // The horizontal dimensions are the target's; the others the input's.
    EXPECT_EQ(p.out.dims[1].len, 4u) << what;
    EXPECT_EQ(p.out.dims[2].len, 8u) << what;
    EXPECT_EQ(p.out.dims[0].len, 2u) << what;
    EXPECT_TRUE(p.out.dims[0].unlimited) << what;
    EXPECT_EQ(p.out_lat_dim, 1);
    EXPECT_EQ(p.out_lon_dim, 2);
    EXPECT_TRUE(p.north_to_south) << what;  // a Gaussian target's order
  }
  // The row order asked for.
  const input in = make_input({lat, lon, field("tas")});
  for (const auto& [order, ns] : {std::pair{lat_order::target, false}, std::pair{lat_order::ns, true},
                                  std::pair{lat_order::sn, false}}) {
    job j = bilinear();
    j.order = order;
    output_plan p;
    output_grid(j, in.d, in.a, target_grid("r8x5"), target_grid("r4x3"), p);
    EXPECT_EQ(p.north_to_south, ns);
  }
}

// The output variables of a plan: "name:role" in order.
std::string role_name(output_plan::role r) {
  switch (r) {
    case output_plan::role::copy: return "copy";
    case output_plan::role::lat: return "lat";
    case output_plan::role::lon: return "lon";
    case output_plan::role::lat_bnds: return "lat_bnds";
    case output_plan::role::lon_bnds: return "lon_bnds";
    case output_plan::role::field: return "field";
    case output_plan::role::frac: return "frac";
    case output_plan::role::grid: return "grid";
  }
  return "?";
}

TEST(PlanStages, OutputVariables) {
  var_spec packed{"tas", ntype::short_, {"time", "lat", "lon"}, {{"units", "K"}, {"CDI_grid_type", "lonlat"}}};
  const var_spec time{"time", ntype::double_, {"time"}, {{"units", "days since 2000-01-01"}}};
  struct row {
    std::vector<var_spec> vars;
    method how;
    bool frac, drop;
    strings vars_asked;
    strings out;  // "name:role"
    size_t notes;
    const char* refusal;
  };
  const row rows[] = {
      {{time, lat, lon, field("tas")}, method::bilinear, false, false, {},
       {"time:copy", "lat:lat", "lat_bnds:lat_bnds", "lon:lon", "lon_bnds:lon_bnds", "tas:field"}, 0, ""},
      {{lat, lon, field("tas"), field("pr")}, method::conservative, true, false, {},
       {"lat:lat", "lat_bnds:lat_bnds", "lon:lon", "lon_bnds:lon_bnds", "tas:field", "tas_frac:frac", "pr:field",
        "pr_frac:frac"},
       0, ""},
      {{lat, lon, field("tas"), field("tas_frac", "", {"time"})}, method::conservative, true, false, {"tas"},
       {"lat:lat", "lat_bnds:lat_bnds", "lon:lon", "lon_bnds:lon_bnds", "tas:field", "tas_frac_:frac",
        "tas_frac:copy"},
       0, ""},  // a fraction named apart from the input's variables
      {{lat, lon, field("tas"), field("pr")}, method::bilinear, false, false, {"pr"},
       {"lat:lat", "lat_bnds:lat_bnds", "lon:lon", "lon_bnds:lon_bnds", "pr:field"}, 0, ""},  // tas not asked for
      {{lat, lon, field("tas"), field("w", "", {"lat"})}, method::bilinear, false, false, {},
       {"lat:lat", "lat_bnds:lat_bnds", "lon:lon", "lon_bnds:lon_bnds", "tas:field"}, 1, ""},  // 1-D weights dropped
      {{lat, lon, field("tas"), field("zonal", "", {"time", "lat"})}, method::bilinear, false, false, {}, {}, 0,
       "in.nc: variable 'zonal' depends on the input grid along latitude only (no method regrids it); "
       "--drop-unsupported leaves it out"},
      {{lat, lon, field("tas"), field("zonal", "", {"time", "lat"})}, method::bilinear, false, true, {},
       {"lat:lat", "lat_bnds:lat_bnds", "lon:lon", "lon_bnds:lon_bnds", "tas:field"}, 1, ""},
      {{lat, lon, field("tas"), field("zonal", "", {"time", "lon"})}, method::bilinear, false, false, {"tas"},
       {"lat:lat", "lat_bnds:lat_bnds", "lon:lon", "lon_bnds:lon_bnds", "tas:field"}, 1, ""},  // --var keeps
      {{lat, lon, field("tas"), field("other_bnds", "", {"lat", "nv"})}, method::bilinear, false, false, {},
       {"lat:lat", "lat_bnds:lat_bnds", "lon:lon", "lon_bnds:lon_bnds", "tas:field"}, 1, ""},  // bounds-like dropped
      {{lat, lon, {"tas", ntype::float_, {"time", "lat", "lon"}, {{"record_cyclic_column", "tas_cyclic"}}},
        field("tas_cyclic", "", {"time", "lat"})},
       method::bilinear, false, false, {},
       {"lat:lat", "lat_bnds:lat_bnds", "lon:lon", "lon_bnds:lon_bnds", "tas:field"}, 1, ""},  // a record's column
      {{lat, lon, field("tas"), {"pr", ntype::float_, {"time", "lat", "lon"}, {{"record_cyclic_column", "c"}}},
        field("c", "", {"time", "lat"})},
       method::bilinear, false, false, {"tas"}, {"lat:lat", "lat_bnds:lat_bnds", "lon:lon", "lon_bnds:lon_bnds",
       "tas:field"}, 1, ""},  // the column of a field not regridded: kept out by --var alone
      {{lat, lon, packed}, method::bilinear, false, false, {},
       {"lat:lat", "lat_bnds:lat_bnds", "lon:lon", "lon_bnds:lon_bnds", "tas:field"}, 0, ""},
  };
  for (const row& r : rows) {
    const input in = make_input(r.vars);
    job j = bilinear();
    j.how = r.how;
    j.frac = r.frac;
    j.drop_unsupported = r.drop;
    j.vars = r.vars_asked;
    const std::string what = std::to_string(&r - rows);
    expect_refusal(
        [&] {
          field_choice c = named_pairs(j, in.d, in.a, "in.nc");
          output_plan p;
          choose_fields(j, in.d, in.a, "in.nc", c, p.notes);
          const hgrid t = target_grid("r4x3");
          const output_grid_names n = output_grid(j, in.d, in.a, target_grid("r8x5"), t, p);
          output_variables(j, in.d, in.a, t, "in.nc", c, n, p);
          strings out;
          for (size_t v = 0; v < p.out.vars.size(); ++v) out.push_back(p.out.vars[v].name + ":" + role_name(p.roles[v]));
          EXPECT_EQ(out, r.out) << what;
          EXPECT_EQ(p.notes.size(), r.notes) << what;
        },
        r.refusal, what);
  }
}

// The attributes of the variables: coordinates stated afresh, fields without
// what described the input's stored values, the method's cell_methods.
TEST(PlanStages, OutputVariablesAttributes) {
  var_spec tas{"tas",
               ntype::short_,
               {"time", "lat", "lon"},
               {{"units", "K"}, {"cell_methods", "time: mean"}, {"CDI_grid_type", "lonlat"}}};
  var_spec lat_rad{"lat", ntype::float_, {"lat"}, {{"units", "radians"}, {"long_name", "breite"}}};
  input in = make_input({lat_rad, lon, tas, {"time", ntype::int_, {"time"}, {{"CDI_grid_type", "x"}}}});
  ds_var& f = in.d.vars[2];
  f.set("scale_factor", nc_value::of_number(ntype::double_, 0.5));
  f.set("add_offset", nc_value::of_number(ntype::double_, 200));
  f.set("valid_range", nc_value::of_numbers(ntype::short_, std::vector<double>{-100, 100}));
  f.set("_FillValue", nc_value::of_number(ntype::short_, -32767));
  ds_var& time = in.d.vars[3];
  time.set("_FillValue", nc_value::of_number(ntype::double_, -1));  // of another type than the variable
  job j = bilinear();
  j.how = method::conservative;
  j.frac = true;
  j.zip = 2;
  field_choice c = named_pairs(j, in.d, in.a, "in.nc");
  output_plan p;
  choose_fields(j, in.d, in.a, "in.nc", c, p.notes);
  const hgrid t = target_grid("n2");
  const output_grid_names n = output_grid(j, in.d, in.a, target_grid("r8x5"), t, p);
  output_variables(j, in.d, in.a, t, "in.nc", c, n, p);
  const dataset& o = p.out;

  const ds_var& la = o.vars[0];
  EXPECT_EQ(la.type, ntype::double_);
  EXPECT_EQ(la.text("units"), "degrees_north");
  EXPECT_EQ(la.text("long_name"), "breite");  // kept
  EXPECT_EQ(la.text("standard_name"), "latitude");
  EXPECT_EQ(la.text("axis"), "Y");
  EXPECT_EQ(la.text("bounds"), "lat_bnds");
  EXPECT_FALSE(la.attr("CDI_grid_type"));  // not on a coordinate

  const ds_var& x = o.vars[*o.var_index("tas")];
  EXPECT_EQ(x.type, ntype::float_);
  for (const char* gone : {"scale_factor", "add_offset", "valid_range"}) EXPECT_FALSE(x.attr(gone)) << gone;
  EXPECT_EQ(x.text("units"), "K");
  EXPECT_EQ(x.text("cell_methods"), "time: mean area: mean");
  EXPECT_EQ(x.text("ancillary_variables"), "tas_frac");
  EXPECT_EQ(x.text("CDI_grid_type"), "gaussian");  // the target's mark
  EXPECT_EQ(*x.attr("CDI_grid_num_LPE")->number(), 2.0);
  ASSERT_TRUE(x.attr("_FillValue") && x.attr("missing_value"));
  EXPECT_EQ(x.attr("_FillValue")->type, ntype::float_);
  EXPECT_EQ(*x.attr("_FillValue")->number(), static_cast<double>(9.9692099683868690e+36f));  // packed: the default
  EXPECT_EQ(x.chunks, (std::vector<size_t>{1, 4, 8}));  // one field a chunk
  EXPECT_EQ(x.deflate, 2);
  ASSERT_EQ(p.items.size(), 1u);
  EXPECT_EQ(p.items[0].out_fill, static_cast<double>(9.9692099683868690e+36f));
  EXPECT_TRUE(p.items[0].ru.packed);

  const ds_var& fr = o.vars[*o.var_index("tas_frac")];
  EXPECT_EQ(fr.text("units"), "1");
  EXPECT_EQ(fr.text("CDI_grid_type"), "gaussian");

  const ds_var& cp = o.vars[*o.var_index("time")];
  EXPECT_FALSE(cp.attr("CDI_grid_type"));
  EXPECT_EQ(cp.attr("_FillValue")->type, ntype::int_);  // in the variable's own type
  EXPECT_EQ(cp.deflate, 2);
}

// The storage of the output's variables: -z for all; else a regridded
// field's deflate level from its input (with shuffle, one field per chunk,
// for its fraction too) and a copy's own chunks, shuffle and level; none for
// the file a record output is exported from.
TEST(PlanStages, OutputVariablesStorage) {
  struct row {
    int zip;
    bool records;
    int field, frac, copy;  // deflate levels
    bool copy_shuffle;
  };
  const row rows[] = {
      {0, false, 4, 4, 6, false},
      {2, false, 2, 2, 2, true},
      {0, true, 0, 0, 0, false},
  };
  for (const row& r : rows) {
    input in = make_input({lat, lon, field("tas"), {"height", ntype::double_, {"lev"}, {}}}, nc_format::netcdf4);
    ds_var& tas = in.d.vars[2];
    tas.deflate = 4;
    tas.shuffle = false;
    tas.chunks = {2, 3, 2};
    ds_var& height = in.d.vars[3];
    height.deflate = 6;
    height.chunks = {5};
    job j = bilinear();
    j.how = method::conservative;
    j.frac = true;
    j.zip = r.zip;
    j.records_out = r.records;
    field_choice c = named_pairs(j, in.d, in.a, "in.nc");
    output_plan p;
    choose_fields(j, in.d, in.a, "in.nc", c, p.notes);
    const hgrid t = target_grid("r8x5");
    const output_grid_names n = output_grid(j, in.d, in.a, target_grid("r4x3"), t, p);
    output_variables(j, in.d, in.a, t, "in.nc", c, n, p);
    const dataset& o = p.out;
    const std::string what = std::to_string(&r - rows);
    const ds_var &x = o.vars[*o.var_index("tas")], &f = o.vars[*o.var_index("tas_frac")],
                 &h = o.vars[*o.var_index("height")];
    EXPECT_EQ(x.deflate, r.field) << what;
    EXPECT_EQ(x.shuffle, r.field > 0) << what;
    EXPECT_EQ(x.chunks, (std::vector<size_t>{1, 5, 8})) << what;
    EXPECT_EQ(f.deflate, r.frac) << what;
    EXPECT_EQ(f.shuffle, r.frac > 0) << what;
    EXPECT_EQ(f.chunks, x.chunks) << what;
    EXPECT_EQ(h.deflate, r.copy) << what;
    EXPECT_EQ(h.shuffle, r.copy_shuffle) << what;
    EXPECT_EQ(h.chunks, (std::vector<size_t>{5})) << what;
    EXPECT_EQ(o.vars[*o.var_index("lat")].deflate, 0) << what;
  }
}

TEST(PlanStages, FileAttributes) {
  struct row {
    std::optional<std::string> conventions;
    std::string out;
  };
  const row rows[] = {
      {std::nullopt, "CF-1.8"},
      {"CF-1.6", "CF-1.8"},
      {"CF-1.8", "CF-1.8"},
      {"CF-1.11", "CF-1.11"},  // a later version is kept
      {"CF-1.6 ACDD-1.3", "CF-1.8 ACDD-1.3"},
      {"ACDD-1.3 CF-1.9", "CF-1.9 ACDD-1.3"},
      {"CF-1.7, Some Convention", "CF-1.8, Some Convention"},  // commas where a name holds a blank
      {"None", "CF-1.8"},
      {"CF-x", "CF-1.8"},
      {"", "CF-1.8"},
  };
  for (const row& r : rows) {
    input in = make_input({lat, lon, field("tas")});
    in.d.attrs.push_back({"title", nc_value::of_text("t")});
    if (r.conventions) in.d.attrs.push_back({"Conventions", nc_value::of_text(*r.conventions)});
    job j = bilinear();
    j.history = false;
    dataset o;
    o.attrs.push_back({"left", nc_value::of_text("over")});  // replaced
    file_attributes(j, in.d, o);
    ASSERT_EQ(o.attrs.size(), 2u) << r.out;
    const auto it = std::find_if(o.attrs.begin(), o.attrs.end(), [](const ds_attr& a) { return a.name == "Conventions"; });
    ASSERT_NE(it, o.attrs.end());
    EXPECT_EQ(it->value.as_text(), r.out) << (r.conventions ? *r.conventions : "(none)");
    EXPECT_EQ(o.attrs[0].name, r.conventions ? "title" : "Conventions");  // a new one comes first
  }
  // The history line comes first, before the input's; text or string as the input's.
  struct hrow {
    std::optional<nc_value> old;
    bool history;
    std::string pattern;
    ntype type;
  };
  const hrow hrows[] = {
      {std::nullopt, true, "*: zolka-nc remapbil,r4x3 in.nc out.nc", ntype::char_},
      {nc_value::of_text("made"), true, "*: zolka-nc remapbil,r4x3 in.nc out.nc\nmade", ntype::char_},
      {nc_value::of_strings({"made"}), true, "*: zolka-nc remapbil,r4x3 in.nc out.nc\nmade", ntype::string},
      {nc_value::of_text(""), true, "*: zolka-nc remapbil,r4x3 in.nc out.nc", ntype::char_},
      {nc_value::of_text("made"), false, "made", ntype::char_},
  };
  for (const hrow& r : hrows) {
    input in = make_input({lat, lon, field("tas")});
    in.d.attrs.push_back({"CDI_grid_type", nc_value::of_text("gaussian")});  // the input's mark goes
    if (r.old) in.d.attrs.push_back({"history", *r.old});
    job j = bilinear();
    j.history = r.history;
    dataset o;
    file_attributes(j, in.d, o);
    ASSERT_EQ(o.attrs.size(), 2u) << r.pattern;
    EXPECT_EQ(o.attrs[1].name, "history");
    EXPECT_EQ(o.attrs[1].value.type, r.type) << r.pattern;
    const auto text = o.attrs[1].value.type == ntype::string ? o.attrs[1].value.strings[0] : *o.attrs[1].value.as_text();
    EXPECT_TRUE(nc_run::glob(text, r.pattern)) << text;
  }
}

TEST(PlanStages, SettleFormat) {
  struct row {
    nc_format fmt;
    bool f_given;
    ntype var_type;
    std::optional<nc_value> attr;  // an attribute of the variable
    nc_format out;
    const char* refusal;
  };
  const row rows[] = {
      {nc_format::classic, false, ntype::float_, std::nullopt, nc_format::classic, ""},
      {nc_format::classic, false, ntype::int64, std::nullopt, nc_format::netcdf4, ""},  // without -f: NetCDF-4
      {nc_format::cdf5, false, ntype::int64, std::nullopt, nc_format::cdf5, ""},        // CDF-5 holds it
      {nc_format::cdf5, false, ntype::string, std::nullopt, nc_format::netcdf4, ""},
      {nc_format::classic, true, ntype::int64, std::nullopt, nc_format::classic,
       "in.nc: variable 'x' of type int64 cannot be written in format nc; use -f nc4"},
      {nc_format::classic, true, ntype::float_, nc_value::of_strings({"one"}), nc_format::classic, ""},  // as text
      {nc_format::classic, false, ntype::float_, nc_value::of_strings({"one", "two"}), nc_format::netcdf4, ""},
      {nc_format::classic, true, ntype::float_, nc_value::of_strings({"one", "two"}), nc_format::classic,
       "in.nc: variable 'x': attribute 'a' of type string cannot be written in format nc; use -f nc4"},
      {nc_format::offset64, true, ntype::float_, nc_value::of_number(ntype::ushort, 3), nc_format::offset64,
       "in.nc: variable 'x': attribute 'a' of type ushort cannot be written in format nc2; use -f nc4"},
  };
  for (const row& r : rows) {
    dataset o;
    ds_var x;
    x.name = "x";
    x.type = r.var_type;
    if (r.attr) x.set("a", *r.attr);
    o.vars.push_back(x);
    o.attrs.push_back({"title", nc_value::of_strings({"single"})});
    job j = bilinear();
    if (r.f_given) j.format = r.fmt;
    const std::string what = std::to_string(&r - rows);
    expect_refusal(
        [&] {
          settle_format(j, r.fmt, o, "in.nc");
          EXPECT_EQ(o.format, r.out) << what;
          if (r.out != nc_format::netcdf4) {
            EXPECT_EQ(o.attrs[0].value.type, ntype::char_) << what;  // a single string as text
            if (r.attr && r.attr->type == ntype::string) {
              EXPECT_EQ(o.vars[0].attr("a")->type, ntype::char_) << what;
            }
          }
        },
        r.refusal, what);
  }
}

// The stages in order give plan_output's plan.
TEST(PlanStages, TogetherArePlanOutput) {
  const input in = make_input({lat, lon, field("ua", "eastward_wind"), field("va", "northward_wind"), field("tas"),
                               field("w", "", {"lat"})});
  job j = bilinear();
  j.history = false;
  const hgrid g = target_grid("r8x5"), t = target_grid("n2");
  const output_plan p = plan_output(j, in.d, in.a, g, t, "in.nc");
  strings out;
  for (size_t v = 0; v < p.out.vars.size(); ++v) out.push_back(p.out.vars[v].name + ":" + role_name(p.roles[v]));
  EXPECT_EQ(out, (strings{"lat:lat", "lat_bnds:lat_bnds", "lon:lon", "lon_bnds:lon_bnds", "ua:field", "va:field",
                          "tas:field"}));
  ASSERT_EQ(p.items.size(), 2u);
  EXPECT_EQ(p.items[0].in_v, *in.d.var_index("va"));
  EXPECT_EQ(p.items[1].in_v, -1);
  EXPECT_EQ(p.notes.size(), 2u);  // the pair, w dropped
  EXPECT_EQ(p.out.format, nc_format::classic);
  EXPECT_TRUE(p.north_to_south);
  EXPECT_EQ(p.out.dims[static_cast<size_t>(p.out_lat_dim)].len, 4u);
}

}  // namespace
