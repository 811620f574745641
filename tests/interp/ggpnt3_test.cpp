// Bicubic point interpolation and the Lagrange cubic.
#include <cmath>
#include <random>

#include "interp_helpers.h"

using namespace ztest;
using zolka::ggpnt3;
using zolka::gintc2;

namespace {

// A cubic in each of two variables.
double cubic2(double a, double b) {
  const double pa = 1.0 - 0.5 * a + 0.25 * a * a - 0.02 * a * a * a;
  const double pb = -2.0 + 0.75 * b - 0.1 * b * b + 0.005 * b * b * b;
  return pa * pb + 0.3 * a * b * b - 0.01 * a * a * a * b;
}

}  // namespace

// On equally spaced coordinates a cubic in the column and row index is reproduced
// wherever the stencil uses neither the longitude wrap nor a pole row.
TEST(Ggpnt3, ReproducesCubicPolynomial) {
  const int64_t ilg = 36, ilat = 18;
  const auto slon = spaced(ilg, -40.0, 10.0);
  const auto slat = spaced(ilat, -85.0, 10.0);
  const auto ug = field(ilg, ilat, [](int64_t i, int64_t j) { return cubic2(double(i), double(j)); });
  std::mt19937_64 rng(5);
  // Stencils from columns 1..4 to ilg-3..ilg and rows 1..4 to ilat-3..ilat.
  std::uniform_real_distribution<double> lon(slon[1], slon[ilg - 3]), lat(slat[1], slat[ilat - 3]);
  for (int n = 0; n < 2000; ++n) {
    const double x = lon(rng), y = lat(rng);
    double u, v;
    ggpnt3(u, v, ug, {}, ilg, ilg, ilat, x, y, slon, slat, spval, spval, spval, spval, 0);
    const double fi = 1.0 + (x - slon[0]) / 10.0, fj = 1.0 + (y - slat[0]) / 10.0;
    EXPECT_NEAR(u, cubic2(fi, fj), 1e-12 * std::fabs(cubic2(fi, fj)) + 1e-12) << x << " " << y;
    EXPECT_EQ(v, spval);
  }
}

// A point on an input grid point returns its value exactly, unless one of its 16
// stencil values is missing: then it is missing, whatever that value's weight.
TEST(Ggpnt3, GridPointsAndMissingStencilValues) {
  const int64_t ilg = 12, ilat = 8;
  const auto slon = spaced(ilg, 0.0, 30.0);
  const auto slat = spaced(ilat, -70.0, 20.0);
  auto clean = field(ilg, ilat, [](int64_t i, int64_t j) { return std::sin(double(i)) + double(j * j); });
  auto vclean = field(ilg, ilat, [](int64_t i, int64_t j) { return std::cos(double(i)) - double(j); });
  struct row {
    double dlon, dlat;
    int64_t i0, j0;  // the point's column and row
    int64_t stencil_i[4], stencil_j[4];
  };
  const row rows[] = {
      {90.0, -10.0, 4, 4, {3, 4, 5, 6}, {3, 4, 5, 6}},
      {0.0, -30.0, 1, 3, {12, 1, 2, 3}, {2, 3, 4, 5}},       // first longitude: (ilg, 1, 2, 3)
      {330.0, 30.0, 12, 6, {11, 12, 1, 2}, {5, 6, 7, 8}},    // last longitude: (ilg-1, ilg, 1, 2)
      {300.0, 10.0, 11, 5, {10, 11, 12, 1}, {4, 5, 6, 7}},   // (ilg-2, ilg-1, ilg, 1)
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.dlon << " " << r.dlat);
    double u, v;
    ggpnt3(u, v, clean, vclean, ilg, ilg, ilat, r.dlon, r.dlat, slon, slat, 0.0, 0.0, 0.0, 0.0, 2);
    EXPECT_EQ(u, at(clean, r.i0, r.j0, ilg));
    EXPECT_EQ(v, at(vclean, r.i0, r.j0, ilg));
    for (int64_t a : r.stencil_i) {
      for (int64_t b : r.stencil_j) {
        auto ug = clean;
        at(ug, a, b, ilg) = spval;
        ggpnt3(u, v, ug, vclean, ilg, ilg, ilat, r.dlon, r.dlat, slon, slat, 0.0, 0.0, 0.0, 0.0, 2);
        EXPECT_EQ(u, spval) << a << "," << b;
        EXPECT_EQ(v, spval);
        // In v only: u is formed, v is missing.
        ggpnt3(u, v, clean, ug, ilg, ilg, ilat, r.dlon, r.dlat, slon, slat, 0.0, 0.0, 0.0, 0.0, 2);
        EXPECT_NE(u, spval);
        EXPECT_EQ(v, spval);
      }
    }
  }
}

// Next to the first and last latitude the pole row is the outer stencil row: a
// missing pole row makes the point missing. Its coefficient is tested with the
// tolerance; for a scalar the coefficient itself is the value.
TEST(Ggpnt3, PoleRowInStencil) {
  const int64_t ilg = 8, ilat = 6;
  const auto slon = spaced(ilg, 0.0, 45.0);
  const auto slat = spaced(ilat, -75.0, 30.0);
  const auto ug = field(ilg, ilat, [](int64_t i, int64_t j) { return double(i - j); });
  struct row {
    double dlat, usp, unp;
    int64_t ifld;
    bool missing;
  };
  const double near = spval - 0.5e32;  // within the tolerance, not equal
  const row rows[] = {
      {-60.0, spval, 0.0, 0, true},  {-60.0, 0.0, spval, 0, false}, {60.0, 0.0, spval, 0, true},
      {-30.0, spval, spval, 0, false}, {30.0, spval, spval, 2, false}, {-60.0, near, 0.0, 1, true},
      {-60.0, near, 0.0, 0, true},   {-60.0, spval - 2e32, 0.0, 0, false}, {60.0, 0.0, near, 2, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.dlat << " " << r.usp << " " << r.unp << " " << r.ifld);
    double u, v;
    ggpnt3(u, v, ug, ug, ilg, ilg, ilat, 100.0, r.dlat, slon, slat, r.usp, 0.0, r.unp, 0.0, r.ifld);
    EXPECT_EQ(u == spval, r.missing);
  }
}

// The Lagrange cubic reproduces a cubic in both indices anywhere, also off its
// central interval: the stencil never leaves the array.
TEST(Gintc2, ReproducesCubicOffCentre) {
  const int64_t ni = 6, nj = 5;
  const auto g = field(ni, nj, [](int64_t i, int64_t j) { return cubic2(double(i), double(j)); });
  for (double fi = -1.0; fi <= ni + 2.0; fi += 0.375) {
    for (double fj = -0.5; fj <= nj + 1.5; fj += 0.625) {
      double val;
      gintc2(val, g, ni, nj, fi, fj);
      EXPECT_NEAR(val, cubic2(fi, fj), 1e-11 * (1.0 + std::fabs(cubic2(fi, fj)))) << fi << " " << fj;
    }
  }
}

// Errors: the field type, then the grid size; one longitude is accepted, two or
// three are not. gintc2 refuses arrays smaller than its stencil.
TEST(Ggpnt3, Errors) {
  const auto slon = spaced(5, 0.0, 72.0);
  const auto slat = spaced(5, -60.0, 30.0);
  const auto ug = field(5, 5, [](int64_t, int64_t) { return 1.0; });
  struct row {
    int64_t ifld, ilg, ilat, code;
  };
  const row rows[] = {{3, 5, 5, -1}, {-1, 2, 3, -1}, {0, 5, 3, -2}, {0, 3, 5, -2}, {1, 2, 5, -2},
                      {2, 0, 5, -2}, {0, -1, 5, -2}, {2, 1, 3, -2}, {0, 1, 4, 0}, {2, 4, 4, 0}, {1, 5, 5, 0}};
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.ifld << " " << r.ilg << " " << r.ilat);
    const ending e = run_end([&] {
      double u, v;
      ggpnt3(u, v, ug, ug, r.ilg, 5, r.ilat, 10.0, -10.0, slon, slat, 1.0, 0.0, 1.0, 0.0, r.ifld);
    });
    EXPECT_EQ(e.ended, r.code != 0);
    if (r.code != 0) {
      EXPECT_EQ(e.name, "GGPNT3");
      EXPECT_EQ(e.code, r.code);
    }
  }
  const std::vector<double> g(16, 1.0);
  for (auto [ni, nj, size] : {std::tuple{3, 4, 16}, {4, 3, 16}, {4, 5, 16}}) {
    const ending e = run_end([&] {
      double val;
      gintc2(val, std::span<const double>(g).first(size_t(size)), ni, nj, 2.5, 2.5);
    });
    EXPECT_TRUE(e.ended);
    EXPECT_EQ(e.name, "GINTC2");
    EXPECT_EQ(e.code, -1);
  }
}
