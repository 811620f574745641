// Target grids: built-in names, grid description texts and the errors of both;
// and the bit-for-bit agreement with the grids the record program's card stage
// and input refresh form.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "driver.h"
#include "geometry.h"
#include "jobctl.h"
#include "grid.h"
#include "grid/grid_errors.h"

using namespace zolka;

namespace {

// Same bits, element by element, over the first n of b.
template <class B>
::testing::AssertionResult same_bits(const std::vector<double>& a, const B& b, size_t n) {
  // Only a must have exactly n elements. b may be longer, as only its first n are read, but it
  // must not be shorter.
  if (a.size() != n) return ::testing::AssertionFailure() << "size " << a.size() << " != " << n;
  // Comparing bit patterns is stricter than ==: 0.0 and -0.0 differ here. The first mismatch ends
  // the search and is reported with its index.
  for (size_t i = 0; i < n; ++i)
    if (std::bit_cast<uint64_t>(a[i]) != std::bit_cast<uint64_t>(b[i]))
      return ::testing::AssertionFailure() << "element " << i << ": " << a[i] << " != " << b[i];
  return ::testing::AssertionSuccess();
}

using grid_test::error_of;

// Every grid: sizes agree, coordinates and edges increase, edges hold their points.
void expect_consistent(const hgrid& g) {
  // These are fatal because the loops below index by them. A fatal check leaves just this helper,
  // not the calling test, which carries on with its next case.
  ASSERT_EQ(g.lat.size(), static_cast<size_t>(g.nlat));
  ASSERT_EQ(g.lath.size(), g.lat.size() + 1);
  ASSERT_EQ(g.lon.size(), static_cast<size_t>(g.ncol));
  ASSERT_EQ(g.lonh.size(), g.lon.size() + 1);
  for (size_t j = 0; j < g.lat.size(); ++j) {
    EXPECT_LT(g.lath[j], g.lath[j + 1]);
    EXPECT_LE(g.lath[j], g.lat[j]);  // a row on a pole is its cell's edge
    EXPECT_LE(g.lat[j], g.lath[j + 1]);
  }
  for (size_t i = 0; i < g.lon.size(); ++i) {
    // Strict on both sides, unlike the latitudes: no pole cuts a longitude cell, so its point
    // cannot sit on its own edge.
    EXPECT_LT(g.lonh[i], g.lon[i]);
    EXPECT_LT(g.lon[i], g.lonh[i + 1]);
  }
  EXPECT_GE(g.lath.front(), -90.0);
  EXPECT_LE(g.lath.back(), 90.0);
  if (g.global) {
    // nlon rather than ncol picks the closing edge, so the check would also hold for a grid with a
    // repeated column.
    EXPECT_NEAR(g.lonh[static_cast<size_t>(g.nlon)], g.lonh[0] + 360.0, 1e-9);
  }
}

// One expected grid. A lat1 of 0 means the latitudes are not compared, and lon2 has no meaning
// when nlon is 1. ns is the row order the grid reports; lat1 and lat2 are south to north
// regardless.
struct target_case {
  const char* text;
  grid_kind kind;
  int64_t nlon, nlat;
  bool ns, global;
  double lat1, lat2, lon1, lon2;  // first two latitudes (south to north), first two longitudes
};

// Gaussian latitudes are the exact roots (numpy's leggauss); the global_INC,
// tNgrid and tlNgrid rows are CDO's griddes of the same names.
const target_case target_cases[] = {
    {"r360x181", grid_kind::regular, 360, 181, false, true, -90.0, -89.0, 0.0, 1.0},
    {"r360x180", grid_kind::regular, 360, 180, false, true, -89.5, -88.5, 0.0, 1.0},
    {"r1440x720", grid_kind::regular, 1440, 720, false, true, -89.875, -89.625, 0.0, 0.25},
    {"r10x6", grid_kind::regular, 10, 6, false, true, -75.0, -45.0, 0.0, 36.0},
    {"r1x2", grid_kind::regular, 1, 2, false, true, -45.0, 45.0, 0.0, 0.0},
    {"n1", grid_kind::gaussian, 4, 2, true, true, -35.264389682754654, 35.264389682754654, 0.0, 90.0},
    {"F48", grid_kind::gaussian, 192, 96, true, true, -88.57216851400727, -86.72253095466814, 0.0, 1.875},
    {"global_1", grid_kind::regular, 360, 180, false, true, -89.5, -88.5, -179.5, -178.5},
    {"global_0.25", grid_kind::regular, 1440, 720, false, true, -89.875, -89.625, -179.875, -179.625},
    {"global_2.5", grid_kind::regular, 144, 72, false, true, -88.75, -86.25, -178.75, -176.25},
    {"global_0.1", grid_kind::regular, 3600, 1800, false, true, -89.95, -89.85, -179.95, -179.85},
    // INC not dividing 180: CDO's count rounded, short of the globe.
    {"global_0.7", grid_kind::regular, 514, 257, false, false, -89.65, -88.95, -179.65, -178.95},
    {"global_7", grid_kind::regular, 51, 26, false, false, -86.5, -79.5, -176.5, -169.5},
    {"t63grid", grid_kind::gaussian, 192, 96, true, true, -88.57216851400727, -86.72253095466814, 0.0, 1.875},
    {"t42grid", grid_kind::gaussian, 128, 64, true, true, -87.86379883923263, -85.0965269883173, 0.0, 2.8125},
    {"t106grid", grid_kind::gaussian, 320, 160, true, true, -89.1415194264611, -88.02942886795154, 0.0, 1.125},
    {"tl159grid", grid_kind::gaussian, 320, 160, true, true, -89.1415194264611, -88.02942886795154, 0.0, 1.125},
    {"t382grid", grid_kind::gaussian, 1148, 574, true, true, 0, 0, 0.0, 360.0 / 1148},
    {"t4grid", grid_kind::gaussian, 16, 8, true, true, 0, 0, 0.0, 22.5},
    {"t0grid", grid_kind::gaussian, 4, 2, true, true, -35.264389682754654, 35.264389682754654, 0.0, 90.0},
    {"tl3grid", grid_kind::gaussian, 8, 4, true, true, 0, 0, 0.0, 45.0},
    {"tl0grid", grid_kind::gaussian, 4, 2, true, true, -35.264389682754654, 35.264389682754654, 0.0, 90.0},
};

}  // namespace

// Counts for global_INC come from rounding: for 0.7, 360 / 0.7 = 514.3 gives 514 and 180 / 0.7 =
// 257.1 gives 257. As 514 x 0.7 is 359.8 degrees, that grid is not global. The Gaussian rows have
// twice as many longitudes as latitudes.
TEST(TargetGrid, BuiltinNames) {
  for (const target_case& c : target_cases) {
    SCOPED_TRACE(c.text);
    const hgrid g = target_grid(c.text);
    EXPECT_EQ(g.kind, c.kind);
    EXPECT_EQ(g.nlon, c.nlon);
    EXPECT_EQ(g.ncol, c.nlon);
    EXPECT_EQ(g.nlat, c.nlat);
    // gauss_n is N, half the number of latitudes, and 0 for grids that are not Gaussian.
    EXPECT_EQ(g.gauss_n, c.kind == grid_kind::gaussian ? c.nlat / 2 : 0);
    EXPECT_FALSE(g.record_lats);
    EXPECT_EQ(g.north_to_south, c.ns);
    EXPECT_EQ(g.global, c.global);
    // Rows with lat1 = 0 still go through the size, symmetry and consistency checks below.
    if (c.lat1 != 0) {
      EXPECT_NEAR(g.lat[0], c.lat1, 1e-12);
      EXPECT_NEAR(g.lat[1], c.lat2, 1e-12);
    }
    EXPECT_NEAR(g.lon[0], c.lon1, 1e-12);
    // r1x2 has a single longitude, so there is no second one to read.
    if (c.nlon > 1) {
      EXPECT_NEAR(g.lon[1], c.lon2, 1e-12);
    }
    // This holds for the grids that are not global as well: global_0.7 starts at -89.65, half a
    // step above the pole.
    EXPECT_EQ(g.lath.front(), -90.0);
    EXPECT_EQ(g.lat_bounds_source, c.kind == grid_kind::gaussian ? "gaussian weights" : "midpoints");
    // Symmetry is not expected otherwise: global_0.7 runs from -89.65 to 89.55, because its 257
    // rows stop short of the north pole.
    if (c.global) {
      // Symmetric about the equator, bit for bit.
      for (int64_t j = 0; j < g.nlat; ++j) EXPECT_EQ(g.lat[j], -g.lat[g.nlat - 1 - j]);
      EXPECT_EQ(g.lath.back(), 90.0);
    }
    // Rounding up can push the last edge too far: the 26 rows of global_7 end at 88.5, and half a
    // step more would be 92. The helper insists that no edge passes 90.
    expect_consistent(g);
  }
  // Odd NY runs pole to pole with the equator in the middle.
  EXPECT_EQ(target_grid("r360x181").lat[90], 0.0);
  EXPECT_EQ(target_grid("n48").gauss_n, 48);
  EXPECT_EQ(target_grid("n48").lat, target_grid("F48").lat);
  // A truncation grid is the nN grid of its latitudes; global_INC of a divisor
  // of 180 is the rNXxNY grid of the same size, moved to start at 180W + INC/2.
  EXPECT_EQ(target_grid("t63grid").lat, target_grid("n48").lat);
  EXPECT_EQ(target_grid("t63grid").lath, target_grid("n48").lath);
  EXPECT_EQ(target_grid("global_1").lat, target_grid("r360x180").lat);
  EXPECT_EQ(target_grid("global_1").lath, target_grid("r360x180").lath);
  // The last row of a count rounded up reaches the pole, not beyond.
  EXPECT_NEAR(target_grid("global_1.6").lat.back(), 90.0, 1e-12);
  EXPECT_LE(target_grid("global_1.6").lat.back(), 90.0);
  EXPECT_EQ(target_grid("global_1.6").nlat, 113);
}

// The Gaussian latitudes of the record program sit 1.03e-7 degrees nearer the
// equator than the roots: record_grid has them, target_grid the roots.
TEST(TargetGrid, RecordGridKeepsTheRecordLatitudes) {
  // The reference values come straight from the geometry routines, so record_grid is checked
  // against the same arithmetic and not against a table.
  for (const char* name : {"n1", "n32", "F48", "t63grid"}) {
    SCOPED_TRACE(name);
    const hgrid e = target_grid(name), r = record_grid(name);
    const int64_t n = e.nlat;
    std::vector<double> sl(n), wl(n), cl(n), rad(n), wossl(n), lat(n), edge(n + 1);
    gaussian_latitudes(n, sl, wl, cl, rad, wossl, lat);
    // The edges are built from the weights in wl, so gaussian_latitudes has to run first.
    gaussian_latitude_edges(n, wl, edge);
    EXPECT_TRUE(same_bits(r.lat, lat, lat.size()));
    EXPECT_TRUE(same_bits(r.lath, edge, edge.size()));
    EXPECT_TRUE(r.record_lats);
    EXPECT_FALSE(e.record_lats);
    EXPECT_EQ(r.lon, e.lon);
    for (int64_t j = 0; j < n; ++j) {
      // Taking absolute values gives the shift the same sign in both hemispheres; positive means
      // the record latitude is nearer the equator. The narrow window checks its size as well as
      // its direction.
      const double shift = std::fabs(e.lat[j]) - std::fabs(r.lat[j]);
      EXPECT_GT(shift, 1.02e-7) << j;
      EXPECT_LT(shift, 1.04e-7) << j;
    }
    // use_record_latitudes moves an exact grid onto the same numbers.
    hgrid m = e;
    use_record_latitudes(m);
    EXPECT_EQ(m.lat, r.lat);
    EXPECT_EQ(m.lath, r.lath);
  }
  // Regular grids are the same either way.
  EXPECT_EQ(record_grid("r360x181").lat, target_grid("r360x181").lat);
  EXPECT_EQ(record_grid("global_1").lon, target_grid("global_1").lon);
}

TEST(TargetGrid, Errors) {
  // The limits are taken on both sides: n0 and F5000 lie just outside 1 to 4999. global_80 passes
  // the INC range but 360 / 80 = 4.5 rounds to 5 columns, which would cover 400 degrees.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"r0x10", "grid text 'r0x10': needs 1 to 10000000 longitudes and 2 to 10000000 latitudes"},
      {"r360x1", "grid text 'r360x1': needs 1 to"},
      {"r360x", "grid text 'r360x': not of the form rNXxNY"},
      {"r360", "grid text 'r360': not of the form rNXxNY"},
      {"r360x181x2", "grid text 'r360x181x2': not of the form rNXxNY"},
      {"r3.5x10", "grid text 'r3.5x10': not of the form rNXxNY"},
      {"r99999999999999999999x10", "not of the form rNXxNY"},
      {"n0", "grid text 'n0': N must lie from 1 to 4999"},
      {"F5000", "grid text 'F5000': N must lie from 1 to 4999"},
      {"n48a", "grid text 'n48a': not of the form nN or FN"},
      {"x9", "grid text 'x9': neither a grid name (rNXxNY, nN, FN, global_INC, tNgrid or tlNgrid) nor a readable "
             "grid file"},
      {"global_", "grid text 'global_': not of the form global_INC (for example global_1 or global_0.25)"},
      {"global_1x", "grid text 'global_1x': not of the form global_INC"},
      {"global_nan", "grid text 'global_nan': not of the form global_INC"},
      {"global_0", "grid text 'global_0': INC must lie from 3.6e-05 to 120"},
      {"global_-1", "grid text 'global_-1': INC must lie from 3.6e-05 to 120"},
      {"global_121", "grid text 'global_121': INC must lie from 3.6e-05 to 120"},
      {"global_80", "grid text 'global_80': longitudes cover 400 degrees, more than the globe"},
      {"t63.5grid", "grid text 't63.5grid': not of the form tNgrid or tlNgrid (for example t63grid or tl159grid)"},
      {"tl63xgrid", "grid text 'tl63xgrid': not of the form tNgrid or tlNgrid"},
      {"t6666grid", "grid text 't6666grid': N must lie from 0 to 6665"},
      {"tl9998grid", "grid text 'tl9998grid': N must lie from 0 to 9997"},
      {"t63grids", "grid text 't63grids': neither a grid name"},
      {"", "grid text '': neither a grid name"},
      {"/", "grid text '/': neither a grid name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // When no grid_error is thrown this is empty and matches none of the expected texts, so a name
    // wrongly accepted fails the case.
    const std::string m = error_of([&] { target_grid(c.text); });
    // The expected text may be the start of the message or a later part of it, as for
    // r99999999999999999999x10, whose entry leaves out the opening words.
    EXPECT_EQ(m.rfind(c.message, 0) == 0 || m.find(c.message) != std::string::npos, true) << m;
    EXPECT_EQ(m.find('\n'), std::string::npos);
  }
  // target_grid also takes the path of a file, whereas builtin_grid knows names alone and must
  // refuse a path.
  EXPECT_NE(error_of([] { builtin_grid("/tmp/grid.txt"); }).find("not a grid name"), std::string::npos);
}

TEST(TargetGrid, ReadsDescriptionFiles) {
  const std::string path = testing::TempDir() + "grid_target.txt";
  {
    // The inner block closes the stream, so the text is on disk before target_grid opens the file.
    std::ofstream f(path);
    f << "gridtype = lonlat\nxsize = 360\nysize = 180\nxfirst = 0\nxinc = 1\nyfirst = -89.5\nyinc = 1\n";
  }
  const hgrid g = target_grid(path);
  const hgrid r = target_grid("r360x180");
  // The description spells out the grid that r360x180 names. Both routes must give identical bits,
  // edges included, although the file mentions no edges.
  EXPECT_TRUE(same_bits(g.lat, r.lat, r.lat.size()));
  EXPECT_TRUE(same_bits(g.lath, r.lath, r.lath.size()));
  EXPECT_TRUE(same_bits(g.lon, r.lon, r.lon.size()));
  EXPECT_TRUE(same_bits(g.lonh, r.lonh, r.lonh.size()));
  {
    std::ofstream f(path, std::ios::binary);
    // Output of a string stops at its first zero byte, so the file holds four bytes: CDF and the
    // version byte 1 that open a classic NetCDF file. Those must be enough for it to be named as
    // NetCDF and not parsed as text.
    f << "CDF\x01\0\0\0\0";
  }
  EXPECT_NE(error_of([&] { target_grid(path); }).find("a NetCDF file"), std::string::npos);
  std::remove(path.c_str());
}

TEST(GridDescription, Parses) {
  // Lists over several lines, comments, commas, quoted names, N->S by a negative yinc.
  const hgrid a = parse_grid_description(
      "# a small grid\n"
      "gridtype  = lonlat   # regular\n"
      "gridsize  = 32\n"
      "xname = \"lon\"\nxunits = \"degrees_east\"\n"
      "xsize=8\n"
      "ysize = 4\n"
      "xvals = 0 45 90 135\n"
      "        180, 225 270 315\n"
      "yfirst = 67.5\n"
      "yinc = -45\n",
      "a.txt");
  // The eight longitudes are spread over two lines and separated by blanks and a comma, so a
  // correct count shows that the continuation line was joined to xvals.
  EXPECT_EQ(a.kind, grid_kind::regular);
  EXPECT_EQ(a.nlon, 8);
  EXPECT_TRUE(a.global);
  EXPECT_TRUE(a.north_to_south);
  // yfirst and yinc give 67.5, 22.5, -22.5, -67.5; they are stored turned round, with the file's
  // order left in north_to_south.
  EXPECT_EQ(a.lat, (std::vector<double>{-67.5, -22.5, 22.5, 67.5}));
  EXPECT_EQ(a.lath, (std::vector<double>{-90, -45, 0, 45, 90}));
  // The first edge is half a step before 0, that is 0 - 45 / 2.
  EXPECT_EQ(a.lonh.front(), -22.5);

  // Gaussian: north to south by default, from yfirst's sign, or from yvals.
  const hgrid n = target_grid("n32");
  const hgrid g = parse_grid_description("gridtype = gaussian\nxsize = 128\nysize = 64\nnp = 32\n", "g.txt");
  EXPECT_EQ(g.kind, grid_kind::gaussian);
  EXPECT_TRUE(g.north_to_south);
  // Nothing but the shape is given, so the latitudes, edges and longitude edges must all come out
  // as those of n32.
  EXPECT_TRUE(same_bits(g.lat, n.lat, n.lat.size()));
  EXPECT_TRUE(same_bits(g.lath, n.lath, n.lath.size()));
  EXPECT_TRUE(same_bits(g.lonh, n.lonh, n.lonh.size()));
  EXPECT_FALSE(
      parse_grid_description("gridtype = gaussian\nxsize = 128\nysize = 64\nyfirst = -87.8638\n", "g").north_to_south);
  std::string yvals = "gridtype = gaussian\nxsize = 128\nysize = 64\nyvals =";
  // n.lat runs south to north, and so does the list. Each value is rounded to float and then to
  // six decimals, so the reader has to accept latitudes that are merely close to the roots.
  for (double v : n.lat) yvals += " " + std::to_string(static_cast<float>(v));
  EXPECT_FALSE(parse_grid_description(yvals, "g").north_to_south);

  // A regional target: not global, spacing as given.
  const hgrid r = parse_grid_description(
      "gridtype = lonlat\nxsize = 11\nysize = 5\nxfirst = -10\nxinc = 0.5\nyfirst = 40\nyinc = 0.5\n", "eu.txt");
  // Eleven columns half a degree apart cover 5.5 degrees. A description may be regional, unlike
  // coordinates detected without bounds, which are refused when they miss part of the globe.
  EXPECT_FALSE(r.global);
  EXPECT_EQ(r.dx, 0.5);
  // The last points follow from the counts: -10 + 10 x 0.5 = -5 and 40 + 4 x 0.5 = 42.
  EXPECT_EQ(r.lon.back(), -5.0);
  EXPECT_EQ(r.lat.back(), 42.0);
  // The outer edge is half a step below 40; it is not stretched to the pole, which is far away
  // compared with the spacing.
  EXPECT_EQ(r.lath.front(), 39.75);
  expect_consistent(r);

  // Irregular latitudes with bounds of their own.
  const hgrid b = parse_grid_description(
      "gridtype = lonlat\nxsize = 4\nysize = 3\nyvals = -60 0 30\nybounds = -90 -30 -30 15 15 90\n", "b.txt");
  EXPECT_EQ(b.kind, grid_kind::irregular);
  EXPECT_EQ(b.lath, (std::vector<double>{-90, -30, 15, 90}));
  // The inner edges -30 and 15 are also the midpoints of -60, 0 and 30, so the source text is what
  // shows that ybounds were read.
  EXPECT_EQ(b.lat_bounds_source, "grid description");
  // With no x values at all the longitudes start at 0 and share the globe equally: 360 / 4 = 90.
  EXPECT_EQ(b.lon, (std::vector<double>{0, 90, 180, 270}));
}

TEST(GridDescription, Errors) {
  // Several messages carry derived numbers: rows from -80 in steps of 90 reach 100 at the third,
  // and 4 columns of 100 degrees exceed 360. The value 6O ends in a letter. The yvals -60 and -20
  // miss the N2 roots, near -59.44 and -19.88, by more than the tolerance.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"xsize = 4\nysize = 2\n", "grid description 'd.txt': no gridtype (lonlat or gaussian)"},
      {"gridtype = curvilinear\nxsize = 4\nysize = 2\n", "gridtype 'curvilinear' is not supported"},
      {"gridtype = lonlat\nxsise = 4\n", "unknown key 'xsise'"},
      {"junk\ngridtype = lonlat\n", "'junk' where a key = value line was expected"},
      {"gridtype = lonlat lonlat\n", "gridtype takes one value, not 2"},
      {"gridtype = lonlat\nxsize = 4\nxsize = 5\n", "key 'xsize' given twice"},
      {"gridtype = lonlat\nysize = 3\nyfirst = -60\nyinc = 60\n", "no xsize"},
      {"gridtype = lonlat\nxsize = 4\nyfirst = -60\nyinc = 60\n", "no ysize"},
      {"gridtype = lonlat\nxsize = 0\nysize = 3\n", "xsize '0' is not a count"},
      {"gridtype = lonlat\nxsize = 3\nxvals = 0 90\nysize = 3\n", "xsize is 3 but xvals holds 2 values"},
      {"gridtype = lonlat\nxsize = 4\nysize = 3\nyfirst = -60\nyinc = 6O\n", "yinc value '6O' is not a number"},
      {"gridtype = lonlat\nxsize = 4\nysize = 3\nyfirst = -60\n", "no yvals, nor yfirst and yinc"},
      {"gridtype = lonlat\nxsize = 4\nysize = 3\nyfirst = -60\nyinc = 0\n", "yinc must not be 0"},
      {"gridtype = lonlat\nxsize = 4\nysize = 3\nyfirst = -80\nyinc = 90\n", "latitude 100 lies beyond a pole"},
      {"gridtype = lonlat\nxsize = 4\nxinc = -1\nysize = 2\nyvals = 0 1\n", "xinc must be positive"},
      {"gridtype = lonlat\nxsize = 4\nxinc = 100\nysize = 2\nyvals = 0 1\n", "more than the globe"},
      {"gridtype = lonlat\nxsize = 4\nysize = 2\nyvals = 0 1\ngridsize = 9\n", "gridsize is not xsize * ysize (8)"},
      {"gridtype = gaussian\nxsize = 4\nysize = 3\n", "a Gaussian grid has an even ysize"},
      {"gridtype = gaussian\nxsize = 8\nysize = 4\nnp = 3\n", "np is not ysize / 2 (2)"},
      {"gridtype = gaussian\nxsize = 8\nysize = 4\nyvals = -60 -20 20 60\n", "yvals are not the Gaussian latitudes of N2"},
      {"gridtype = lonlat\nxsize = 4\nysize = 2\nyvals = 0 1\nybounds = -1 0.5 0.6 2\n", "d.txt', ybounds: cells 1 and 2 do not meet (0.5 and 0.6)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The second argument is just the name used in messages; no file d.txt is opened for it.
    const std::string m = error_of([&] { parse_grid_description(c.text, "d.txt"); });
    EXPECT_NE(m.find(c.message), std::string::npos) << m;
    // The prefix ends before any colon because a bounds message goes on with the key instead:
    // "'d.txt', ybounds: ...".
    EXPECT_EQ(m.rfind("grid description 'd.txt'", 0), 0u) << m;
    EXPECT_EQ(m.find('\n'), std::string::npos);
  }
}

// The Gaussian and regular output grids of the card stage against the record
// grids of the same shape, and the input grids of the input refresh against
// the grids detected from a file (a Gaussian one moved onto the record
// latitudes, as for a record output).
class SameAsRecordProgram : public testing::Test {
 protected:
  // The capture is given the address of out, so it has to be ended while out still exists.
  // TearDown runs before the fixture is destroyed, also after a failed check.
  void SetUp() override { listing_capture(&out); }
  void TearDown() override { listing_capture(nullptr); }
  std::string out;
};

TEST_F(SameAsRecordProgram, OutputGrids) {
  // shftlto is the distance of the first row from the south pole: 0 for a row on the pole, 0.5 for
  // r360x180, and 180 / 96 / 2 = 0.9375 for r192x96. Gaussian cases leave it at 0.
  const struct {
    const char* text;
    int64_t llo;
    double shftlto;
  } cases[] = {{"n1", 0, 0}, {"n32", 0, 0}, {"F48", 0, 0}, {"n90", 0, 0},
               {"r360x181", 1, 0}, {"r360x180", 1, 0.5}, {"r144x73", 1, 0}, {"r192x96", 1, 0.9375}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // record_grid and not target_grid, since the card stage uses the record latitudes and the
    // exact roots would differ in their bits.
    const hgrid t = record_grid(c.text);
    run_options o;
    run_grids g;
    // The driver's codes: llo 0 Gaussian, 1 regular; interp 5 area weighting.
    o.llo = static_cast<decltype(o.llo)>(c.llo), o.interp = static_cast<decltype(o.interp)>(5);
    // The sizes must be set before build_output_grid runs. nlg1 is one more than the number of
    // longitudes, while the edges compared below number nlon + 1.
    o.shftlto = c.shftlto, o.nlat = t.nlat, o.nlg = t.nlon, o.nlg1 = t.nlon + 1;
    build_output_grid(o, g);
    // The lengths are passed because the arrays in g may be longer than the grid; the vectors in t
    // must match them exactly.
    EXPECT_TRUE(same_bits(t.lat, g.dlat, static_cast<size_t>(t.nlat)));
    EXPECT_TRUE(same_bits(t.lath, g.dlath, static_cast<size_t>(t.nlat + 1)));
    EXPECT_TRUE(same_bits(t.lon, g.dlon, static_cast<size_t>(t.nlon)));
    EXPECT_TRUE(same_bits(t.lonh, g.dlonh, static_cast<size_t>(t.nlon + 1)));
  }
}

TEST_F(SameAsRecordProgram, InputGrids) {
  // A file's coordinates, as float32 values, and the input refresh of the same grid.
  const struct {
    // ilat and ilg are the rows and columns, shftlt the distance of the first row from the south
    // pole and shftlg the first longitude. For 72 rows of 2.5 degrees a shftlt of 1.25 puts the
    // first row at -88.75.
    int64_t lli, ilat, ilg;
    double shftlt, shftlg;
    bool ns;
  } cases[] = {{2, 64, 128, 0, 0, true},   {2, 96, 192, 0, 0, false}, {1, 181, 360, 0, 0, true},
               {1, 180, 360, 0.5, -180, false}, {1, 72, 144, 1.25, 21.25, true}, {2, 160, 320, 0, -180, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lli << " " << c.ilat << "x" << c.ilg << " " << c.shftlg);
    run_options o;
    run_grids g;
    // lli 1 regular, 2 Gaussian.
    o.lli = static_cast<decltype(o.lli)>(c.lli), o.interp = static_cast<decltype(o.interp)>(5);
    o.shftlt = c.shftlt, o.shftlg = c.shftlg;
    g.ilat = c.ilat, g.ilg = c.ilg, g.ilg1 = c.ilg;
    refresh_input_grid(o, g);
    // The coordinates are copied out so that the narrowing and turning below leave g untouched;
    // its doubles are the reference at the end.
    std::vector<double> lat(g.slat.begin(), g.slat.begin() + c.ilat), lon(g.slon.begin(), g.slon.begin() + c.ilg);
    for (double& v : lat) v = static_cast<float>(v);
    for (double& v : lon) v = static_cast<float>(v);
    if (c.ns) std::reverse(lat.begin(), lat.end());
    grid_coords fc;
    // says_gaussian is not set, so the Gaussian cases must be recognised from the latitudes alone.
    fc.lat = lat, fc.lon = lon;
    hgrid d = detect_grid(fc);
    EXPECT_EQ(d.kind, c.lli == 2 ? grid_kind::gaussian : grid_kind::regular);
    EXPECT_EQ(d.north_to_south, c.ns);
    if (c.lli == 2) {
      // A file's Gaussian latitudes: the exact roots, unless moved.
      EXPECT_EQ(d.lat, target_grid("n" + std::to_string(c.ilat / 2)).lat);
      // Float32 input cannot show the 1.03e-7 degree shift, so detection gives the exact roots.
      // Without this step the bit comparison of latitudes and edges would fail.
      use_record_latitudes(d);
    }
    // Detection has put the rows back south to north, the order of g.slat, so the cases turned
    // above compare index by index too.
    EXPECT_TRUE(same_bits(d.lat, g.slat, static_cast<size_t>(c.ilat)));
    EXPECT_TRUE(same_bits(d.lath, g.slath, static_cast<size_t>(c.ilat + 1)));
    EXPECT_TRUE(same_bits(d.lon, g.slon, static_cast<size_t>(c.ilg)));
    EXPECT_TRUE(same_bits(d.lonh, g.slonh, static_cast<size_t>(c.ilg + 1)));
  }
}
