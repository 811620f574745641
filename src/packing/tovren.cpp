// Quantisation of a field into nbits-bit codes between its minimum and maximum,
// and its inverse. Codes are formed in the slots of the values they encode.
#include <algorithm>
#include <bit>
#include <cmath>

#include "base.h"
#include "bitfield.h"
#include "jobctl.h"
#include "packing.h"

#if defined(__SSE2__) && !defined(ZOLKA_NO_SIMD)
#include <emmintrin.h>
#endif

namespace zolka {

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

#if defined(__SSE2__) && !defined(ZOLKA_NO_SIMD)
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

// The minimum and maximum search, two values at a time: minpd keeps its second
// operand unless the first is smaller (maxpd: larger), which is the scalar rule
// lane by lane. Equal values have equal bits except the two zeros, so only a
// zero extreme may differ from the scan in order: it is then the first zero of x.
void min_max(std::span<const double> x, int64_t nwds, double& xmin, double& xmax) {
  // Four pairs of lanes, so that the searches do not wait on each other.
  __m128d lo0 = _mm_set1_pd(xmin), lo1 = lo0, lo2 = lo0, lo3 = lo0;
  __m128d hi0 = _mm_set1_pd(xmax), hi1 = hi0, hi2 = hi0, hi3 = hi0;
  int64_t i = 1;
  for (; i + 7 <= nwds; i += 8) {
    const __m128d v0 = _mm_loadu_pd(&at1(x, i)), v1 = _mm_loadu_pd(&at1(x, i + 2));
    const __m128d v2 = _mm_loadu_pd(&at1(x, i + 4)), v3 = _mm_loadu_pd(&at1(x, i + 6));
    lo0 = _mm_min_pd(v0, lo0);
    hi0 = _mm_max_pd(v0, hi0);
    lo1 = _mm_min_pd(v1, lo1);
    hi1 = _mm_max_pd(v1, hi1);
    lo2 = _mm_min_pd(v2, lo2);
    hi2 = _mm_max_pd(v2, hi2);
    lo3 = _mm_min_pd(v3, lo3);
    hi3 = _mm_max_pd(v3, hi3);
  }
  for (; i + 1 <= nwds; i += 2) {
    const __m128d v = _mm_loadu_pd(&at1(x, i));
    lo0 = _mm_min_pd(v, lo0);
    hi0 = _mm_max_pd(v, hi0);
  }
  const __m128d lo = _mm_min_pd(_mm_min_pd(lo0, lo1), _mm_min_pd(lo2, lo3));
  const __m128d hi = _mm_max_pd(_mm_max_pd(hi0, hi1), _mm_max_pd(hi2, hi3));
  const double upper_lo = _mm_cvtsd_f64(_mm_unpackhi_pd(lo, lo)), upper_hi = _mm_cvtsd_f64(_mm_unpackhi_pd(hi, hi));
  xmin = _mm_cvtsd_f64(lo);
  xmax = _mm_cvtsd_f64(hi);
  if (upper_lo < xmin) xmin = upper_lo;
  if (upper_hi > xmax) xmax = upper_hi;
  for (; i <= nwds; ++i) {
    if (at1(x, i) < xmin) xmin = at1(x, i);
    if (at1(x, i) > xmax) xmax = at1(x, i);
  }
  if (xmin == 0 || xmax == 0) {
    int64_t k = 1;
    while (at1(x, k) != 0) ++k;
    if (xmin == 0) xmin = at1(x, k);
    if (xmax == 0) xmax = at1(x, k);
  }
}

// Packing at 16 and 32 bits a code, one word at a time: for each value the code
// of code_of() and the value of reconstruct(), with the same operations in the
// same order lane by lane. Values outside the scale are replaced by 0 before the
// conversion (only codes below 2^31 are ever converted), and the snap to xmax is
// tested only where a code may snap, as in unpack_pairs. Returns the number of
// values done (whole words only).
int64_t pack_pairs(std::span<double> x, std::span<int64_t> ixpak, int64_t nwds, int64_t nbits, double range,
                   double biggest, double xmin, double xmax) {
  if (nbits != 16 && nbits != 32) return 0;
  const int64_t npack64 = 2 * (32 / nbits);
  const int64_t words = nwds / npack64;
  const int64_t largest = static_cast<int64_t>(biggest);
  const double xscal = biggest / range;
  const double xscali = range / biggest;
  const double tolerance = xscali * 0.5;
  const int64_t snap_from = first_snapping_code(largest, xscali, xmin, xmax, tolerance);
  const __m128i below = _mm_set1_epi32(static_cast<int32_t>(std::min(snap_from - 1, largest)));
  const __m128d vscal = _mm_set1_pd(xscal), vscali = _mm_set1_pd(xscali);
  const __m128d vmin = _mm_set1_pd(xmin), vmax = _mm_set1_pd(xmax), vtol = _mm_set1_pd(tolerance);
  const __m128d half = _mm_set1_pd(0.5), zero = _mm_setzero_pd(), above = _mm_set1_pd(biggest + 1);
  const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  const __m128i vlargest = _mm_set1_epi32(static_cast<int32_t>(largest));
  double* p = x.data();
  // The codes (32-bit lanes 0 and 1) of the two values at p, which get their
  // reconstructed values.
  const auto codes = [&]() {
    const __m128d v = _mm_add_pd(_mm_mul_pd(vscal, _mm_sub_pd(_mm_loadu_pd(p), vmin)), half);
    const __m128d ge = _mm_cmpge_pd(v, zero);
    const __m128d in = _mm_and_pd(ge, _mm_cmplt_pd(v, above));
    __m128i c;
    if (_mm_movemask_pd(in) == 3) {
      c = _mm_cvttpd_epi32(v);
    } else {
      const __m128i in32 = _mm_shuffle_epi32(_mm_castpd_si128(in), 0x08);
      const __m128i ge32 = _mm_shuffle_epi32(_mm_castpd_si128(ge), 0x08);
      c = _mm_or_si128(_mm_cvttpd_epi32(_mm_and_pd(in, v)), _mm_andnot_si128(in32, _mm_and_si128(ge32, vlargest)));
      c = _mm_move_epi64(c);  // lanes 2 and 3 back to 0
    }
    __m128d r = _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(c), vscali), vmin);
    if (snap_from == 0 || (_mm_movemask_epi8(_mm_cmpgt_epi32(c, below)) & 0xFF) != 0) {
      const __m128d snap = _mm_cmplt_pd(_mm_and_pd(_mm_sub_pd(r, vmax), magnitude), vtol);
      r = _mm_or_pd(_mm_and_pd(snap, vmax), _mm_andnot_pd(snap, r));
    }
    _mm_storeu_pd(p, r);
    p += 2;
    return c;
  };
  int64_t* w = ixpak.data();
  if (nbits == 32) {
    // The first code of a word in its upper half.
    for (int64_t k = 0; k < words; ++k)
      _mm_storel_epi64(reinterpret_cast<__m128i*>(w++), _mm_shuffle_epi32(codes(), 0xE1));
  } else {
    // Four codes a word, the first in the top 16 bits: narrow to 16 bits through
    // signed saturation of code - 2^15 (exact), then reverse the lanes.
    const __m128i bias = _mm_set1_epi32(0x8000);
    const __m128i flip = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    for (int64_t k = 0; k < words; ++k) {
      const __m128i a = codes();
      const __m128i c4 = _mm_sub_epi32(_mm_unpacklo_epi64(a, codes()), bias);
      const __m128i h = _mm_xor_si128(_mm_packs_epi32(c4, c4), flip);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(w++), _mm_shufflelo_epi16(h, 0x1B));
    }
  }
  return words * npack64;
}
#endif
}  // namespace

void tovren(std::span<double> x, std::span<int64_t> ixpak, int64_t nwds, int64_t nbits,
            double& xmin, double& xmax, int64_t kind) {
  if (nbits > 32) xit("TOVREN", -1);
  if (nbits < 2) xit("TOVREN", -2);
  const int64_t npack64 = 2 * (32 / nbits);
  if (nwds < 0 || x.size() < static_cast<size_t>(nwds) ||
      ixpak.size() < static_cast<size_t>(words_for(nwds, npack64)))
    abend("TOVREN: arrays too short");
  const int64_t largest = (int64_t{1} << std::min<int64_t>(nbits, 31)) - 1;
  const double biggest = static_cast<double>(largest);
  const std::span<const double> codes(x.data(), x.size());

  if (kind >= 0) {
    xmin = vlarge;
    xmax = -vlarge;
#if defined(__SSE2__) && !defined(ZOLKA_NO_SIMD)
    min_max(x, nwds, xmin, xmax);
#else
    for (int64_t i = 1; i <= nwds; ++i) {
      if (at1(x, i) < xmin) xmin = at1(x, i);
      if (at1(x, i) > xmax) xmax = at1(x, i);
    }
#endif
    const double range = xmax - xmin;
    if (std::fabs(range) <= small) {
      for (int64_t i = 1; i <= nwds; ++i) at1(x, i) = bitfield::as_slot<double>(0);
      bitfield::put_codes(ixpak, codes, nbits, nwds);
      constant_adjust(xmin, xmax);
      for (int64_t i = 1; i <= nwds; ++i) at1(x, i) = xmin;
      return;
    }
    int64_t done = 0;  // values packed and restored by the word-at-a-time path
#if defined(__SSE2__) && !defined(ZOLKA_NO_SIMD)
    done = pack_pairs(x, ixpak, nwds, nbits, range, biggest, xmin, xmax);
#endif
    const std::span<double> rest = x.subspan(static_cast<size_t>(done));
    const int64_t nrest = nwds - done;
    const double xscal = biggest / range;
    for (int64_t i = 1; i <= nrest; ++i) {
      const int64_t code = code_of(xscal * (at1(rest, i) - xmin) + 0.5, largest, biggest);
      at1(rest, i) = bitfield::as_slot<double>(static_cast<uint64_t>(code));
    }
    bitfield::put_codes(ixpak.subspan(static_cast<size_t>(done / npack64)), std::span<const double>(rest), nbits,
                        nrest);
    reconstruct(rest, nrest, range, biggest, xmin, xmax);
    return;
  }

  const double range = xmax - xmin;
  if (std::fabs(range) <= small) {
    constant_adjust(xmin, xmax);
    for (int64_t i = 1; i <= nwds; ++i) at1(x, i) = xmin;
    return;
  }
  int64_t done = 0;  // values restored by the two-words-at-a-time path
#if defined(__SSE2__) && !defined(ZOLKA_NO_SIMD)
  done = unpack_pairs(ixpak, x, nwds, nbits, range, biggest, xmin, xmax);
#endif
  const std::span<double> rest = x.subspan(static_cast<size_t>(done));
  bitfield::get_codes(std::span<const int64_t>(ixpak.subspan(static_cast<size_t>(done / npack64))), rest,
                      nbits, nwds - done);
  reconstruct(rest, nwds - done, range, biggest, xmin, xmax);
}

}  // namespace zolka
