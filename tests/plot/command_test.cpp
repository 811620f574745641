// `zolka-nc plot` on record and NetCDF files: the same values draw the same
// picture whatever the format, the difference panel shows the regridding
// error, and every refusal is one line with nothing left behind.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "ncio.h"
#include "plot.h"
#include "png_read.h"
#include "support/files.h"
#include "support/process.h"

using namespace zolka;
using plot_test::image;
using plot_test::read_png;

namespace {

namespace fs = std::filesystem;

// A working directory, and one beside it for the programs' collected output.
struct workdir {
  // Programs are run with dir as their working directory, while their collected output goes to
  // scratch, so the listing made by files() holds only what the tests and the commands themselves
  // put there.
  test_support::temp_dir dir{"zolka-plot-test"}, scratch{"zolka-plot-scratch"};
  // Gives the full path, which calls inside the test process need. Programs started through run()
  // or nc() can take bare names instead, and the refusal test relies on that, because the messages
  // repeat the name as it was typed.
  std::string operator/(const std::string& n) const { return dir / n; }
  test_support::process_result run(const std::string& prog, const std::vector<std::string>& args) const {
    return test_support::run_program(dir.path, prog, args, scratch.path);
  }
  test_support::process_result nc(const std::vector<std::string>& args) const { return run(ZOLKA_NC_BIN, args); }
  // Directory iteration has no fixed order, so the names are sorted to let two listings be
  // compared with ==. Only names are compared: a file whose contents changed gives the same
  // listing.
  std::vector<std::string> files() const {
    std::vector<std::string> s;
    for (const auto& e : fs::directory_iterator(dir.path)) s.push_back(e.path().filename().string());
    std::sort(s.begin(), s.end());
    return s;
  }
};

// Runs the command inside the test process and returns its status. The views point into args,
// which is taken by value and so outlives the call.
int plot(std::vector<std::string> args) {
  std::vector<std::string_view> a(args.begin(), args.end());
  return plot_command(a);
}

// A NetCDF file of fields on a latitude-longitude grid: name(time, lat, lon),
// latitudes in the order given, time values given.
struct nc_field {
  std::string name;
  // The value at time t, row j and column i stands at (t * nlat + j) * nlon + i, so the length has
  // to be the product of the three axis lengths.
  std::vector<double> values;  // time by lat by lon, in the file's order
};
void write_nc(const std::string& path, const std::vector<double>& lon, const std::vector<double>& lat,
              const std::vector<double>& time, const std::vector<nc_field>& fields) {
  using namespace zolka::ncio;
  nc_file f = nc_file::create(path, nc_format::netcdf4);
  // The time dimension is defined with length 0, and its real length comes from the number of
  // values written below. Latitude and longitude are fixed here.
  int dt = f.def_dim("time", 0, true), dy = f.def_dim("lat", lat.size()), dx = f.def_dim("lon", lon.size());
  int vt = f.def_var("time", ntype::double_, std::vector<int>{dt});
  int vy = f.def_var("lat", ntype::double_, std::vector<int>{dy});
  int vx = f.def_var("lon", ntype::double_, std::vector<int>{dx});
  f.put_attr(vt, "standard_name", nc_value::of_text("time"));
  f.put_attr(vy, "units", nc_value::of_text("degrees_north"));
  f.put_attr(vx, "units", nc_value::of_text("degrees_east"));
  std::vector<int> ids;
  for (const nc_field& x : fields) {
    ids.push_back(f.def_var(x.name, ntype::double_, std::vector<int>{dt, dy, dx}));
    // The fill value has to be of the variable's own type and be set before any data is written.
    f.put_attr(ids.back(), "_FillValue", nc_value::of_number(ntype::double_, 1.0E20));
  }
  // Dimensions, variables and attributes are defined above this call, and data is written only
  // after it.
  f.end_define();
  f.write_doubles(vt, std::vector<size_t>{0}, std::vector<size_t>{time.size()}, time);
  f.write_doubles(vy, std::vector<size_t>{0}, std::vector<size_t>{lat.size()}, lat);
  f.write_doubles(vx, std::vector<size_t>{0}, std::vector<size_t>{lon.size()}, lon);
  for (size_t k = 0; k < fields.size(); ++k) {
    // The fields are const, so missing values are exchanged in a copy. A value of exactly 1.0E38
    // becomes 1.0E20, the declared _FillValue, and other values go through unchanged.
    std::vector<double> v = fields[k].values;
    for (double& x : v) {
      if (x == 1.0E38) x = 1.0E20;
    }
    f.write_doubles(ids[k], std::vector<size_t>{0, 0, 0}, std::vector<size_t>{time.size(), lat.size(), lon.size()},
                    v);
  }
  f.close();
}

std::vector<double> steps(double first, double step, size_t n) {
  std::vector<double> a(n);
  // Each value is computed from its index rather than by repeated addition, so rounding errors do
  // not build up. For example, steps(-82.5, 7.5, 23) ends at -82.5 + 22 * 7.5 = 82.5.
  for (size_t k = 0; k < n; ++k) a[k] = first + step * static_cast<double>(k);
  return a;
}

}  // namespace

TEST(PlotCommand, RecordFileAndNetcdfOfTheSameValuesDrawTheSamePicture) {
  workdir w;
  // Three time steps of TEMP with a missing patch, then U and V, on 10 degrees
  // with a cyclic column.
  const std::string mkrec = test_support::tool_bin("mkrec");
  const std::string common[] = {"--nlon", "36", "--nlat", "19", "--nrec", "3"};
  auto make = [&](const std::string& file, std::vector<std::string> extra) {
    std::vector<std::string> a{file};
    a.insert(a.end(), std::begin(common), std::end(common));
    a.insert(a.end(), extra.begin(), extra.end());
    ASSERT_EQ(w.run(mkrec, a).status, 0) << file;
  };
  make("t.rec", {"--missing", "--moving"});
  make("u.rec", {"--field", "u"});
  make("v.rec", {"--field", "v"});
  // The order matters: TEMP comes first, so --record 2 without a name means the second TEMP field,
  // which is matched with --time 2 in the NetCDF file. With --var or --uv the count runs over the
  // fields of that name.
  test_support::write_file(w / "all.rec", test_support::read_file(w / "t.rec") + test_support::read_file(w / "u.rec") +
                                              test_support::read_file(w / "v.rec"));

  // The same values in a NetCDF file, made by zolka-nc import: one variable
  // per name, the label steps as time values, the cyclic column left out.
  const test_support::process_result imp = w.nc({"import", "--grid", "r36x19", "all.rec", "all.nc"});
  ASSERT_EQ(imp.status, 0) << imp.err;
  EXPECT_EQ(imp.err, "");

  // Each row pairs the options that pick a field from the record file with those that pick the
  // same field from the NetCDF file.
  struct row {
    std::vector<std::string> rec, nc;
  } rows[] = {
      {{"--record", "2"}, {"--time", "2"}},
      {{"--var", "TEMP", "--record", "3"}, {"--var", "TEMP", "--time", "3"}},
      {{"--var", "U", "--range", "-1,1"}, {"--var", "U", "--range", "-1,1"}},
      {{"--uv", "U,V", "--record", "2"}, {"--uv", "U,V", "--time", "2"}},
  };
  for (const row& r : rows) {
    std::vector<std::string> a{w / "all.rec", "--grid", "r36x19", "-o", w / "rec.png"}, b{w / "all.nc", "-o", w / "nc.png"};
    a.insert(a.end(), r.rec.begin(), r.rec.end());
    b.insert(b.end(), r.nc.begin(), r.nc.end());
    ASSERT_EQ(plot(a), 0) << r.rec[0];
    ASSERT_EQ(plot(b), 0) << r.nc[0];
    // The whole files are compared byte for byte, so neither the input's name nor its format may
    // leave a trace in the picture.
    EXPECT_EQ(test_support::read_file(w / "rec.png"), test_support::read_file(w / "nc.png")) << r.rec[0];
  }
  // Side by side too, each file in its own format.
  ASSERT_EQ(plot({w / "all.rec", w / "all.nc", "--grid", "r36x19", "--record", "2", "--time", "2", "-o", w / "x.png"}), 0);
  // Swapping the files must change nothing, since both hold the same values. The options are the
  // same in both calls: --grid and --record serve the record file, --time the NetCDF file,
  // wherever each stands.
  ASSERT_EQ(plot({w / "all.nc", w / "all.rec", "--grid", "r36x19", "--record", "2", "--time", "2", "-o", w / "y.png"}), 0);
  EXPECT_EQ(test_support::read_file(w / "x.png"), test_support::read_file(w / "y.png"));
  image im = read_png(w / "x.png");
  // Two files give three panels of equal width: input, output and difference.
  EXPECT_EQ(im.w, 3 * panel_width);
  EXPECT_EQ(im.h, panel_height);
}

TEST(PlotCommand, DifferenceIsTheOutputMinusTheInputSampledAtTheOutputPoints) {
  // Input on 10 degrees, output on 7.5 degrees from 180W: a field linear in
  // latitude is reproduced by bilinear sampling, so the difference is white
  // except at one output point changed by +1, drawn in the top colour.
  workdir w;
  // The output latitudes, -82.5 to 82.5, lie inside the input's -85 to 85, so sampling needs no
  // values beyond the first or last row. In longitude, an output point such as 7.5W (352.5E) falls
  // between the input's last column, 350E, and its first.
  std::vector<double> lon_in = steps(0.0, 10.0, 36), lat_in = steps(-85.0, 10.0, 18);
  std::vector<double> lon_out = steps(-180.0, 7.5, 48), lat_out = steps(-82.5, 7.5, 23);
  auto f = [](double lat) { return 300.0 - lat / 3.0; };
  nc_field in{"ta", {}}, out{"ta", {}};
  for (double y : lat_in) {
    for (size_t i = 0; i < lon_in.size(); ++i) in.values.push_back(f(y));
  }
  for (double y : lat_out) {
    for (size_t i = 0; i < lon_out.size(); ++i) out.values.push_back(f(y));
  }
  // Row 11 is at -82.5 + 11 * 7.5 = 0 and column 30 at -180 + 30 * 7.5 = 45, which makes index 11
  // * 48 + 30 = 558.
  const size_t planted = 11 * lon_out.size() + 30;  // 45E, 0N
  out.values[planted] += 1.0;
  write_nc(w / "in.nc", lon_in, lat_in, {0}, {in});
  write_nc(w / "out.nc", lon_out, lat_out, {0}, {out});
  ASSERT_EQ(plot({w / "in.nc", w / "out.nc", "-o", w / "d.png"}), 0);
  image im = read_png(w / "d.png");
  ASSERT_EQ(im.w, 3 * panel_width);

  // Packs colour parts from 0 to 1 into one number with red in the high byte, the form compared
  // with im.pixel(). Parts of 1, 0.5 and 0 give 0xFF8000, as 127.5 rounds to 128.
  auto hex = [](const rgb& c) {
    auto b = [](double x) { return static_cast<uint32_t>(std::lround(x * 255.0)); };
    return (b(c.r) << 16) | (b(c.g) << 8) | b(c.b);
  };
  // Finds the pixel of longitude x and latitude y in panel k, counted from 0. The layout must come
  // from the grid drawn in that panel, so the difference panel takes the output's. x is not
  // wrapped and has to lie from lon_w to below lon_e; rows count down from lat_n.
  auto at = [&](const std::vector<double>& lon, const std::vector<double>& lat, double x, double y, int k) {
    panel_layout L = layout_of(lon, lat);
    int64_t px = k * panel_width + L.map_x +
                 static_cast<int64_t>((x - L.lon_w) / (L.lon_e - L.lon_w) * static_cast<double>(L.map_w));
    int64_t py = L.map_y + static_cast<int64_t>((L.lat_n - y) / (L.lat_n - L.lat_s) * static_cast<double>(L.map_h));
    return im.pixel(px, py);
  };
  auto div = colour_table(colour_map::diverging);
  EXPECT_EQ(at(lon_out, lat_out, 45.0, 0.0, 2), hex(div[255]));
  // The last of these points, 45E 15N, is two output rows north of the changed one, so it also
  // checks that the change stays local.
  for (auto [x, y] : {std::pair{-100.0, 30.0}, {120.0, -60.0}, {0.0, 75.0}, {45.0, 15.0}}) {
    EXPECT_EQ(at(lon_out, lat_out, x, y, 2), hex(div[128])) << x << " " << y;
  }
  // One colour scale for input and output: 15N and 75S are points of both.
  for (double y : {15.0, -75.0}) EXPECT_EQ(at(lon_in, lat_in, 100.0, y, 0), at(lon_out, lat_out, 100.0, y, 1)) << y;
  // The field is 295 at 15N and 325 at 75S. Different colours here show that the equalities above
  // are not met merely by panels of one flat colour.
  EXPECT_NE(at(lon_in, lat_in, 100.0, 15.0, 0), at(lon_in, lat_in, 100.0, -75.0, 0));
}

TEST(PlotCommand, RefusalsAreOneLineAndLeaveNoPicture) {
  workdir w;
  const std::string mkrec = test_support::tool_bin("mkrec");
  ASSERT_EQ(w.run(mkrec, {"t.rec", "--nlon", "36", "--nlat", "19", "--nrec", "3"}).status, 0);
  // U at steps 0, 1, 2; V at 0, then 0, 1, 2: the second V is not of the second U's step.
  ASSERT_EQ(w.run(mkrec, {"u.rec", "--nlon", "36", "--nlat", "19", "--nrec", "3", "--field", "u"}).status, 0);
  ASSERT_EQ(w.run(mkrec, {"v1.rec", "--nlon", "36", "--nlat", "19", "--nrec", "1", "--field", "v"}).status, 0);
  ASSERT_EQ(w.run(mkrec, {"v3.rec", "--nlon", "36", "--nlat", "19", "--nrec", "3", "--field", "v"}).status, 0);
  test_support::write_file(w / "uv.rec", test_support::read_file(w / "u.rec") + test_support::read_file(w / "v1.rec") +
                                             test_support::read_file(w / "v3.rec"));
  std::vector<double> lon = steps(0.0, 10.0, 36), lat = steps(-85.0, 10.0, 18);
  // The time values are 0 and 6, so accepting --time 2 and refusing --time 3 shows that the option
  // counts steps from 1 and does not look up a time value.
  write_nc(w / "a.nc", lon, lat, {0, 6}, {{"tas", std::vector<double>(2 * 36 * 18, 1.0)}});
  test_support::write_file(w / "empty", "");
  test_support::write_file(w / "junk", "not a file of records");
  struct row {
    std::vector<std::string> args;
    // Holds the message alone; the program's name in front and the line end are added in the
    // comparison.
    std::string err;
  } rows[] = {
      {{"nofile.nc", "-o", "p.png"}, "nofile.nc: cannot open: No such file or directory"},
      {{"empty", "-o", "p.png"}, "empty: empty file"},
      {{"junk", "--grid", "r36x19", "-o", "p.png"}, "junk: record 1 cannot be read (cut short, or not a record file)"},
      {{"a.nc", "--var", "pr", "-o", "p.png"}, "a.nc: no variable 'pr'; its fields: tas"},
      {{"a.nc", "--uv", "tas,va", "-o", "p.png"}, "a.nc: no variable 'va'; its fields: tas"},
      {{"a.nc", "--time", "3", "-o", "p.png"}, "a.nc: variable 'tas' has 2 time steps (--time 3)"},
      {{"a.nc", "--level", "2", "-o", "p.png"}, "a.nc: variable 'tas' has no level axis (--level 2)"},
      {{"a.nc", "--record", "2", "-o", "p.png"},
       "plot: --record counts the fields of a record file; for NetCDF use --var, --time and --level"},
      {{"a.nc", "--grid", "r36x19", "-o", "p.png"},
       "plot: --grid names the grid of a record file; a NetCDF file carries its own"},
      {{"t.rec", "-o", "p.png"},
       "t.rec: a record file: name its grid with --grid (as for import), for example --grid r360x181"},
      {{"t.rec", "--grid", "r36x19", "--record", "4", "-o", "p.png"}, "t.rec: no field 4 (the file holds 3)"},
      {{"t.rec", "--grid", "r36x19", "--var", "PS", "-o", "p.png"}, "t.rec: no field named PS"},
      {{"t.rec", "--grid", "r72x37", "-o", "p.png"},
       "t.rec: record field 1 (TEMP) has 37 x 19 values; grid r72x37 has 72 x 37"},
      {{"uv.rec", "--grid", "r36x19", "--uv", "U,V", "--record", "2", "-o", "p.png"},
       "uv.rec: record fields 2 named U and V are of time steps 1 and 0"},
      {{"uv.rec", "--grid", "r36x19", "--uv", "U,W", "-o", "p.png"}, "uv.rec: no field named W"},
      {{"t.rec", "--grid", "r36x19", "--time", "2", "-o", "p.png"},
       "plot: --time and --level apply to NetCDF files; a record file takes --record"},
      {{"t.rec", "a.nc", "--grid", "r36x19", "--grid", "r36x19", "-o", "p.png"},
       "plot: a.nc is a NetCDF file and carries its own grid; give --grid once, for the record file"},
      {{"a.nc", "-o", "a.nc"}, "plot: the picture a.nc would replace the file a.nc"},
      {{"a.nc", "-o", "nodir/p.png"}, "cannot write nodir/p.png: No such file or directory"},
      {{"a.nc", "--frobnicate", "-o", "p.png"}, "plot: unknown option --frobnicate (see zolka-nc plot --help)"},
  };
  // Taken once all inputs exist, so a picture or temporary file left by a refused command shows up
  // as an extra name.
  const std::vector<std::string> before = w.files();
  for (const row& r : rows) {
    std::vector<std::string> a{"plot"};
    a.insert(a.end(), r.args.begin(), r.args.end());
    test_support::process_result p = w.nc(a);
    EXPECT_EQ(p.status, 1) << r.err;
    EXPECT_EQ(p.err, "zolka-nc: " + r.err + "\n");
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(w.files(), before) << r.err;
  }
  // The same a.nc must still be readable after the refused attempt to write the picture over it,
  // which the listing of names could not show.
  test_support::process_result ok = w.nc({"plot", "a.nc", "--time", "2", "-o", "p.png"});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.err, "");
  EXPECT_EQ(read_png(w / "p.png").w, panel_width);
  test_support::process_result help = w.nc({"plot", "--help"});
  EXPECT_EQ(help.status, 0);
  // Help that was asked for goes to standard output with status 0, unlike the refusals, which
  // print only on standard error.
  EXPECT_EQ(help.out, plot_usage());
}
