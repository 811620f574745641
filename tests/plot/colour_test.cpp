// Colour maps, ranges, ticks and labels.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "plot.h"

using namespace zolka;

namespace {

// CIELAB lightness L* of an sRGB colour.
double lightness(const rgb& c) {
  // The inverse of the sRGB transfer curve: stored components are not proportional to light, so
  // they must be made linear before they can be weighted and added.
  auto lin = [](double x) { return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); };
  double y = 0.2126729 * lin(c.r) + 0.7151522 * lin(c.g) + 0.0721750 * lin(c.b);
  // Above the threshold of about 0.0089 lightness follows a cube root, below it a straight line
  // that meets it. White has y = 1, which gives 116 - 16 = 100.
  return y > 216.0 / 24389.0 ? 116.0 * std::cbrt(y) - 16.0 : 24389.0 / 27.0 * y;
}

}  // namespace

TEST(ColourMap, ViridisRunsFromVioletToYellowWithEvenLightness) {
  auto t = colour_table(colour_map::viridis);
  // The map's end colours, #440154 and #FDE725, and its middle, #21908C.
  EXPECT_NEAR(t[0].r * 255.0, 0x44, 0.5);
  // Half a unit of 255 is the most that rounding to the 8-bit colour can account for.
  EXPECT_NEAR(t[0].g * 255.0, 0x01, 0.5);
  EXPECT_NEAR(t[0].b * 255.0, 0x54, 0.5);
  EXPECT_NEAR(t[255].r * 255.0, 0xFD, 0.5);
  EXPECT_NEAR(t[255].g * 255.0, 0xE7, 0.5);
  EXPECT_NEAR(t[255].b * 255.0, 0x25, 0.5);
  // With 256 entries none lies exactly at the middle of the map, entry 128 being at 128 / 255 =
  // 0.502, so the tolerance here is wider than at the ends.
  EXPECT_NEAR(t[128].r * 255.0, 0x21, 1.0);
  EXPECT_NEAR(t[128].g * 255.0, 0x90, 1.0);
  EXPECT_NEAR(t[128].b * 255.0, 0x8C, 1.0);
  // Perceptually uniform: lightness rises by nearly the same step between
  // neighbouring entries, from about 15 to about 91.
  EXPECT_NEAR(lightness(t[0]), 14.9, 0.2);
  EXPECT_NEAR(lightness(t[255]), 90.9, 0.2);
  // The mean step is about (90.9 - 14.9) / 255 = 0.30, so each step must lie between roughly 0.18
  // and 0.42. The lower bound also rules out a flat or falling stretch.
  double mean = (lightness(t[255]) - lightness(t[0])) / 255.0;
  for (size_t k = 1; k < 256; ++k) {
    double step = lightness(t[k]) - lightness(t[k - 1]);
    EXPECT_GT(step, 0.6 * mean) << k;
    EXPECT_LT(step, 1.4 * mean) << k;
  }
}

TEST(ColourMap, DivergingIsSymmetricAboutWhite) {
  auto t = colour_table(colour_map::diverging);
  // An even number of entries puts the centre between 127 and 128, so both must hold the same
  // colour for the map to be symmetric.
  EXPECT_EQ(t[127].r, t[128].r);
  EXPECT_EQ(t[127].g, t[128].g);
  EXPECT_EQ(t[127].b, t[128].b);
  EXPECT_GT(std::min({t[128].r, t[128].g, t[128].b}), 0.95);
  EXPECT_GT(t[0].b, 2.0 * t[0].r);      // blue below
  EXPECT_GT(t[255].r, 2.0 * t[255].b);  // red above
  // Lightness rises to the middle and falls after it, alike on both sides.
  for (size_t k = 1; k < 128; ++k) {
    EXPECT_GT(lightness(t[k]), lightness(t[k - 1])) << k;
    // Walks inward from the red end: k = 1 compares entry 254 with 255, and k = 127 compares 128
    // with 129.
    EXPECT_GT(lightness(t[255 - k]), lightness(t[256 - k])) << k;
    // Mirrored entries need not match exactly, because blue and red of equal strength differ in
    // lightness.
    EXPECT_NEAR(lightness(t[k]), lightness(t[255 - k]), 12.0) << k;
  }
  // A range symmetric about 0 draws 0 white.
  EXPECT_EQ(colour_index(0.5), 128);
}

// The index is t * 256 cut to a whole number and held within 0 to 255. So 1.0, which would give
// 256, takes the last entry, and a NaN takes the first.
TEST(ColourMap, IndexOfAPositionInTheRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct {
    double t;
    int64_t k;
  } rows[] = {{-1.0, 0}, {0.0, 0}, {nan, 0}, {1.0 / 256.0 - 1e-12, 0}, {1.0 / 256.0, 1},
              {0.5, 128}, {255.0 / 256.0, 255}, {1.0, 255}, {7.0, 255}};
  for (auto r : rows) EXPECT_EQ(colour_index(r.t), r.k) << r.t;
}

TEST(Range, SkipsMissingNanAndInfinite) {
  const double inf = std::numeric_limits<double>::infinity();
  // The sixth value is not equal to 1.0E38 but differs from it by one part in 1e9, and it must
  // count as missing all the same. If it did not, hi would be about 1.0E38 instead of 7.5.
  std::vector<double> a{1.0E38, 3.0, std::nan(""), -2.0, inf, 1.0E38 * (1 + 1e-9), 7.5, -inf};
  double lo = 0, hi = 0;
  ASSERT_TRUE(value_range(a, lo, hi));
  EXPECT_EQ(lo, -2.0);
  EXPECT_EQ(hi, 7.5);
  std::vector<double> none{1.0E38, std::nan("")};
  // Marker values: when no usable value is found, the function returns false and leaves both
  // arguments as they were.
  lo = 11, hi = 12;
  EXPECT_FALSE(value_range(none, lo, hi));
  EXPECT_EQ(lo, 11);
  EXPECT_EQ(hi, 12);
  EXPECT_FALSE(value_range({}, lo, hi));
  struct {
    double lo, hi, wlo, whi;
  } rows[] = {{0, 0, -1, 1}, {200, 200, 198, 202}, {-5, -5, -5.05, -4.95}, {1, 2, 1, 2}};
  // Equal ends are moved apart by one percent of their size, so 200 becomes 198 to 202. Zero has
  // no size to scale by and becomes -1 to 1, while a range that already has width is left alone.
  for (auto r : rows) {
    double l = r.lo, h = r.hi;
    widen_range(l, h);
    EXPECT_DOUBLE_EQ(l, r.wlo);
    EXPECT_DOUBLE_EQ(h, r.whi);
  }
}

TEST(Ticks, NiceValuesWithinTheRange) {
  struct {
    double lo, hi;
    int64_t max;
    std::vector<double> want;
  } rows[] = {
      {250.0, 339.5, 7, {260, 280, 300, 320}},
      {0.0, 1.0, 7, {0, 0.2, 0.4, 0.6, 0.8, 1.0}},
      {-0.044, 0.044, 7, {-0.04, -0.02, 0, 0.02, 0.04}},
      {0.31, 0.39, 7, {0.32, 0.34, 0.36, 0.38}},
      {-3.0e-7, 9.0e-7, 7, {-2e-7, 0, 2e-7, 4e-7, 6e-7, 8e-7}},
      {101325.0, 101325.5, 7, {101325.0, 101325.1, 101325.2, 101325.3, 101325.4, 101325.5}},
  };
  for (const auto& r : rows) {
    // The step must be fine enough to be useful yet keep within max: for 250 to 339.5 a step of 10
    // would give nine ticks, more than 7, so the step is 20 and the first tick is 260.
    std::vector<double> t = nice_ticks(r.lo, r.hi, r.max);
    ASSERT_EQ(t.size(), r.want.size()) << r.lo << " " << r.hi;
    // The tolerance follows the width of the range, since the rows go from widths near 1e-6 up to
    // about 90.
    for (size_t k = 0; k < t.size(); ++k) EXPECT_NEAR(t[k], r.want[k], 1e-9 * std::fabs(r.hi - r.lo)) << k;
  }
  EXPECT_TRUE(nice_ticks(1.0, 1.0, 7).empty());
  EXPECT_TRUE(nice_ticks(0.0, std::numeric_limits<double>::infinity(), 7).empty());
  // Every range: between 2 and 7 ticks, all inside.
  for (double lo : {-1.0e5, -3.3, 0.0, 0.017, 271.3}) {
    for (double w : {1.0e-6, 0.09, 1.0, 7.7, 3.0e4}) {
      std::vector<double> t = nice_ticks(lo, lo + w, 7);
      EXPECT_GE(t.size(), 2u) << lo << " " << w;
      EXPECT_LE(t.size(), 7u) << lo << " " << w;
      for (double x : t) {
        EXPECT_GE(x, lo - 1e-9 * w);
        EXPECT_LE(x, lo + w + 1e-9 * w);
      }
    }
  }
}

TEST(Ticks, Labels) {
  struct {
    double v, step;
    const char* want;
  } values[] = {{260, 20, "260"},       {0.4, 0.2, "0.4"},       {-0.04, 0.02, "-0.04"},
                {1e-17, 0.02, "0.00"},   {-1e-18, 0.1, "0.0"},      {101325.3, 0.1, "101325.3"},
                {4e-7, 2e-7, "4e-07"},   {2.5e9, 5e8, "2.5e+09"}, {1.5e7, 5e6, "1.5e+07"}};
  // The step sets the number of decimals, so 1e-17 on a step of 0.02 prints as 0.00. Rounding
  // residue around zero must not show as an exponent or a minus sign.
  for (auto r : values) EXPECT_EQ(tick_label(r.v, r.step), r.want) << r.v;
  struct {
    double deg;
    bool lon;
    const char* want;
  } degrees[] = {{0, true, "0"},      {60, true, "60E"},    {180, true, "180"},   {-180, true, "180"},
                 {240, true, "120W"}, {-60, true, "60W"},   {420, true, "60E"},   {360, true, "0"},
                 {0, false, "0"},     {-30, false, "30S"},  {90, false, "90N"},   {12.5, false, "12.5N"}};
  // Longitudes are brought into the half-circles east and west of Greenwich first: 240 becomes
  // 120W and 420 becomes 60E. The values 0 and 180 carry no letter.
  for (auto r : degrees) EXPECT_EQ(degree_label(r.deg, r.lon), r.want) << r.deg;
}

TEST(Edges, HalfwayBetweenPointsClippedToTheMap) {
  struct {
    std::vector<double> pts;
    bool lon;
    std::vector<double> want;
  } rows[] = {
      {{0, 90, 180, 270}, true, {-45, 45, 135, 225, 315}},
      {{0, 90, 180, 270, 360}, true, {-45, 45, 135, 225, 315, 315}},  // cyclic column: no width
      {{-170, -10, 30}, true, {-250, -90, 10, 50}},
      {{100}, true, {-80, 280}},
      {{-90, -30, 30, 90}, false, {-90, -60, 0, 60, 90}},
      {{-80, -20, 40, 85}, false, {-90, -50, 10, 62.5, 90}},
      {{45}, false, {44.5, 45.5}},
  };
  for (const auto& r : rows) {
    // Outer edges lie half the neighbouring spacing beyond the end points: -170 with a spacing of
    // 160 gives -250. Latitudes are then held at the poles, so -80 - 30 = -110 becomes -90. A
    // single longitude spans the full circle, a single latitude one degree.
    std::vector<double> e = r.lon ? lon_edges(r.pts) : lat_edges(r.pts);
    EXPECT_EQ(e, r.want) << r.pts.front();
  }
}
