// Area-weighted regridding.
#include <cmath>
#include <cstring>
#include <random>

#include "interp_helpers.h"

using namespace ztest;
using zolka::sind;

namespace {

// Cells given by their edges.
struct cells {
  std::vector<double> lonh, lath;
  int64_t nlg() const { return int64_t(lonh.size()) - 1; }
  int64_t nlat() const { return int64_t(lath.size()) - 1; }
  // Sine difference times longitude width.
  double area(int64_t i, int64_t j) const {
    return (sind(lath[size_t(j)]) - sind(lath[size_t(j - 1)])) * (lonh[size_t(i)] - lonh[size_t(i - 1)]);
  }
};

struct result {
  std::vector<double> ul, wl;
  int64_t nlg1;
  double u(int64_t i, int64_t j) { return at(ul, i, j, nlg1); }
  double w(int64_t i, int64_t j) { return at(wl, i, j, nlg1); }
};

// ggiggw from the input cells with field ug (ilg1 values per row) to the output cells.
result regrid(const cells& in, const std::vector<double>& ug, int64_t ilg1, const cells& out, bool cyclic = false) {
  const int64_t nlg = out.nlg(), nlg1 = nlg + (cyclic ? 1 : 0), nlat = out.nlat();
  result r{std::vector<double>(size_t(nlg1 * nlat), -7.0), std::vector<double>(size_t(nlg1 * nlat), -7.0), nlg1};
  const std::vector<double> none;
  zolka::ggiggw(ug, none, ilg1, in.nlg(), in.nlat(), none, none, in.lonh, in.lath, r.ul, std::span<double>{}, nlg1,
                nlg, nlat, none, none, out.lonh, out.lath, r.wl, 5, 0);
  return r;
}

// Regular cells of the given widths from lon0 and lat0.
cells regular(int64_t nlg, double lon0, double dlon, int64_t nlat, double lat0, double dlat) {
  return {spaced(nlg + 1, lon0, dlon), spaced(nlat + 1, lat0, dlat)};
}

// n + 1 random increasing edges from a to b (both included).
std::vector<double> random_edges(std::mt19937_64& rng, int64_t n, double a, double b) {
  std::uniform_real_distribution<double> w(0.3, 1.7);
  std::vector<double> e(size_t(n + 1));
  double tot = 0;
  std::vector<double> gaps(static_cast<size_t>(n));
  for (auto& g : gaps) tot += g = w(rng);
  e[0] = a;
  for (size_t k = 1; k < size_t(n); ++k) e[k] = e[k - 1] + gaps[k - 1] * (b - a) / tot;
  e[size_t(n)] = b;
  return e;
}

}  // namespace

// With a global output grid and complete input, the integral of value times area is
// kept, and every fraction is 1; this holds for output cells that straddle the
// ends of the input longitudes and for outputs wider than the column table.
TEST(Ggiggw, ConservesGlobalIntegral) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> val(-3.0, 10.0), start(-180.0, 180.0);
  struct shape {
    int64_t ilg, ilat, nlg, nlat;
  };
  const shape shapes[] = {{36, 18, 20, 9}, {360, 181, 192, 96}, {7, 5, 400, 30}, {128, 64, 361, 181},
                          {1, 4, 13, 7},   {12, 200, 10, 3}, {12, 200, 10, 1}};
  for (const shape& s : shapes) {
    for (int rep = 0; rep < 3; ++rep) {
      SCOPED_TRACE(testing::Message() << s.ilg << "x" << s.ilat << " -> " << s.nlg << "x" << s.nlat << " #" << rep);
      const double l0 = start(rng), o0 = l0 + start(rng);  // output within a period of the input
      const cells in{rep == 0 ? spaced(s.ilg + 1, l0, 360.0 / double(s.ilg)) : random_edges(rng, s.ilg, l0, l0 + 360),
                     random_edges(rng, s.ilat, -90.0, 90.0)};
      const cells out{random_edges(rng, s.nlg, o0, o0 + 360), random_edges(rng, s.nlat, -90.0, 90.0)};
      const int64_t ilg1 = s.ilg + 1;
      auto ug = field(ilg1, s.ilat, [&](int64_t, int64_t) { return val(rng); });
      result r = regrid(in, ug, ilg1, out, true);
      double sin_ = 0, sout = 0, ain = 0;
      for (int64_t j = 1; j <= s.ilat; ++j) {
        for (int64_t i = 1; i <= s.ilg; ++i) {
          sin_ += at(ug, i, j, ilg1) * in.area(i, j);
          ain += in.area(i, j);
        }
      }
      for (int64_t j = 1; j <= s.nlat; ++j) {
        for (int64_t i = 1; i <= s.nlg; ++i) {
          sout += r.u(i, j) * out.area(i, j);
          EXPECT_EQ(r.w(i, j), 1.0);
        }
      }
      EXPECT_NEAR(sout, sin_, 1e-12 * std::fabs(sin_));
    }
  }
}

// Output edges equal to the input edges give the input back, with fraction 1, and
// 1.0E38 with fraction 0 where the input is missing.
TEST(Ggiggw, SameEdgesReproduceInput) {
  std::mt19937_64 rng(1);
  const cells grid{random_edges(rng, 24, -10.0, 350.0), spaced(13, -90.0, 15.0)};
  auto ug = field(25, 12, [](int64_t i, int64_t j) { return std::sin(double(i * j)) * 100.0; });
  at(ug, 3, 4, 25) = spval;
  at(ug, 24, 12, 25) = spval - 1e32;  // the tolerance bound counts as missing
  at(ug, 25, 12, 25) = spval;         // the cyclic column is not read
  result r = regrid(grid, ug, 25, grid);
  for (int64_t j = 1; j <= 12; ++j) {
    for (int64_t i = 1; i <= 24; ++i) {
      const bool missing = (i == 3 && j == 4) || (i == 24 && j == 12);
      EXPECT_EQ(r.w(i, j), missing ? 0.0 : 1.0);
      if (missing) {
        EXPECT_EQ(r.u(i, j), spval);
      } else {
        EXPECT_NEAR(r.u(i, j), at(ug, i, j, 25), 1e-13);
      }
    }
  }
}

// Partial coverage: one of two equal cells missing gives fraction 0.5 and the other
// cell's value; cells are weighted by the sine difference of their latitude edges.
TEST(Ggiggw, PartialCoverageAndSineWeights) {
  const cells in = regular(36, 0.0, 10.0, 18, -90.0, 10.0);
  auto ug = field(36, 18, [](int64_t i, int64_t j) { return double(i + 100 * j); });
  at(ug, 5, 10, 36) = spval;
  result r = regrid(in, ug, 36, cells{{40.0, 60.0}, {0.0, 10.0}});
  EXPECT_EQ(r.w(1, 1), 0.5);
  EXPECT_NEAR(r.u(1, 1), 1006.0, 1e-12);

  // Rows 0..10 (value 1), 10..70 (missing) and 70..80 (value 0) in one output cell:
  // the first counts sin 10 / (sin 80 - sin 70), about 3.85 times, as much as the last.
  const cells bands{{0.0, 360.0}, {-90.0, 0.0, 10.0, 70.0, 80.0, 90.0}};
  const std::vector<double> ub = {5.0, 1.0, spval, 0.0, 5.0};
  r = regrid(bands, ub, 1, cells{{-100.0, 20.0}, {0.0, 80.0}});
  EXPECT_NEAR(r.u(1, 1), 0.17365 / (0.17365 + 0.04512), 1e-4);
  EXPECT_NEAR(r.w(1, 1), (0.17365 + 0.04512) / 0.98481, 1e-4);
}

// An output cell reaching west of the first input edge or east of the last takes
// that part from the neighbouring period of the input.
TEST(Ggiggw, NeighbouringPeriods) {
  const cells in = regular(36, 0.0, 10.0, 6, -90.0, 30.0);
  const auto ug = field(36, 6, [](int64_t i, int64_t) { return double(i); });
  struct row {
    double west, east, expect;
  };
  const row rows[] = {{-5, 5, 18.5},    {355, 365, 18.5}, {-360, -350, 1}, {710, 720, 36},
                      {-15, -5, 35.5},  {0, 360, 18.5},   {-180, 180, 18.5}, {365, 375, 1.5}};
  for (const row& w : rows) {
    SCOPED_TRACE(testing::Message() << w.west << " " << w.east);
    result r = regrid(in, ug, 36, cells{{w.west, w.east}, {-90.0, 90.0}});
    EXPECT_NEAR(r.u(1, 1), w.expect, 1e-12);
    EXPECT_EQ(r.w(1, 1), 1.0);
  }
}

// Cells with no overlapped area get 1.0E38 and fraction 0 without a division:
// beyond the input latitudes, beyond three periods of longitude, of zero height
// or zero width; cells covered by too little non-missing input get 1.0E38 too.
TEST(Ggiggw, EmptyAndUncoveredCells) {
  const cells in = regular(36, 0.0, 10.0, 4, -60.0, 30.0);
  auto ug = field(36, 4, [](int64_t i, int64_t j) { return double(i * j); });
  at(ug, 1, 1, 36) = spval;
  struct row {
    std::vector<double> lonh, lath;
    double fraction;
    bool missing;
  };
  const row rows[] = {
      {{0, 10}, {70, 80}, 0.0, true},        {{0, 10}, {-90, -60}, 0.0, true},
      {{800, 810}, {0, 10}, 0.0, true},      {{-800, -790}, {0, 10}, 0.0, true},
      {{0, 10}, {10, 10}, 0.0, true},        {{20, 20}, {0, 10}, 0.0, true},
      {{0, 10}, {-60, -50}, 0.0, true},      {{0, 10}, {-70, -40}, 0.0, true},
      {{0, 20}, {-90, -30}, 0.5, false},     {{0, 10 + 5e-12}, {-60, -30}, 5e-13, true},
      {{0, 10 + 2e-11}, {-60, -30}, 2e-12, false},
  };
  for (const row& w : rows) {
    SCOPED_TRACE(testing::Message() << w.lonh[0] << " " << w.lath[0] << " " << w.lath[1]);
    result r = regrid(in, ug, 36, cells{w.lonh, w.lath});
    if (w.fraction < 1e-6) {
      EXPECT_NEAR(r.w(1, 1), w.fraction, 1e-15);
    } else {
      EXPECT_EQ(r.w(1, 1), w.fraction);
    }
    EXPECT_EQ(r.u(1, 1) == spval, w.missing);
  }
}

// Each output cell depends only on its own edges: a wide output (beyond the column
// table) gives, column by column, the bits of one-column outputs; the cyclic column
// repeats the first in ul and wl.
TEST(Ggiggw, CellsAreIndependentAndCyclicColumn) {
  std::mt19937_64 rng(8);
  const cells in{random_edges(rng, 50, -30.0, 330.0), random_edges(rng, 20, -90.0, 90.0)};
  std::uniform_real_distribution<double> val(0.0, 1.0);
  auto ug = field(50, 20, [&](int64_t, int64_t) { return val(rng) < 0.1 ? spval : val(rng); });
  const cells out{random_edges(rng, 400, -200.0, 500.0), random_edges(rng, 7, -80.0, 85.0)};
  result all = regrid(in, ug, 50, out, true);
  for (int64_t i = 1; i <= 400; i += 13) {
    result one = regrid(in, ug, 50, cells{{out.lonh[size_t(i - 1)], out.lonh[size_t(i)]}, out.lath});
    for (int64_t j = 1; j <= 7; ++j) {
      EXPECT_EQ(std::memcmp(&at(all.ul, i, j, 401), &at(one.ul, 1, j, 1), 8), 0) << i << " " << j;
      EXPECT_EQ(std::memcmp(&at(all.wl, i, j, 401), &at(one.wl, 1, j, 1), 8), 0) << i << " " << j;
    }
  }
  for (int64_t j = 1; j <= 7; ++j) {
    EXPECT_EQ(all.u(401, j), all.u(1, j));
    EXPECT_EQ(all.w(401, j), all.w(1, j));
  }
}

// Errors: the method first (no line), then vector fields with their line.
TEST(Ggiggw, Errors) {
  const cells in = regular(4, 0.0, 90.0, 2, -90.0, 90.0);
  const std::vector<double> ug(8, 1.0), none;
  std::vector<double> ul(4), vl(4), wl(4);
  const std::string line =
      "*** ERROR: AREA-WEIGHTED INTERPOLATION OF VECTOR FIELDS IS NOT IMPLEMENTED YET. PLEASE USE BILINEAR OR "
      "CUBIC.\n";
  struct row {
    int64_t interp, ifld, code;
    bool line;
  };
  const row rows[] = {{1, 0, -1, false}, {3, 2, -1, false}, {6, 1, -1, false}, {5, 1, -2, true},
                      {5, 2, -2, true},  {5, -1, -2, true}, {5, 0, 0, false}};
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.interp << " " << r.ifld);
    const ending e = run_end([&] {
      zolka::ggiggw(ug, ug, 4, 4, 2, none, none, in.lonh, in.lath, ul, vl, 2, 2, 2, none, none,
                    std::vector<double>{0, 180, 360}, std::vector<double>{-90, 0, 90}, wl, r.interp, r.ifld);
    });
    EXPECT_EQ(e.ended, r.code != 0);
    if (!e.ended) continue;
    EXPECT_EQ(e.name, "GGIGGW");
    EXPECT_EQ(e.code, r.code);
    EXPECT_EQ(e.listing, (r.line ? line : "") + zolka::termination_line("GGIGGW", r.code) + "\n");
  }
}
