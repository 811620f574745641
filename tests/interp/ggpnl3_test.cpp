// Bilinear point interpolation.
#include <cmath>
#include <random>

#include "interp_helpers.h"

using namespace ztest;
using zolka::ggpnl3;

namespace {

// A 360 x 5 grid: longitudes 0..359, latitudes -60, -30, 0, 30, 60, with
// distinct integer values.
struct grid360 {
  int64_t ilg = 360, ilg1 = 360, ilat = 5;
  std::vector<double> slon = spaced(360, 0.0, 1.0);
  std::vector<double> slat = {-60, -30, 0, 30, 60};
  std::vector<double> ug = field(360, 5, [](int64_t i, int64_t j) { return double(i + 1000 * j); });
  double u(double dlon, double dlat, double usp = 7.0, double unp = 11.0) {
    double u, v;
    ggpnl3(u, v, ug, {}, ilg, ilg1, ilat, dlon, dlat, slon, slat, usp, 0.0, unp, 0.0, 0);
    return u;
  }
};

}  // namespace

// A point on an input grid point gets its value exactly, whatever the eastern and
// northern neighbours hold; points in the wrap cell mix the last and first column.
TEST(Ggpnl3, CellsAndWrap) {
  grid360 g;
  // Garbage east and north of (1, 1) and of (360, 5).
  at(g.ug, 2, 1, 360) = spval;
  at(g.ug, 1, 2, 360) = spval;
  at(g.ug, 2, 2, 360) = -1e30;
  struct row {
    double dlon, dlat, expect;
  };
  const row rows[] = {
      {0.0, -60.0, 1001},                 // first longitude: cell (1, 2), x = 0
      {359.0, -60.0, 1360},               // last longitude: wrap cell (360, 1), x = 0
      {359.0, 60.0, 5360},                // last row and column: the north pole row has weight 0
      {359.5, 0.0, 0.5 * 3360 + 0.5 * 3001},  // wrap cell, x = 0.5
      {-0.5, 0.0, 0.5 * 3360 + 0.5 * 3001},   // west of the first longitude: the same cell
      {10.25, 0.0, 0.75 * 3011 + 0.25 * 3012},
      {10.0, 15.0, 0.5 * 3011 + 0.5 * 4011},
      {-90.0 + 360.0 + 10.0, 0.0, 3281},  // 280 degrees
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.dlon << " " << r.dlat);
    EXPECT_EQ(g.u(r.dlon, r.dlat), r.expect);
  }
}

// Beyond the first and last latitude the pole rows complete the grid; at the poles
// only the pole row counts, and a missing pole row makes those points missing.
TEST(Ggpnl3, PoleRows) {
  grid360 g;
  EXPECT_EQ(g.u(20.0, -90.0), 7.0);
  EXPECT_EQ(g.u(20.0, 90.0), 11.0);
  EXPECT_EQ(g.u(20.0, -75.0), 0.5 * 7.0 + 0.5 * 1021);
  EXPECT_EQ(g.u(20.0, 75.0), 0.5 * 5021 + 0.5 * 11.0);
  EXPECT_EQ(g.u(20.0, -75.0, spval), spval);
  EXPECT_EQ(g.u(20.0, 75.0, 7.0, spval), spval);
  // At exactly the first or last latitude the pole row has no weight.
  EXPECT_EQ(g.u(20.0, -60.0, spval, spval), 1021);
  EXPECT_EQ(g.u(20.0, 60.0, spval, spval), 5021);
  // A last latitude of exactly 90: y = 0 and the (missing) north pole row does not count.
  g.slat = {-60, -30, 0, 30, 90};
  EXPECT_EQ(g.u(20.0, 90.0, 7.0, spval), 5021);
}

// A single vector component: the pole row reads a cos(lon) + b sin(lon); a vector
// pair: the pole vector seen at the output longitude.
TEST(Ggpnl3, VectorPoleRows) {
  const int64_t ilg = 8, ilat = 4;
  const auto slon = spaced(ilg, 0.0, 45.0);
  const std::vector<double> slat = {-45, -15, 15, 45};
  const auto ug = field(ilg, ilat, [](int64_t, int64_t) { return 0.0; });
  const double a = 2.0, b = -3.0;
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> lon(-315.0, 360.0);
  for (int n = 0; n < 50; ++n) {
    const double l = lon(rng);
    const double c = zolka::cosd(l), s = zolka::sind(l);
    double u, v;
    ggpnl3(u, v, ug, ug, ilg, ilg, ilat, l, -90.0, slon, slat, a, b, spval, spval, 1);
    EXPECT_NEAR(u, a * c + b * s, 1e-14);
    EXPECT_EQ(v, spval);
    ggpnl3(u, v, ug, ug, ilg, ilg, ilat, l, -90.0, slon, slat, a, b, spval, spval, 2);
    EXPECT_NEAR(u, a * c + b * s, 1e-14);
    EXPECT_NEAR(v, a * s - b * c, 1e-14);
    ggpnl3(u, v, ug, ug, ilg, ilg, ilat, l, 90.0, slon, slat, spval, spval, a, b, 2);
    EXPECT_NEAR(u, a * c + b * s, 1e-14);
    EXPECT_NEAR(v, b * c - a * s, 1e-14);
    // A missing pole (first coefficient exactly 1.0E38) gives missing u and v.
    ggpnl3(u, v, ug, ug, ilg, ilg, ilat, l, 90.0, slon, slat, a, b, spval, b, 2);
    EXPECT_EQ(u, spval);
    EXPECT_EQ(v, spval);
  }
  // With usp = 1, vsp = 0 the south pole row is cos(lon).
  double u, v;
  ggpnl3(u, v, ug, ug, ilg, ilg, ilat, 60.0, -90.0, slon, slat, 1.0, 0.0, spval, spval, 1);
  EXPECT_NEAR(u, 0.5, 1e-15);
}

// Missing corners: one with a non-zero weight makes the point missing, one with
// weight exactly zero passes (in u and, for a pair, in v).
TEST(Ggpnl3, MissingCorners) {
  const int64_t ilg = 6, ilat = 4;
  const auto slon = spaced(ilg, 0.0, 60.0);
  const std::vector<double> slat = {-60, -20, 20, 60};
  struct row {
    double dlon, dlat;
    int64_t mi, mj;  // the missing input point
    bool missing;
  };
  const row rows[] = {
      {70, 0, 2, 2, true},     {70, 0, 3, 2, true},     {70, 0, 2, 3, true},    {70, 0, 3, 3, true},
      {60, 0, 2, 2, true},     {60, 0, 3, 2, false},    {60, 0, 2, 3, true},    {60, 0, 3, 3, false},
      {70, -20, 2, 2, true},   {70, -20, 2, 3, false},  {60, -20, 2, 2, true},  {60, -20, 3, 3, false},
      {70, 0, 4, 2, false},    {70, 0, 2, 1, false},    {300, -20, 1, 2, false}, {330, -20, 1, 2, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.dlon << " " << r.dlat << " (" << r.mi << "," << r.mj << ")");
    auto ug = field(ilg, ilat, [](int64_t i, int64_t j) { return double(10 * i + j); });
    auto vg = ug;
    double u, v;
    at(ug, r.mi, r.mj, ilg) = spval;
    ggpnl3(u, v, ug, vg, ilg, ilg, ilat, r.dlon, r.dlat, slon, slat, 0.0, 0.0, 0.0, 0.0, 2);
    EXPECT_EQ(u == spval, r.missing);
    EXPECT_EQ(v == spval, r.missing);  // v is missing wherever u is
    // In v alone the same rule holds, with u present.
    std::swap(ug, vg);
    ggpnl3(u, v, ug, vg, ilg, ilg, ilat, r.dlon, r.dlat, slon, slat, 0.0, 0.0, 0.0, 0.0, 2);
    EXPECT_NE(u, spval);
    EXPECT_EQ(v == spval, r.missing);
    // A value near 1.0E38 within the tolerance counts as missing; one just beyond it does not.
    at(vg, r.mi, r.mj, ilg) = spval - 0.99e32;
    ggpnl3(u, v, vg, ug, ilg, ilg, ilat, r.dlon, r.dlat, slon, slat, 0.0, 0.0, 0.0, 0.0, 0);
    EXPECT_EQ(u == spval, r.missing);
    at(vg, r.mi, r.mj, ilg) = spval - 1.01e32;
    ggpnl3(u, v, vg, ug, ilg, ilg, ilat, r.dlon, r.dlat, slon, slat, 0.0, 0.0, 0.0, 0.0, 0);
    EXPECT_NE(u, spval);
  }
}

// Inside the grid, bilinear interpolation reproduces a field linear in longitude
// and latitude (and their product), on unevenly spaced coordinates.
TEST(Ggpnl3, ReproducesBilinearField) {
  const std::vector<double> slon = {-20, -3, 10, 41, 42.5, 100, 180, 181, 250, 300};
  const std::vector<double> slat = {-88, -70, -31, -30, 0, 12, 45, 77};
  const int64_t ilg = 10, ilat = 8;
  auto f = [](double lon, double lat) { return 3.0 - 0.25 * lon + 0.5 * lat + 0.001 * lon * lat; };
  const auto ug = field(ilg, ilat, [&](int64_t i, int64_t j) { return f(slon[i - 1], slat[j - 1]); });
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> lon(-20.0, 300.0), lat(-88.0, 77.0);
  for (int n = 0; n < 2000; ++n) {
    const double x = lon(rng), y = lat(rng);
    double u, v;
    ggpnl3(u, v, ug, {}, ilg, ilg, ilat, x, y, slon, slat, 0.0, 0.0, 0.0, 0.0, 0);
    EXPECT_NEAR(u, f(x, y), 1e-12 * 50) << x << " " << y;
  }
}

// Errors: the field type, then the grid size; a single longitude is accepted.
TEST(Ggpnl3, Errors) {
  const auto slon = spaced(4, 0.0, 90.0);
  const auto slat = spaced(4, -60.0, 40.0);
  const auto ug = field(4, 4, [](int64_t, int64_t) { return 1.0; });
  struct row {
    int64_t ifld, ilg, ilat, code;
  };
  const row rows[] = {{3, 4, 4, -1}, {-1, 4, 4, -1}, {3, 0, 1, -1}, {0, 0, 4, -2},
                      {2, -5, 4, -2}, {0, 4, 1, -2}, {1, 1, 1, -2}, {0, 1, 2, 0}, {2, 2, 2, 0}};
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.ifld << " " << r.ilg << " " << r.ilat);
    const ending e = run_end([&] {
      double u, v;
      ggpnl3(u, v, ug, ug, r.ilg, 4, r.ilat, 10.0, 0.0, slon, slat, 1.0, 0.0, 1.0, 0.0, r.ifld);
    });
    EXPECT_EQ(e.ended, r.code != 0);
    if (r.code != 0) {
      EXPECT_EQ(e.name, "GGPNL3");
      EXPECT_EQ(e.code, r.code);
      EXPECT_EQ(e.listing, zolka::termination_line("GGPNL3", r.code) + "\n");
    }
  }
}
