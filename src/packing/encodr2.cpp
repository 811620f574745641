// One real to and from its 64-bit IEEE word; a negative zero becomes 0.
#include <bit>

#include "packing.h"

namespace zolka {

namespace {
constexpr int64_t negative_zero = static_cast<int64_t>(uint64_t{1} << 63);
}

void encodr2(int64_t& ieeef, double x) {
  const int64_t bits = std::bit_cast<int64_t>(x);
  ieeef = bits == negative_zero ? 0 : bits;
}

void decodr2(int64_t& ieeef, double& x) {
  if (ieeef == negative_zero) ieeef = 0;
  x = std::bit_cast<double>(ieeef);
}

}  // namespace zolka
