// Maps between grids of other kinds: curvilinear, unstructured and
// coordinate-less inputs of a map made on their lat-lon original give the
// original's values; targets that are not lat-lon are written with 2-D or
// 1-D coordinates (bounds from the map's corners, none without); inputs the
// map does not fit are refused in one line with nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "mapfile.h"
#include "nc_fixtures.h"
#include "run_support.h"

using namespace nc_fixture;
using nc_run::output;
using nc_run::workdir;
namespace mapfile = zolka::mapfile;
namespace remap = zolka::remap;

namespace {

using test_support::read_file;

// The lat-lon original: tas(time, lat, lon) on 5 degrees under a moving mask.
// Its copies on other grids keep its points in its order (i + nx j).
enum class copy_kind { curvilinear, unstructured, bare };

// write_copy: the original's fields and coordinates on the grid of kind k
// (bare: one cell dimension and no coordinates at all); coordinates as floats,
// as CDO writes them; lat_shift moves the latitude of one point; extra adds a
// dimension y and a variable station(y) that are not the grid's.
void write_copy(const std::string& from, const std::string& path, copy_kind k, double lat_shift = 0,
                bool extra = false) {
  const output o(from);
  const std::vector<double> lat = o.values("lat"), lon = o.values("lon"), latb = o.values("lat_bnds"),
                            lonb = o.values("lon_bnds"), tas = o.values("tas"), time = o.values("time");
  const size_t ny = lat.size(), nx = lon.size(), nt = time.size(), n = ny * nx;
  std::vector<double> clat, clon, cblat, cblon;
  for (size_t j = 0; j < ny; ++j) {
    for (size_t i = 0; i < nx; ++i) {
      clat.push_back(lat[j]);
      clon.push_back(lon[i]);
      // Corners anticlockwise: south-west, south-east, north-east, north-west.
      for (int q = 0; q < 4; ++q) {
        cblat.push_back(latb[2 * j + (q < 2 ? 0 : 1)]);
        cblon.push_back(lonb[2 * i + (q == 1 || q == 2 ? 1 : 0)]);
      }
    }
  }
  clat[7] += lat_shift;
  writer w(path, nc_format::netcdf4_classic);
  const int dt = w.dim("time", 0, true);
  std::vector<int> h;
  if (k == copy_kind::curvilinear) {
    h = {w.dim("y", ny), w.dim("x", nx)};
  } else {
    h = {w.dim("ncells", n)};
  }
  const int dv = k == copy_kind::bare ? -1 : w.dim("nv", 4);
  const int dy = extra ? w.dim("y", 3) : -1;
  const int vt = w.var("time", ntype::double_, {dt});
  w.text(vt, "units", "days since 1850-01-01");
  w.text(vt, "standard_name", "time");
  int vy = -1, vx = -1, vyb = -1, vxb = -1, vs = -1;
  if (k != copy_kind::bare) {
    std::vector<int> hb = h;
    hb.push_back(dv);
    vy = w.var("lat", ntype::float_, h);
    w.text(vy, "units", "degrees_north");
    w.text(vy, "standard_name", "latitude");
    w.text(vy, "bounds", "lat_bnds");
    vyb = w.var("lat_bnds", ntype::float_, hb);
    vx = w.var("lon", ntype::float_, h);
    w.text(vx, "units", "degrees_east");
    w.text(vx, "standard_name", "longitude");
    w.text(vx, "bounds", "lon_bnds");
    vxb = w.var("lon_bnds", ntype::float_, hb);
  }
  if (extra) {
    vs = w.var("station", ntype::double_, {dy});
    w.text(vs, "long_name", "station height");
  }
  std::vector<int> fd = {dt};
  fd.insert(fd.end(), h.begin(), h.end());
  const int v = w.var("tas", ntype::float_, fd);
  w.text(v, "units", "K");
  w.num(v, "_FillValue", ntype::float_, {1.0e20});
  if (k != copy_kind::bare) w.text(v, "coordinates", "lat lon");
  w.end();
  w.put(vt, {nt}, time);
  std::vector<size_t> hs = k == copy_kind::curvilinear ? std::vector<size_t>{ny, nx} : std::vector<size_t>{n};
  if (k != copy_kind::bare) {
    std::vector<size_t> hbs = hs;
    hbs.push_back(4);
    w.put(vy, hs, clat);
    w.put(vx, hs, clon);
    w.put(vyb, hbs, cblat);
    w.put(vxb, hbs, cblon);
  }
  if (extra) w.put(vs, {3}, {1, 2, 3});
  std::vector<size_t> fs = {nt};
  fs.insert(fs.end(), hs.begin(), hs.end());
  std::vector<double> x = tas;
  for (double& y : x) {
    if (y > 1e19) y = 1.0e20;
  }
  w.put(v, fs, x);
  w.close();
}

// A map rewritten: its source or target grid made rank 1, its target's
// centres moved off rows and columns, or its target's corners left out.
struct rewrite {
  bool src_rank1 = false, dst_rank1 = false, dst_bent = false, dst_no_corners = false;
};
void rewrite_map(const std::string& from, const std::string& to, const rewrite& r) {
  remap::weights m = mapfile::read_map(from);
  auto rank1 = [](remap::map_grid& g) {
    const int64_t n = g.size();
    g.shape.rank = 1;
    g.shape.dims[0] = n;
    g.shape.dims[1] = 0;
  };
  if (r.src_rank1) rank1(m.src);
  if (r.dst_rank1) rank1(m.dst);
  if (r.dst_bent) {
    for (size_t k = 0; k < m.dst.lon.size(); ++k) m.dst.lon[k] += 0.01 * static_cast<double>(k % 7);
  }
  if (r.dst_no_corners) {
    m.dst.corners = 0;
    m.dst.corner_lat.clear();
    m.dst.corner_lon.clear();
  }
  mapfile::write_map(to, m, mapfile::layout::scrip);
}

// The dimensions of a variable, as "name=len" joined by blanks.
std::string dims_of(const output& o, const std::string& v) {
  std::string s;
  for (const std::string& d : o.dims(v)) s += (s.empty() ? "" : " ") + d;
  return s;
}

struct MapGrids : ::testing::Test {
  workdir w;
  void SetUp() override {
    write_mask(w / "mask.nc");
    ok({"gencon,n8", "mask.nc", "con.nc"});
    ok({"genbil,r24x13", "mask.nc", "bil.nc"});
    ok({"-b", "F64", "--frac", "-m", "con.nc", "mask.nc", "ll-con.nc"});
    ok({"-b", "F64", "-m", "bil.nc", "mask.nc", "ll-bil.nc"});
  }
  void ok(const std::vector<std::string>& args) {
    const auto p = w.run(args);
    ASSERT_EQ(p.status, 0) << args[0] << " " << args[1] << ": " << p.err;
  }
};

TEST_F(MapGrids, InputsOfOtherKindsGiveTheOriginalsValues) {
  rewrite_map(w / "con.nc", w / "con-src1.nc", {.src_rank1 = true});
  rewrite_map(w / "bil.nc", w / "bil-src1.nc", {.src_rank1 = true});
  write_copy(w / "mask.nc", w / "curv.nc", copy_kind::curvilinear);
  write_copy(w / "mask.nc", w / "cells.nc", copy_kind::unstructured);
  write_copy(w / "mask.nc", w / "bare.nc", copy_kind::bare);
  struct row {
    const char* input;
    const char* map;
    const char* same_as;  // the lat-lon run of the map
  };
  // Rank-2 and rank-1 maps on 2-D and 1-D inputs alike (points numbered alike).
  const row rows[] = {
      {"curv.nc", "con.nc", "ll-con.nc"},       {"curv.nc", "con-src1.nc", "ll-con.nc"},
      {"cells.nc", "con-src1.nc", "ll-con.nc"}, {"cells.nc", "con.nc", "ll-con.nc"},
      {"bare.nc", "con.nc", "ll-con.nc"},       {"curv.nc", "bil.nc", "ll-bil.nc"},
      {"cells.nc", "bil-src1.nc", "ll-bil.nc"},
  };
  for (const row& r : rows) {
    const std::string what = std::string(r.input) + " by " + r.map;
    const bool con = std::string(r.same_as) == "ll-con.nc";
    std::vector<std::string> args = {"-b", "F64", "-m", r.map, r.input, "out.nc"};
    if (con) args.insert(args.begin(), "--frac");
    const auto p = w.run(args);
    ASSERT_EQ(p.status, 0) << what << ": " << p.err;
    const output o(w / "out.nc"), ll(w / r.same_as);
    EXPECT_TRUE(o.values("tas") == ll.values("tas")) << what;
    if (con) {
      EXPECT_TRUE(o.values("tas_frac") == ll.values("tas_frac")) << what;
    }
    // The target is lat-lon: 1-D coordinates, the input's grid gone, time kept.
    EXPECT_EQ(dims_of(o, "tas"), dims_of(ll, "tas")) << what;
    EXPECT_TRUE(o.values("lat") == ll.values("lat")) << what;
    EXPECT_TRUE(o.values("lon_bnds") == ll.values("lon_bnds")) << what;
    EXPECT_TRUE(o.values("time") == ll.values("time")) << what;
    EXPECT_EQ(o.text("tas", "coordinates"), "<absent>") << what;
    EXPECT_FALSE(o.f.var_id("nv")) << what;
    for (const auto& d : o.f.dims()) EXPECT_TRUE(d.name != "ncells" && d.name != "nv" && d.name != "x") << what;
  }
}

TEST_F(MapGrids, TargetsOfOtherKindsAreWrittenWithTheirCoordinates) {
  rewrite_map(w / "con.nc", w / "curv-map.nc", {.dst_bent = true});
  rewrite_map(w / "con.nc", w / "cells-map.nc", {.dst_rank1 = true});
  rewrite_map(w / "con.nc", w / "bare-map.nc", {.dst_rank1 = true, .dst_no_corners = true});
  rewrite_map(w / "con.nc", w / "curv-src1.nc", {.src_rank1 = true, .dst_bent = true});
  write_copy(w / "mask.nc", w / "cells.nc", copy_kind::unstructured, 0, true);
  struct row {
    const char* map;
    const char* input;
    const char* dims;   // of the field
    const char* cdims;  // of the latitudes
    const char* bdims;  // of their bounds, "" for none
  };
  const row rows[] = {
      {"curv-map.nc", "mask.nc", "time=3* y=16 x=32", "y=16 x=32", "y=16 x=32 nv4=4"},
      {"cells-map.nc", "mask.nc", "time=3* ncells=512", "ncells=512", "ncells=512 nv=4"},
      {"bare-map.nc", "mask.nc", "time=3* ncells=512", "ncells=512", ""},
      // An input of one cell dimension onto a curvilinear target; its own
      // dimension y is kept, the target's is named apart.
      {"curv-src1.nc", "cells.nc", "time=3* y_=16 x=32", "y_=16 x=32", "y_=16 x=32 nv4=4"},
  };
  const remap::weights m = mapfile::read_map(w / "curv-map.nc");
  for (const row& r : rows) {
    const std::string what = std::string(r.input) + " by " + r.map;
    const auto p = w.run({"-b", "F64", "--frac", "-m", r.map, r.input, "out.nc"});
    ASSERT_EQ(p.status, 0) << what << ": " << p.err;
    const output o(w / "out.nc"), ll(w / "ll-con.nc");
    EXPECT_TRUE(o.values("tas") == ll.values("tas")) << what;
    EXPECT_TRUE(o.values("tas_frac") == ll.values("tas_frac")) << what;
    EXPECT_EQ(dims_of(o, "tas"), r.dims) << what;
    EXPECT_EQ(dims_of(o, "tas_frac"), r.dims) << what;
    EXPECT_EQ(dims_of(o, "lat"), r.cdims) << what;
    EXPECT_EQ(dims_of(o, "lon"), r.cdims) << what;
    EXPECT_EQ(o.text("tas", "coordinates"), "lat lon") << what;
    EXPECT_EQ(o.text("lat", "units"), "degrees_north") << what;
    EXPECT_EQ(o.text("lon", "standard_name"), "longitude") << what;
    const std::vector<double> lat = o.values("lat"), lon = o.values("lon");
    ASSERT_EQ(lat.size(), m.dst.lat.size()) << what;
    EXPECT_TRUE(lat == m.dst.lat) << what;
    if (std::string(r.map) != "curv-map.nc" && std::string(r.map) != "curv-src1.nc") continue;
    EXPECT_TRUE(lon == m.dst.lon) << what;
    if (*r.bdims) {
      EXPECT_EQ(dims_of(o, "lat_bnds"), r.bdims) << what;
      EXPECT_EQ(o.text("lat", "bounds"), "lat_bnds") << what;
      EXPECT_TRUE(o.values("lon_bnds") == m.dst.corner_lon) << what;
    }
  }
  {
    // Without the map's corners, no bounds.
    ASSERT_EQ(w.run({"-m", "bare-map.nc", "mask.nc", "out.nc"}).status, 0);
    const output o(w / "out.nc");
    EXPECT_FALSE(o.has("lat_bnds"));
    EXPECT_EQ(o.text("lat", "bounds"), "<absent>");
  }
  {
    // The input's other variables are copied.
    ASSERT_EQ(w.run({"-m", "curv-src1.nc", "cells.nc", "out.nc"}).status, 0);
    const output o(w / "out.nc");
    EXPECT_EQ(dims_of(o, "station"), "y=3");
    EXPECT_TRUE(o.values("station") == (std::vector<double>{1, 2, 3}));
  }
  // The same bytes for any number of threads.
  std::string first;
  for (const char* t : {"1", "3"}) {
    ASSERT_EQ(w.run({"--no-history", "-P", t, "--frac", "-m", "curv-src1.nc", "cells.nc", "p.nc"}).status, 0);
    const std::string bytes = read_file(w / "p.nc");
    if (first.empty()) first = bytes;
    EXPECT_TRUE(bytes == first) << "-P " << t;
  }
}

TEST_F(MapGrids, InputsTheMapDoesNotFitAreRefused) {
  rewrite_map(w / "con.nc", w / "con-src1.nc", {.src_rank1 = true});
  write_copy(w / "mask.nc", w / "shifted.nc", copy_kind::curvilinear, 0.01);
  write_copy(w / "mask.nc", w / "cells.nc", copy_kind::unstructured);
  // A map for another grid: made on a lat-lon grid of another size.
  write_gauss(w / "gauss.nc");
  ok({"gencon,n8", "gauss.nc", "gauss-con.nc"});
  struct row {
    std::vector<std::string> args;
    const char* err;  // glob
  };
  const row rows[] = {
      {{"-m", "gauss-con.nc", "cells.nc", "out.nc"},
       "zolka-nc: gauss-con.nc: the map's source grid has 64 x 32 points (2048), and no variable of cells.nc holds "
       "as many points in its last dimensions ('tas' (time=3, ncells=2592)): the map is for another grid\n"},
      {{"-m", "con.nc", "shifted.nc", "out.nc"},
       "zolka-nc: con.nc: the map's source point 8 is at (37.5, -87.5), the same point of shifted.nc (72 x 36 "
       "points (2592)) at (37.5, -87.49): the map is for another grid\n"},
      {{"--var", "time", "-m", "con-src1.nc", "cells.nc", "out.nc"},
       "zolka-nc: con-src1.nc: the map's source grid has 2592 cells, variable 'time' of cells.nc is on (time=3)*\n"},
      {{"-m", "gauss-con.nc", "mask.nc", "out.nc"}, "zolka-nc: gauss-con.nc: the map's source grid has*\n"},
  };
  for (const row& r : rows) {
    const auto p = w.run(r.args);
    EXPECT_EQ(p.status, 1) << r.args[1];
    EXPECT_TRUE(nc_run::glob(p.err, r.err)) << p.err;
    EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 1) << p.err;
    EXPECT_FALSE(std::filesystem::exists(w / "out.nc")) << r.args[1];
  }
}

}  // namespace
