// Gauss-Legendre nodes and weights in double precision, as latitudes in
// degrees: Newton iteration on the Legendre recurrence, each root in the
// variable that keeps its latitude accurate (colatitude near the poles,
// latitude near the equator), converted with the double nearest pi.
#include <cmath>
#include <numbers>

#include "base.h"
#include "geometry.h"

namespace zolka {

namespace {

constexpr double pi = std::numbers::pi;
constexpr double r2d = 180.0 / pi;
constexpr int newton_cap = 100;

// P_n and P_{n-1} at x = cos(theta), given as x, u = 1 - x (accurate even
// where x is near 1) and whether to recur on u: near the pole the recurrence
// on the differences d_k = P_k - P_{k-1} keeps the values from cancelling.
void legendre_pair(int64_t n, double x, double u, bool near_pole, double& pn, double& pn1) {
  double p = x, p0 = 1.0;
  if (near_pole) {
    double d = -u;
    for (int64_t k = 1; k < n; ++k) {
      const double fk = static_cast<double>(k);
      d = (fk * d - (2.0 * fk + 1.0) * u * p) / (fk + 1.0);
      p0 = p;
      p = p + d;
    }
  } else {
    for (int64_t k = 1; k < n; ++k) {
      const double fk = static_cast<double>(k);
      const double p2 = ((2.0 * fk + 1.0) * x * p - fk * p0) / (fk + 1.0);
      p0 = p;
      p = p2;
    }
  }
  pn = p;
  pn1 = p0;
}

struct node {
  double x, s, pn, pn1;  // cos(theta), sin(theta), P_n, P_{n-1}
};

// The values at colatitude t (near_pole) or latitude t (otherwise).
node at(int64_t n, double t, bool near_pole) {
  node v{};
  double u = 0;
  if (near_pole) {
    const double h = std::sin(0.5 * t);
    v.x = std::cos(t);
    v.s = std::sin(t);
    u = 2.0 * h * h;
  } else {
    v.x = std::sin(t);
    v.s = std::cos(t);
    u = 1.0 - v.x;
  }
  legendre_pair(n, v.x, u, near_pole, v.pn, v.pn1);
  return v;
}

}  // namespace

void exact_gaussian_latitudes(int64_t n, std::span<double> lat, std::span<double> wt) {
  const int64_t half = n / 2;
  const double fn = static_cast<double>(n);
  const double shrink = (1.0 - 1.0 / fn) / (8.0 * fn * fn);
  for (int64_t k = 1; k <= half; ++k) {
    // First guess of the k-th colatitude from the north pole.
    const double g = pi * (4.0 * static_cast<double>(k) - 1.0) / (4.0 * fn + 2.0);
    const double theta0 = g + shrink / std::tan(g);
    const bool near_pole = theta0 < 0.25 * pi;
    // t: the colatitude near the pole, the latitude otherwise; dP/dtheta =
    // n (x P_n - P_{n-1}) / sin(theta), and dlat = -dtheta.
    double t = near_pole ? theta0 : 0.5 * pi - theta0;
    for (int it = 0; it < newton_cap; ++it) {
      const node v = at(n, t, near_pole);
      const double step = v.pn * v.s / (fn * (v.x * v.pn - v.pn1));
      t = near_pole ? t - step : t + step;
      // Newton converges faster than quadratically here; one step after the
      // step falls below 1e-12 leaves the root at rounding level.
      if (std::fabs(step) < 1e-12) {
        const node w = at(n, t, near_pole);
        const double last = w.pn * w.s / (fn * (w.x * w.pn - w.pn1));
        t = near_pole ? t - last : t + last;
        break;
      }
    }
    const node v = at(n, t, near_pole);
    const double deg = near_pole ? 90.0 - t * r2d : t * r2d;
    const double w = 2.0 * v.s * v.s / ((fn * v.pn1) * (fn * v.pn1));
    // k counts from the north pole; the arrays run south to north.
    at1(lat, n + 1 - k) = deg;
    at1(lat, k) = -deg;
    at1(wt, n + 1 - k) = w;
    at1(wt, k) = w;
  }
}

void exact_gaussian_latitude_edges(int64_t n, std::span<const double> wt, std::span<double> edge) {
  at1(edge, 1) = -90.0;
  at1(edge, n / 2 + 1) = 0.0;
  at1(edge, n + 1) = 90.0;
  // The edge above row j - 1 lies where the weights from the south pole add up
  // to t = 1 + sin(edge): as a colatitude 2 asin(sqrt(t/2)) while t is small,
  // as asin(t - 1) nearer the equator.
  double t = 0.0;
  for (int64_t j = 2; j <= n / 2; ++j) {
    t = t + at1(wt, j - 1);
    const double e = t <= 0.5 ? 2.0 * std::asin(std::sqrt(0.5 * t)) * r2d - 90.0 : std::asin(t - 1.0) * r2d;
    at1(edge, j) = e;
    at1(edge, n - j + 2) = -e;
  }
}

}  // namespace zolka
