// A field of reals to and from 64-bit IEEE words.
#include "at1.h"
#include "packing.h"

namespace zolka {

using onebased::at1;

void ieeepk(int64_t nwds, std::span<const double> lcm, std::span<int64_t> ieeef) {
  for (int64_t i = 1; i <= nwds; ++i) encodr2(at1(ieeef, i), at1(lcm, i));
}

void ieeeup(int64_t nwds, std::span<double> lcm, std::span<int64_t> ieeef) {
  for (int64_t i = 1; i <= nwds; ++i) decodr2(at1(ieeef, i), at1(lcm, i));
}

}  // namespace zolka
