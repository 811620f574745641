// The bit layout of packed codes, shared by sbytesb/gbytesb (codes in integer
// words) and tovren (codes formed in the storage of the reals they encode).
#pragma once
#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>

#include "label.h"

namespace zolka::bitfield {

// The lowest bit of code position i (1..npack64) of a word: the upper half-word
// holds positions 1..npack32, the lower half the rest, earlier codes higher up.
inline int shift_of(int64_t i, int64_t npack32, int64_t nbits) {
  return static_cast<int>(i <= npack32 ? 32 + (npack32 - i) * nbits : (2 * npack32 - i) * nbits);
}

inline uint64_t mask_of(int64_t nbits) { return (uint64_t{1} << std::min<int64_t>(nbits, 31)) - 1; }

// Codes live in 64-bit slots of type T (int64_t or double) as bit patterns.
template <class T>
inline uint64_t code_at(const T& slot) {
  return std::bit_cast<uint64_t>(slot);
}
template <class T>
inline T as_slot(uint64_t code) {
  return std::bit_cast<T>(code);
}

// Lay idim codes into jpak (1 <= nbits <= 32; jpak holds words_for(idim, npack64)).
// Code positions outside, words inside: one fixed shift per inner loop.
template <class T>
void put_codes(std::span<int64_t> jpak, std::span<const T> j, int64_t nbits, int64_t idim) {
  const int64_t npack32 = 32 / nbits;
  const int64_t npack64 = 2 * npack32;
  const uint64_t mask = mask_of(nbits);
  const int64_t jpdim = words_for(idim, npack64);
  for (int64_t k = 0; k < jpdim; ++k) jpak[static_cast<size_t>(k)] = 0;
  for (int64_t i = 1; i <= npack64 && i <= idim; ++i) {
    const int s = shift_of(i, npack32, nbits);
    const int64_t nk = (idim - i) / npack64 + 1;  // words holding a code at position i
    for (int64_t k = 0; k < nk; ++k) {
      const uint64_t c = code_at(j[static_cast<size_t>(k * npack64 + i - 1)]) & mask;
      uint64_t w = static_cast<uint64_t>(jpak[static_cast<size_t>(k)]);
      jpak[static_cast<size_t>(k)] = static_cast<int64_t>(w | (c << s));
    }
  }
}

// Take idim codes out of jpak into j: full words by position, the last partial
// word code by code. Nothing beyond j(idim) is written.
template <class T>
void get_codes(std::span<const int64_t> jpak, std::span<T> j, int64_t nbits, int64_t idim) {
  const int64_t npack32 = 32 / nbits;
  const int64_t npack64 = 2 * npack32;
  const uint64_t mask = mask_of(nbits);
  const int64_t nfull = idim / npack64;
  for (int64_t i = 1; i <= npack64; ++i) {
    const int s = shift_of(i, npack32, nbits);
    for (int64_t k = 0; k < nfull; ++k)
      j[static_cast<size_t>(k * npack64 + i - 1)] =
          as_slot<T>((static_cast<uint64_t>(jpak[static_cast<size_t>(k)]) >> s) & mask);
  }
  const int64_t r = idim - nfull * npack64;
  for (int64_t i = 1; i <= r; ++i) {
    const int s = shift_of(i, npack32, nbits);
    j[static_cast<size_t>(nfull * npack64 + i - 1)] =
        as_slot<T>((static_cast<uint64_t>(jpak[static_cast<size_t>(nfull)]) >> s) & mask);
  }
}

}  // namespace zolka::bitfield
