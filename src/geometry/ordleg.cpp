// Normalised Legendre polynomial evaluated as a finite cosine series in theta.
#include <array>
#include <cmath>

#include "geometry.h"

namespace zolka {

namespace {
// The factor c1 of each degree up to `tabled`: sqrt(2) times sqrt(1 - 1/(2n)^2)
// for n = 1 .. degree, multiplied in that order, exactly as ordleg forms it.
// It depends on the degree alone, so it is formed once per degree.
constexpr int64_t tabled = 400;

const std::array<double, tabled + 1>& c1_of_degree() {
  static const std::array<double, tabled + 1> table = [] {
    std::array<double, tabled + 1> t{};
    double c1 = std::sqrt(2.0);
    t[0] = c1;
    for (int64_t n = 1; n <= tabled; ++n) {
      const double fn2 = static_cast<double>(2 * n);
      c1 = c1 * std::sqrt(1.0 - 1.0 / (fn2 * fn2));
      t[static_cast<size_t>(n)] = c1;
    }
    return t;
  }();
  return table;
}
}  // namespace

void ordleg(double& sx, double coa, int64_t ir) {
  const double sqr2 = std::sqrt(2.0);
  const int64_t irpp = ir;
  const double theta = std::acos(coa);
  double c1 = sqr2;
  double fn = 0, fn2 = 0;
  if (irpp >= 1) {
    fn = static_cast<double>(irpp);
    fn2 = static_cast<double>(2 * irpp);
  }
  if (irpp <= tabled) {
    if (irpp >= 1) c1 = c1_of_degree()[static_cast<size_t>(irpp)];
  } else {
    for (int64_t n = 1; n <= irpp; ++n) {
      const double f2 = static_cast<double>(2 * n);
      c1 = c1 * std::sqrt(1.0 - 1.0 / (f2 * f2));
    }
  }
  double ang = fn * theta;
  double s1 = 0;
  double c4 = 1;
  double a = -1;
  double b = 0;
  for (int64_t k = 0; k <= irpp; k += 2) {
    if (k == irpp) c4 = 0.5 * c4;
    s1 = s1 + c4 * std::cos(ang);
    a = a + 2;
    b = b + 1;
    ang = theta * (fn - static_cast<double>(k) - 2.0);
    c4 = (a * (fn - b + 1.0) / (b * (fn2 - a))) * c4;
  }
  sx = s1 * c1;
}

}  // namespace zolka
