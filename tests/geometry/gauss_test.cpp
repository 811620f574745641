// Gaussian latitudes and weights: known small cases, quadrature exactness and
// agreement with Legendre roots computed independently here.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "geometry.h"

using namespace zolka;

namespace {

struct gauss_arrays {
  std::array<double, 181> sl{}, wl{}, cl{}, rad{}, wossl{};
};

void hemisphere(int64_t nzero, gauss_arrays& a) { gaussg(nzero, a.sl, a.wl, a.cl, a.rad, a.wossl); }

void globe(int64_t n, gauss_arrays& a) {
  hemisphere(n / 2, a);
  trigl(n / 2, a.sl, a.wl, a.cl, a.rad, a.wossl);
}

// The positive roots of the ordinary Legendre polynomial of degree n, largest
// first, by Newton on the three-term recurrence in long double.
std::vector<long double> legendre_roots(int n) {
  const long double pi = 3.141592653589793238462643383279502884L;
  std::vector<long double> x;
  for (int i = 1; i <= n / 2; ++i) {
    long double z = std::cos(pi * (i - 0.25L) / (n + 0.5L));
    for (int it = 0; it < 100; ++it) {
      long double p0 = 1, p1 = z;
      for (int k = 2; k <= n; ++k) {
        const long double p2 = ((2 * k - 1) * z * p1 - (k - 1) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      const long double dp = n * (z * p1 - p0) / (z * z - 1);
      const long double dz = p1 / dp;
      z -= dz;
      if (std::fabs(dz) < 1e-19L) break;
    }
    x.push_back(z);
  }
  return x;
}

}  // namespace

TEST(Gaussg, TwoLatitudes) {
  gauss_arrays a;
  hemisphere(1, a);
  EXPECT_NEAR(a.sl[0], 1 / std::sqrt(3.0), 1e-15);
  EXPECT_NEAR(a.wl[0], 1.0, 1e-14);
  const double theta = std::acos(a.sl[0]);
  trigl(1, a.sl, a.wl, a.cl, a.rad, a.wossl);
  EXPECT_EQ(a.sl[0], -a.sl[1]);
  EXPECT_EQ(a.wl[0], a.wl[1]);
  EXPECT_EQ(a.rad[1], 1.570796325 - theta);
  EXPECT_EQ(a.rad[0], -a.rad[1]);
}

TEST(Gaussg, FourLatitudes) {
  gauss_arrays a;
  hemisphere(2, a);
  EXPECT_NEAR(a.sl[0], 0.8611363115940526, 1e-15);
  EXPECT_NEAR(a.sl[1], 0.3399810435848563, 1e-15);
  EXPECT_NEAR(a.wl[0], 0.3478548451374538, 1e-14);
  EXPECT_NEAR(a.wl[1], 0.6521451548625461, 1e-14);
}

TEST(Ordleg, LowDegrees) {
  for (double x : {-1.0, -0.7, 0.0, 0.3, 0.95, 1.0}) {
    double p1 = 0, p2 = 0;
    ordleg(p1, x, 1);
    ordleg(p2, x, 2);
    EXPECT_NEAR(p1, std::sqrt(1.5) * x, 1e-14) << x;
    EXPECT_NEAR(p2, std::sqrt(2.5) * (3 * x * x - 1) / 2, 1e-14) << x;
  }
}

// For every even N up to 180: the weights and sines integrate x^k over [-1, 1]
// exactly for k up to 2N - 1; the arrays are ordered and mirrored; cosines and
// weight ratios agree with the sines; the latitudes are the Legendre roots,
// each moved towards the equator by the short half-pi of trigl.
TEST(Gaussg, QuadratureAndRootsUpTo180) {
  const long double shift = 3.141592653589793238462643383279502884L / 2 - 1.570796325L;
  for (int n = 2; n <= 180; n += 2) {
    SCOPED_TRACE(n);
    gauss_arrays a;
    globe(n, a);
    for (int k = 0; k <= 2 * n - 1; ++k) {
      long double s = 0;
      for (int j = 0; j < n; ++j) s += a.wl[j] * std::pow(static_cast<long double>(a.sl[j]), k);
      const long double exact = k % 2 ? 0.0L : 2.0L / (k + 1);
      ASSERT_NEAR(static_cast<double>(s), static_cast<double>(exact), 1e-13) << "k=" << k;
    }
    const std::vector<long double> x = legendre_roots(n);
    for (int j = 1; j <= n; ++j) {
      const int r = j <= n / 2 ? j - 1 : n - j;  // root index, largest first
      const long double lat = std::asin(x[static_cast<size_t>(r)]);
      const long double want = j <= n / 2 ? -(lat - shift) : lat - shift;
      ASSERT_NEAR(a.rad[j - 1], static_cast<double>(want), 1e-13) << "j=" << j;
      if (j > 1) {
        ASSERT_LT(a.sl[j - 2], a.sl[j - 1]);
      }
      ASSERT_EQ(a.sl[j - 1], -a.sl[n - j]);
      ASSERT_EQ(a.wl[j - 1], a.wl[n - j]);
      ASSERT_NEAR(a.cl[j - 1], std::sqrt(1 - a.sl[j - 1] * a.sl[j - 1]), 1e-14);
      ASSERT_NEAR(a.wossl[j - 1] * a.cl[j - 1] * a.cl[j - 1], a.wl[j - 1], 1e-15);
    }
  }
}
