// Maps written by CDO and by NCO's ncremap, read; and our SCRIP copy of CDO's
// map applied by CDO itself. Skipped when the tools are not installed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "mapfile.h"
#include "support/files.h"
#include "support/process.h"

using namespace zolka;

namespace {

// The program name found on PATH, "" when absent.
std::string on_path(const std::string& name) {
  const char* p = std::getenv("PATH");
  std::string rest = p ? p : "";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string dir = rest.substr(0, colon);
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    const std::filesystem::path f = std::filesystem::path(dir) / name;
    if (!dir.empty() && ::access(f.c_str(), X_OK) == 0) return f.string();
  }
  return "";
}

void run(const test_support::temp_dir& dir, const std::string& prog, const std::vector<std::string>& args) {
  const test_support::process_result r = test_support::run_program(dir.path, prog, args);
  ASSERT_EQ(r.status, 0) << prog << ": " << r.err;
}

// Each row's weights summed (the first weight of each link).
std::vector<double> row_sums(const remap::weights& m) {
  std::vector<double> s;
  for (size_t i = 0; i + 1 < m.row_start.size(); ++i) {
    double t = 0;
    for (int64_t k = m.row_start[i]; k < m.row_start[i + 1]; ++k) t += m.w[static_cast<size_t>(k * m.num_wgts)];
    s.push_back(t);
  }
  return s;
}

void expect_shape(const remap::map_grid& g, int64_t ny, int64_t nx) {
  EXPECT_EQ(g.shape.rank, 2);
  EXPECT_EQ(g.shape.dims[0], ny);
  EXPECT_EQ(g.shape.dims[1], nx);
}

}  // namespace

TEST(PeerMaps, CdoGencon) {
  const std::string cdo = on_path("cdo");
  if (cdo.empty()) GTEST_SKIP() << "cdo is not installed";
  test_support::temp_dir dir("zolka-mapfile");
  run(dir, cdo, {"-s", "-f", "nc", "const,1,r72x36", "in.nc"});
  run(dir, cdo, {"-s", "-f", "nc", "gencon,r36x18", "in.nc", "map.nc"});
  mapfile::map_info info;
  const remap::weights m = mapfile::read_map(dir / "map.nc", &info);
  EXPECT_EQ(info.layout, "scrip");
  EXPECT_EQ(info.conventions, "SCRIP");
  EXPECT_EQ(info.num_links, m.links());
  EXPECT_GT(m.links(), 36 * 18);
  expect_shape(m.src, 36, 72);
  expect_shape(m.dst, 18, 36);
  EXPECT_EQ(m.kind, remap::map_kind::conservative);
  EXPECT_EQ(m.norm, remap::normalization::fracarea);
  ASSERT_EQ(m.dst.area.size(), 648u);
  // fracarea, the whole target covered: every row sums to 1.
  for (double s : row_sums(m)) ASSERT_NEAR(s, 1.0, 1e-12);
  // Centres in degrees: the source's first cell is at 0 E, 87.5 S (r72x36).
  EXPECT_NEAR(m.src.lon[0], 0.0, 1e-12);
  EXPECT_NEAR(m.src.lat[0], -87.5, 1e-12);

  // Our SCRIP copy, applied by CDO, gives what CDO's own map gives.
  mapfile::write_map(dir / "ours.nc", m, mapfile::layout::scrip);
  run(dir, cdo, {"-s", "-f", "nc", "-b", "F64", "random,r72x36", "rnd.nc"});
  run(dir, cdo, {"-s", "-b", "F64", "remap,r36x18,map.nc", "rnd.nc", "theirs_out.nc"});
  run(dir, cdo, {"-s", "-b", "F64", "remap,r36x18,ours.nc", "rnd.nc", "ours_out.nc"});
  const ncio::nc_file a = ncio::nc_file::open(dir / "theirs_out.nc"), b = ncio::nc_file::open(dir / "ours_out.nc");
  const std::vector<double> va = a.read_all_doubles(*a.var_id("random")), vb = b.read_all_doubles(*b.var_id("random"));
  EXPECT_EQ(va, vb);
}

TEST(PeerMaps, NcremapNcoCon) {
  const std::string ncremap = on_path("ncremap");
  if (ncremap.empty()) GTEST_SKIP() << "ncremap is not installed";
  test_support::temp_dir dir("zolka-mapfile");
  const std::string tmp = dir.path.string();
  run(dir, ncremap, {"-T", tmp, "-G", "ttl=src#latlon=36,72#lat_typ=uni#lon_typ=grn_ctr", "-g", "src.nc"});
  run(dir, ncremap, {"-T", tmp, "-G", "ttl=dst#latlon=18,36#lat_typ=uni#lon_typ=grn_ctr", "-g", "dst.nc"});
  run(dir, ncremap, {"-T", tmp, "-a", "nco_con", "-s", "src.nc", "-g", "dst.nc", "-m", "map.nc"});
  mapfile::map_info info;
  const remap::weights m = mapfile::read_map(dir / "map.nc", &info);
  EXPECT_EQ(info.layout, "esmf");
  EXPECT_EQ(info.conventions, "NCAR-CSM");
  expect_shape(m.src, 36, 72);
  expect_shape(m.dst, 18, 36);
  EXPECT_EQ(m.kind, remap::map_kind::conservative);
  EXPECT_EQ(m.norm, remap::normalization::none);  // NCO writes no normalization
  EXPECT_EQ(m.src.corners, 4);
  // Rows sum to the target's covered fraction.
  ASSERT_EQ(m.dst.frac.size(), 648u);
  const std::vector<double> s = row_sums(m);
  for (size_t i = 0; i < s.size(); ++i) ASSERT_NEAR(s[i], m.dst.frac[i], 1e-12) << i;
  // Our ESMF copy reads back the same.
  mapfile::write_map(dir / "ours.nc", m, mapfile::layout::esmf);
  const remap::weights r = mapfile::read_map(dir / "ours.nc");
  EXPECT_EQ(r.col, m.col);
  EXPECT_EQ(r.w, m.w);
  EXPECT_EQ(r.dst.frac, m.dst.frac);
}
