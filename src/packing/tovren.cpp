// Quantisation of a field into nbits-bit codes between its minimum and maximum,
// and its inverse. Codes are formed in the slots of the values they encode.
#include <bit>
#include <cmath>

#include "at1.h"
#include "bitfield.h"
#include "jobctl.h"
#include "packing.h"

namespace zolka {

using onebased::at1;

namespace {
constexpr double vlarge = 1.0E38;  // start values of the minimum and maximum search
constexpr double small = 1.0E-38;  // a range not above this is a constant field

// Both limits take the value of the smaller magnitude (xmin's on a tie of
// opposite signs).
void constant_adjust(double& xmin, double& xmax) {
  if (xmax >= 0 && xmin >= 0)
    xmax = xmin;
  else if (xmax <= 0 && xmin <= 0)
    xmin = xmax;
  else if (std::fabs(xmax) >= std::fabs(xmin))
    xmax = xmin;
  else
    xmin = xmax;
}

// The code of a scaled value, rounded half up by truncation. Only a value that
// is not a number or beyond the scale (from infinite input) falls outside.
int64_t code_of(double v, int64_t largest, double biggest) {
  if (v >= 0 && v < biggest + 1) return static_cast<int64_t>(v);
  return v >= 0 ? largest : 0;
}

// x(i) = code(i) * step + xmin, snapped to xmax within half a step, so that the
// code 0 gives xmin and the largest code xmax exactly.
void reconstruct(std::span<double> x, int64_t nwds, double range, double biggest, double xmin,
                 double xmax) {
  const double xscali = range / biggest;
  const double tolerance = xscali * 0.5;
  for (int64_t i = 1; i <= nwds; ++i) {
    const double code = static_cast<double>(std::bit_cast<int64_t>(at1(x, i)));
    double v = code * xscali + xmin;
    if (std::fabs(v - xmax) < tolerance) v = xmax;
    at1(x, i) = v;
  }
}
}  // namespace

void tovren(std::span<double> x, std::span<int64_t> ixpak, int64_t nwds, int64_t nbits,
            double& xmin, double& xmax, int64_t kind) {
  if (nbits > 32) xit("TOVREN", -1);
  if (nbits < 2) xit("TOVREN", -2);
  const int64_t npack64 = 2 * (32 / nbits);
  if (nwds < 0 || x.size() < static_cast<size_t>(nwds) ||
      ixpak.size() < static_cast<size_t>(bitfield::words_for(nwds, npack64)))
    abend("TOVREN: arrays too short");
  const int64_t largest = (int64_t{1} << std::min<int64_t>(nbits, 31)) - 1;
  const double biggest = static_cast<double>(largest);
  const std::span<const double> codes(x.data(), x.size());

  if (kind >= 0) {
    xmin = vlarge;
    xmax = -vlarge;
    for (int64_t i = 1; i <= nwds; ++i) {
      if (at1(x, i) < xmin) xmin = at1(x, i);
      if (at1(x, i) > xmax) xmax = at1(x, i);
    }
    const double range = xmax - xmin;
    if (std::fabs(range) <= small) {
      for (int64_t i = 1; i <= nwds; ++i) at1(x, i) = bitfield::as_slot<double>(0);
      bitfield::put_codes(ixpak, codes, nbits, nwds);
      constant_adjust(xmin, xmax);
      for (int64_t i = 1; i <= nwds; ++i) at1(x, i) = xmin;
      return;
    }
    const double xscal = biggest / range;
    for (int64_t i = 1; i <= nwds; ++i) {
      const int64_t code = code_of(xscal * (at1(x, i) - xmin) + 0.5, largest, biggest);
      at1(x, i) = bitfield::as_slot<double>(static_cast<uint64_t>(code));
    }
    bitfield::put_codes(ixpak, codes, nbits, nwds);
    reconstruct(x, nwds, range, biggest, xmin, xmax);
    return;
  }

  bitfield::get_codes(std::span<const int64_t>(ixpak.data(), ixpak.size()), x, nbits, nwds);
  const double range = xmax - xmin;
  if (std::fabs(range) <= small) {
    constant_adjust(xmin, xmax);
    for (int64_t i = 1; i <= nwds; ++i) at1(x, i) = xmin;
    return;
  }
  reconstruct(x, nwds, range, biggest, xmin, xmax);
}

}  // namespace zolka
