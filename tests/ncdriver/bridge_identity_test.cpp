// zolka and zolka-nc on the same values and the same grid pair give the same
// numbers bit for bit: each method, scalars with a moving missing patch and
// (u,v) pairs, regular, Gaussian, half-step and -180-shifted inputs. zolka-nc
// reads the record file itself and writes records (the whole output files
// compared byte for byte), and reads its import and writes F64 NetCDF (values
// and area fractions compared bit for bit) and records. A NetCDF output onto
// nN is on the exact Gaussian roots, not zolka's latitudes: there the import
// is regridded onto the grid of zolka's own output, imported too.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <sstream>

#include "jobctl.h"
#include "ncdriver.h"
#include "run_support.h"
#include "support/cards.h"

using nc_run::output;
using nc_run::workdir;

namespace {

// An input grid: how mkrec writes it, how zolka-nc names it, and the kind,
// missing value and shifts zolka's first card gives it for bilinear (the
// kinds of bicubic and area weighting follow from it).
struct input_grid {
  const char* label;
  std::vector<std::string> mkrec;
  const char* grid;       // --grid for zolka-nc, or the description below written to gin.txt
  const char* grid_text;  // empty for a named grid
  int kind_bil;           // 1 regular, 2 Gaussian, -1 shifted
  const char* shftlt;
  const char* shftlg;
};

// An output grid: zolka's cards (the first card's nlg and nlat, card 2 when
// needed) and zolka-nc's target.
struct output_grid {
  const char* label;
  int nlg, nlat;
  const char* shftlto;  // card 2 (read when nlat < 0)
  const char* shftlgo;
  const char* target;  // -g for zolka-nc, or the description below written to gout.txt
  const char* target_text;
};

const input_grid regular{"regular2", {"--nlon", "180", "--nlat", "91"}, "r180x91", "", 1, "0.", "0."};
const input_grid gaussian{"gaussianN24", {"--grid", "gauss", "--nlon", "96", "--nlat", "48"}, "n24", "", 2, "0.", "0."};
const input_grid half{
    "halfstep2", {"--grid", "shift", "--latshift", "1", "--nlon", "180", "--nlat", "90"}, "r180x90", "", -1, "1.",
    "0."};
// 100 columns from 180W, 3.6 degrees apart (not a binary fraction), no cyclic column.
const input_grid west{
    "from180W",
    {"--grid", "shift", "--latshift", "0", "--lonshift", "-180", "--cyclic", "0", "--nlon", "100", "--nlat", "91"},
    "gin.txt",
    "gridtype = lonlat\nxsize = 100\nysize = 91\nxfirst = -180\nxinc = 3.6\nyfirst = -90\nyinc = 2\n",
    -1,
    "0.",
    "-180."};

const output_grid gauss32{"n32", 128, 64, "", "", "n32", ""};
const output_grid reg5{"r72x37", -72, 37, "", "", "r72x37", ""};
const output_grid half125{"r144x72", 144, -72, "1.25", "0.", "r144x72", ""};
// 73 columns from 180W (360/73 apart), 5-degree latitudes pole to pole.
const output_grid west73{"w73x37",
                         73,
                         -37,
                         "0.",
                         "-180.",
                         "gout.txt",
                         "gridtype = lonlat\nxsize = 73\nysize = 37\nxfirst = -180\nyfirst = -90\nyinc = 5\n"};

struct identity_case {
  input_grid in;
  output_grid out;
  const char* method;  // bil, bic, con
  bool pair;           // a (u,v) pair
};

void PrintTo(const identity_case& c, std::ostream* os) {
  *os << c.in.label << "_" << c.out.label << "_" << c.method << (c.pair ? "_uv" : "");
}

const identity_case cases[] = {
    {regular, gauss32, "bil", false}, {regular, gauss32, "bic", false}, {regular, gauss32, "con", false},
    {regular, reg5, "bil", false},    {regular, reg5, "bic", false},    {regular, reg5, "con", false},
    {regular, half125, "bil", false}, {regular, half125, "bic", false}, {regular, half125, "con", false},
    {gaussian, reg5, "bil", false},   {gaussian, reg5, "bic", false},   {gaussian, reg5, "con", false},
    {half, gauss32, "bil", false},    {half, gauss32, "bic", false},    {half, gauss32, "con", false},
    {west, west73, "bil", false},     {west, west73, "bic", false},     {west, west73, "con", false},
    {regular, gauss32, "bil", true},  {regular, gauss32, "bic", true},  {west, west73, "bil", true},
    {west, west73, "bic", true},      {gaussian, half125, "bic", true},
};

// Every record of a record file: label words and values.
struct record {
  std::vector<int64_t> label;
  std::vector<double> values;
};
std::vector<record> read_records(const std::string& path) {
  std::string listing;
  zolka::listing_capture(&listing);
  std::vector<record> out;
  {
    zolka::ncdriver::record_reader r(path);
    while (r.next()) {
      record x;
      x.label.assign(r.label().begin(), r.label().end());
      x.values.resize(static_cast<size_t>(r.values()));
      r.unpack(x.values);
      out.push_back(std::move(x));
    }
  }
  zolka::listing_capture(nullptr);
  return out;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The fields of a NetCDF output (time, lat, lon; south to north) against
// zolka's records (nlg1 values a row): bit for bit over the first nlg columns,
// the output's fill value standing for 1.0E38.
void expect_same(const output& o, const std::string& var, const std::vector<record>& recs, const std::string& what) {
  const std::vector<double> v = o.values(var);
  const double fill = *o.attr(var, "_FillValue")->number();
  const size_t nlat = o.values("lat").size(), nlon = o.values("lon").size();
  ASSERT_EQ(v.size(), recs.size() * nlat * nlon) << what;
  size_t differ = 0;
  for (size_t t = 0; t < recs.size(); ++t) {
    const size_t nlg1 = static_cast<size_t>(recs[t].label[4]);
    for (size_t j = 0; j < nlat; ++j)
      for (size_t i = 0; i < nlon; ++i) {
        double x = v[(t * nlat + j) * nlon + i];
        if (x == fill) x = 1.0E38;
        if (!same_bits(x, recs[t].values[j * nlg1 + i]) && differ++ < 3)
          ADD_FAILURE() << what << " " << var << ": step " << t << " row " << j << " column " << i << ": " << x
                        << " and zolka's " << recs[t].values[j * nlg1 + i];
      }
  }
  EXPECT_EQ(differ, 0u) << what << " " << var;
}

class Identity : public ::testing::TestWithParam<identity_case> {};

TEST_P(Identity, ZolkaAndZolkaNcGiveTheSameBits) {
  const identity_case& c = GetParam();
  if (test_support::zolka_bin().empty()) GTEST_SKIP() << "ZOLKA_BIN not set";
  workdir w;
  auto run = [&](const std::string& prog, const std::vector<std::string>& args) {
    const auto r = test_support::run_program(w.dir.path, prog, args, w.scratch.path);
    EXPECT_EQ(r.status, 0) << prog << " " << (args.empty() ? "" : args[0]) << "\n" << r.out << r.err;
    return r;
  };
  const std::string mkrec = test_support::tool_bin("mkrec");
  auto make = [&](const std::string& file, std::vector<std::string> extra) {
    std::vector<std::string> a{file, "--nrec", "2", "--moving"};
    a.insert(a.end(), c.in.mkrec.begin(), c.in.mkrec.end());
    a.insert(a.end(), extra.begin(), extra.end());
    run(mkrec, a);
  };
  if (*c.in.grid_text) test_support::write_file(w / "gin.txt", c.in.grid_text);
  if (*c.out.target_text) test_support::write_file(w / "gout.txt", c.out.target_text);

  // zolka: the method's kind for this input grid, its missing value, shifts and output grid.
  const int step = std::string(c.method) == "bil" ? 0 : std::string(c.method) == "bic" ? 2 : 4;
  const int kind = c.in.kind_bil + (c.in.kind_bil > 0 ? step : -step);
  std::string cards =
      test_support::card1(c.out.nlg, c.out.nlat, 0, kind, 0, "1.E38", c.in.shftlt, c.in.shftlg, 1, c.pair ? 2 : 0);
  if (c.out.nlat < 0) cards += test_support::card2(c.out.shftlto, c.out.shftlgo);
  test_support::write_file(w / "cards", cards);

  auto nc_onto = [&](const std::string& target, std::vector<std::string> args) {
    const std::vector<std::string> base{"-a", c.method, "-g", target};
    args.insert(args.begin(), base.begin(), base.end());
    return run(ZOLKA_NC_BIN, args);
  };
  auto nc = [&](std::vector<std::string> args) { return nc_onto(c.out.target, std::move(args)); };
  // The target of a NetCDF output: a Gaussian one as zolka's output carries it.
  const bool gaussian_out = c.out.target[0] == 'n';
  auto netcdf_target = [&](const std::string& zolka_out) {
    if (!gaussian_out) return std::string(c.out.target);
    run(ZOLKA_NC_BIN, {"import", "--grid", c.out.target, zolka_out, "grid.nc"});
    return std::string("grid.nc");
  };

  if (!c.pair) {
    make("in.rec", {"--superlabel", "IDENTITY"});
    const bool area = std::string(c.method) == "con";
    std::vector<std::string> files{"in.rec", "out.rec"};
    if (area) files.push_back("frac.rec");
    files.push_back("input=cards");
    run(test_support::zolka_bin(), files);
    const std::vector<record> zo = read_records(w / "out.rec");
    ASSERT_EQ(zo.size(), 3u);  // the superlabel and two fields

    // Records in, records out: the same file.
    nc({"--grid", c.in.grid, "in.rec", "nc.rec"});
    EXPECT_TRUE(test_support::read_file(w / "nc.rec") == test_support::read_file(w / "out.rec"))
        << "the record outputs differ";

    // The import, regridded to F64 NetCDF south to north (with the fractions).
    run(ZOLKA_NC_BIN, {"import", "--grid", c.in.grid, "in.rec", "in.nc"});
    std::vector<std::string> a{"-b", "F64", "--lat-order", "sn", "in.nc", "out.nc"};
    if (area) a.insert(a.begin(), "--frac");
    nc_onto(netcdf_target("out.rec"), a);
    const output o(w / "out.nc");
    const std::vector<record> fields(zo.begin() + 1, zo.end());
    expect_same(o, "TEMP", fields, "import");
    if (area) {
      const std::vector<record> zf = read_records(w / "frac.rec");
      expect_same(o, "TEMP_frac", std::vector<record>(zf.begin() + 1, zf.end()), "import");
    }
    // The import regridded to records: zolka's values, on zolka's latitudes.
    nc({"in.nc", "nc2.rec"});
    const std::vector<record> zn = read_records(w / "nc2.rec");
    ASSERT_EQ(zn.size(), zo.size());
    for (size_t k = 1; k < zo.size(); ++k)
      EXPECT_TRUE(zn[k].values.size() == zo[k].values.size() &&
                  std::memcmp(zn[k].values.data(), zo[k].values.data(), 8 * zo[k].values.size()) == 0)
          << "NetCDF in, records out: record " << k;
    if (gaussian_out) {
      // Onto nN itself a NetCDF output is on the exact roots.
      nc({"-b", "F64", "--lat-order", "sn", "in.nc", "exact.nc"});
      EXPECT_EQ(output(w / "exact.nc").values("lat"), zolka::target_grid(c.out.target).lat);
    }
  } else {
    make("u.rec", {"--field", "u"});
    make("v.rec", {"--field", "v"});
    run(test_support::zolka_bin(), {"u.rec", "v.rec", "uo.rec", "vo.rec", "input=cards"});
    const std::vector<record> zu = read_records(w / "uo.rec"), zv = read_records(w / "vo.rec");
    ASSERT_EQ(zu.size(), 2u);
    test_support::write_file(w / "uv.rec", test_support::read_file(w / "u.rec") + test_support::read_file(w / "v.rec"));

    nc({"--grid", c.in.grid, "--uv", "U,V", "uv.rec", "nc.rec"});
    const std::vector<record> got = read_records(w / "nc.rec");
    ASSERT_EQ(got.size(), 4u);
    for (size_t k = 0; k < 2; ++k) {
      EXPECT_EQ(got[k].values.size(), zu[k].values.size());
      EXPECT_TRUE(got[k].values.size() == zu[k].values.size() &&
                  std::memcmp(got[k].values.data(), zu[k].values.data(), 8 * zu[k].values.size()) == 0)
          << "U, step " << k;
      EXPECT_TRUE(got[k + 2].values.size() == zv[k].values.size() &&
                  std::memcmp(got[k + 2].values.data(), zv[k].values.data(), 8 * zv[k].values.size()) == 0)
          << "V, step " << k;
    }

    run(ZOLKA_NC_BIN, {"import", "--grid", c.in.grid, "uv.rec", "uv.nc"});
    nc_onto(netcdf_target("uo.rec"), {"--uv", "U,V", "-b", "F64", "--lat-order", "sn", "uv.nc", "out.nc"});
    const output o(w / "out.nc");
    expect_same(o, "U", zu, "import");
    expect_same(o, "V", zv, "import");
  }
}

INSTANTIATE_TEST_SUITE_P(GridPairs, Identity, ::testing::ValuesIn(cases), [](const auto& info) {
  std::ostringstream s;
  PrintTo(info.param, &s);
  return s.str();
});

}  // namespace
