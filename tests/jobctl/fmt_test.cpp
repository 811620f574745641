// Fixed-column formats and the termination line, as a table of cases each.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "jobctl.h"

using namespace zolka;

namespace {

// Checks text layout by comparing whole strings. Tables of value, width and expected text feed the
// number formatters, and the loops stream the inputs so that a failing row names itself.
// Coordinate blocks and run endings write to the listing, so those tests capture it into a local
// string and release the capture before that string goes away. The expected block text is built
// with fmt_f and the expected ending with termination_line, so the literal tables for those two
// carry the later checks.
struct int_case { int64_t v; int w; const char* out; };
const int_case int_cases[] = {
    {0, 8, "       0"},
    {-2, 8, "      -2"},
    {12345678, 8, "12345678"},
    {-1234567, 8, "-1234567"},
    {123456789, 8, "********"},   // too wide
    {-12345678, 8, "********"},   // the sign makes it too wide
    {10000000000, 10, "**********"},
    {1000000000, 10, "1000000000"},
    {std::numeric_limits<int64_t>::min(), 20, "-9223372036854775808"},
};

TEST(Fmt, Integers) {
  for (const auto& c : int_cases) EXPECT_EQ(fmt_i(c.v, c.w), c.out) << c.v << " in " << c.w;
}

struct real_case { double v; int w, d; const char* out; };
// A field that is too narrow becomes a full row of stars, never a cut number. 12345.5 with 5
// decimals needs 11 characters, so width 10 gives ten stars. The sign goes by the rounded digits:
// -0.000001 rounds to zero and loses its minus, while -0.000006 rounds to -0.00001 and keeps it.
const real_case fixed_cases[] = {
    {0.0, 10, 5, "   0.00000"},
    {87.8638, 10, 5, "  87.86380"},
    {-90.0, 10, 5, " -90.00000"},
    {1234.5, 10, 5, "1234.50000"},
    {12345.5, 10, 5, "**********"},
    {0.999999, 10, 5, "   1.00000"},        // rounding carries into the units
    {-9.999996, 8, 5, "********"},          // ... and past the width
    // Negative zero and values that round to zero carry no minus sign.
    {-0.0, 10, 5, "   0.00000"},
    {-0.000001, 10, 5, "   0.00000"},
    {-0.00000001, 10, 7, " 0.0000000"},
    {-0.000006, 10, 5, "  -0.00001"},
    // The zero before the point stays unless leaving it out is the only fit.
    {0.5, 9, 7, "0.5000000"},
    {0.5, 8, 7, ".5000000"},
    {-0.5, 10, 7, "-0.5000000"},
    {-0.5, 9, 7, "-.5000000"},
    {0.0, 8, 7, ".0000000"},
    {1.5, 8, 7, "********"},
    {-0.5, 8, 7, "********"},
    {3.0, 4, 0, "  3."},
    // Numbers longer than any listing column, whole or in stars.
    {-0x1p200, 66, 3, "-1606938044258990275541962092341162602522202993782792835301376.000"},
    {0.5, 70, 66, "  0.500000000000000000000000000000000000000000000000000000000000000000"},
    {1.0e300, 10, 5, "**********"},
};

TEST(Fmt, FixedPoint) {
  for (const auto& c : fixed_cases)
    EXPECT_EQ(fmt_f(c.v, c.w, c.d), c.out) << c.v << " as F" << c.w << "." << c.d;
}

// Width 12 with 5 decimals is an exact fit: one sign column, 7 for 1.00000 and 4 for the exponent.
// At width 11 the sign column is gone, so 1.0e38 still fits and -1.0e38 turns to stars.
const real_case exp_cases[] = {
    {1.0e38, 12, 5, " 1.00000E+38"},
    {-1.0e38, 12, 5, "-1.00000E+38"},
    {0.0, 12, 5, " 0.00000E+00"},
    {-0.0, 12, 5, " 0.00000E+00"},
    {1.5e-5, 12, 5, " 1.50000E-05"},
    {9.999996e9, 12, 5, " 1.00000E+10"},   // rounding moves the exponent
    {1.0e100, 12, 5, " 1.00000+100"},      // three-digit exponents drop the E
    {1.0e-100, 12, 5, " 1.00000-100"},
    {-2.5e-300, 12, 5, "-2.50000-300"},
    {5e-324, 12, 5, " 4.94066-324"},
    {1.0e38, 11, 5, "1.00000E+38"},
    {-1.0e38, 11, 5, "***********"},
};

TEST(Fmt, ExponentForm) {
  for (const auto& c : exp_cases)
    EXPECT_EQ(fmt_e(c.v, c.w, c.d), c.out) << c.v << " as E" << c.w << "." << c.d;
}

TEST(Fmt, FreeLineRightAlignsIntegersIn20Columns) {
  // The line opens with one blank, and text pieces are then joined as given, which is why the
  // second label brings its own blank. -400 takes 4 of its 20 columns, leaving 16 blanks.
  EXPECT_EQ(free_line({"NLG=", -400, " NLGX=", 361}),
            " NLG=" + std::string(16, ' ') + "-400 NLGX=" + std::string(17, ' ') + "361");
  EXPECT_EQ(free_line({"***ERROR: OUTPUT DIMENSIONS ARE TOO LARGE."}),
            " ***ERROR: OUTPUT DIMENSIONS ARE TOO LARGE.");
}

TEST(Fmt, CoordinateBlockTenToALineEmptyLineAfterAFullLast) {
  // line_counts holds the values expected on successive lines, n / 10 + 1 lines in total. Ten
  // values therefore give a full line and an empty one, and no values still give one empty line.
  struct { size_t n; std::vector<size_t> line_counts; } cases[] = {
      {0, {0}}, {3, {3}}, {10, {10, 0}}, {11, {10, 1}}, {20, {10, 10, 0}},
  };
  for (const auto& c : cases) {
    std::vector<double> v(c.n);
    for (size_t i = 0; i < c.n; ++i) v[i] = -90.0 + 2.5 * static_cast<double>(i);
    std::string out;
    listing_capture(&out);
    coord_block("OUTPUT LAT=", v);
    listing_capture(nullptr);
    std::string want = "OUTPUT LAT=\n";
    size_t k = 0;
    for (size_t m : c.line_counts) {
      for (size_t j = 0; j < m; ++j, ++k) want += fmt_f(v[k], 10, 5);
      want += "\n";
    }
    EXPECT_EQ(out, want) << c.n << " values";
  }
}

const std::string dashes(72, '-'), stars(72, '*');

TEST(Termination, LineLayout) {
  // The length is fixed at 104: 24 characters up to the end of the name field, 72 of rule and 8
  // for the code. Names are padded or cut to 8, and any negative code here selects stars.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {termination_line("ZOLKA", 0), "0--------  END  ZOLKA   " + dashes + "       0"},
      {termination_line("RECPK2", -2), "0********  END  RECPK2  " + stars + "      -2"},
      {termination_line("JCLPNT", -100), "0********  END  JCLPNT  " + stars + "    -100"},
      {termination_line("LONGERNAME", 7), "0--------  END  LONGERNA" + dashes + "       7"},
      {termination_line("", -101), "0********  END          " + stars + "    -101"},
      {termination_line("X", 123456789), "0--------  END  X       " + dashes + "********"},
      {termination_line("X", -12345678), "0********  END  X       " + stars + "********"},
  };
  for (const auto& [got, want] : cases) {
    EXPECT_EQ(got, want);
    EXPECT_EQ(got.size(), 104u);
  }
}

TEST(Termination, XitPrintsTheLineAndThrowsWithTheKindOfEnd) {
  // Abnormal is narrower than negative: -1 and -100 count, while -101 does not, although its line
  // is still drawn with stars.
  const struct { int64_t n; bool abnormal; } cases[] = {
      {0, false}, {5, false}, {-1, true}, {-100, true}, {-101, false}, {std::numeric_limits<int64_t>::min(), false},
  };
  for (const auto& c : cases) {
    std::string out;
    listing_capture(&out);
    try {
      xit("ZOLKA", c.n);
      ADD_FAILURE() << "xit returned";
    } catch (const run_ended& e) {
      EXPECT_EQ(e.name, "ZOLKA");
      EXPECT_EQ(e.code, c.n);
      EXPECT_EQ(e.abnormal, c.abnormal) << c.n;
    }
    listing_capture(nullptr);
    EXPECT_EQ(out, termination_line("ZOLKA", c.n) + "\n");
  }
}

}  // namespace
