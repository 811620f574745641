// Gaussian latitudes and weights: known small cases, quadrature exactness and
// agreement with Legendre roots computed independently here; the exact roots
// of the NetCDF grids against numpy's leggauss and the same long double roots.
#include <gtest/gtest.h>

#include <array>
#include <span>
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

// ---- Exact roots ------------------------------------------------------------------

namespace {

// numpy.polynomial.legendre.leggauss(2N) (numpy 1.24, Debian), its nodes as
// degrees(arcsin(x)): the northern latitudes of N48 and N80.
// N48: 48 latitudes, pole to equator
const double leggauss_n48[] = {
    88.57216851400727, 86.72253095466814, 84.86197029204237, 82.99894164283754,
    81.1349768376774, 79.27055903485966, 77.4058880820788, 75.54106145287896,
    73.67613231320912, 71.81113211427446, 69.94608064698342, 68.08099098565125,
    66.2158721139987, 64.35073040887205, 62.4855705220364, 60.62039592682649,
    58.755209269379925, 56.89001260135711, 55.02480753831166, 53.15959537001968,
    51.29437713895114, 49.42915369712304, 47.563925747978665, 45.69869387770178,
    43.83345857895126, 41.96822026907537, 40.1029793042494, 38.23773599056483,
    36.372490592812234, 34.50724334150104, 32.64199443851768, 30.77674406172325,
    28.911492368717752, 27.04623949994481, 25.180985581270594, 23.31573072614093,
    21.45047503739819, 19.585218608822323, 17.719961526447417, 15.854703869694879,
    13.989445712356666, 12.124187123455775, 10.258928168006388, 8.393668907692385,
    6.528409401479982, 4.663149706177889, 2.797889876956729, 0.9326299678380047,
};
// N80: 80 latitudes, pole to equator
const double leggauss_n80[] = {
    89.1415194264611, 88.02942886795154, 86.91077081412396, 85.7906288836365,
    84.66992408444658, 83.54894691254214, 82.42781752400776, 81.30659452266895,
    80.18530987247722, 79.06398248140857, 77.94262424667292, 76.82124302710022,
    75.69984422201131, 74.57843166329592, 73.45700814558332, 72.33557575490912,
    71.21413607988697, 70.09269035162447, 68.97123953893585, 67.84978441466983,
    66.7283256028822, 65.60686361301023, 64.48539886504328, 63.36393170834051,
    62.24246243589068, 61.120991295252104, 59.99951849704043, 58.878044221582705,
    57.756568624183586, 56.635091839330244, 55.513613984077196, 54.39213516079206,
    53.27065545939843, 52.149174959220396, 51.02769373050868, 49.90621183571101,
    48.784729330535036, 47.66324626484259, 46.54176268340567, 45.42027862654826,
    44.298794130693956, 43.17730922883493, 42.05582395093521, 40.934338324278805,
    39.81285237377123, 38.69136612220163, 37.56987959047147, 36.4483927977945,
    35.326905761872275, 34.205418499048754, 33.08393102444661, 31.962443352088027,
    30.840955495001786, 29.719467465318676, 28.597979274356526, 27.47649093269635,
    26.355002450250566, 25.233513836324338, 24.112025099670863, 22.99053624854131,
    21.869047290730105, 20.747558233615962, 19.62606908419931, 18.50457984913646,
    17.383090534770844, 16.26160114716174, 15.140111692110695, 14.01862217518597,
    12.897132601745176, 11.77564297695635, 10.654153305817628, 9.532663593175698,
    8.41117384374319, 7.289684062115099, 6.168194252784436, 5.04670442015714,
    3.9252145685664517, 2.8037247022867584, 1.6822348255470767, 0.5607449425442226,
};

// The long double roots (largest first) as latitudes in degrees, with their
// weights 2 / ((1 - x^2) P_n'(x)^2).
struct long_double_nodes {
  std::vector<long double> lat, wt;
};
long_double_nodes reference_nodes(int n) {
  const long double pi = 3.141592653589793238462643383279502884L;
  long_double_nodes r;
  for (long double x : legendre_roots(n)) {
    long double p0 = 1, p1 = x;
    for (int k = 2; k <= n; ++k) {
      const long double p2 = ((2 * k - 1) * x * p1 - (k - 1) * p0) / k;
      p0 = p1;
      p1 = p2;
    }
    const long double c2 = (1 - x) * (1 + x);
    const long double dp = n * (p0 - x * p1) / c2;
    r.lat.push_back(std::atan2(x, std::sqrt(c2)) * 180 / pi);
    r.wt.push_back(2 / (c2 * dp * dp));
  }
  return r;
}

struct exact_arrays {
  std::vector<double> lat, wt, edge;
  explicit exact_arrays(int64_t n) : lat(n), wt(n), edge(n + 1) {
    exact_gaussian_latitudes(n, lat, wt);
    exact_gaussian_latitude_edges(n, wt, edge);
  }
};

}  // namespace

TEST(ExactGauss, NumpyLeggaussN48AndN80) {
  const struct {
    int64_t n;
    std::span<const double> want;
  } cases[] = {{96, leggauss_n48}, {160, leggauss_n80}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    const exact_arrays a(c.n);
    ASSERT_EQ(c.want.size(), static_cast<size_t>(c.n / 2));
    for (int64_t k = 0; k < c.n / 2; ++k) {
      // South to north: the k-th from the north pole is lat[n - 1 - k], mirrored in lat[k].
      EXPECT_NEAR(a.lat[c.n - 1 - k], c.want[k], 1e-12) << k;
      EXPECT_EQ(a.lat[k], -a.lat[c.n - 1 - k]) << k;
      EXPECT_EQ(a.wt[k], a.wt[c.n - 1 - k]) << k;
    }
  }
  // The record program's first N48 latitude lies 1.03e-7 degrees short of the root.
  std::array<double, 96> sl{}, wl{}, cl{}, rad{}, wossl{}, lat{};
  gaussian_latitudes(96, sl, wl, cl, rad, wossl, lat);
  EXPECT_NEAR(leggauss_n48[0] - lat[95], 1.0284e-7, 1e-11);
}

// For every even n up to 180 and a few larger: latitudes within 3e-14 degrees
// of the long double roots, weights within n * 2e-15 relative (the rounding of
// the recurrence grows with the degree); the weights sum to
// 2 and integrate x^k exactly for k up to n - 1; the edges split the sphere
// by the weights and hold their rows.
TEST(ExactGauss, RootsWeightsAndEdges) {
  std::vector<int> ns;
  for (int n = 2; n <= 180; n += 2) ns.push_back(n);
  for (int n : {320, 1280, 2560}) ns.push_back(n);
  const long double pi = 3.141592653589793238462643383279502884L;
  for (int n : ns) {
    SCOPED_TRACE(n);
    const exact_arrays a(n);
    const long_double_nodes r = reference_nodes(n);
    for (int k = 0; k < n / 2; ++k) {
      const size_t j = static_cast<size_t>(n - 1 - k);
      ASSERT_NEAR(a.lat[j], static_cast<double>(r.lat[static_cast<size_t>(k)]), 3e-14) << k;
      ASSERT_NEAR(a.wt[j] / static_cast<double>(r.wt[static_cast<size_t>(k)]), 1.0, n * 2e-15) << k;
    }
    if (n > 180) continue;
    long double sum = 0;
    for (double w : a.wt) sum += w;
    EXPECT_NEAR(static_cast<double>(sum), 2.0, 1e-14);
    for (int k = 0; k <= 2 * n - 1; ++k) {
      long double s = 0;
      for (int j = 0; j < n; ++j) s += a.wt[j] * std::pow(std::sin(a.lat[j] * pi / 180), k);
      const long double exact = k % 2 ? 0.0L : 2.0L / (k + 1);
      ASSERT_NEAR(static_cast<double>(s), static_cast<double>(exact), 1e-13) << "k=" << k;
    }
    ASSERT_EQ(a.edge[0], -90.0);
    ASSERT_EQ(a.edge[n / 2], 0.0);
    ASSERT_EQ(a.edge[n], 90.0);
    for (int j = 0; j < n; ++j) {
      ASSERT_LT(a.edge[j], a.lat[j]);
      ASSERT_LT(a.lat[j], a.edge[j + 1]);
      ASSERT_EQ(a.edge[j], -a.edge[n - j]);
      const long double share = std::sin(a.edge[j + 1] * pi / 180) - std::sin(a.edge[j] * pi / 180);
      ASSERT_NEAR(static_cast<double>(share), a.wt[j], 1e-14) << j;
    }
  }
}

