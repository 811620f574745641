// A field of reals to and from 64-bit IEEE words.
#include "base.h"
#include "numfmt.h"

#if defined(__SSE2__) && !defined(ZOLKA_NO_SIMD)
#include <emmintrin.h>
#endif

namespace zolka {

namespace {
#if defined(__SSE2__) && !defined(ZOLKA_NO_SIMD)
// All ones in each 64-bit lane that holds the negative-zero pattern: both
// 32-bit halves must match.
inline __m128i negative_zeros(__m128i w) {
  const __m128i m = _mm_cmpeq_epi32(w, _mm_set_epi32(INT32_MIN, 0, INT32_MIN, 0));
  return _mm_and_si128(m, _mm_shuffle_epi32(m, 0xB1));
}
#endif
}  // namespace

// Both loops treat the words as integers, two at a time where SSE2 is there:
// the only change made is the negative zero turned into 0.
void ieeepk(int64_t nwds, std::span<const double> lcm, std::span<int64_t> ieeef) {
  int64_t i = 1;
#if defined(__SSE2__) && !defined(ZOLKA_NO_SIMD)
  for (; i + 1 <= nwds; i += 2) {
    const __m128i w = _mm_castpd_si128(_mm_loadu_pd(&at1(lcm, i)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&at1(ieeef, i)), _mm_andnot_si128(negative_zeros(w), w));
  }
#endif
  for (; i <= nwds; ++i) encodr2(at1(ieeef, i), at1(lcm, i));
}

void ieeeup(int64_t nwds, std::span<double> lcm, std::span<int64_t> ieeef) {
  int64_t i = 1;
#if defined(__SSE2__) && !defined(ZOLKA_NO_SIMD)
  for (; i + 1 <= nwds; i += 2) {
    __m128i* const word = reinterpret_cast<__m128i*>(&at1(ieeef, i));
    __m128i w = _mm_loadu_si128(word);
    const __m128i nz = negative_zeros(w);
    if (_mm_movemask_epi8(nz) != 0) {
      w = _mm_andnot_si128(nz, w);
      _mm_storeu_si128(word, w);
    }
    _mm_storeu_pd(&at1(lcm, i), _mm_castsi128_pd(w));
  }
#endif
  for (; i <= nwds; ++i) decodr2(at1(ieeef, i), at1(lcm, i));
}

}  // namespace zolka
