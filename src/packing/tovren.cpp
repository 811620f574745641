// Quantisation of a field into nbits-bit codes between its minimum and maximum,
// and its inverse. Codes are formed in the slots of the values they encode.
#include <algorithm>
#include <bit>
#include <cmath>

#include "at1.h"
#include "bitfield.h"
#include "jobctl.h"
#include "packing.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// The smallest code whose value may snap to xmax. With a positive step a value,
// and its difference from xmax, never decrease with the code, so every code
// below the one found keeps its value unsnapped.
int64_t first_snapping_code(int64_t largest, double xscali, double xmin, double xmax, double tolerance) {
  if (!(tolerance > 0)) return largest + 1;  // |d| < tolerance never holds
  if (!std::isfinite(xscali) || !std::isfinite(xmin) || !std::isfinite(xmax) || !std::isfinite(tolerance))
    return 0;
  const auto reached = [&](int64_t c) { return static_cast<double>(c) * xscali + xmin - xmax > -tolerance; };
  int64_t lo = 0, hi = largest + 1;
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (reached(mid))
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

// Unpacking at 16 and 32 bits a code, two words at a time: the codes are moved
// into the low bits of the real 2^52 + code (exact), and every value follows the
// arithmetic of reconstruct() lane by lane; the snap to xmax is tested only for
// words holding a code that may snap. Returns the number of values done.
int64_t unpack_pairs(std::span<const int64_t> ixpak, std::span<double> x, int64_t nwds, int64_t nbits,
                     double range, double biggest, double xmin, double xmax) {
  if (nbits != 16 && nbits != 32) return 0;
  const int64_t npack64 = 2 * (32 / nbits);
  const int64_t pairs = nwds / npack64 / 2;
  const int64_t largest = static_cast<int64_t>(biggest);
  const double xscali = range / biggest;
  const double tolerance = xscali * 0.5;
  const int64_t snap_from = first_snapping_code(largest, xscali, xmin, xmax, tolerance);
  const bool test_all = snap_from == 0;
  const int64_t below = std::min(snap_from - 1, largest);  // codes above this may snap
  const __m128i limit16 = _mm_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>((below ^ 0x8000) & 0xFFFF)));
  const __m128i flip16 = _mm_set1_epi16(static_cast<int16_t>(0x8000));
  const __m128i limit32 = _mm_set1_epi32(static_cast<int32_t>(std::max<int64_t>(below, 0)));
  const __m128i tag = _mm_set1_epi32(0x43300000);
  const __m128i zero = _mm_setzero_si128();
  const __m128i low31 = _mm_set1_epi32(0x7FFFFFFF);
  const __m128d two52 = _mm_set1_pd(4503599627370496.0);
  const __m128d vscali = _mm_set1_pd(xscali), vmin = _mm_set1_pd(xmin), vmax = _mm_set1_pd(xmax);
  const __m128d vtol = _mm_set1_pd(tolerance);
  const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  double* out = x.data();
  const auto emit = [&](__m128i tagged, bool snap_test) {
    const __m128d code = _mm_sub_pd(_mm_castsi128_pd(tagged), two52);
    __m128d v = _mm_add_pd(_mm_mul_pd(code, vscali), vmin);
    if (snap_test) {
      const __m128d snap = _mm_cmplt_pd(_mm_and_pd(_mm_sub_pd(v, vmax), magnitude), vtol);
      v = _mm_or_pd(_mm_and_pd(snap, vmax), _mm_andnot_pd(snap, v));
    }
    _mm_storeu_pd(out, v);
    out += 2;
  };
  // Four codes a word, the first in the top 16 bits: reverse the 16-bit lanes of each word.
  const auto emit16 = [&](__m128i w, bool snap_test) {
    w = _mm_shufflehi_epi16(_mm_shufflelo_epi16(w, 0x1B), 0x1B);
    const __m128i first = _mm_unpacklo_epi16(w, zero), second = _mm_unpackhi_epi16(w, zero);
    emit(_mm_unpacklo_epi32(first, tag), snap_test);
    emit(_mm_unpackhi_epi32(first, tag), snap_test);
    emit(_mm_unpacklo_epi32(second, tag), snap_test);
    emit(_mm_unpackhi_epi32(second, tag), snap_test);
  };
  // Two 31-bit codes a word, the first in the upper half-word.
  const auto emit32 = [&](__m128i w, bool snap_test) {
    emit(_mm_unpacklo_epi32(w, tag), snap_test);
    emit(_mm_unpackhi_epi32(w, tag), snap_test);
  };
  for (int64_t p = 0; p < pairs; ++p) {
    __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ixpak.data() + 2 * p));
    if (nbits == 16) {
      const bool may_snap =
          test_all || _mm_movemask_epi8(_mm_cmpgt_epi16(_mm_xor_si128(w, flip16), limit16)) != 0;
      if (may_snap)
        emit16(w, true);
      else
        emit16(w, false);
    } else {
      w = _mm_and_si128(_mm_shuffle_epi32(w, 0xB1), low31);
      const bool may_snap = test_all || _mm_movemask_epi8(_mm_cmpgt_epi32(w, limit32)) != 0;
      if (may_snap)
        emit32(w, true);
      else
        emit32(w, false);
    }
  }
  return pairs * 2 * npack64;
}
#endif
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

  const double range = xmax - xmin;
  if (std::fabs(range) <= small) {
    constant_adjust(xmin, xmax);
    for (int64_t i = 1; i <= nwds; ++i) at1(x, i) = xmin;
    return;
  }
  int64_t done = 0;  // values restored by the two-words-at-a-time path
#if defined(__SSE2__)
  done = unpack_pairs(ixpak, x, nwds, nbits, range, biggest, xmin, xmax);
#endif
  const std::span<double> rest = x.subspan(static_cast<size_t>(done));
  bitfield::get_codes(std::span<const int64_t>(ixpak.subspan(static_cast<size_t>(done / npack64))), rest,
                      nbits, nwds - done);
  reconstruct(rest, nwds - done, range, biggest, xmin, xmax);
}

}  // namespace zolka
