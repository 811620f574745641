// Sine and cosine of angles in degrees.
#include <cmath>
#include <numbers>
#include <random>

#include "interp_helpers.h"

using zolka::cosd;
using zolka::sincosd;
using zolka::sind;

// Multiples of 90 degrees, in any period and of either sign, are exact.
TEST(Trigd, RightAnglesAreExact) {
  struct row {
    double deg, s, c;
  };
  const row rows[] = {{0, 0, 1},      {90, 1, 0},     {180, 0, -1},   {270, -1, 0},  {360, 0, 1},
                      {450, 1, 0},    {-90, -1, 0},   {-180, 0, -1},  {-270, 1, 0},  {-360, 0, 1},
                      {720, 0, 1},    {-540, 0, -1},  {3690, 1, 0},   {-3690, -1, 0}, {1.0e6 * 90, 0, 1}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.deg);
    EXPECT_EQ(sind(r.deg), r.s);
    EXPECT_EQ(cosd(r.deg), r.c);
    // Zeros are positive zeros.
    EXPECT_FALSE(std::signbit(sind(r.deg)) && r.s == 0);
    EXPECT_FALSE(std::signbit(cosd(r.deg)) && r.c == 0);
  }
}

// Other angles agree with the radian functions to rounding.
TEST(Trigd, AgreesWithRadianFunctions) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> deg(-1000.0, 1000.0);
  for (int n = 0; n < 2000; ++n) {
    const double d = deg(rng);
    const double r = std::fmod(d, 360.0) * (std::numbers::pi / 180.0);
    double s, c;
    sincosd(d, s, c);
    EXPECT_NEAR(s, std::sin(r), 1e-15) << d;
    EXPECT_NEAR(c, std::cos(r), 1e-15) << d;
  }
  // A quarter turn exchanges sine and cosine, and a negative angle changes the
  // sign of the sine only, bit for bit (d and d + 90 are exact multiples of 1/16;
  // at odd multiples of 45 the residue of d + 90 is -45 where that of d is 45).
  std::uniform_int_distribution<int> sixteenths(-16 * 720, 16 * 720);
  for (int n = 0; n < 2000; ++n) {
    const double d = sixteenths(rng) / 16.0;
    SCOPED_TRACE(d);
    if (std::fmod(std::fabs(d), 90.0) != 45.0) {
      EXPECT_EQ(sind(d + 90.0), cosd(d));
      EXPECT_EQ(cosd(d + 90.0), -sind(d) + 0.0);
    }
    EXPECT_EQ(sind(-d), -sind(d) + 0.0);
    EXPECT_EQ(cosd(-d), cosd(d));
  }
  // A full period later is the same angle, bit for bit.
  for (double d : {1.0, 30.0, 45.0, 89.5, 133.25, 301.0}) {
    EXPECT_EQ(sind(d), sind(d + 360.0));
    EXPECT_EQ(cosd(d), cosd(d - 720.0));
  }
}
