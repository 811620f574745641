// Writing map files: round trips in both layouts, CDO's relabelled bicubic
// maps, the NetCDF-4 form of large maps, and what the writer refuses.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <filesystem>

#include "mapfile.h"
#include "support/files.h"

using namespace zolka;

namespace {

// Fills a grid with made-up coordinates. Longitudes rise evenly from -180 in steps of 359/n, so
// they stay below 179; latitudes run through seven values from -89.5 to 89.5 and start again. For
// rank 1 the argument b is ignored and the second extent is 0.
remap::map_grid make_grid(int rank, int64_t a, int64_t b, int corners) {
  remap::map_grid g;
  g.shape.rank = rank;
  g.shape.dims[0] = a;
  g.shape.dims[1] = rank == 2 ? b : 0;
  // The shape has to be set before this call, because the number of cells comes from it.
  const int64_t n = g.size();
  for (int64_t k = 0; k < n; ++k) {
    g.lon.push_back(-180.0 + 359.0 * static_cast<double>(k) / static_cast<double>(n));
    g.lat.push_back(-89.5 + 179.0 * static_cast<double>(k % 7) / 6.0);
    // The corners of one cell lie side by side, so cell k owns entries k * corners to (k + 1) *
    // corners - 1. With corners 0 both corner arrays stay empty.
    for (int c = 0; c < corners; ++c) {
      g.corner_lon.push_back(g.lon.back() + 0.25 * c);
      g.corner_lat.push_back(g.lat.back() - 0.125 * c);
    }
  }
  g.corners = corners;
  return g;
}

// Target point i has i % 4 links (the first has none), to scattered sources.
remap::weights synthetic(remap::map_grid src, remap::map_grid dst, int num_wgts, remap::map_kind kind) {
  remap::weights m;
  m.src = std::move(src);
  m.dst = std::move(dst);
  m.kind = kind;
  m.method_text = mapfile::default_method_text(kind);
  m.norm = kind == remap::map_kind::conservative ? remap::normalization::fracarea : remap::normalization::none;
  m.num_wgts = num_wgts;
  // The leading 0 gives row_start one entry more than there are target points: the links of point
  // i run from row_start[i] up to, not including, row_start[i + 1]. The array begins 0, 0, 1, 3,
  // 6, 6.
  m.row_start.push_back(0);
  for (int64_t i = 0; i < m.dst.size(); ++i) {
    for (int64_t t = 0; t < i % 4; ++t) {
      // Source addresses count from 0, and the modulo keeps them inside the source grid. With 20
      // source cells, target point 3 gets 21 % 20 = 1, then 4 and 7.
      m.col.push_back((i * 7 + t * 3) % m.src.size());
      // The link just added is already counted in col.size(), so the first link has weights 0.11,
      // -0.39, -0.89 and so on. The num_wgts weights of a link are stored together.
      for (int j = 0; j < num_wgts; ++j) m.w.push_back(0.1 + 0.01 * static_cast<double>(m.col.size()) - 0.5 * j);
    }
    m.row_start.push_back(m.links());
  }
  return m;
}

// The size check comes first so that b[k] stays in range. A failed ASSERT leaves this helper at
// the first difference, but the calling test goes on.
void expect_near_all(const std::vector<double>& a, const std::vector<double>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t k = 0; k < a.size(); ++k) ASSERT_NEAR(a[k], b[k], 1e-12) << k;
}

// Leaves mask and frac out, because the writer fills them in when the map has none; RoundTrips
// checks them itself.
void expect_same_grid(const remap::map_grid& a, const remap::map_grid& b) {
  EXPECT_EQ(a.shape.rank, b.shape.rank);
  EXPECT_EQ(a.shape.dims[0], b.shape.dims[0]);
  EXPECT_EQ(a.shape.dims[1], b.shape.dims[1]);
  EXPECT_EQ(a.corners, b.corners);
  expect_near_all(a.lon, b.lon);
  expect_near_all(a.lat, b.lat);
  expect_near_all(a.corner_lon, b.corner_lon);
  expect_near_all(a.corner_lat, b.corner_lat);
  // Areas must match exactly, unlike the coordinates, and a grid without areas must come back
  // without them.
  EXPECT_EQ(a.area, b.area);
}

// Gives "?" when the file cannot be opened and an empty string when the attribute is absent, so a
// test can tell the two apart.
std::string text_attr(const std::string& path, const char* name) {
  int nc = -1;
  if (nc_open(path.c_str(), NC_NOWRITE, &nc) != NC_NOERR) return "?";
  size_t len = 0;
  std::string s;
  if (nc_inq_attlen(nc, NC_GLOBAL, name, &len) == NC_NOERR) {
    // NetCDF text attributes are read without a terminating null, so the string is sized from the
    // stored length.
    s.resize(len);
    nc_get_att_text(nc, NC_GLOBAL, name, s.data());
  }
  nc_close(nc);
  return s;
}

}  // namespace

TEST(WriteMap, RoundTrips) {
  struct trip {
    const char* what;
    mapfile::layout layout;
    int src_rank, dst_rank, num_wgts, corners;
    remap::map_kind kind;
    bool with_cells;  // mask, area and frac given
  };
  const trip cases[] = {
      {"scrip 2 -> 1, corners", mapfile::layout::scrip, 2, 1, 1, 4, remap::map_kind::conservative, true},
      {"scrip 1 -> 2, 4 weights", mapfile::layout::scrip, 1, 2, 4, 0, remap::map_kind::bicubic, false},
      {"scrip 3 weights", mapfile::layout::scrip, 2, 2, 3, 0, remap::map_kind::conservative, true},
      {"esmf 2 -> 2, corners", mapfile::layout::esmf, 2, 2, 1, 4, remap::map_kind::bilinear, true},
      {"esmf 1 -> 1, no cells", mapfile::layout::esmf, 1, 1, 1, 6, remap::map_kind::distance, false},
  };
  test_support::temp_dir dir("zolka-mapfile");
  for (const trip& c : cases) {
    SCOPED_TRACE(c.what);
    // The source has 20 cells (or 5 for rank 1) and the target 18 (or 3), which makes 25 links (or
    // 3).
    remap::weights m = synthetic(make_grid(c.src_rank, 5, 4, c.corners), make_grid(c.dst_rank, 3, 6, c.corners), c.num_wgts,
                                 c.kind);
    if (c.with_cells) {
      for (remap::map_grid* g : {&m.src, &m.dst}) {
        for (int64_t k = 0; k < g->size(); ++k) {
          g->mask.push_back(k % 5 == 2 ? 0 : 1);
          g->area.push_back(1e-3 * static_cast<double>(k + 1));
          g->frac.push_back(k % 3 == 0 ? 0.5 : 1.0);
        }
      }
    }
    const std::string path = dir / "map.nc";
    // The cases share one directory and one name, so the map of the case before is removed first;
    // removing a file that is not there is no error.
    std::filesystem::remove(path);
    mapfile::write_options opt;
    opt.title = "trip";
    opt.history = "made by a test";
    mapfile::write_map(path, m, c.layout, opt);
    EXPECT_EQ(std::filesystem::directory_iterator(dir.path)->path(), path);  // nothing else left beside it
    mapfile::map_info info;
    const remap::weights r = mapfile::read_map(path, &info);
    EXPECT_EQ(info.layout, mapfile::layout_name(c.layout));
    EXPECT_EQ(info.format, ncio::nc_format::offset64);
    EXPECT_EQ(info.title, "trip");
    EXPECT_EQ(info.conventions, c.layout == mapfile::layout::scrip ? "SCRIP" : "NCAR-CSM");
    EXPECT_EQ(r.kind, m.kind);
    EXPECT_EQ(r.norm, m.norm);
    EXPECT_EQ(r.num_wgts, m.num_wgts);
    EXPECT_EQ(r.row_start, m.row_start);
    EXPECT_EQ(r.col, m.col);
    // Weights are compared exactly, with no tolerance, as are the addresses above.
    EXPECT_EQ(r.w, m.w);
    expect_same_grid(r.src, m.src);
    expect_same_grid(r.dst, m.dst);
    if (c.with_cells) {
      EXPECT_EQ(r.src.mask, m.src.mask);
      EXPECT_EQ(r.dst.frac, m.dst.frac);
    } else {
      // Written as every cell, and frac as the cells the links touch.
      EXPECT_EQ(r.src.mask, std::vector<int32_t>(static_cast<size_t>(m.src.size()), 1));
      // Target point 0 has no links and so gets 0, while point 1 has one and gets 1. That link,
      // col[0], comes from source cell 7 % 5 = 2 in both cases without cells.
      EXPECT_EQ(r.dst.frac[0], 0.0);
      EXPECT_EQ(r.dst.frac[1], 1.0);
      EXPECT_EQ(r.src.frac[static_cast<size_t>(m.col[0])], 1.0);
    }
  }
}

// CDO applies a one-weight map labelled bicubic as zeros: it is labelled
// bilinear, and read back as bicubic by the attribute beside it.
TEST(WriteMap, BicubicOfOneWeight) {
  test_support::temp_dir dir("zolka-mapfile");
  const remap::weights m = synthetic(make_grid(2, 4, 3, 0), make_grid(2, 2, 2, 0), 1, remap::map_kind::bicubic);
  const std::string scrip = dir / "scrip.nc", esmf = dir / "esmf.nc";
  mapfile::write_map(scrip, m, mapfile::layout::scrip);
  mapfile::write_map(esmf, m, mapfile::layout::esmf);
  EXPECT_EQ(text_attr(scrip, "map_method"), "Bilinear remapping");
  EXPECT_EQ(text_attr(scrip, "zolka_method"), "bicubic");
  EXPECT_EQ(text_attr(esmf, "map_method"), "Bicubic remapping");
  // The ESMF label already says bicubic, so no second attribute is written; the empty string
  // stands for its absence.
  EXPECT_EQ(text_attr(esmf, "zolka_method"), "");
  EXPECT_EQ(mapfile::read_map(scrip).kind, remap::map_kind::bicubic);
  EXPECT_EQ(mapfile::read_map(esmf).kind, remap::map_kind::bicubic);
}

// Past the size limit of a variable: NetCDF-4 with the arrays chunked along
// their first dimension (a small limit stands for 2^31 bytes here).
TEST(WriteMap, LargeMapsInNetcdf4) {
  test_support::temp_dir dir("zolka-mapfile");
  // 500 target points give 125 * 6 = 750 links, so the addresses as well as the 3000 weights take
  // more than the 1000 bytes set as the limit below.
  const remap::weights m = synthetic(make_grid(2, 40, 30, 4), make_grid(1, 500, 0, 4), 4, remap::map_kind::bicubic);
  for (const mapfile::layout l : {mapfile::layout::scrip, mapfile::layout::esmf}) {
    // The ESMF layout takes one weight per link, so it needs a map of its own. The conditional
    // yields a temporary in either case (a copy of m for SCRIP), which the reference keeps alive
    // to the end of the loop body.
    const remap::weights& mm = l == mapfile::layout::scrip
                                   ? m
                                   : synthetic(make_grid(2, 40, 30, 4), make_grid(1, 500, 0, 4), 1, remap::map_kind::bilinear);
    const std::string path = dir / (std::string(mapfile::layout_name(l)) + ".nc");
    mapfile::write_options opt;
    opt.netcdf4_above = 1000;
    mapfile::write_map(path, mm, l, opt);
    mapfile::map_info info;
    const remap::weights r = mapfile::read_map(path, &info);
    EXPECT_EQ(info.format, ncio::nc_format::netcdf4_classic);
    EXPECT_EQ(r.col, mm.col);
    EXPECT_EQ(r.w, mm.w);
    expect_same_grid(r.src, mm.src);
    const ncio::nc_file f = ncio::nc_file::open(path);
    for (const char* v : {"src_address", "remap_matrix", "src_grid_corner_lat", "col", "S", "xv_a"}) {
      // The list mixes the variable names of both layouts; those that this file does not have are
      // passed over.
      if (auto id = f.var_id(v)) {
        EXPECT_TRUE(f.chunks(*id).has_value()) << v;
      }
    }
  }
}

TEST(WriteMap, Refusals) {
  test_support::temp_dir dir("zolka-mapfile");
  const remap::weights four = synthetic(make_grid(2, 4, 3, 0), make_grid(2, 2, 2, 0), 4, remap::map_kind::bicubic);
  const std::string path = dir / "map.nc";
  // Caught by hand rather than with EXPECT_THROW, because the wording of the message is checked
  // too.
  try {
    mapfile::write_map(path, four, mapfile::layout::esmf);
    ADD_FAILURE() << "not refused";
  } catch (const mapfile::error& e) {
    EXPECT_EQ(std::string(e.what()), path + ": cannot write the map: the ESMF layout holds one weight per link, "
                                            "this map has 4 (write it as SCRIP)");
  }
  remap::weights bad = synthetic(make_grid(2, 4, 3, 0), make_grid(2, 2, 2, 0), 1, remap::map_kind::bilinear);
  // The source grid has 4 * 3 = 12 cells, addressed 0 to 11, so 12 is the first address out of
  // range.
  bad.col.back() = 12;
  EXPECT_THROW(mapfile::write_map(path, bad, mapfile::layout::scrip), mapfile::error);
  // The rename fails (the name is a directory): the temporary file is gone.
  std::filesystem::create_directory(path);
  // With an entry inside, the directory cannot be removed like an empty one to make room for the
  // map.
  std::filesystem::create_directory(dir / "map.nc/inside");
  // Four weights per link are allowed in SCRIP, so this map is valid and the error comes from
  // putting the file in place.
  EXPECT_THROW(mapfile::write_map(path, four, mapfile::layout::scrip), mapfile::error);
  // The one entry is the directory map.nc itself; the iterator does not descend into it. A
  // temporary file left by one of the refusals above would be counted here.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);
}
