// Machine number formats: name words, byte reversal, IEEE words.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "jobctl.h"
#include "numfmt.h"

using namespace zolka;

namespace {
std::string image_of(int64_t w) {
  char b[8];
  std::memcpy(b, &w, 8);
  return std::string(b, 8);
}
}  // namespace

TEST(NameWords, MemoryImageIsFourCharactersAndFourBlanks) {
  for (const char* n : {"SPEC", "GRID", "    ", "  -1", "NEXT"}) {
    EXPECT_EQ(image_of(nc4to8(n)), std::string(n) + "    ");
    EXPECT_EQ(name_chars(nc4to8(n)), n);
  }
  EXPECT_EQ(nc4to8("GRIDXYZ"), nc4to8("GRID"));  // only the first four count
  EXPECT_EQ(nc4to8("SPEC"), lendian() ? 0x2020202043455053 : 0x5350454320202020);
  EXPECT_EQ(nc4to8("    "), 0x2020202020202020);
}

// The machine-type values are 0 until the first name word of the run sets them.
// (ctest runs every test in a process of its own, so here nothing has set them yet.)
TEST(NameWords, FirstNameWordSetsTheMachineTypeValues) {
  if (machtyp().machine == 0) {
    EXPECT_EQ(machtyp().intsize, 0);
  }
  (void)nc4to8("GRID");
  EXPECT_EQ(machtyp().machine, 1);
  EXPECT_EQ(machtyp().intsize, 1);
}

TEST(NameWords, HostByteOrder) { EXPECT_EQ(lendian(), std::endian::native == std::endian::little); }

TEST(Reverse, EightAndFourBytes) {
  int64_t w = 0x1122334455667788;
  reverse(w, 8);
  EXPECT_EQ(static_cast<uint64_t>(w), 0x8877665544332211u);
  reverse(w, 8);
  EXPECT_EQ(w, 0x1122334455667788);
  w = 0x1122334455667788;
  reverse(w, 4);
  EXPECT_EQ(w, 0x0000000088776655);
}

TEST(Reverse, InvalidCountStopsTheRunNormally) {
  int64_t w = 1;
  try {
    reverse(w, 5);
    ADD_FAILURE() << "reverse(5) returned";
  } catch (const run_ended& e) {
    EXPECT_EQ(e.name, "");  // no termination line
    EXPECT_FALSE(e.abnormal);
    EXPECT_EQ(finish_run(e), 0);
  }
}

TEST(IeeeWords, NegativeZeroBecomesZeroOtherPatternsPassWhole) {
  int64_t w = 7;
  encodr2(w, -0.0);
  EXPECT_EQ(w, 0);
  encodr2(w, 1.0E38);
  EXPECT_EQ(w, std::bit_cast<int64_t>(1.0E38));
  double x = 0;
  decodr2(w, x);
  EXPECT_EQ(x, 1.0E38);
  w = std::bit_cast<int64_t>(-0.0);
  decodr2(w, x);
  EXPECT_EQ(w, 0);
  EXPECT_FALSE(std::signbit(x));

  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  double in[] = {1.5, -0.0, inf, -inf, nan, 5e-324, -1.0E38};
  int64_t words[7];
  double out[7];
  ieeepk(7, in, words);
  ieeeup(7, out, words);
  for (int k = 0; k < 7; ++k) {
    const int64_t expect = k == 1 ? 0 : std::bit_cast<int64_t>(in[k]);
    EXPECT_EQ(std::bit_cast<int64_t>(out[k]), expect) << k;
    EXPECT_EQ(words[k], expect) << k;
  }
  // Unpacking sets a negative-zero word to 0 in place, wherever it stands.
  for (int k = 0; k < 5; ++k) {
    int64_t ws[5];
    for (int64_t& x : ws) x = std::bit_cast<int64_t>(2.5);
    ws[k] = std::bit_cast<int64_t>(-0.0);
    double xs[5];
    ieeeup(5, xs, ws);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(ws[i], i == k ? 0 : std::bit_cast<int64_t>(2.5)) << k << " " << i;
      EXPECT_EQ(std::bit_cast<int64_t>(xs[i]), ws[i]) << k << " " << i;
    }
  }
}
