// Grids detected from a file's coordinates: orders, starts, half steps, Gaussian
// latitudes (exact, float32, reversed, rounded), bounds, refusals; what griddes
// prints and reads back; the order helpers of the output side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "geometry.h"
#include "grid.h"
#include "grid/grid_errors.h"

using namespace zolka;

namespace {

// Each value comes from its index, not from a running sum, so rounding does not build up along the
// 36000 longitudes of the finest case. A negative step gives a descending axis: line(3, 90, -0.25)
// is 90, 89.75, 89.5.
std::vector<double> line(int64_t n, double first, double step) {
  std::vector<double> v(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) v[i] = first + static_cast<double>(i) * step;
  return v;
}

// Rounds to the nearest float and widens back, which is what a float32 variable looks like once
// read as doubles: 0.05 becomes 0.0500000007. The argument is taken by value, so the caller's
// exact axis stays as it was.
std::vector<double> as_float(std::vector<double> v) {
  for (double& x : v) x = static_cast<float>(x);
  return v;
}

std::vector<double> reversed(std::vector<double> v) {
  std::reverse(v.begin(), v.end());
  return v;
}

// The exact Gaussian latitudes, and the record program's (1.03e-7 degrees
// nearer the equator), south to north.
std::vector<double> gauss(int64_t n) {
  // The call fills the weights as well as the latitudes; wt is there to give them room and is
  // dropped.
  std::vector<double> lat(n), wt(n);
  exact_gaussian_latitudes(n, lat, wt);
  return lat;
}
std::vector<double> record_gauss(int64_t n) {
  // The routine needs five more arrays of n elements besides lat; nothing here reads them
  // afterwards.
  std::vector<double> a(n), b(n), c(n), d(n), e(n), lat(n);
  gaussian_latitudes(n, a, b, c, d, e, lat);
  return lat;
}

// (n, 2) bounds of cells centred on v, a spacing d wide, in the order of v.
std::vector<double> cells(const std::vector<double>& v, double d) {
  // The smaller bound comes first in a pair even when v descends: cells({1, 0}, 1) is 0.5, 1.5,
  // -0.5, 0.5. Tests that want a pair the other way round have to swap it themselves.
  std::vector<double> b;
  for (double x : v) {
    b.push_back(x - d / 2);
    b.push_back(x + d / 2);
  }
  return b;
}

using grid_test::error_of;

// Detection from coordinates alone: bounds, names and flags keep their defaults, so the edges have
// to be worked out from the axes.
hgrid detect(const std::vector<double>& lon, const std::vector<double>& lat) {
  grid_coords c;
  c.lon = lon, c.lat = lat;
  return detect_grid(c);
}

}  // namespace

TEST(DetectGrid, Era5Like) {
  // 0.25 degrees, 90 .. -90, 0 .. 359.75, no bounds.
  const hgrid g = detect(line(1440, 0, 0.25), line(721, 90, -0.25));
  EXPECT_EQ(g.kind, grid_kind::regular);
  EXPECT_TRUE(g.north_to_south);
  EXPECT_TRUE(g.global);
  EXPECT_EQ(g.nlon, 1440);
  EXPECT_EQ(g.ncol, 1440);
  // The grid holds its latitudes south to north whatever the file's order, which survives in
  // north_to_south. Exact comparison works because multiples of 0.25 have no rounding in binary.
  EXPECT_EQ(g.lat, line(721, -90, 0.25));
  EXPECT_EQ(g.lath.front(), -90.0);
  // The edge between -90 and -89.75 is their midpoint. The first edge stays at -90, where half a
  // step further would give -90.125.
  EXPECT_EQ(g.lath[1], -89.875);
  EXPECT_EQ(g.lath.back(), 90.0);
  // Longitudes have no pole to stop at, so the outer edges lie half a step outside: 0 - 0.125 and
  // 359.75 + 0.125, together 360 degrees.
  EXPECT_EQ(g.lonh.front(), -0.125);
  EXPECT_EQ(g.lonh.back(), 359.875);
  EXPECT_EQ(g.dx, 0.25);
  EXPECT_EQ(g.lat_bounds_source, "midpoints");
  EXPECT_EQ(g.lon_bounds_source, "midpoints");
  EXPECT_TRUE(g.warnings.empty());
}

TEST(DetectGrid, CmipLikeWithBounds) {
  // 1 degree, float32, longitudes -180 .. 179 with bounds, latitudes with bounds.
  const std::vector<double> lon = as_float(line(360, -180, 1)), lat = as_float(line(180, -89.5, 1));
  // These bounds are whole or half degrees, which float32 holds exactly, so neighbouring cells
  // still share the same edge value after the narrowing.
  const std::vector<double> lonb = as_float(cells(lon, 1)), latb = as_float(cells(lat, 1));
  grid_coords c;
  c.lon = lon, c.lat = lat, c.lon_bnds = lonb, c.lat_bnds = latb;
  c.lon_bnds_name = "lon_bnds", c.lat_bnds_name = "lat_bnds";
  const hgrid g = detect_grid(c);
  EXPECT_EQ(g.kind, grid_kind::regular);
  EXPECT_FALSE(g.north_to_south);
  EXPECT_TRUE(g.global);
  EXPECT_EQ(g.lon.front(), -180.0);
  EXPECT_EQ(g.lon.back(), 179.0);
  EXPECT_EQ(g.lonh.front(), -180.5);
  EXPECT_EQ(g.lonh.back(), 179.5);
  EXPECT_EQ(g.lath, line(181, -90, 1));
  // With bounds given, the source is the name passed in for the bounds variable instead of
  // "midpoints".
  EXPECT_EQ(g.lat_bounds_source, "lat_bnds");
  EXPECT_EQ(g.lon_bounds_source, "lon_bnds");

  // Bounds of a file running north to south, each pair either way round.
  const std::vector<double> ns = reversed(lat);
  std::vector<double> nsb = cells(ns, 1);
  // The descending cells start as (89, 90), (88, 89) and so on; the swap turns the first into (90,
  // 89) and leaves the rest. The mixed order must still give the edges found for the ascending
  // file.
  std::swap(nsb[0], nsb[1]);
  c.lat = ns, c.lat_bnds = nsb;
  const hgrid h = detect_grid(c);
  EXPECT_TRUE(h.north_to_south);
  EXPECT_EQ(h.lath, g.lath);
}

TEST(DetectGrid, StartsAndHalfSteps) {
  // lat1, lon1 and lonh1 are the expected southernmost latitude, first longitude and first
  // longitude edge. A lonh1 of 0 switches its check off; these are the cases that start half a
  // step east of 0.
  const struct {
    const char* name;
    std::vector<double> lon, lat;
    double lat1, lon1, lonh1;
    int64_t nlon;
  } cases[] = {
      {"2.5 degrees from 21.25", line(144, 21.25, 2.5), line(73, -90, 2.5), -90, 21.25, 20, 144},
      {"0.1 degree half steps, float32", as_float(line(3600, 0.05, 0.1)), as_float(line(1800, 89.95, -0.1)), -89.95,
       0.05, 0, 3600},
      {"half steps north to south", line(360, 0.5, 1), line(180, 89.5, -1), -89.5, 0.5, 0, 360},
      {"cyclic column 0 .. 360", line(361, 0, 1), line(181, -90, 1), -90, 0, -0.5, 360},
      {"0.01 degree, float32", as_float(line(36000, 0, 0.01)), as_float(line(18001, -90, 0.01)), -90, 0, -0.005,
       36000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const hgrid g = detect(c.lon, c.lat);
    EXPECT_EQ(g.kind, grid_kind::regular);
    EXPECT_TRUE(g.global);
    // nlon counts the distinct columns round the globe and ncol the columns of the file. They
    // differ for the cyclic case, where 0 .. 360 has 361 columns but 360 cells.
    EXPECT_EQ(g.nlon, c.nlon);
    EXPECT_EQ(g.ncol, static_cast<int64_t>(c.lon.size()));
    EXPECT_EQ(g.lat.front(), c.lat1);
    EXPECT_EQ(g.lat.front(), -g.lat.back());
    // This is exact even for float32 input: a start read as 0.0500000007 must come back as the
    // double 0.05. Passing the file's values through would fail here.
    EXPECT_EQ(g.lon.front(), c.lon1);
    EXPECT_EQ(g.dx, 360.0 / static_cast<double>(c.nlon));
    // The edge that closes the circle is at index nlon, not at the back, because a repeated column
    // adds one more cell behind it.
    EXPECT_NEAR(g.lonh[static_cast<size_t>(g.nlon)], g.lonh[0] + 360.0, 1e-9);
    EXPECT_EQ(g.lath.front(), -90.0);
    EXPECT_EQ(g.lath.back(), 90.0);
    if (c.lonh1 != 0) {
      EXPECT_EQ(g.lonh.front(), c.lonh1);
    }
    // Within the file's values to float32 rounding.
    const std::vector<double> sn = c.lat.front() > c.lat.back() ? reversed(c.lat) : c.lat;
    // Float32 rounding is at most about 3.8e-6 near 90 degrees and 1.5e-5 near 360, hence the
    // tighter tolerance for latitudes than for longitudes.
    for (size_t j = 0; j < sn.size(); ++j) EXPECT_NEAR(g.lat[j], sn[j], 1e-5);
    for (size_t i = 0; i < c.lon.size(); ++i) EXPECT_NEAR(g.lon[i], c.lon[i], 1e-4);
  }
  // The record program's half-step latitudes: -90 + s in steps of (180 - 2s)/(n - 1).
  std::vector<double> r(1800);
  // With s = 0.05 and n = 1800 the step is 179.9 / 1799 = 0.1. The vectors are compared exactly,
  // so the float32 latitudes have to land on the very same doubles.
  regular_latitudes(1800, 0.05, r);
  EXPECT_EQ(detect(line(3600, 0, 0.1), as_float(line(1800, -89.95, 0.1))).lat, r);
}

TEST(DetectGrid, Gaussian) {
  // Exact roots or the record program's latitudes, in double or float32: all
  // Gaussian, taken as the exact roots, except the record program's latitudes
  // held in double, which stay as they are (an imported record file).
  const struct {
    // n is the number of latitudes, twice the N of the grid's name. ns puts the rows north to
    // south, single narrows them to float32, and record starts from record_gauss instead of the
    // exact roots.
    const char* name;
    int64_t n;
    bool ns, single, record;
  } cases[] = {{"N48 north to south", 96, true, false, false},
               {"N48 south to north", 96, false, false, false},
               {"N80 float32", 160, true, true, false},
               {"N320 float32 south to north", 640, false, true, false},
               {"N1", 2, true, false, false},
               {"N48 record latitudes", 96, true, false, true},
               {"N80 record latitudes south to north", 160, false, false, true},
               {"N80 record latitudes float32", 160, true, true, true},
               {"N1 record latitudes", 2, false, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> given = c.record ? record_gauss(c.n) : gauss(c.n);
    std::vector<double> lat = c.single ? as_float(given) : given;
    if (c.ns) lat = reversed(lat);
    // N1 has two latitudes, equally spaced: Gaussian only when the file says so.
    grid_coords fc;
    // A Gaussian grid here has twice as many longitudes as latitudes, so the step is 360 / 2n: for
    // n = 96, 192 longitudes 1.875 degrees apart.
    const std::vector<double> lon = line(2 * c.n, 0, 180.0 / static_cast<double>(c.n));
    fc.lon = lon, fc.lat = lat, fc.says_gaussian = c.n == 2;
    const hgrid g = detect_grid(fc);
    // The two sets of latitudes differ by 1.03e-7 degrees, well below float32 rounding near the
    // poles (up to 3.8e-6). Record latitudes can therefore be told apart only when they arrive in
    // double.
    const bool kept = c.record && !c.single;
    const std::string name = "n" + std::to_string(c.n / 2);
    EXPECT_EQ(g.kind, grid_kind::gaussian);
    EXPECT_EQ(g.gauss_n, c.n / 2);
    EXPECT_EQ(g.north_to_south, c.ns);
    EXPECT_EQ(g.record_lats, kept);
    EXPECT_EQ(g.lat, kept ? record_gauss(c.n) : gauss(c.n));
    // Edges must follow the latitudes that were kept, so the reference is the named grid from the
    // matching builder.
    EXPECT_EQ(g.lath, (kept ? record_grid(name) : target_grid(name)).lath);
    EXPECT_EQ(g.lat_bounds_source, "gaussian weights");
    EXPECT_TRUE(g.warnings.empty());
  }
  // Two latitudes have a single step and so count as equally spaced; without says_gaussian the
  // regular kind wins although 35.26 is close to the N1 root.
  EXPECT_EQ(detect(line(4, 0, 90), {-35.26, 35.26}).kind, grid_kind::regular);
}

TEST(DetectGrid, GaussianNearMisses) {
  // N48 rounded to 2 decimals misses the tolerance (0.0037 degrees): irregular,
  // with midpoint edges and a warning.
  std::vector<double> lat = gauss(96);
  // Rounding to 2 decimals moves a latitude by up to 0.005 degrees, more than the tolerance; the 3
  // decimals used further down move it by at most 0.0005.
  for (double& v : lat) v = std::round(v * 100) / 100;
  const hgrid g = detect(line(192, 0, 1.875), reversed(lat));
  EXPECT_EQ(g.kind, grid_kind::irregular);
  EXPECT_TRUE(g.north_to_south);
  // Irregular latitudes are kept as the file gives them, not snapped to the roots they nearly
  // match.
  EXPECT_EQ(g.lat, lat);
  EXPECT_EQ(g.lath[1], (lat[0] + lat[1]) * 0.5);
  EXPECT_EQ(g.lath.front(), -90.0);
  // This has to be fatal, because the next checks read warnings[0].
  ASSERT_EQ(g.warnings.size(), 1u);
  EXPECT_NE(g.warnings[0].find("variable 'lat': latitudes lie up to"), std::string::npos) << g.warnings[0];
  EXPECT_NE(g.warnings[0].find("Gaussian latitudes of N48"), std::string::npos);
  // Rounded to 3 decimals they are within it.
  for (double& v : lat) v = std::round(gauss(96)[&v - lat.data()] * 1000) / 1000;
  EXPECT_EQ(detect(line(192, 0, 1.875), lat).kind, grid_kind::gaussian);
  // Far from Gaussian: irregular without a word.
  const hgrid f = detect(line(4, 0, 90), {-80, -10, 0, 50});
  EXPECT_EQ(f.kind, grid_kind::irregular);
  EXPECT_TRUE(f.warnings.empty());
  // The inner edges are midpoints: (-80 - 10) / 2 = -45, then -5 and 25. The south end goes to the
  // pole too, as -80 is 10 degrees from it and 70 from -10.
  EXPECT_EQ(f.lath, (std::vector<double>{-90, -45, -5, 25, 90}));  // 50 is nearer its pole than to 0
}

TEST(DetectGrid, Refusals) {
  // Both axes are acceptable as they stand, so a case that replaces one of them, or adds bounds,
  // is refused for that alone.
  const std::vector<double> lat = line(5, -60, 30), lon = line(4, 0, 90);
  // Messages count cells and points from 1, so the pairs (-75, -45) and (-44, -15) are cells 1 and
  // 2. A span includes the last cell: 180 points from 0 to 179 cover 180 degrees.
  const struct {
    const char* name;
    std::vector<double> lon, lat, lonb, latb;
    const char* message;
  } cases[] = {
      {"regional", line(180, 0, 1), lat, {}, {}, "variable 'lon': longitudes cover 180 degrees (0 to 179 in steps of 1), not the whole globe"},
      {"decreasing longitudes", reversed(lon), lat, {}, {}, "variable 'lon': longitudes are not increasing (270 then 180)"},
      {"wrapping longitudes", {180, 270, 0, 90}, lat, {}, {}, "longitudes are not increasing"},
      {"beyond the globe", line(5, 0, 100), lat, {}, {}, "longitudes span 400 degrees, more than the globe"},
      {"irregular longitudes, no bounds", {0, 10, 30, 200}, lat, {}, {}, "longitudes are not equally spaced"},
      {"one longitude", {0}, lat, {}, {}, "1 longitudes; at least 2"},
      {"one latitude", lon, {0}, {}, {}, "variable 'lat': 1 latitudes; at least 2"},
      {"beyond a pole", lon, {-91, 0, 90}, {}, {}, "latitude -91 lies beyond a pole"},
      {"not monotonic", lon, {-60, 0, -30}, {}, {}, "latitudes are not strictly monotonic (0 then -30)"},
      {"repeated", lon, {0, 0}, {}, {}, "not strictly monotonic"},
      {"not a number", lon, {0, NAN}, {}, {}, "latitude 2 is not a number"},
      {"bounds size", lon, lat, {}, {1, 2, 3}, "variable 'lat_bnds': holds 3 values, not 5 x 2"},
      {"bounds gap", lon, lat, {}, {-75, -45, -44, -15, -15, 15, 15, 45, 45, 75}, "variable 'lat_bnds': cells 1 and 2 do not meet (-45 and -44)"},
      {"bounds miss point", lon, lat, {}, {-75, -45, -45, -40, -40, 15, 15, 45, 45, 75}, "cell 2 (-45, -40) does not hold its coordinate -30"},
      {"bounds beyond pole", lon, lat, {}, {-95, -45, -45, -15, -15, 15, 15, 45, 45, 75}, "cells reach beyond a pole"},
      {"lon bounds short", lon, lat, {-45, 45, 45, 135, 135, 225, 225, 300}, {}, "variable 'lon_bnds': cells cover 345 degrees; the longitudes cover the globe"},
      {"flat cell", lon, lat, {-45, -45, -45, 135, 135, 225, 225, 315}, {}, "cell 1 has no extent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    grid_coords fc;
    fc.lon = c.lon, fc.lat = c.lat, fc.lon_bnds = c.lonb, fc.lat_bnds = c.latb;
    fc.lon_bnds_name = "lon_bnds", fc.lat_bnds_name = "lat_bnds", fc.file = "in.nc";
    // If nothing is thrown the message is empty and the search below fails, so an input wrongly
    // accepted shows up as a failure.
    const std::string m = error_of([&] { detect_grid(fc); });
    EXPECT_NE(m.find(c.message), std::string::npos) << m;
    // rfind from position 0 can match only at the start, so this checks the prefix: the message
    // must open with the file and the variable.
    EXPECT_EQ(m.rfind("file 'in.nc', variable '", 0), 0u) << m;
    EXPECT_EQ(m.find('\n'), std::string::npos);
  }
  // Irregular longitudes are taken with bounds that cover the globe.
  grid_coords fc;
  // The cells meet at 5, 20 and 100 and run from -5 to 355, exactly 360 degrees, which makes up
  // for the missing equal spacing.
  const std::vector<double> x = {0, 10, 30, 200}, xb = {-5, 5, 5, 20, 20, 100, 100, 355}, y = lat;
  fc.lon = x, fc.lat = y, fc.lon_bnds = xb, fc.lon_bnds_name = "lon_bnds";
  const hgrid g = detect_grid(fc);
  EXPECT_TRUE(g.global);
  // A dx of 0 marks longitudes without a common step. The eight bounds shrink to five edges, since
  // inner ones are shared.
  EXPECT_EQ(g.dx, 0.0);
  EXPECT_EQ(g.lonh, (std::vector<double>{-5, 5, 20, 100, 355}));
}

TEST(Griddes, TextAndReadBack) {
  const hgrid g = detect(line(128, 0, 2.8125), reversed(as_float(gauss(64))));
  EXPECT_EQ(griddes_text(g),
            "gridtype = gaussian\n"
            "gridsize = 8192\n"
            "xsize = 128\n"
            "ysize = 64\n"
            "np = 32\n"
            "xfirst = 0\n"
            "xinc = 2.8125\n"
            "yfirst = 87.86379883923259\n"  // the root, whatever the float32 rounding of the file

            "lat_order = north_to_south\n"
            "cyclic = yes\n"
            "lat_bounds = gaussian weights\n"
            "lon_bounds = midpoints\n");
  // The record program's latitudes kept from a file are listed, so that they read back as they are.
  const hgrid r = detect(line(128, 0, 2.8125), reversed(record_gauss(64)));
  // Without record latitudes griddes would have no reason to list them, and the text check below
  // would say little.
  ASSERT_TRUE(r.record_lats);
  EXPECT_NE(griddes_text(r).find("np = 32\nxfirst = 0\nxinc = 2.8125\nyvals = 87.8637987363927"), std::string::npos)
      << griddes_text(r);
  // What griddes prints reads back as the same grid.
  const hgrid grids[] = {g,
                         r,
                         detect(line(1440, 0, 0.25), line(721, 90, -0.25)),
                         detect(as_float(line(3600, 0.05, 0.1)), as_float(line(1800, 89.95, -0.1))),
                         detect(line(361, -180, 1), line(180, -89.5, 1)),
                         detect(line(4, 0, 90), {-80, -10, 0, 50}),
                         target_grid("F80"),
                         target_grid("r144x73")};
  for (const hgrid& a : grids) {
    SCOPED_TRACE(griddes_text(a));
    const hgrid b = parse_grid_description(griddes_text(a), "griddes");
    EXPECT_EQ(b.kind, a.kind);
    EXPECT_EQ(b.north_to_south, a.north_to_south);
    EXPECT_EQ(b.nlon, a.nlon);
    // Exact equality requires the printed numbers to carry enough digits to read back as the same
    // doubles.
    EXPECT_EQ(b.lat, a.lat);
    EXPECT_EQ(b.lon, a.lon);
    EXPECT_EQ(b.lath, a.lath);
    EXPECT_EQ(b.record_lats, a.record_lats);
    // dx is 0 for unequally spaced longitudes, and their edges are left out of the comparison.
    if (a.dx > 0) {
      EXPECT_EQ(b.lonh, a.lonh);
    }
  }
}

TEST(OutputOrder, BoundsAndRows) {
  const hgrid g = target_grid("r4x4");  // latitudes -67.5, -22.5, 22.5, 67.5
  EXPECT_EQ(lat_values(g, false), (std::vector<double>{-67.5, -22.5, 22.5, 67.5}));
  EXPECT_EQ(lat_values(g, true), (std::vector<double>{67.5, 22.5, -22.5, -67.5}));
  EXPECT_EQ(lat_bnds_values(g, false), (std::vector<double>{-90, -45, -45, 0, 0, 45, 45, 90}));
  // Turning the order also turns each pair: the northern cell reads 90, 45 and not 45, 90, so the
  // bounds run steadily southward.
  EXPECT_EQ(lat_bnds_values(g, true), (std::vector<double>{90, 45, 45, 0, 0, -45, -45, -90}));
  EXPECT_EQ(lon_values(g), (std::vector<double>{0, 90, 180, 270}));
  EXPECT_EQ(lon_bnds_values(g), (std::vector<double>{-45, 45, 45, 135, 135, 225, 225, 315}));

  std::vector<double> f = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, odd = {1, 2, 3, 4, 5, 6};
  // The arguments are the row length and the number of rows. Whole rows change places in the
  // vector itself while values within a row keep their order; with five rows the middle one, 5 and
  // 6, stays put.
  reverse_rows(f, 2, 5);
  EXPECT_EQ(f, (std::vector<double>{9, 10, 7, 8, 5, 6, 3, 4, 1, 2}));
  reverse_rows(odd, 3, 2);
  EXPECT_EQ(odd, (std::vector<double>{4, 5, 6, 1, 2, 3}));

  // A default hgrid runs south to north. The first grid passed decides under keep and the second
  // under target; an explicit sn or ns overrides both.
  hgrid ns, sn;
  ns.north_to_south = true;
  EXPECT_TRUE(output_north_to_south(lat_order::target, sn, ns));
  EXPECT_FALSE(output_north_to_south(lat_order::target, ns, sn));
  EXPECT_TRUE(output_north_to_south(lat_order::keep, ns, sn));
  EXPECT_FALSE(output_north_to_south(lat_order::keep, sn, ns));
  EXPECT_FALSE(output_north_to_south(parse_lat_order("sn"), ns, ns));
  EXPECT_TRUE(output_north_to_south(parse_lat_order("ns"), sn, sn));
  EXPECT_EQ(parse_lat_order("keep"), lat_order::keep);
  EXPECT_EQ(error_of([] { parse_lat_order("up"); }), "latitude order 'up': not keep, sn or ns");
}

// Numbers in messages: the shortest decimal that reads back as the value; a
// value stored as a float prints as the float the file holds.
TEST(NumberText, ShortestFormAndFloats) {
  // The float nearest 127.44 is 127.44000244140625 once widened. The second argument of
  // number_text allows the short float form; without it the digits of the double are printed.
  const double f = static_cast<double>(127.44f);
  EXPECT_EQ(number_text(f, true), "127.44");
  EXPECT_EQ(number_text(f), "127.44000244140625");
  EXPECT_EQ(number_text(0.1), "0.1");
  EXPECT_EQ(number_text(-90.0, true), "-90");
  EXPECT_EQ(number_text(1e20, true), "1e+20");
  EXPECT_EQ(number_text(0.1, true), "0.1");  // not a float: printed as the double
  // A float latitude beyond a pole is named as written.
  const std::vector<double> lat = {-45.0, f}, lon = line(4, 0, 90);
  grid_coords c;
  // lat_float selects the short form in the message, which would otherwise show
  // 127.44000244140625.
  c.lon = lon, c.lat = lat, c.lat_float = true, c.file = "in.nc";
  EXPECT_EQ(error_of([&] { detect_grid(c); }),
            "file 'in.nc', variable 'lat': latitude 127.44 lies beyond a pole; latitudes lie from -90 to 90 degrees");
  // Float bounds too, the coordinates being doubles.
  const std::vector<double> lonb = {-45, 45, 45, 135, 135, 225, 225, static_cast<double>(300.1f)};
  // The latitudes are replaced by acceptable ones so that the refusal comes from the longitude
  // bounds; lon and file carry over from above.
  c.lat = line(3, -60, 60), c.lat_float = false, c.lon_bnds = lonb, c.lon_bnds_float = true;
  c.lon_bnds_name = "lon_bnds";
  // The last bound is really 300.100006103515625, so the cells cover 345.100006103515625 degrees.
  // That is itself a float value and prints as 345.1.
  EXPECT_NE(error_of([&] { detect_grid(c); }).find("cells cover 345.1 degrees"), std::string::npos);
}
