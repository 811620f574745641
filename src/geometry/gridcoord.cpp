// Grid coordinates in degrees: regular and Gaussian latitudes, regular
// longitudes, and the cell edges area weighting takes.
#include <algorithm>
#include <cmath>

#include "base.h"
#include "geometry.h"

namespace zolka {

namespace {
constexpr double pi = 3.14159265358979;
constexpr double r2d = 180.0 / pi;
}  // namespace

double regular_latitudes(int64_t n, double s, std::span<double> lat) {
  // Needs n of at least 2. For n = 4 and s = 22.5, d is 135 / 3 = 45, giving -67.5, -22.5, 22.5,
  // 67.5.
  const double d = (180.0 - (s + s)) / static_cast<double>(n - 1);
  for (int64_t j = 1; j <= (n + 1) / 2; ++j) {
    at1(lat, j) = (-90.0 + static_cast<double>(j - 1) * d) + s;
    at1(lat, n + 1 - j) = -at1(lat, j);
  }
  return d;
}

void gaussian_latitudes(int64_t n, std::span<double> sl, std::span<double> wl, std::span<double> cl,
                        std::span<double> rad, std::span<double> wossl, std::span<double> lat) {
  gaussg(n / 2, sl, wl, cl, rad, wossl);
  // Must follow gaussg: until trigl mirrors the arrays, rad holds colatitudes of one hemisphere,
  // not latitudes.
  trigl(n / 2, sl, wl, cl, rad, wossl);
  for (int64_t j = 1; j <= n; ++j) at1(lat, j) = at1(rad, j) * r2d;
}

void regular_latitude_edges(int64_t n, double d, std::span<const double> lat, std::span<double> edge) {
  const double half = d * 0.5;
  // With a centre on the pole the first cell is half as wide: centres -90, 0, 90 give edges -90,
  // -45, 45, 90.
  for (int64_t j = 1; j <= n; ++j) at1(edge, j) = std::max(-90.0, at1(lat, j) - half);
  at1(edge, n + 1) = std::min(90.0, at1(lat, n) + half);
}

void gaussian_latitude_edges(int64_t n, std::span<const double> wl, std::span<double> edge) {
  at1(edge, 1) = -90.0;
  at1(edge, n / 2 + 1) = 0.0;
  // w is the sine of the current edge, since area between latitudes goes with the difference of
  // sines. For n = 4 the first weight, about 0.348, gives asin(-0.652), or -40.7 degrees.
  double w = -1.0;
  for (int64_t j = 2; j <= n / 2; ++j) {
    w = w + at1(wl, j - 1);
    at1(edge, j) = std::asin(w) * r2d;
    at1(edge, n - j + 2) = -at1(edge, j);
  }
  at1(edge, n + 1) = 90.0;
}

void regular_longitudes(int64_t m, double d, double shift, std::span<double> lon) {
  for (int64_t i = 1; i <= m; ++i) at1(lon, i) = static_cast<double>(i - 1) * d + shift;
}

void longitude_edges(int64_t m, double d, std::span<const double> lon, std::span<double> edge) {
  const double half = d * 0.5;
  // May go below zero: longitude 0 with d = 90 starts at -45.
  for (int64_t i = 1; i <= m; ++i) at1(edge, i) = at1(lon, i) - half;
  at1(edge, m + 1) = at1(lon, m) + half;
}

}  // namespace zolka
