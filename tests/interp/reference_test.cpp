// The interpolation routines give the bits of the frozen reference copy
// (reference/, namespace zolka_ref) on random grids and fields: increasing and
// non-increasing coordinates, points on and beyond the input rows and columns,
// wrapped longitudes, missing values anywhere (pole rows, the tolerance
// bounds), signed zeros, extreme magnitudes, every field type and method,
// zonal inputs and grids at and beyond the table sizes. Runs that end do so
// with the same name and code after writing the same values.
#include <cstring>

#include "random_cases.h"
#include "reference/interp_ref.h"

using namespace ztest;

TEST(Reference, GgiggSameBits) {
  gen r(20261216);
  int ended = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    SCOPED_TRACE(trial);
    ggigg_case c = make_ggigg_case(r, trial);
    std::vector<double> ul(size_t(c.nlg1 * c.nlat), -7.5), vl = ul, rul = ul, rvl = ul;
    const ending got = run_end([&] {
      zolka::ggigg(c.ug, c.vg, c.ilg1, c.ilg, c.ilat, c.slon, c.slat, ul, vl, c.nlg1, c.nlg, c.nlat, c.dlon, c.dlat,
                   c.interp, c.ifld);
    });
    const ending want = run_end([&] {
      zolka_ref::ggigg(c.ug, c.vg, c.ilg1, c.ilg, c.ilat, c.slon, c.slat, rul, rvl, c.nlg1, c.nlg, c.nlat, c.dlon,
                       c.dlat, c.interp, c.ifld);
    });
    ASSERT_EQ(got.ended, want.ended);
    ASSERT_EQ(got.name, want.name);
    ASSERT_EQ(got.code, want.code);
    ended += got.ended;
    EXPECT_SAME_BITS(ul, rul);
    EXPECT_SAME_BITS(vl, rvl);
    if (HasFailure()) return;
  }
  // Some runs end on refused grids, most do not.
  EXPECT_GT(ended, 0);
  EXPECT_LT(ended, 1000);
}

// The point routines, one random point at a time, with random pole coefficients.
TEST(Reference, PointRoutinesSameBits) {
  gen r(777);
  for (int trial = 0; trial < 4000; ++trial) {
    SCOPED_TRACE(trial);
    ggigg_case c = make_ggigg_case(r, trial);
    const double usp = r.chance(0.2) ? spval : r.value(0.05), vsp = r.value(0.05);
    const double unp = r.chance(0.2) ? spval : r.value(0.05), vnp = r.value(0.05);
    const double dlon = c.dlon[size_t(r.pick(0, c.nlg - 1))], dlat = c.dlat[size_t(r.pick(0, c.nlat - 1))];
    const int64_t ifld = r.pick(-1, 3) < 0 ? -1 : c.ifld;
    for (int cubic = 0; cubic < 2; ++cubic) {
      double u = -7.5, v = -7.5, ru = -7.5, rv = -7.5;
      const auto call = [&](auto point, double& uu, double& vv) {
        return run_end([&] {
          point(uu, vv, c.ug, c.vg, c.ilg, c.ilg1, c.ilat, dlon, dlat, c.slon, c.slat, usp, vsp, unp, vnp, ifld);
        });
      };
      const ending got = cubic ? call(zolka::ggpnt3, u, v) : call(zolka::ggpnl3, u, v);
      const ending want = cubic ? call(zolka_ref::ggpnt3, ru, rv) : call(zolka_ref::ggpnl3, ru, rv);
      ASSERT_EQ(got.ended, want.ended);
      ASSERT_EQ(got.code, want.code);
      ASSERT_EQ(std::memcmp(&u, &ru, sizeof u), 0) << u << " vs " << ru;
      ASSERT_EQ(std::memcmp(&v, &rv, sizeof v), 0) << v << " vs " << rv;
    }
  }
}

TEST(Reference, GgiggwSameBits) {
  gen r(4242);
  for (int trial = 0; trial < 3000; ++trial) {
    SCOPED_TRACE(trial);
    const ggiggw_case c = make_ggiggw_case(r);
    const auto& [ilg, ilg1, ilat, nlg, nlg1, nlat, slonh, slath, ug, dlonh, dlath] = c;
    const int64_t interp = r.chance(0.02) ? 3 : 5;
    const int64_t ifld = r.chance(0.02) ? r.pick(1, 2) : 0;
    const std::vector<double> none;
    const size_t n = size_t(nlg1 * nlat);
    std::vector<double> ul(n, -7.5), wl(n, -7.5), vl(n + 3, -7.5), rul = ul, rwl = wl, rvl = vl;
    const ending got = run_end([&] {
      zolka::ggiggw(ug, none, ilg1, ilg, ilat, none, none, slonh, slath, ul, vl, nlg1, nlg, nlat, none, none, dlonh,
                    dlath, wl, interp, ifld);
    });
    const ending want = run_end([&] {
      zolka_ref::ggiggw(ug, none, ilg1, ilg, ilat, none, none, slonh, slath, rul, rvl, nlg1, nlg, nlat, none, none,
                        dlonh, dlath, rwl, interp, ifld);
    });
    ASSERT_EQ(got.ended, want.ended);
    ASSERT_EQ(got.code, want.code);
    ASSERT_EQ(got.listing, want.listing);
    EXPECT_SAME_BITS(ul, rul);
    EXPECT_SAME_BITS(wl, rwl);
    EXPECT_SAME_BITS(vl, rvl);
    if (HasFailure()) return;
  }
}

// The pole fits on random rows (their missing counts, signed zeros, any longitudes).
TEST(Reference, PoleFitSameBits) {
  gen r(99);
  for (int trial = 0; trial < 2000; ++trial) {
    SCOPED_TRACE(trial);
    ggigg_case c = make_ggigg_case(r, trial);
    const auto p = zolka::interpolation::pole_fit(c.ug, c.vg, c.ilg1, c.ilg, c.ilat, c.slon, c.ifld);
    const auto q = zolka_ref::interpolation::pole_fit(c.ug, c.vg, c.ilg1, c.ilg, c.ilat, c.slon, c.ifld);
    ASSERT_EQ(std::memcmp(&p, &q, sizeof p), 0);
  }
}
