// The length rule, printing labels and comparing them.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "label.h"
#include "numfmt.h"
#include "support/listing.h"

using namespace zolka;
using test_support::listing_of;
using test_support::run_end;

namespace {
// Builds eight-word labels and checks how they are measured, printed and compared. The length
// tests follow one label through lblchk to its value count, record length and density, or to the
// code that ends the run. Printing is checked as listing text, and comparison by changing a single
// word of a base label.
std::vector<int64_t> lab(const char* kind, int64_t nstep, const char* name, int64_t level, int64_t w5, int64_t w6,
                         int64_t w7, int64_t w8) {
  return {nc4to8(kind), nstep, nc4to8(name), level, w5, w6, w7, w8};
}
}  // namespace

TEST(Lblchk, LengthRule) {
  // The data length is the values divided by the codes per word, rounded up, plus 2 words, or 3
  // for SPEC. GRID 145 x 73 at density 4: 10585 / 4 gives 2647, plus 2 is 2649. Densities 0 and 1
  // store one value per word with nothing added. In-between densities use the next lower packing:
  // 7 packs 6 to a word, so 64 values take 11.
  struct { const char* kind; int64_t w5, w6, w8, nwds, data_words; } cases[] = {
      {"GRID", 145, 73, 4, 10585, 2649},  {"GRID", 145, 73, -4, 10585, 2649},
      {"GRID", 145, 73, 1, 10585, 10585}, {"GRID", 145, 73, 0, 10585, 10585},
      {"LABL", 999, -5, 1, 10, 10},       {"LABL", 0, 0, 0, 10, 10},
      {"LABL", 3, 3, 2, 10, 2 + 5},       {"SPEC", 10, 1, 2, 20, 3 + 10},
      {"SPEC", 0, 1, 4, 0, 3},            {"FOUR", 3, 2, 4, 12, 2 + 3},
      {"ZONL", 64, 1, 1, 64, 64},         {"GRID", 0, 7, 2, 0, 2},
      // Codes per word at each density, seen through a row of 64 values.
      {"GRID", 64, 1, 2, 64, 2 + 32},     {"GRID", 64, 1, 3, 64, 2 + 32},
      {"GRID", 64, 1, 5, 64, 2 + 16},     {"GRID", 64, 1, 6, 64, 2 + 11},
      {"GRID", 64, 1, 7, 64, 2 + 11},     {"GRID", 64, 1, 8, 64, 2 + 8},
      {"GRID", 64, 1, 16, 64, 2 + 4},     {"GRID", 64, 1, 22, 64, 2 + 2},
      {"GRID", 64, 1, 32, 64, 2 + 2},     {"GRID", 64, 1, -32, 64, 2 + 2},
  };
  for (const auto& c : cases) {
    int64_t len = 0, nwds = 0, npack = 0;
    lblchk(len, nwds, npack, lab(c.kind, 0, "TEMP", 1, c.w5, c.w6, 0, c.w8));
    EXPECT_EQ(nwds, c.nwds) << c.kind << " " << c.w5 << "x" << c.w6 << " density " << c.w8;
    // The 8 words of the label itself count in the record length.
    EXPECT_EQ(len, c.data_words + 8) << c.kind << " " << c.w5 << "x" << c.w6 << " density " << c.w8;
    EXPECT_EQ(npack, std::abs(c.w8));
  }
}

TEST(Lblchk, LabelsWithoutALength) {
  int64_t len = 0, nwds = 0, npack = 0;
  // The lowest int64_t is included because its magnitude does not fit the type, so taking the
  // absolute value first would overflow.
  for (int64_t w8 : {int64_t{33}, int64_t{-33}, std::numeric_limits<int64_t>::min()}) {
    const auto l = lab("GRID", 0, "TEMP", 500, 2, 3, 0, w8);
    const std::string out = run_end([&] { lblchk(len, nwds, npack, l); }, "LBLCHK", -1);
    // 45 characters cover the first seven words; the eighth differs from case to case.
    EXPECT_EQ(out.substr(0, 45), " GRID         0  TEMP   500     2     3     0");
  }
  EXPECT_EQ(run_end([&] { lblchk(len, nwds, npack, lab("GRID", 0, "TEMP", 500, 2, 3, 0, 33)); }, "LBLCHK", -1),
            " GRID         0  TEMP   500     2     3     0    33\n" + termination_line("LBLCHK", -1) + "\n");
  // Counts that are negative or too large: -1 x 3, then 2^31 x 2^31 doubled for SPEC, which is
  // 2^63 and one past the largest int64_t, then 2^80.
  for (const auto& l : {lab("GRID", 0, "TEMP", 1, -1, 3, 0, 1),
                        lab("SPEC", 0, "TEMP", 1, int64_t{1} << 31, int64_t{1} << 31, 0, 2),
                        lab("GRID", 0, "TEMP", 1, int64_t{1} << 40, int64_t{1} << 40, 0, 1)}) {
    EXPECT_FALSE(label_count_ok(l));
    run_end([&] { lblchk(len, nwds, npack, l); }, "LBLCHK", -2);
  }
  // LABL has a fixed count of 10, so its negative dimensions do no harm.
  EXPECT_TRUE(label_count_ok(lab("LABL", 0, "TEMP", 1, -1, -1, 0, 1)));
}

TEST(Prtlab, FixedColumns) {
  // Step and level have 10 columns, words 5 to 8 have 8. 10000000000 has 11 digits and -99999999
  // takes 9 characters, so both become stars.
  struct { std::vector<int64_t> label; std::string line; } cases[] = {
      {lab("GRID", 0, "TEMP", 1, 129, 64, 0, 2),
       " GRID         0  TEMP         1     129      64       0       2"},
      {lab("GRID", 10000000000, "TEMP", 1000000000, 1, 1, -99999999, 1),
       " GRID**********  TEMP1000000000       1       1********       1"},
  };
  for (const auto& c : cases) EXPECT_EQ(listing_of([&] { prtlab(c.label); }), c.line + "\n");
}

TEST(Cmplbl, KindDimensionsAndDescriptorMustAgree) {
  const auto base = lab("GRID", 1, "U", 500, 129, 64, 7, 2);
  struct { int word; int64_t value; bool same; } cases[] = {
      {2, 99, true}, {3, nc4to8("V"), true}, {4, 850, true}, {8, 4, true},
      {1, nc4to8("ZONL"), false}, {5, 128, false}, {6, 63, false}, {7, 8, false},
  };
  for (const auto& c : cases) {
    auto other = base;
    other[static_cast<size_t>(c.word - 1)] = c.value;
    // Starts as the wrong answer, so a cmplbl that never sets it fails.
    bool ok = !c.same;
    cmplbl(0, base, 0, other, ok);
    EXPECT_EQ(ok, c.same) << "word " << c.word;
  }
}
