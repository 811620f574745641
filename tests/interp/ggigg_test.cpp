// The regridding driver: pole-row fits, routine choice per row, cyclic output
// column, vector pairs, zonal profiles and errors.
#include <cmath>
#include <random>

#include "interp_helpers.h"

using namespace ztest;
using zolka::ggigg;
using zolka::ggpnl3;
using zolka::ggpnt3;
using zolka::uvwave;
using zolka::interpolation::pole_fit;

// Fits of one pole row: the scalar mean, the wave-one amplitudes of a component,
// and the pole vector of a pair in the pole's frame (at any longitudes).
TEST(Uvwave, Fits) {
  double a, b;
  const std::vector<double> row = {1, 2, 3, 6};
  uvwave(row, {}, spaced(4, 0, 90), 4, -1, a, b, 0);
  EXPECT_EQ(a, 3.0);
  EXPECT_EQ(b, 0.0);

  for (int64_t n : {2, 3, 5, 8, 360}) {
    SCOPED_TRACE(n);
    const auto lon = spaced(n, 17.0, 360.0 / double(n));
    const std::vector<double> constant(size_t(n), 4.5);
    uvwave(constant, {}, lon, n, +1, a, b, 1);
    EXPECT_NEAR(a, 0.0, 1e-14);
    EXPECT_NEAR(b, 0.0, 1e-14);
    if (n >= 3) {
      std::vector<double> u(static_cast<size_t>(n));
      for (int64_t i = 0; i < n; ++i) u[size_t(i)] = zolka::cosd(lon[size_t(i)]);
      uvwave(u, {}, lon, n, -1, a, b, 1);
      EXPECT_NEAR(a, 1.0, 1e-14);
      EXPECT_NEAR(b, 0.0, 1e-14);
    }
  }

  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> deg(-180.0, 540.0), coef(-20.0, 20.0);
  for (int trial = 0; trial < 100; ++trial) {
    const int64_t n = 1 + trial % 7;
    std::vector<double> lon(static_cast<size_t>(n)), u(static_cast<size_t>(n)), v(static_cast<size_t>(n));
    for (auto& l : lon) l = deg(rng);
    const double p = coef(rng), q = coef(rng);
    for (size_t i = 0; i < size_t(n); ++i) {
      const double c = zolka::cosd(lon[i]), s = zolka::sind(lon[i]);
      u[i] = p * c + q * s;
      v[i] = q * c - p * s;
    }
    uvwave(u, v, lon, n, +1, a, b, 2);
    EXPECT_NEAR(a, p, 1e-13);
    EXPECT_NEAR(b, q, 1e-13);
    for (size_t i = 0; i < size_t(n); ++i) {
      const double c = zolka::cosd(lon[i]), s = zolka::sind(lon[i]);
      v[i] = p * s - q * c;
    }
    uvwave(u, v, lon, n, -1, a, b, 2);
    EXPECT_NEAR(a, p, 1e-13);
    EXPECT_NEAR(b, q, 1e-13);
  }
}

TEST(Uvwave, Errors) {
  const std::vector<double> row = {1, 2};
  struct row_t {
    int64_t npole, ifld, code;
  };
  const row_t rows[] = {{0, 2, -1}, {2, 2, -1}, {-1, 3, -2}, {1, -1, -2}, {0, 0, 0}, {5, 1, 0}, {1, 2, 0}};
  for (const row_t& r : rows) {
    const ending e = run_end([&] {
      double a, b;
      uvwave(row, row, row, 2, r.npole, a, b, r.ifld);
    });
    EXPECT_EQ(e.ended, r.code != 0) << r.npole << " " << r.ifld;
    if (e.ended) {
      EXPECT_EQ(e.name, "UVWAVE");
      EXPECT_EQ(e.code, r.code);
    }
  }
}

// A pole row is fitted only when none of its data columns holds exactly 1.0E38
// (in u, or in v for a pair); the cyclic repeat column does not count.
TEST(PoleFit, MissingCounts) {
  const int64_t ilg = 4, ilg1 = 5, ilat = 3;
  const auto slon = spaced(ilg1, 0.0, 90.0);
  struct row {
    int64_t ifld, which, i, j;  // which: 0 none, 1 u, 2 v
    double value;
    bool south_missing, north_missing;
  };
  const row rows[] = {
      {0, 0, 0, 0, 0.0, false, false},     {0, 1, 2, 1, spval, true, false},
      {0, 1, 4, 3, spval, false, true},    {0, 1, 5, 1, spval, false, false},  // cyclic column
      {0, 1, 2, 2, spval, false, false},   {0, 1, 3, 1, spval * (1 + 1e-15), false, false},
      {2, 2, 1, 1, spval, true, false},    {1, 2, 1, 1, spval, false, false},  // v read only for pairs
      {2, 2, 4, 3, spval, false, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.ifld << " " << r.which << " " << r.i << " " << r.j);
    auto ug = field(ilg1, ilat, [](int64_t i, int64_t j) { return double(i * j); });
    auto vg = ug;
    if (r.which == 1) at(ug, r.i, r.j, ilg1) = r.value;
    if (r.which == 2) at(vg, r.i, r.j, ilg1) = r.value;
    const auto p = pole_fit(ug, vg, ilg1, ilg, ilat, slon, r.ifld);
    EXPECT_EQ(p.usp == spval && p.vsp == spval, r.south_missing);
    EXPECT_EQ(p.unp == spval && p.vnp == spval, r.north_missing);
  }
  // A scalar's second coefficients are 0.
  const auto ug = field(ilg1, ilat, [](int64_t i, int64_t j) { return double(i + j); });
  const auto p = pole_fit(ug, {}, ilg1, ilg, ilat, slon, 0);
  EXPECT_EQ(p.usp, 3.5);
  EXPECT_EQ(p.vsp, 0.0);
  EXPECT_EQ(p.unp, 5.5);
  EXPECT_EQ(p.vnp, 0.0);
}

// The pole-row values at one longitude: a scalar's are its coefficients; a
// component's are formed where the first coefficient is present, which the
// bilinear rows test by equality with 1.0E38 and the bicubic ones by its tolerance.
TEST(PoleRow, FormedWherePresent) {
  const double near = spval - 0.5e32;  // within the tolerance, not equal
  const double c = 0.6, s = 0.8;
  struct row {
    double usp;
    bool bicubic;
    int64_t ifld;
    bool formed;
  };
  const row rows[] = {{2.0, false, 2, true},  {2.0, true, 2, true},   {spval, false, 1, false},
                      {spval, true, 2, false}, {near, false, 2, true}, {near, true, 2, false},
                      {near, true, 0, true},   {spval - 2e32, true, 1, true}};
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.usp << " " << r.bicubic << " " << r.ifld);
    const zolka::interpolation::pole_coefs p{r.usp, 3.0, r.usp, 3.0};
    const auto pr = zolka::interpolation::pole_row_at(p, c, s, r.ifld, r.bicubic);
    if (r.ifld == 0) {
      EXPECT_EQ(pr.su, r.usp);
      EXPECT_EQ(pr.nu, r.usp);
      EXPECT_EQ(pr.sv, spval);
      continue;
    }
    EXPECT_EQ(pr.su == spval && pr.nu == spval, !r.formed);
    if (!r.formed) continue;
    EXPECT_EQ(pr.su, r.usp * c + 3.0 * s);
    EXPECT_EQ(pr.nu, r.usp * c + 3.0 * s);
    EXPECT_EQ(pr.sv, r.ifld == 2 ? r.usp * s - 3.0 * c : spval);
    EXPECT_EQ(pr.nv, r.ifld == 2 ? 3.0 * c - r.usp * s : spval);
  }
}

namespace {

// A regular 36 x 7 input (0..350 by 10, -75..75 by 25) with a smooth field.
struct input {
  int64_t ilg = 36, ilg1 = 37, ilat = 7;
  std::vector<double> slon = spaced(37, 0.0, 10.0);
  std::vector<double> slat = spaced(7, -75.0, 25.0);
  std::vector<double> ug = field(37, 7, [](int64_t i, int64_t j) { return std::cos(0.3 * i) * j + 0.01 * i * i; });
  std::vector<double> vg = field(37, 7, [](int64_t i, int64_t j) { return std::sin(0.2 * i) - j; });
};

struct output {
  int64_t nlg1, nlg, nlat;
  std::vector<double> dlon, dlat, ul, vl;
  output(std::vector<double> lon, std::vector<double> lat, bool cyclic)
      : nlg1(int64_t(lon.size()) + (cyclic ? 1 : 0)), nlg(int64_t(lon.size())), nlat(int64_t(lat.size())),
        dlon(std::move(lon)), dlat(std::move(lat)),
        ul(size_t(nlg1 * nlat), -7.0), vl(size_t(nlg1 * nlat), -7.0) {}
  void run(const input& in, int64_t interp, int64_t ifld) {
    ggigg(in.ug, in.vg, in.ilg1, in.ilg, in.ilat, in.slon, in.slat, ul, vl, nlg1, nlg, nlat, dlon, dlat, interp,
          ifld);
  }
};

}  // namespace

// With bicubic interpolation only rows strictly between the first and last input
// latitude use the bicubic routine; the others, and every row under bilinear
// interpolation, the bilinear one.
TEST(Ggigg, RoutineChoicePerRow) {
  input in;
  const auto p = pole_fit(in.ug, in.vg, in.ilg1, in.ilg, in.ilat, in.slon, 0);
  struct row {
    double dlat;
    bool bicubic;
  };
  const row rows[] = {{-90, false}, {-80, false}, {-75, false}, {-74.999, true}, {0.5, true},
                      {74.999, true}, {75, false},  {80, false},  {90, false}};
  std::vector<double> lats;
  for (const row& r : rows) lats.push_back(r.dlat);
  for (int64_t interp : {1, 3}) {
    output out({13.0, 200.5}, lats, false);
    out.run(in, interp, 0);
    for (size_t j = 0; j < lats.size(); ++j) {
      for (size_t i = 0; i < 2; ++i) {
        double lin, cub, v;
        ggpnl3(lin, v, in.ug, in.vg, in.ilg, in.ilg1, in.ilat, out.dlon[i], lats[j], in.slon, in.slat, p.usp, p.vsp,
               p.unp, p.vnp, 0);
        ggpnt3(cub, v, in.ug, in.vg, in.ilg, in.ilg1, in.ilat, out.dlon[i], lats[j], in.slon, in.slat, p.usp, p.vsp,
               p.unp, p.vnp, 0);
        ASSERT_NE(lin, cub);
        const bool bicubic = interp == 3 && rows[j].bicubic;
        EXPECT_EQ(out.ul[j * 2 + i], bicubic ? cub : lin) << interp << " " << lats[j];
        EXPECT_EQ(out.vl[j * 2 + i], spval);
      }
    }
  }
}

// The cyclic output column repeats the first one in every row, in u and v; without
// it no column is written beyond nlg.
TEST(Ggigg, CyclicOutputColumn) {
  input in;
  for (bool cyclic : {true, false}) {
    for (int64_t interp : {1, 3}) {
      output out(spaced(5, 0.0, 72.0), {-88, -40, 0, 33, 89}, cyclic);
      if (!cyclic) {  // a guard value past the field
        out.ul.push_back(-7.0);
        out.vl.push_back(-7.0);
      }
      out.run(in, interp, 2);
      for (int64_t j = 1; j <= out.nlat; ++j) {
        if (cyclic) {
          EXPECT_EQ(at(out.ul, 6, j, 6), at(out.ul, 1, j, 6));
          EXPECT_EQ(at(out.vl, 6, j, 6), at(out.vl, 1, j, 6));
        }
      }
      if (!cyclic) {
        EXPECT_EQ(out.ul.back(), -7.0);
        EXPECT_EQ(out.vl.back(), -7.0);
      }
    }
  }
}

// For a pair, v is missing wherever u is; a missing value in the first row makes
// the south pole row missing for every point that gives it weight.
TEST(Ggigg, PairsAndMissingPoleRow) {
  input in;
  at(in.ug, 20, 1, in.ilg1) = spval;  // first row: the south pole row is missing
  at(in.vg, 3, 7, in.ilg1) = spval;   // last row of v: the north pole row is missing
  at(in.ug, 10, 4, in.ilg1) = spval;  // an interior point
  output out(spaced(36, 0.0, 10.0), {-90, -80, -75, -70, -15, 0, 70, 75, 80, 90}, true);
  for (int64_t interp : {1, 3}) {
    out.run(in, interp, 2);
    for (int64_t j = 1; j <= out.nlat; ++j) {
      for (int64_t i = 1; i <= out.nlg; ++i) {
        const double u = at(out.ul, i, j, out.nlg1), v = at(out.vl, i, j, out.nlg1);
        const double lat = out.dlat[size_t(j - 1)];
        EXPECT_TRUE(u != spval || v == spval);
        // Both pole rows are missing: points poleward of the first and last latitude
        // are missing; at those latitudes the pole rows have no weight.
        if (lat < -75 || lat > 75) {
          EXPECT_EQ(u, spval);
        } else if (lat == -75) {
          EXPECT_EQ(u == spval, i == 20);
        } else if (lat == 75) {
          EXPECT_NE(u, spval);
          EXPECT_EQ(v == spval, i == 3);
        } else if (lat == -70) {
          // Between the first two latitudes the bicubic stencil holds the pole row.
          EXPECT_EQ(u == spval, interp == 3 || i == 20);
        }
      }
    }
    // The interior missing point (90, 0): on it and in the cells around it; under
    // bicubic interpolation also wherever it is in the stencil.
    EXPECT_EQ(at(out.ul, 10, 6, out.nlg1), spval) << interp;
    EXPECT_EQ(at(out.ul, 10, 5, out.nlg1), spval) << interp;
    EXPECT_EQ(at(out.ul, 11, 6, out.nlg1) == spval, interp == 3);
    EXPECT_NE(at(out.ul, 13, 6, out.nlg1), spval);
  }
}

// A zonal profile (one distinct longitude, two identical columns) is interpolated
// in latitude only, bilinearly and bicubically, including beyond the first and
// last input latitude, into a single output column.
TEST(Ggigg, ZonalProfile) {
  const int64_t ilat = 7;
  const auto slat = spaced(ilat, -60.0, 20.0);
  auto prof = [](double j) { return 2.0 + 0.5 * j - 0.125 * j * j + 0.01 * j * j * j; };
  const auto ug = field(2, ilat, [&](int64_t, int64_t j) { return prof(double(j)); });
  const std::vector<double> slon = {0.0, 360.0};
  const std::vector<double> dlat = {-90, -70, -60, -55, -13, 0, 41, 60, 75, 90};
  for (int64_t interp : {1, 3}) {
    std::vector<double> ul(dlat.size()), vl(dlat.size());
    const ending e = run_end([&] {
      ggigg(ug, ug, 2, 1, ilat, slon, slat, ul, vl, 1, 1, int64_t(dlat.size()), std::vector<double>{123.0}, dlat,
            interp, 0);
    });
    ASSERT_FALSE(e.ended) << interp << " " << e.name << " " << e.code;
    for (size_t j = 0; j < dlat.size(); ++j) {
      const double fj = 1.0 + (dlat[j] + 60.0) / 20.0;  // the fractional input row
      if (dlat[j] <= -60.0) {
        // Between the south pole row (the value of row 1) and row 1.
        EXPECT_NEAR(ul[j], prof(1.0), 1e-13);
      } else if (dlat[j] >= 60.0) {
        EXPECT_NEAR(ul[j], prof(7.0), 1e-13);
      } else if (interp == 3 && dlat[j] > -40.0 && dlat[j] < 40.0) {
        EXPECT_NEAR(ul[j], prof(fj), 1e-13) << dlat[j];  // the cubic is reproduced
      } else if (interp == 1) {
        const double j0 = std::floor(fj);
        EXPECT_NEAR(ul[j], prof(j0) + (fj - j0) * (prof(j0 + 1) - prof(j0)), 1e-13) << dlat[j];
      }
      EXPECT_EQ(vl[j], spval);
    }
  }
}

// Errors: the method, then the field type, then what the point routines refuse,
// raised at the first point that goes to the refusing routine.
TEST(Ggigg, Errors) {
  input in;
  struct row {
    int64_t interp, ifld, ilg, ilat;
    std::vector<double> dlat;
    const char* name;
    int64_t code;
  };
  const row rows[] = {
      {2, 0, 36, 7, {0.0}, "GGIGG", -1},      {5, 3, 36, 7, {0.0}, "GGIGG", -1},
      {0, 0, 36, 7, {0.0}, "GGIGG", -1},      {1, 3, 36, 7, {0.0}, "GGIGG", -2},
      {3, -1, 36, 7, {0.0}, "GGIGG", -2},     {1, 0, 36, 1, {0.0}, "GGPNL3", -2},
      {3, 0, 36, 3, {-80.0, -30.0}, "GGPNT3", -2}, {3, 0, 3, 7, {80.0}, "GGPNL3", 0},
      {3, 0, 2, 7, {80.0, 0.0}, "GGPNT3", -2}, {3, 1, 36, 0, {0.0}, "GGPNL3", -2},
      {1, 2, 1, 7, {-89.0, 0.0, 89.0}, "", 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.interp << " " << r.ifld << " " << r.ilg << " " << r.ilat);
    output out({5.0, 15.0}, r.dlat, false);
    const ending e = run_end([&] {
      ggigg(in.ug, in.vg, in.ilg1, r.ilg, r.ilat, in.slon, in.slat, out.ul, out.vl, out.nlg1, out.nlg, out.nlat,
            out.dlon, out.dlat, r.interp, r.ifld);
    });
    EXPECT_EQ(e.ended, r.code != 0);
    if (r.code != 0) {
      EXPECT_EQ(e.name, r.name);
      EXPECT_EQ(e.code, r.code);
      EXPECT_EQ(e.listing, zolka::termination_line(r.name, r.code) + "\n");
    }
    // The check that ends no run names the same point routine.
    if ((r.interp == 1 || r.interp == 3) && r.ifld >= 0 && r.ifld <= 2) {
      const std::string name = r.code == -2 ? r.name : "";
      const zolka::grid_refusal want = name == "GGPNL3"   ? zolka::grid_refusal::bilinear
                                       : name == "GGPNT3" ? zolka::grid_refusal::bicubic
                                                          : zolka::grid_refusal::none;
      EXPECT_EQ(zolka::ggigg_grid_refusal(in.slat, r.ilg, r.ilat, out.dlat, out.nlg, out.nlat, r.interp), want);
    }
  }
}
