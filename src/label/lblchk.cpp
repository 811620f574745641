// The length rule: record length, value count and density of a label.
#include <algorithm>
#include <limits>

#include "base.h"
#include "jobctl.h"
#include "label.h"
#include "numfmt.h"

namespace zolka {

namespace {
constexpr int64_t int64_max = std::numeric_limits<int64_t>::max();
}  // namespace

bool is_text_kind(int64_t kind) { return kind == nc4to8("LABL") || kind == nc4to8("CHAR"); }

bool label_count_ok(std::span<const int64_t> ibuf) {
  if (ibuf.size() < 8) return false;
  const int64_t kind = at1(ibuf, 1);
  // A "LABL" record passes whatever its dimensions, because lblchk gives it a fixed count of 10
  // and never multiplies them.
  if (kind == nc4to8("LABL")) return true;
  const int64_t w5 = at1(ibuf, 5), w6 = at1(ibuf, 6);
  if (w5 < 0 || w6 < 0) return false;
  // Dividing tests the product before it is formed, since signed overflow is undefined; a zero w5
  // must not reach the division.
  if (w5 != 0 && w6 > int64_max / w5) return false;
  int64_t nwds = w5 * w6;
  if (kind == nc4to8("SPEC") || kind == nc4to8("FOUR")) {
    if (nwds > int64_max / 2) return false;
    nwds *= 2;
  }
  // The record length adds at most 8 label words and 3 header words.
  return nwds <= int64_max - 11;
}

void lblchk(int64_t& len, int64_t& nwds, int64_t& npack, std::span<const int64_t> ibuf) {
  if (ibuf.size() < 8) abend("LBLCHK: label shorter than 8 words");
  const int64_t w8 = at1(ibuf, 8);
  // Bounding w8 here keeps the negation below from overflowing and nbits at 2 or more.
  if (w8 < -32 || w8 > 32) {
    prt(label_line(ibuf, ' ', 6, 6));  // words 4 to 8 in 6 columns
    xit("LBLCHK", -1);
  }
  // Must come before the products below, which are formed unchecked.
  if (!label_count_ok(ibuf)) {
    prt(label_line(ibuf, ' ', 6, 6));  // words 4 to 8 in 6 columns
    xit("LBLCHK", -2);
  }
  npack = w8 < 0 ? -w8 : w8;
  const int64_t kind = at1(ibuf, 1);
  const bool spectral = kind == nc4to8("SPEC");
  if (kind == nc4to8("LABL")) {
    nwds = 10;
  } else {
    nwds = at1(ibuf, 5) * at1(ibuf, 6);
    if (spectral || kind == nc4to8("FOUR")) nwds *= 2;
  }
  // Values per word are counted in 32-bit halves, so density 3 gives nbits 21, npack32 1 and
  // npack64 2, the same as density 2.
  const int64_t nbits = 64 / std::max<int64_t>(npack, 1);
  const int64_t npack32 = 32 / nbits;
  const int64_t npack64 = std::max<int64_t>(2 * npack32, 1);
  int64_t words;
  // Packed "SPEC" counts one value fewer but one more extra word: 20 values at density 4 take 5 +
  // 3 words, so len is 16.
  if (npack <= 1)
    words = nwds;
  else if (spectral)
    words = words_for(nwds - 1, npack64) + 3;
  else
    words = words_for(nwds, npack64) + 2;
  len = words + 8;
}

}  // namespace zolka
