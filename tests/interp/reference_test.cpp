// The interpolation routines give the bits of the frozen reference copy
// (reference/, namespace zolka_ref) on random grids and fields: increasing and
// non-increasing coordinates, points on and beyond the input rows and columns,
// wrapped longitudes, missing values anywhere (pole rows, the tolerance
// bounds), signed zeros, extreme magnitudes, every field type and method,
// zonal inputs and grids at and beyond the table sizes. Runs that end do so
// with the same name and code after writing the same values.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "interp_helpers.h"
#include "reference/interp_ref.h"

using namespace ztest;

namespace {

constexpr int64_t maxlg = zolka::interpolation::maxlg;
constexpr int64_t maxlat = zolka::interpolation::maxlat;

struct gen {
  std::mt19937_64 rng;
  explicit gen(uint64_t seed) : rng(seed) {}
  double uni(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); }
  int64_t pick(int64_t a, int64_t b) { return std::uniform_int_distribution<int64_t>(a, b)(rng); }
  bool chance(double p) { return uni(0.0, 1.0) < p; }

  // Values near which the missing test changes its answer, and other awkward ones.
  double awkward() {
    static const double lo = spval - 1.0E32, hi = spval + 1.0E32;
    const double inf = std::numeric_limits<double>::infinity();
    const double list[] = {spval,
                           lo,
                           hi,
                           std::nextafter(lo, 0.0),
                           std::nextafter(lo, inf),
                           std::nextafter(hi, 0.0),
                           std::nextafter(hi, inf),
                           -0.0,
                           0.0,
                           1.0E300,
                           -1.0E300,
                           1.0E-310,
                           -spval,
                           spval * 0.5,
                           spval - 1.5E32,
                           spval + 1.5E32,
                           std::numeric_limits<double>::max()};
    return list[size_t(pick(0, std::size(list) - 1))];
  }

  // A field value: mostly smooth-ish random numbers, with missing and awkward values
  // at the rate pmiss.
  double value(double pmiss) {
    const double r = uni(0.0, 1.0);
    if (r < pmiss) return spval;
    if (r < 1.3 * pmiss) return awkward();
    return uni(-50.0, 50.0);
  }

  // ilg1 by ilat field with missing values: scattered, in whole rows, or none.
  std::vector<double> values(int64_t ilg1, int64_t ilat) {
    const double pmiss = chance(0.3) ? 0.0 : chance(0.5) ? 0.01 : 0.1;
    auto g = field(ilg1, ilat, [&](int64_t, int64_t) { return value(pmiss); });
    if (chance(0.2)) {  // a run of missing values in one row (the moving-mask shape)
      const int64_t j = pick(1, ilat), i0 = pick(1, ilg1), n = pick(1, ilg1);
      for (int64_t i = i0; i < i0 + n && i <= ilg1; ++i) at(g, i, j, ilg1) = spval;
    }
    return g;
  }

  // n coordinates: increasing from a over the span, or disturbed (a step back, a
  // repeat, reversed, or shuffled) so that only the scans apply.
  std::vector<double> coords(int64_t n, double a, double span) {
    std::vector<double> c(static_cast<size_t>(n));
    std::vector<double> gaps(static_cast<size_t>(n));
    double tot = 0;
    for (auto& g : gaps) tot += g = chance(0.5) ? 1.0 : uni(0.2, 1.8);
    c[0] = a;
    for (size_t k = 1; k < size_t(n); ++k) c[k] = c[k - 1] + gaps[k - 1] * span / tot;
    if (n >= 2 && chance(0.15)) {
      switch (pick(0, 3)) {
        case 0: {
          const size_t k = size_t(pick(1, n - 1));
          c[k] = c[k - 1] - uni(0.0, 3.0);
          break;
        }
        case 1: {
          const size_t k = size_t(pick(1, n - 1));
          c[k] = c[k - 1];
          break;
        }
        case 2: std::reverse(c.begin(), c.end()); break;
        default: std::shuffle(c.begin(), c.end(), rng); break;
      }
    }
    return c;
  }
};

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// The first element whose bits differ, for the failure message.
std::string first_difference(const std::vector<double>& a, const std::vector<double>& b) {
  for (size_t k = 0; k < std::min(a.size(), b.size()); ++k) {
    if (std::memcmp(&a[k], &b[k], sizeof(double)) != 0) {
      return testing::PrintToString(k) + ": " + testing::PrintToString(a[k]) + " vs " + testing::PrintToString(b[k]);
    }
  }
  return "sizes " + testing::PrintToString(a.size()) + " vs " + testing::PrintToString(b.size());
}

#define EXPECT_SAME_BITS(a, b) EXPECT_TRUE(same_bits(a, b)) << first_difference(a, b)

// One random ggigg case: grids, fields, output points.
struct ggigg_case {
  int64_t ilg, ilg1, ilat, nlg, nlg1, nlat, interp, ifld;
  std::vector<double> slon, slat, ug, vg, dlon, dlat;
};

ggigg_case make_ggigg_case(gen& r, int trial) {
  ggigg_case c;
  c.interp = trial % 2 ? 3 : 1;
  c.ifld = (trial / 2) % 3;
  const int shape = int(r.pick(0, 19));
  c.ilg = shape == 0 ? 1 : shape == 1 ? r.pick(2, 5) : shape == 2 ? r.pick(300, 400) : r.pick(4, 48);
  c.ilg1 = c.ilg + r.pick(0, 1);
  c.ilat = shape == 3 ? r.pick(1, 5) : shape == 2 ? r.pick(4, 60) : r.pick(4, 40);
  if (shape == 4) c.ilat = r.pick(170, 200);
  const double l0 = r.chance(0.3) ? 0.0 : r.uni(-400.0, 400.0);
  c.slon = r.coords(c.ilg, l0, 360.0 * double(c.ilg) / double(c.ilg + 1));
  if (c.ilg1 > c.ilg) c.slon.push_back(c.slon[0] + 360.0);
  if (r.chance(0.1)) c.slon[0] = -0.0;
  const bool poles = r.chance(0.3);
  c.slat = r.coords(c.ilat, poles ? -90.0 : r.uni(-89.0, -20.0), poles ? 180.0 : r.uni(20.0, 170.0));
  if (poles) c.slat.back() = 90.0;
  c.slat.back() = std::min(c.slat.back(), r.chance(0.9) ? 90.0 : 95.0);
  c.ug = r.values(c.ilg1, c.ilat);
  c.vg = r.values(c.ilg1, c.ilat);
  if (r.chance(0.4)) {  // complete first and last rows: fitted pole rows
    for (int64_t i = 1; i <= c.ilg1; ++i) {
      at(c.ug, i, 1, c.ilg1) = at(c.vg, i, 1, c.ilg1) = r.uni(-5.0, 5.0);
      at(c.ug, i, c.ilat, c.ilg1) = at(c.vg, i, c.ilat, c.ilg1) = r.uni(-5.0, 5.0);
    }
  }
  // Output points: regular or random, with input points, wrapped and far longitudes,
  // rows on, between and beyond the input latitudes.
  const int oshape = int(r.pick(0, 9));
  c.nlg = oshape == 0 ? r.pick(maxlg - 1, maxlg + 2) : oshape == 1 ? r.pick(100, 200) : r.pick(1, 50);
  c.nlg1 = c.nlg + r.pick(0, 1);
  c.nlat = oshape == 1 ? r.pick(90, 200) : r.pick(1, 40);
  if (r.chance(0.5)) {
    c.dlon = spaced(c.nlg, r.chance(0.5) ? 0.0 : r.uni(-360.0, 360.0), 360.0 / double(c.nlg));
  } else {
    c.dlon.resize(size_t(c.nlg));
    for (auto& d : c.dlon) d = r.uni(-400.0, 760.0);
    if (r.chance(0.5)) std::sort(c.dlon.begin(), c.dlon.end());
  }
  for (auto& d : c.dlon) {
    const double u = r.uni(0.0, 1.0);
    const double s = c.slon[size_t(r.pick(0, c.ilg1 - 1))];
    if (u < 0.1) d = s;
    else if (u < 0.15) d = s + 360.0;
    else if (u < 0.2) d = s - 360.0;
    else if (u < 0.22) d = std::nextafter(s, -1000.0);
    else if (u < 0.23) d = u < 0.225 ? -0.0 : 1.0E6;
  }
  if (r.chance(0.5)) {
    c.dlat = spaced(c.nlat, -90.0, c.nlat > 1 ? 180.0 / double(c.nlat - 1) : 0.0);
  } else {
    c.dlat.resize(size_t(c.nlat));
    for (auto& d : c.dlat) d = r.uni(-90.0, 90.0);
    if (r.chance(0.7)) std::sort(c.dlat.begin(), c.dlat.end());
  }
  for (auto& d : c.dlat) {
    const double u = r.uni(0.0, 1.0);
    const double s = c.slat[size_t(r.pick(0, c.ilat - 1))];
    if (u < 0.15) d = s;
    else if (u < 0.2) d = std::nextafter(s, r.chance(0.5) ? -1000.0 : 1000.0);
    else if (u < 0.22) d = r.chance(0.5) ? -0.0 : (r.chance(0.5) ? -90.0 : 90.0);
    else if (u < 0.23) d = r.uni(-120.0, 120.0);
  }
  return c;
}

}  // namespace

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
    const int shape = int(r.pick(0, 9));
    const int64_t ilg = shape == 0 ? 1 : shape == 1 ? r.pick(300, 420) : r.pick(2, 40);
    const int64_t ilg1 = ilg + r.pick(0, 1);
    const int64_t ilat = shape == 2 ? r.pick(maxlat, maxlat + 30) : r.pick(1, 30);
    // Input edges: global in longitude (or disturbed), any latitude span.
    const double l0 = r.chance(0.3) ? -0.5 : r.uni(-400.0, 400.0);
    std::vector<double> slonh = r.coords(ilg + 1, l0, 360.0);
    if (r.chance(0.9)) slonh.back() = slonh.front() + 360.0;
    const double s0 = r.chance(0.5) ? -90.0 : r.uni(-90.0, 0.0), s1 = r.chance(0.5) ? 90.0 : r.uni(0.0, 90.0);
    const std::vector<double> slath = r.coords(ilat + 1, s0, s1 - s0);
    const std::vector<double> ug = r.values(ilg1, ilat);
    // Output edges: within one period either side, sometimes far beyond, or wider
    // than the table; rows inside, across or beyond the input rows.
    const int oshape = int(r.pick(0, 9));
    const int64_t nlg = oshape == 0 ? r.pick(maxlg - 1, maxlg + 2) : oshape == 1 ? 1 : r.pick(1, 60);
    const int64_t nlg1 = nlg + r.pick(0, 1);
    const int64_t nlat = oshape == 2 ? 1 : r.pick(1, 30);
    const double o0 = slonh[0] + (r.chance(0.7) ? r.uni(-360.0, 360.0) : r.uni(-900.0, 900.0));
    std::vector<double> dlonh = r.coords(nlg + 1, o0, r.chance(0.8) ? 360.0 : r.uni(1.0, 1000.0));
    if (r.chance(0.05)) dlonh[size_t(r.pick(0, nlg))] = -0.0;
    if (r.chance(0.3)) {  // edges on input edges
      for (auto& d : dlonh) {
        if (r.chance(0.5)) d = slonh[size_t(r.pick(0, ilg))] + 360.0 * double(r.pick(-1, 1));
      }
      if (r.chance(0.7)) std::sort(dlonh.begin(), dlonh.end());
    }
    const double a0 = r.chance(0.5) ? -90.0 : r.uni(-100.0, 80.0);
    std::vector<double> dlath = r.coords(nlat + 1, a0, r.chance(0.7) ? 90.0 - a0 : r.uni(0.0, 200.0));
    if (r.chance(0.3)) {
      for (auto& d : dlath) {
        if (r.chance(0.5)) d = slath[size_t(r.pick(0, ilat))];
      }
      if (r.chance(0.7)) std::sort(dlath.begin(), dlath.end());
    }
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
