// Bit-field packing: layout of the codes in a word, and round trips.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "jobctl.h"
#include "packing.h"
#include "support/listing.h"

using namespace zolka;

namespace {
// One packing example: the codes go in at nbits each, and words holds the whole expected result.
// Its length also sets the size of jpak in the test.
struct layout_case {
  int64_t nbits;
  std::vector<int64_t> codes;
  std::vector<uint64_t> words;
};

// Each 32-bit half holds 32 / nbits codes, set against its low end with the first code highest. At
// 12 bits that is two codes in 24 bits, so code 1 sits at bit 44 and the top 8 bits of the half
// stay zero.
const layout_case layouts[] = {
    {16, {1, 2, 3, 4, 5}, {0x0001000200030004u, 0x0005000000000000u}},
    {21, {1, 2, 3}, {0x0000000100000002u, 0x0000000300000000u}},
    {12, {1, 2, 3, 4}, {(1ull << 44) | (2ull << 32) | (3ull << 12) | 4ull}},
    {16, {0xABCD}, {0xABCD000000000000u}},                      // one code: top of the upper half
    {32, {(1ll << 31) + 5, 7}, {0x0000000500000007u}},          // 31 bits kept at nbits 32
    {2, {3, 2, 1}, {(3ull << 62) | (2ull << 60) | (1ull << 58)}},
};
}  // namespace

TEST(Sbytesb, LaysCodesOutHalfWordByHalfWord) {
  for (const auto& c : layouts) {
    // Starting from all ones shows up any unused bit that sbytesb leaves unwritten, because the
    // expected words have zeros there.
    std::vector<int64_t> jpak(c.words.size(), -1);
    sbytesb(jpak, c.codes, c.nbits, static_cast<int64_t>(c.codes.size()));
    for (size_t k = 0; k < c.words.size(); ++k)
      EXPECT_EQ(static_cast<uint64_t>(jpak[k]), c.words[k]) << "nbits " << c.nbits << " word " << k;
  }
}

TEST(Sbytesb, RoundTripForEveryWidthAndCount) {
  std::mt19937_64 rng(5);
  for (int64_t nbits = 1; nbits <= 32; ++nbits) {
    const int64_t npack64 = 2 * (32 / nbits);
    // At nbits 32 the codes are drawn from 31 bits, since packing drops the top bit and the round
    // trip could not return it.
    const uint64_t mask = (1ull << std::min<int64_t>(nbits, 31)) - 1;
    for (int64_t idim : {int64_t{0}, int64_t{1}, npack64 - 1, npack64, npack64 + 1, int64_t{97}}) {
      std::vector<int64_t> codes(static_cast<size_t>(idim));
      for (auto& c : codes) c = static_cast<int64_t>(rng() & mask);
      // Rounds up to whole words: 97 codes at 12 bits give (97 + 3) / 4 = 25. With idim 0 it is 0,
      // so the very first word is the guard and must stay untouched.
      const size_t jpdim = static_cast<size_t>((idim + npack64 - 1) / npack64);
      std::vector<int64_t> jpak(jpdim + 1, 12345);
      sbytesb(jpak, codes, nbits, idim);
      EXPECT_EQ(jpak[jpdim], 12345) << "word beyond the packed ones";
      std::vector<int64_t> back(static_cast<size_t>(idim) + 1, -7);
      gbytesb(jpak, back, nbits, idim);
      EXPECT_EQ(back[static_cast<size_t>(idim)], -7) << "code written beyond idim";
      // The guard element has been checked, so it is removed before the whole vectors are
      // compared.
      back.pop_back();
      EXPECT_EQ(back, codes) << "nbits " << nbits << " idim " << idim;
    }
  }
}

TEST(Sbytesb, MoreThan32BitsEndsTheRunAbnormally) {
  std::vector<int64_t> jpak(2), codes(2);
  for (auto [who, call] : {std::pair<std::string, std::function<void()>>{
                               "SBYTESB", [&] { sbytesb(jpak, codes, 33, 2); }},
                           {"GBYTESB", [&] { gbytesb(jpak, codes, 33, 2); }}}) {
    const test_support::ending e = test_support::run_end(call);
    EXPECT_TRUE(e.ended && e.abnormal) << who;
    EXPECT_EQ(e.listing, "0*** ERROR *** " + who + ": NBITS > 32 IS ILLEGAL.\n");
  }
}
