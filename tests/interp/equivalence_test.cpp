// The regridding driver and the plans find cells and stencils once per output
// column and row; their results must be those of the point routines' own scans,
// bit for bit.
#include <algorithm>
#include <cstring>
#include <random>

#include "random_cases.h"

using namespace ztest;
using zolka::interpolation::pole_fit;

namespace {

// ggigg as the point routines compute it: one call per output point.
void ggigg_by_points(const std::vector<double>& ug, const std::vector<double>& vg, int64_t ilg1, int64_t ilg,
                     int64_t ilat, const std::vector<double>& slon, const std::vector<double>& slat,
                     std::vector<double>& ul, std::vector<double>& vl, int64_t nlg1, int64_t nlg, int64_t nlat,
                     const std::vector<double>& dlon, const std::vector<double>& dlat, int64_t interp, int64_t ifld) {
  const auto p = pole_fit(ug, vg, ilg1, ilg, ilat, slon, ifld);
  for (int64_t j = 1; j <= nlat; ++j) {
    const double y = dlat[size_t(j - 1)];
    const bool cubic = interp == 3 && slat[0] < y && y < slat[size_t(ilat - 1)];
    for (int64_t i = 1; i <= nlg; ++i) {
      double u, v;
      const double x = dlon[size_t(i - 1)];
      if (cubic) {
        zolka::ggpnt3(u, v, ug, vg, ilg, ilg1, ilat, x, y, slon, slat, p.usp, p.vsp, p.unp, p.vnp, ifld);
      } else {
        zolka::ggpnl3(u, v, ug, vg, ilg, ilg1, ilat, x, y, slon, slat, p.usp, p.vsp, p.unp, p.vnp, ifld);
      }
      at(ul, i, j, nlg1) = u;
      at(vl, i, j, nlg1) = v;
    }
    if (nlg1 != nlg) {
      at(ul, nlg1, j, nlg1) = at(ul, 1, j, nlg1);
      at(vl, nlg1, j, nlg1) = at(vl, 1, j, nlg1);
    }
  }
}

}  // namespace

// Randomised grids: uneven increasing input coordinates (with and without rows at
// the poles), output points anywhere in range and on input points, missing values
// in the interior, in pole rows and near the tolerance, every field type and both
// methods; a single input longitude; outputs wider than the driver's tables (which
// ggigg computes point by point, the plan from its tables).
TEST(Ggigg, TablesMatchPointScans) {
  std::mt19937_64 rng(20240501);
  auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  auto pick = [&](int64_t a, int64_t b) { return std::uniform_int_distribution<int64_t>(a, b)(rng); };
  for (int trial = 0; trial < 400; ++trial) {
    SCOPED_TRACE(trial);
    const int64_t interp = trial % 2 ? 3 : 1;
    const int64_t ifld = trial % 3;
    const int64_t ilg = trial % 17 == 0 ? 1 : pick(4, 40);
    const int64_t ilg1 = ilg + pick(0, 1);
    const int64_t ilat = pick(4, 25);
    // Longitudes: ilg gaps (the last closing the circle) of random widths.
    std::vector<double> gaps(static_cast<size_t>(ilg));
    for (auto& g : gaps) g = uni(0.2, 1.8);
    double tot = 0;
    for (double g : gaps) tot += g;
    std::vector<double> slon(static_cast<size_t>(ilg1));
    slon[0] = uni(-180.0, 180.0);
    for (size_t i = 1; i < size_t(ilg1); ++i) slon[i] = slon[i - 1] + gaps[i - 1] * 360.0 / tot;
    std::vector<double> slat(static_cast<size_t>(ilat));
    for (auto& l : slat) l = uni(-89.0, 89.0);
    std::sort(slat.begin(), slat.end());
    if (trial % 5 == 0) slat.front() = -90.0, slat.back() = 90.0;
    if (std::adjacent_find(slat.begin(), slat.end()) != slat.end()) continue;
    // Fields, with missing values here and there.
    auto value = [&] {
      const double r = uni(0.0, 1.0);
      if (r < 0.03) return spval;
      if (r < 0.04) return spval - uni(0.5e32, 1.5e32);
      return uni(-50.0, 50.0);
    };
    auto ug = field(ilg1, ilat, [&](int64_t, int64_t) { return value(); });
    auto vg = field(ilg1, ilat, [&](int64_t, int64_t) { return value(); });
    if (trial % 4 == 1) {  // complete pole rows
      for (int64_t i = 1; i <= ilg1; ++i) {
        at(ug, i, 1, ilg1) = at(vg, i, 1, ilg1) = uni(-5.0, 5.0);
        at(ug, i, ilat, ilg1) = at(vg, i, ilat, ilg1) = uni(-5.0, 5.0);
      }
    }
    // Output points: in range, on input points, and on the wrap.
    const int64_t nlg = trial % 50 == 7 ? 400 : pick(1, 60);
    const int64_t nlg1 = nlg + pick(0, 1);
    const int64_t nlat = pick(1, 40);
    std::vector<double> dlon(static_cast<size_t>(nlg)), dlat(static_cast<size_t>(nlat));
    for (auto& d : dlon) {
      const int64_t k = pick(0, ilg - 1);
      const double r = uni(0.0, 1.0);
      d = r < 0.3 ? slon[size_t(k)] + (r < 0.1 ? 360.0 : r < 0.2 ? -360.0 : 0.0)
                  : uni(slon[size_t(ilg - 1)] - 360.0, slon[0] + 360.0);
      if (d >= slon[0] + 360.0 || d < slon[size_t(ilg - 1)] - 360.0) d = slon[size_t(k)];
    }
    for (auto& d : dlat) d = uni(0.0, 1.0) < 0.3 ? slat[size_t(pick(0, ilat - 1))] : uni(-90.0, 90.0);
    std::vector<double> ul(size_t(nlg1 * nlat), 0.0), vl = ul, rl = ul, rvl = ul;
    const ending got = run_end([&] {
      zolka::ggigg(ug, vg, ilg1, ilg, ilat, slon, slat, ul, vl, nlg1, nlg, nlat, dlon, dlat, interp, ifld);
    });
    const ending want = run_end([&] {
      ggigg_by_points(ug, vg, ilg1, ilg, ilat, slon, slat, rl, rvl, nlg1, nlg, nlat, dlon, dlat, interp, ifld);
    });
    ASSERT_EQ(got.ended, want.ended);
    ASSERT_EQ(got.code, want.code);
    EXPECT_TRUE(same_bits(ul, rl));
    EXPECT_TRUE(same_bits(vl, rvl));
    if (got.ended) continue;
    const auto p = zolka::make_ggigg_plan(slon, slat, ilg, ilat, dlon, dlat, nlg, nlat, interp, ifld);
    auto w = zolka::make_ggigg_work(p);
    std::vector<double> pl(rl.size(), 0.0), pvl = pl;
    zolka::ggigg_apply(p, w, ug, vg, ilg1, pl, pvl, nlg1, 1, nlat);
    EXPECT_TRUE(same_bits(pl, rl));
    EXPECT_TRUE(same_bits(pvl, rvl));
  }
}
