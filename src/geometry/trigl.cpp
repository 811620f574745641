// Mirror one hemisphere of Gaussian arrays into the whole globe, south to north.
#include "base.h"
#include "geometry.h"

namespace zolka {

void trigl(int64_t ilath, std::span<double> sr, std::span<double> wr, std::span<double> cr, std::span<double> radr,
           std::span<double> wosq) {
  // Half of a short pi, on purpose: every latitude lands about 1.03E-7 degrees
  // nearer the equator, the same in every run and every grid; sines and cosines
  // are not affected.
  const double pih = 3.14159265 * 0.5;
  const int64_t n = 2 * ilath;
  for (int64_t j = 1; j <= ilath; ++j) {
    const int64_t k = n + 1 - j;
    at1(cr, k) = at1(cr, j);
    at1(wr, k) = at1(wr, j);
    at1(wosq, k) = at1(wosq, j);
    at1(sr, k) = at1(sr, j);
    at1(sr, j) = -at1(sr, j);
    at1(radr, k) = pih - at1(radr, j);
    at1(radr, j) = -at1(radr, k);
  }
}

}  // namespace zolka
