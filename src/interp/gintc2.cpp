// Lagrange cubic interpolation on equally spaced nodes.
#include "interp.h"
#include "jobctl.h"

namespace zolka {
using namespace interpolation;

namespace interpolation {

int64_t cubic_weights(double f, int64_t n, double w[4]) {
  // The integer part of f, kept within 2 .. n-2 so that nodes i-1 .. i+2 exist;
  // the tests are made on f itself so that no out-of-range value is converted.
  int64_t i;
  if (!(f >= 2.0)) {
    i = 2;
  } else if (f >= static_cast<double>(n - 2)) {
    i = n - 2;
  } else {
    i = static_cast<int64_t>(f);
  }
  const double p = f - static_cast<double>(i);
  const double sixth = 1.0 / 6.0;
  w[0] = -sixth * p * (p - 1.0) * (p - 2.0);
  w[1] = 0.5 * (p - 1.0) * (p + 1.0) * (p - 2.0);
  w[2] = -0.5 * p * (p + 1.0) * (p - 2.0);
  w[3] = sixth * p * (p + 1.0) * (p - 1.0);
  return i;
}

}  // namespace interpolation

void gintc2(double& val, std::span<const double> g, int64_t ni, int64_t nj, double fi, double fj) {
  // The stencil needs four nodes in each direction.
  if (ni < 4 || nj < 4 || static_cast<uint64_t>(ni) > g.size() / static_cast<uint64_t>(nj)) xit("GINTC2", -1);
  double ap[4], aq[4];
  const int64_t i = cubic_weights(fi, ni, ap);
  const int64_t j = cubic_weights(fj, nj, aq);
  val = cubic_sum(ap, aq, g, ni, i, j);
}

}  // namespace zolka
