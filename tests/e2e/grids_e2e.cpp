// The program's output grid listings with the cell bounds of area weighting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/cards/card_deck.h"

using namespace zolka_e2e;

namespace {

// Each row pairs a card deck with the whole listing expected for it, so a change in spacing,
// rounding or line wrapping shows up as a mismatch. The first number on card 1 is negative where
// the listing reports no cyclic longitude; with a positive 4 the row lists five longitudes, 360
// repeating 0, and therefore six bounds.
std::vector<card_case> cases() {
  // Longitude bounds lie half of DX below each longitude, plus one above the last: with DX 10,
  // longitude 40 gives 35 and 45, not the midpoint 30 between 20 and 40. In the Gaussian row DY is
  // 2 * 35.26439 = 70.52878. In the shifted row ten latitudes run from -90 + 4.5 to 90 - 4.5, so
  // DY is 171 / 9 = 19, and the eleventh bound wraps onto a second line.
  return {
      // Custom latitudes and longitudes; iglob 1 puts the outer bounds half the
      // middle spacing beyond the outer latitudes.
      {"CustomLonsLats",
       card1(-4, -5, 0, 5) + card2("-0.5", "", "1") + list({"-60.", "-30.", "0.", "30.", "60."}) +
           list({"0.", "10.", "20.", "40."}),
       {},
       kArea + echo("    -4    -5", " 0", " 5") + kInReg +
           "OUTPUT GRID IS CUSTOM LONS/LATS\n"
           "OUTPUT GRID WILL NOT HAVE A CYCLIC LONGITUDE.\n" +
           kNoLabels + kScalar +
           "OUTPUT LAT/LON SHIFTS=-0.5000000 0.0000000\n"
           "DY=  30.00000\n"
           "OUTPUT LAT=\n"
           " -60.00000 -30.00000   0.00000  30.00000  60.00000\n"
           "DX=  10.00000\n"
           "OUTPUT LON=\n"
           "   0.00000  10.00000  20.00000  40.00000\n"
           "OUTPUT LAT BOUNDS=\n"
           " -75.00000 -45.00000 -15.00000  15.00000  45.00000  75.00000\n"
           "OUTPUT LON BOUNDS=\n"
           "  -5.00000   5.00000  15.00000  35.00000  45.00000\n",
       -9},
      {"GaussianTwoLatitudes",
       card1(4, 2, 0, 5),
       {},
       kArea + echo("     4     2", " 0", " 5") + kInReg +
           "OUTPUT GRID IS GAUSSIAN.\n"
           "OUTPUT GRID WILL HAVE A CYCLIC LONGITUDE.\n" +
           kNoLabels + kScalar +
           "DY=  70.52878\n"
           "OUTPUT LAT=\n"
           " -35.26439  35.26439\n"
           "DX=  90.00000\n"
           "OUTPUT LON=\n"
           "   0.00000  90.00000 180.00000 270.00000 360.00000\n"
           "OUTPUT LAT BOUNDS=\n"
           " -90.00000   0.00000  90.00000\n"
           "OUTPUT LON BOUNDS=\n"
           " -45.00000  45.00000 135.00000 225.00000 315.00000 405.00000\n",
       -9},
      // Ten shifted latitudes fill a line, so an empty line closes the block; the
      // polar bounds are clipped from -95 and 95.
      {"ShiftedTenLatitudes",
       card1(4, -10, 0, 5) + card2("4.5"),
       {},
       kArea + echo("     4   -10", " 0", " 5") + kInReg +
           "OUTPUT GRID IS SHIFTED LAT/LON.\n"
           "OUTPUT GRID WILL HAVE A CYCLIC LONGITUDE.\n" +
           kNoLabels + kScalar +
           "OUTPUT LAT/LON SHIFTS= 4.5000000 0.0000000\n"
           "DY=  19.00000\n"
           "OUTPUT LAT=\n"
           " -85.50000 -66.50000 -47.50000 -28.50000  -9.50000   9.50000  28.50000  47.50000  66.50000  85.50000\n"
           "\n"
           "DX=  90.00000\n"
           "OUTPUT LON=\n"
           "   0.00000  90.00000 180.00000 270.00000 360.00000\n"
           "OUTPUT LAT BOUNDS=\n"
           " -90.00000 -76.00000 -57.00000 -38.00000 -19.00000   0.00000  19.00000  38.00000  57.00000  76.00000\n"
           "  90.00000\n"
           "OUTPUT LON BOUNDS=\n"
           " -45.00000  45.00000 135.00000 225.00000 315.00000 405.00000\n",
       -9},
  };
}

// Holds no state of its own; it only gives the suite its parameter type.
class GridListingRuns : public testing::TestWithParam<card_case> {};

TEST_P(GridListingRuns, ListingAndCode) { check_run(GetParam()); }

// The row's name becomes part of the test name, so GoogleTest needs it unique and made of letters,
// digits or underscores. ValuesIn copies the rows, so the temporary vector may go away.
INSTANTIATE_TEST_SUITE_P(Run, GridListingRuns, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<card_case>& i) { return std::string(i.param.name); });

}  // namespace
