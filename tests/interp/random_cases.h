// Random grids, fields and output points for the interpolation tests, and a
// bit-for-bit comparison of arrays.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "interp_helpers.h"

namespace ztest {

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

inline bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// The first element whose bits differ, for the failure message.
inline std::string first_difference(const std::vector<double>& a, const std::vector<double>& b) {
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

inline ggigg_case make_ggigg_case(gen& r, int trial) {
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

// One random ggiggw case: input and output cell edges and a field.
struct ggiggw_case {
  int64_t ilg, ilg1, ilat, nlg, nlg1, nlat;
  std::vector<double> slonh, slath, ug, dlonh, dlath;
};

inline ggiggw_case make_ggiggw_case(gen& r) {
  int shape = int(r.pick(0, 9));
  int64_t ilg = shape == 0 ? 1 : shape == 1 ? r.pick(300, 420) : r.pick(2, 40);
  int64_t ilg1 = ilg + r.pick(0, 1);
  int64_t ilat = shape == 2 ? r.pick(maxlat, maxlat + 30) : r.pick(1, 30);
  // Input edges: global in longitude (or disturbed), any latitude span.
  double l0 = r.chance(0.3) ? -0.5 : r.uni(-400.0, 400.0);
  std::vector<double> slonh = r.coords(ilg + 1, l0, 360.0);
  if (r.chance(0.9)) slonh.back() = slonh.front() + 360.0;
  double s0 = r.chance(0.5) ? -90.0 : r.uni(-90.0, 0.0), s1 = r.chance(0.5) ? 90.0 : r.uni(0.0, 90.0);
  std::vector<double> slath = r.coords(ilat + 1, s0, s1 - s0);
  std::vector<double> ug = r.values(ilg1, ilat);
  // Output edges: within one period either side, sometimes far beyond, or wider
  // than the table; rows inside, across or beyond the input rows.
  int oshape = int(r.pick(0, 9));
  int64_t nlg = oshape == 0 ? r.pick(maxlg - 1, maxlg + 2) : oshape == 1 ? 1 : r.pick(1, 60);
  int64_t nlg1 = nlg + r.pick(0, 1);
  int64_t nlat = oshape == 2 ? 1 : r.pick(1, 30);
  double o0 = slonh[0] + (r.chance(0.7) ? r.uni(-360.0, 360.0) : r.uni(-900.0, 900.0));
  std::vector<double> dlonh = r.coords(nlg + 1, o0, r.chance(0.8) ? 360.0 : r.uni(1.0, 1000.0));
  if (r.chance(0.05)) dlonh[size_t(r.pick(0, nlg))] = -0.0;
  if (r.chance(0.3)) {  // edges on input edges
    for (auto& d : dlonh) {
      if (r.chance(0.5)) d = slonh[size_t(r.pick(0, ilg))] + 360.0 * double(r.pick(-1, 1));
    }
    if (r.chance(0.7)) std::sort(dlonh.begin(), dlonh.end());
  }
  double a0 = r.chance(0.5) ? -90.0 : r.uni(-100.0, 80.0);
  std::vector<double> dlath = r.coords(nlat + 1, a0, r.chance(0.7) ? 90.0 - a0 : r.uni(0.0, 200.0));
  if (r.chance(0.3)) {
    for (auto& d : dlath) {
      if (r.chance(0.5)) d = slath[size_t(r.pick(0, ilat))];
    }
    if (r.chance(0.7)) std::sort(dlath.begin(), dlath.end());
  }
  return {ilg, ilg1, ilat, nlg, nlg1, nlat, std::move(slonh), std::move(slath), std::move(ug), std::move(dlonh),
          std::move(dlath)};
}

}  // namespace ztest
