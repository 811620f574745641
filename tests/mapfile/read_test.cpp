// Reading map files: both layouts from small files made with netCDF-C, the
// units of coordinates, the stable sort by target point, and the damaged maps
// each refused with one line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "mapfile.h"
#include "raw_nc.h"
#include "support/files.h"

using namespace zolka;
using test_support::raw_file;
using test_support::raw_var;

namespace {

// Radians in one degree: multiplying by it gives radians, dividing by it gives degrees.
constexpr double deg = std::numbers::pi / 180.0;

// A SCRIP map from a 3 x 2 grid (rank 2, corners) to 2 cells (rank 1): four
// links, their targets out of order (2, 1, 2, 1).
raw_file scrip_fixture() {
  raw_file r;
  r.dims = {{"src_grid_size", 6}, {"dst_grid_size", 2},   {"src_grid_corners", 4}, {"src_grid_rank", 2},
            {"dst_grid_rank", 1}, {"num_links", 4},       {"num_wgts", 1}};
  std::vector<double> lon, lat, clon, clat;
  // Longitude runs fastest, so cell j * 3 + i has its centre at 10, 30 or 50 E and at 30 S (j = 0)
  // or 30 N (j = 1).
  for (int j = 0; j < 2; ++j) {
    for (int i = 0; i < 3; ++i) {
      lon.push_back((10.0 + 20 * i) * deg);
      lat.push_back((-30.0 + 60 * j) * deg);
      // Corners go round each cell from the south-west: south-west, south-east, north-east,
      // north-west. Cell 1, centred at 30 E, 30 S, gets longitudes 20, 40, 40, 20 and latitudes
      // -60, -60, 0, 0.
      for (double c : {-10.0, 10.0, 10.0, -10.0}) clon.push_back((10.0 + 20 * i + c) * deg);
      for (double c : {-30.0, -30.0, 30.0, 30.0}) clat.push_back((-30.0 + 60 * j + c) * deg);
    }
  }
  // The grid dims are stored with nx first, (3, 2), and addresses count from 1. The links, as
  // source to target, are 1 to 2, 2 to 1, 3 to 2 and 6 to 1, with weights 0.1 to 0.4. The target
  // has no corners or mask and neither grid has an area, so the reader also meets absent
  // variables.
  r.vars = {{"src_grid_dims", NC_INT, {"src_grid_rank"}, {3, 2}, ""},
            {"dst_grid_dims", NC_INT, {"dst_grid_rank"}, {2}, ""},
            {"src_grid_center_lat", NC_DOUBLE, {"src_grid_size"}, lat, "radians"},
            {"dst_grid_center_lat", NC_DOUBLE, {"dst_grid_size"}, {-45 * deg, 45 * deg}, "radians"},
            {"src_grid_center_lon", NC_DOUBLE, {"src_grid_size"}, lon, "radians"},
            {"dst_grid_center_lon", NC_DOUBLE, {"dst_grid_size"}, {90 * deg, 270 * deg}, "radians"},
            {"src_grid_corner_lat", NC_DOUBLE, {"src_grid_size", "src_grid_corners"}, clat, "radians"},
            {"src_grid_corner_lon", NC_DOUBLE, {"src_grid_size", "src_grid_corners"}, clon, "radians"},
            {"src_grid_imask", NC_INT, {"src_grid_size"}, {1, 1, 1, 1, 0, 1}, "unitless"},
            {"dst_grid_frac", NC_DOUBLE, {"dst_grid_size"}, {1, 0.5}, "unitless"},
            {"src_address", NC_INT, {"num_links"}, {1, 2, 3, 6}, ""},
            {"dst_address", NC_INT, {"num_links"}, {2, 1, 2, 1}, ""},
            {"remap_matrix", NC_DOUBLE, {"num_links", "num_wgts"}, {0.1, 0.2, 0.3, 0.4}, ""}};
  r.attrs = {{"title", "a test map"}, {"normalization", "fracarea"}, {"map_method", "Conservative remapping"},
             {"conventions", "SCRIP"}};
  return r;
}

// The same map in the ESMF layout, coordinates in degrees without units.
raw_file esmf_fixture() {
  // Derived from the SCRIP fixture, so the two cannot drift apart and one set of expectations
  // serves both.
  raw_file s = scrip_fixture();
  auto values = [&](const char* n) { return s.var(n)->values; };
  auto degrees = [&](const char* n) {
    std::vector<double> v = values(n);
    for (double& x : v) x /= deg;
    return v;
  };
  raw_file r;
  // There is no num_wgts dimension here: S has one value per link, and the reader has to report
  // one weight by itself.
  r.dims = {{"n_a", 6}, {"n_b", 2}, {"n_s", 4}, {"nv_a", 4}, {"src_grid_rank", 2}, {"dst_grid_rank", 1}};
  // Empty units write no units attribute, so these coordinates are read with the layout's own
  // default, degrees, where the SCRIP fixture names radians.
  r.vars = {{"src_grid_dims", NC_INT, {"src_grid_rank"}, {3, 2}, ""},
            {"dst_grid_dims", NC_INT, {"dst_grid_rank"}, {2}, ""},
            {"yc_a", NC_DOUBLE, {"n_a"}, degrees("src_grid_center_lat"), ""},
            {"yc_b", NC_DOUBLE, {"n_b"}, degrees("dst_grid_center_lat"), ""},
            {"xc_a", NC_DOUBLE, {"n_a"}, degrees("src_grid_center_lon"), ""},
            {"xc_b", NC_DOUBLE, {"n_b"}, degrees("dst_grid_center_lon"), ""},
            {"yv_a", NC_DOUBLE, {"n_a", "nv_a"}, degrees("src_grid_corner_lat"), ""},
            {"xv_a", NC_DOUBLE, {"n_a", "nv_a"}, degrees("src_grid_corner_lon"), ""},
            {"mask_a", NC_INT, {"n_a"}, values("src_grid_imask"), ""},
            {"frac_b", NC_DOUBLE, {"n_b"}, values("dst_grid_frac"), ""},
            {"col", NC_INT, {"n_s"}, values("src_address"), ""},
            {"row", NC_INT, {"n_s"}, values("dst_address"), ""},
            {"S", NC_DOUBLE, {"n_s"}, values("remap_matrix"), ""}};
  r.attrs = {{"title", "a test map"}, {"normalization", "fracarea"}, {"map_method", "Conservative remapping"},
             {"Conventions", "NCAR-CSM"}};
  return r;
}

// What both fixtures read as.
void expect_fixture(const remap::weights& m) {
  // The file's (3, 2) comes back reversed, as rows then columns.
  EXPECT_EQ(m.src.shape.rank, 2);
  EXPECT_EQ(m.src.shape.dims[0], 2);  // ny
  EXPECT_EQ(m.src.shape.dims[1], 3);  // nx
  EXPECT_EQ(m.dst.shape.rank, 1);
  EXPECT_EQ(m.dst.shape.dims[0], 2);
  EXPECT_EQ(m.kind, remap::map_kind::conservative);
  EXPECT_EQ(m.norm, remap::normalization::fracarea);
  EXPECT_EQ(m.num_wgts, 1);
  // Sorted by target, the file's order kept within each.
  EXPECT_EQ(m.row_start, (std::vector<int64_t>{0, 2, 4}));
  // Links 2 and 4 reach target 1 and links 1 and 3 reach target 2, so the rows are links 2, 4, 1,
  // 3. Their source addresses 2, 6, 1, 3 become 1, 5, 0, 2 counted from 0, and each weight must
  // move with its link. A sort that is not stable could swap the links within a row.
  EXPECT_EQ(m.col, (std::vector<int64_t>{1, 5, 0, 2}));
  EXPECT_EQ(m.w, (std::vector<double>{0.2, 0.4, 0.1, 0.3}));
  ASSERT_EQ(m.src.lon.size(), 6u);
  // Cell 2 ends the southern row, at 10 + 2 * 20 = 50 E, and cell 3 begins the northern row, at 30
  // N.
  EXPECT_NEAR(m.src.lon[2], 50.0, 1e-12);
  EXPECT_NEAR(m.src.lat[3], 30.0, 1e-12);
  EXPECT_NEAR(m.dst.lon[1], 270.0, 1e-12);
  EXPECT_EQ(m.src.corners, 4);
  // Six cells with four corners each, stored cell after cell, so corner c of cell n is at 4 * n +
  // c.
  ASSERT_EQ(m.src.corner_lon.size(), 24u);
  // Index 5 is 4 * 1 + 1, and its longitude is 30 + 10 = 40.
  EXPECT_NEAR(m.src.corner_lon[5], 40.0, 1e-12);  // cell 1, south-east
  // Index 23 is the last corner of cell 5, at 30 + 30 = 60 N.
  EXPECT_NEAR(m.src.corner_lat[23], 60.0, 1e-12);
  EXPECT_EQ(m.dst.corners, 0);
  EXPECT_TRUE(m.dst.corner_lon.empty());
  EXPECT_EQ(m.src.mask, (std::vector<int32_t>{1, 1, 1, 1, 0, 1}));
  // What the file does not hold comes back as an empty vector, not as one filled with defaults.
  EXPECT_TRUE(m.dst.mask.empty());
  EXPECT_TRUE(m.src.area.empty());
  EXPECT_EQ(m.dst.frac, (std::vector<double>{1, 0.5}));
}

}  // namespace

// The second read is given the info already filled by the first, so the checks after it also show
// that the old layout and conventions were replaced.
TEST(ReadMap, BothLayoutsReadAlike) {
  test_support::temp_dir dir("zolka-mapfile");
  const std::string scrip = dir / "scrip.nc", esmf = dir / "esmf.nc";
  test_support::write_raw(scrip, scrip_fixture());
  test_support::write_raw(esmf, esmf_fixture());
  mapfile::map_info info;
  expect_fixture(mapfile::read_map(scrip, &info));
  EXPECT_EQ(info.layout, "scrip");
  EXPECT_EQ(info.conventions, "SCRIP");
  EXPECT_EQ(info.title, "a test map");
  // The format follows from the default mode of write_raw, NC_64BIT_OFFSET.
  EXPECT_EQ(info.format, ncio::nc_format::offset64);
  EXPECT_EQ(info.num_links, 4);
  expect_fixture(mapfile::read_map(esmf, &info));
  EXPECT_EQ(info.layout, "esmf");
  EXPECT_EQ(info.conventions, "NCAR-CSM");
  EXPECT_EQ(info.num_wgts, 1);
}

// The units of coordinates decide their factor; without units each layout's own.
TEST(ReadMap, CoordinateUnits) {
  struct unit_case {
    bool scrip;
    const char* units;
    double factor;  // to degrees of the values stored in degrees; 0: refused
  };
  const unit_case cases[] = {
      {true, "", 1 / deg},           {true, "radian", 1 / deg},   {true, "degrees", 1.0},
      {true, "degrees_north", 1.0},  {false, "", 1.0},            {false, "Radians", 1 / deg},
      {false, "degree_N", 1.0},      {true, "m", 0},
  };
  test_support::temp_dir dir("zolka-mapfile");
  for (const unit_case& c : cases) {
    SCOPED_TRACE(std::string(c.scrip ? "scrip " : "esmf ") + c.units);
    raw_file r = c.scrip ? scrip_fixture() : esmf_fixture();
    raw_var* v = r.var(c.scrip ? "dst_grid_center_lat" : "yc_b");
    // Only the target latitudes change; the other coordinates keep the fixture's units. The stored
    // 45 comes back as 45 where the units mean degrees and as about 2578.3 where they mean
    // radians, so a wrong factor cannot pass. That result lies far beyond 90, and the reader is
    // expected to return it all the same.
    v->values = {-45, 45};
    v->units = c.units;
    const std::string path = dir / "units.nc";
    test_support::write_raw(path, r);
    // The 0 is a literal in the table, so comparing it exactly is sound.
    if (c.factor == 0) {
      EXPECT_THROW(mapfile::read_map(path), mapfile::error);
      continue;
    }
    const remap::weights m = mapfile::read_map(path);
    EXPECT_NEAR(m.dst.lat[1], 45 * c.factor, 1e-12);
  }
}

TEST(ReadMap, MethodKinds) {
  // Case does not matter, and the order of tests does: "Distance weighted avg of nearest
  // neighbors" holds both words and must come out as distance, not nearest. Text that fits no
  // known method, or is empty, gives other instead of an error.
  const std::pair<const char*, remap::map_kind> cases[] = {
      {"Conservative remapping using clipping on sphere", remap::map_kind::conservative},
      {"conserve", remap::map_kind::conservative},
      {"Bilinear remapping", remap::map_kind::bilinear},
      {"BICUBIC remapping", remap::map_kind::bicubic},
      {"Distance weighted avg of nearest neighbors", remap::map_kind::distance},
      {"Inverse distance weighting", remap::map_kind::distance},
      {"idw", remap::map_kind::distance},
      {"neareststod", remap::map_kind::nearest},
      {"Nearest neighbor remapping", remap::map_kind::nearest},
      {"Patch remapping", remap::map_kind::other},
      {"", remap::map_kind::other},
  };
  for (const auto& [text, kind] : cases) EXPECT_EQ(mapfile::method_kind(text), kind) << text;
}

// Damaged maps: one line each, naming the file and the fault.
TEST(ReadMap, DamagedMapsRefused) {
  struct damage {
    const char* what;
    bool scrip;
    // Edits a fresh fixture in memory before it is written, so the cases do not affect each other.
    std::function<void(raw_file&)> harm;
    std::string message;  // after "FILE: "
  };
  // Each case breaks one rule and leaves the rest intact where it can, since the whole message is
  // compared. The grid dims (-3, -2) still multiply to 6, for example, so only the check of their
  // sign can refuse them. Messages count links from 1, so values[1] is named as link 2.
  const damage cases[] = {
      {"address 0", true, [](raw_file& r) { r.var("dst_address")->values[1] = 0; },
       "dst_address 0 of link 2 is outside 1..2"},
      {"address size+1", true, [](raw_file& r) { r.var("src_address")->values[2] = 7; },
       "src_address 7 of link 3 is outside 1..6"},
      {"esmf row size+1", false, [](raw_file& r) { r.var("row")->values[3] = 3; }, "row 3 of link 4 is outside 1..2"},
      {"grid_dims vs size", true, [](raw_file& r) { r.var("src_grid_dims")->values = {4, 2}; },
       "src_grid_dims (4, 2) disagrees with src_grid_size 6"},
      {"grid_dims negative", false, [](raw_file& r) { r.var("src_grid_dims")->values = {-3, -2}; },
       "src_grid_dims holds -3, not a size"},
      {"remap_matrix shape", true,
       [](raw_file& r) {
         // The matrix becomes 4 x 2 while num_wgts stays 1; write_raw pads its values to eight, so
         // the shape alone is at fault.
         r.dims.emplace_back("two", 2);
         r.var("remap_matrix")->dims = {"num_links", "two"};
       },
       "remap_matrix is 4 x 2, not num_links x num_wgts (4 x 1)"},
      {"num_wgts 2", true,
       [](raw_file& r) {
         // remap_matrix names this dimension, so it grows to 4 x 2 as well and its shape still
         // agrees. What is refused is the count itself.
         r.set_dim("num_wgts", 2);
       },
       "num_wgts is 2, not 1, 3 or 4"},
      {"corner shape", true, [](raw_file& r) { r.var("src_grid_corner_lon")->dims = {"src_grid_size"}; },
       "src_grid_corner_lon is 6, not src_grid_size x src_grid_corners (6 x 4)"},
      {"S shape", false, [](raw_file& r) { r.var("S")->dims = {"n_a"}; }, "S is 6, not n_s (4)"},
      {"one corner array", false, [](raw_file& r) { r.drop_var("yv_a"); }, "has xv_a without yv_a"},
      {"no dst_address", true, [](raw_file& r) { r.drop_var("dst_address"); }, "SCRIP map without dst_address"},
      {"empty target grid", true, [](raw_file& r) { r.set_dim("dst_grid_size", 0); }, "dimension dst_grid_size is 0"},
      {"normalization", true, [](raw_file& r) { r.set_attr("normalization", "sometimes"); },
       "normalization 'sometimes' is none of fracarea, destarea or none"},
      {"weight not finite", false, [](raw_file& r) { r.var("S")->values[0] = NAN; }, "S of link 1 is not finite"},
      {"plain data file", true,
       [](raw_file& r) {
         // Starting from an empty raw_file drops the map's global attributes too, so nothing of a
         // map is left.
         r = raw_file{};
         r.dims = {{"lat", 2}, {"lon", 3}};
         r.vars = {{"t", NC_FLOAT, {"lat", "lon"}, {1, 2, 3, 4, 5, 6}, "K"}};
       },
       "not a map file: none of src_address/remap_matrix (SCRIP) or col/row/S (ESMF)"},
      {"xESMF S/col/row only", false,
       [](raw_file& r) {
         // Built aside because the three variables are copied out of r before r is replaced. Only
         // n_s is kept, so the grid sizes are gone.
         raw_file x;
         x.dims = {{"n_s", 4}};
         for (const char* n : {"S", "col", "row"}) x.vars.push_back(*r.var(n));
         r = x;
       },
       "carries no grid sizes (n_a, n_b): only S, col and row, as xESMF writes them; write the map with its grids"},
  };
  test_support::temp_dir dir("zolka-mapfile");
  for (const damage& c : cases) {
    SCOPED_TRACE(c.what);
    raw_file r = c.scrip ? scrip_fixture() : esmf_fixture();
    c.harm(r);
    const std::string path = dir / "damaged.nc";
    test_support::write_raw(path, r);
    try {
      mapfile::read_map(path);
      // Reached only when read_map returns. An exception of another type is not caught below and
      // fails the test as well.
      ADD_FAILURE() << "not refused";
    } catch (const mapfile::error& e) {
      EXPECT_EQ(std::string(e.what()), path + ": " + c.message);
    }
  }
}

// A classic file cut short: netCDF-C would give the missing weights as zeros.
TEST(ReadMap, TruncatedClassicFileRefused) {
  test_support::temp_dir dir("zolka-mapfile");
  const std::string path = dir / "cut.nc";
  test_support::write_raw(path, scrip_fixture());
  const auto size = std::filesystem::file_size(path);
  // The classic format stores fixed-size variables in the order they were defined, and
  // remap_matrix is the fixture's last. Cutting 16 bytes therefore removes two doubles, the
  // weights 0.3 and 0.4, and leaves the header and addresses whole.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size - 16)), 0);
  try {
    mapfile::read_map(path);
    ADD_FAILURE() << "not refused";
  } catch (const mapfile::error& e) {
    const std::string m = e.what();
    // rfind from position 0 can match only at the start, so this asks that the message begin with
    // the path.
    EXPECT_EQ(m.rfind(path + ": ", 0), 0u) << m;
    EXPECT_EQ(m.find('\n'), std::string::npos) << m;
    // Only this word is required, so the rest of the message may change without breaking the test.
    EXPECT_NE(m.find("truncated"), std::string::npos) << m;
  }
}
