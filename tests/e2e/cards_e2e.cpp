// The program on control card files: every printed line of the card stage and
// the output grid, and the termination code, for the cases that matter. The
// input file is empty, so a valid card deck ends with code -9 (no field).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/cards/card_deck.h"

using namespace zolka_e2e;

namespace {

// The lines printed once this grid is built. The two Gaussian latitudes have sines of plus and
// minus 1/sqrt(3), so they lie 35.26439 degrees either side of the equator, and DY is the distance
// between them, 2 x 35.26439 = 70.52878. DX is 360 / 4 = 90, and the fifth longitude, 360, repeats
// the first. Each number takes ten columns, and the blanks are compared too. In the bilinear and
// cubic cases the termination line follows at once. Area-weighted runs print cell bounds as well,
// so the two cases of that kind use this text with whole set to false.
const std::string kGauss42 =  // a 4 x 2 Gaussian output with its cyclic column
    "DY=  70.52878\n"
    "OUTPUT LAT=\n"
    " -35.26439  35.26439\n"
    "DX=  90.00000\n"
    "OUTPUT LON=\n"
    "   0.00000  90.00000 180.00000 270.00000 360.00000\n";

// Three files ahead of the card file. What the third one means depends on the card. For a scalar
// field with method 5 it receives the area fractions, and the run gets as far as -9. With bilinear
// interpolation the same list is accepted as a request for fractions, which is printed, and then
// refused with -8. For a vector pair three files are too few, since a pair takes four, or five
// with fractions, and the run ends with -6. check_run creates in.dat and cards.txt but neither
// out.dat nor frac.dat, which are names for output.
const std::vector<std::string> kFiles3 = {"in.dat", "out.dat", "frac.dat", "input=cards.txt"};

// Each expected listing is put together in the order of printing: method, settings echo, input
// grid, output grid, superlabels, field type, output shifts, then the grid itself. A failing case
// must hold every line up to its error, so these rows also fix the order of the checks. A bad
// method stops before the echo, a size that is too large or too small right after it, a missing
// card 2 after the input grid, a bad IFLD after the superlabels line, and a latitude beyond the
// pole after the shifts. Moving a check in the program therefore changes the text wanted here.
std::vector<card_case> cases() {
  // The signs of the two sizes choose the output grid. 4 and 2 give a Gaussian grid, -4 and 3 an
  // unshifted regular one, and 4 and -3 a shifted one that reads card 2. -4 and -3 also read a
  // list of latitudes, and a latitude shift of -0.5 on card 2 then announces a list of longitudes
  // as well. A list card holds seven values, so 7 or 14 latitudes end on a full card and one more
  // card is consumed, while 13 do not. With a shift of 0.5, four latitudes are (180 - 2 x 0.5) / 3
  // = 59.66667 apart.
  return {
      {"EmptyCardInput", "", {}, "", -15},
      {"KindZeroIsBilinear",
       card1(-4, 3, 0, 0),
       {},
       kBil + echo("    -4     3") + kInReg +
           "OUTPUT GRID IS UNSHIFTED LAT/LON.\n"
           "OUTPUT GRID WILL HAVE A CYCLIC LONGITUDE.\n" +
           kNoLabels + kScalar + kZeroShifts +
           "DY=  90.00000\n"
           "OUTPUT LAT=\n"
           " -90.00000   0.00000  90.00000\n"
           "DX=  90.00000\n"
           "OUTPUT LON=\n"
           "   0.00000  90.00000 180.00000 270.00000 360.00000\n",
       -9},
      // Columns outside the layout may hold anything; a Gaussian output has no shifts line.
      {"GaussianOutputAllSettings",
       "IGNORED...    4    2 0  2    4     1.D38       -.5      10.0    1    1JUNK IN IGNORED COLUMNS\n",
       {},
       kBil +
           "GRID SIZE     4     2 NOCYC= 0 INTERP= 1 NPKGG= 4 SPVAL= 1.00000E+38 INPUT LAT/LON SHIFTS=-0.5000000"
           "10.0000000 ISLBL= 1 IFLD= 1\n"
           "INPUT GRID IS GAUSSIAN.\n"
           "INPUT GRID IS ASSUMED TO HAVE A CYCLIC LONGITUDE.\n" +
           kOutGauss + "SUPERLABELS FROM INPUT FILE WILL BE WRITTEN OUT.\n" +
           "INTERPOLATE A VECTOR COMPONENT U OR V.\n" + kGauss42,
       -9},
      {"ShiftedInputWithoutCyclicColumn",
       card1(4, 2, 0, -3, 0, "-999.", "0.5", "0.5"),
       {},
       "CUBIC INTERPOLATION.\n"
       "GRID SIZE     4     2 NOCYC= 0 INTERP= 3 NPKGG= 0 SPVAL=-9.99000E+02 INPUT LAT/LON SHIFTS= 0.5000000"
       " 0.5000000 ISLBL= 0 IFLD= 0\n"
       "INPUT GRID IS SHIFTED LAT/LON.\n"
       "INPUT GRID IS ASSUMED TO HAVE NO CYCLIC LONGITUDE.\n" +
           kOutGauss + kNoLabels + kScalar + kGauss42,
       -9},
      {"InvalidKindMinus2", card1(64, 32, 0, -2), {}, "***ERROR: INVALID INTERPOLATION KIND.\n", -1},
      {"InvalidKindMinus4", card1(64, 32, 0, -4), {}, "***ERROR: INVALID INTERPOLATION KIND.\n", -1},
      {"InvalidKindMinus6", card1(64, 32, 0, -6), {}, "***ERROR: INVALID INTERPOLATION KIND.\n", -1},
      {"InvalidKind7", card1(64, 32, 0, 7), {}, "***ERROR: INVALID INTERPOLATION KIND.\n", -1},
      {"TooManyLongitudes",
       card1(-400, 10),
       {},
       kBil + echo("  -400    10") +
           " ***ERROR: OUTPUT DIMENSIONS ARE TOO LARGE.\n"
           " NLG=                -400 NLGX=                 361\n"
           " NLAT=                  10 NLTX=                 181\n",
       -2},
      {"TooManyLatitudes",
       card1(10, -182),
       {},
       kBil + echo("    10  -182") +
           " ***ERROR: OUTPUT DIMENSIONS ARE TOO LARGE.\n"
           " NLG=                  10 NLGX=                 361\n"
           " NLAT=                -182 NLTX=                 181\n",
       -2},
      {"LargestGrid",
       card1(-361, 181),
       {},
       kBil + echo("  -361   181") + kInReg +
           "OUTPUT GRID IS UNSHIFTED LAT/LON.\nOUTPUT GRID WILL HAVE A CYCLIC LONGITUDE.\n" + kNoLabels + kScalar +
           kZeroShifts + "DY=   1.00000\nOUTPUT LAT=\n",
       -9,
       false},
      // Sizes that form no grid.
      {"NoLatitudesRegular",
       card1(-4, 0),
       {},
       kBil + echo("    -4     0") + "***ERROR: OUTPUT GRID IS UNDEFINED OR TOO SMALL.\n",
       -3},
      {"NoLongitudesShifted",
       card1(0, -3),
       {},
       kBil + echo("     0    -3") + "***ERROR: OUTPUT GRID IS UNDEFINED OR TOO SMALL.\n",
       -3},
      {"NoLongitudesGaussian",
       card1(0, 4),
       {},
       kBil + echo("     0     4") + "***ERROR: OUTPUT GRID IS UNDEFINED OR TOO SMALL.\n",
       -3},
      {"OneLatitude",
       card1(-8, 1),
       {},
       kBil + echo("    -8     1") + "***ERROR: OUTPUT GRID IS UNDEFINED OR TOO SMALL.\n",
       -3},
      {"OneCustomLatitude",
       card1(-8, -1),
       {},
       kBil + echo("    -8    -1") + "***ERROR: OUTPUT GRID IS UNDEFINED OR TOO SMALL.\n",
       -3},
      // A custom longitude list of one value: rejected before the latitude list is read.
      {"OneCustomLongitude",
       card1(-1, -3) + card2("-0.5") + list({"-30.", "0.", "30."}) + list({"0."}),
       {},
       kBil + echo("    -1    -3") + kInReg + "***ERROR: OUTPUT GRID IS UNDEFINED OR TOO SMALL.\n",
       -3},
      {"OddGaussian",
       card1(64, 33),
       {},
       kBil + echo("    64    33") + kInReg + "OUTPUT GRID IS GAUSSIAN.\n***ERROR: INVALID GAUSSIAN GRID.\n",
       -4},
      // Shifted output: card 2 is read even when both shifts are zero; iglob is not
      // read, so its columns may hold anything.
      {"ShiftedOutputZeroShifts",
       card1(4, -3) + card2("0.", "", "xx"),
       {},
       kBil + echo("     4    -3") + kInReg +
           "OUTPUT GRID IS SHIFTED LAT/LON.\nOUTPUT GRID WILL HAVE A CYCLIC LONGITUDE.\n" + kNoLabels + kScalar +
           kZeroShifts +
           "DY=  90.00000\nOUTPUT LAT=\n -90.00000   0.00000  90.00000\n"
           "DX=  90.00000\nOUTPUT LON=\n   0.00000  90.00000 180.00000 270.00000 360.00000\n",
       -9},
      {"Nocyc1DropsCyclicColumn",
       card1(4, -3, 1) + card2("0."),
       {},
       kBil + echo("     4    -3", " 1") + kInReg +
           "OUTPUT GRID IS SHIFTED LAT/LON.\nOUTPUT GRID WILL NOT HAVE A CYCLIC LONGITUDE.\n" + kNoLabels + kScalar +
           kZeroShifts +
           "DY=  90.00000\nOUTPUT LAT=\n -90.00000   0.00000  90.00000\n"
           "DX=  90.00000\nOUTPUT LON=\n   0.00000  90.00000 180.00000 270.00000\n",
       -9},
      {"Nocyc2KeepsCyclicColumn",
       card1(4, -3, 2) + card2("0."),
       {},
       kBil + echo("     4    -3", " 2") + kInReg +
           "OUTPUT GRID IS SHIFTED LAT/LON.\nOUTPUT GRID WILL HAVE A CYCLIC LONGITUDE.\n" + kNoLabels + kScalar +
           kZeroShifts +
           "DY=  90.00000\nOUTPUT LAT=\n -90.00000   0.00000  90.00000\n"
           "DX=  90.00000\nOUTPUT LON=\n   0.00000  90.00000 180.00000 270.00000 360.00000\n",
       -9},
      {"ShiftedOutputWithShifts",
       card1(4, -4) + card2("0.5", "1.5"),
       {},
       kBil + echo("     4    -4") + kInReg +
           "OUTPUT GRID IS SHIFTED LAT/LON.\nOUTPUT GRID WILL NOT HAVE A CYCLIC LONGITUDE.\n" + kNoLabels + kScalar +
           "OUTPUT LAT/LON SHIFTS= 0.5000000 1.5000000\n" +
           "DY=  59.66667\nOUTPUT LAT=\n -89.50000 -29.83333  29.83333  89.50000\n"
           "DX=  90.00000\nOUTPUT LON=\n   1.50000  91.50000 181.50000 271.50000\n",
       -9},
      // A negative latitude shift puts the first latitude beyond the south pole.
      {"ShiftedOutputBeyondPole",
       card1(4, -4) + card2("-0.5"),
       {},
       kBil + echo("     4    -4") + kInReg +
           "OUTPUT GRID IS SHIFTED LAT/LON.\nOUTPUT GRID WILL HAVE A CYCLIC LONGITUDE.\n" + kNoLabels + kScalar +
           "OUTPUT LAT/LON SHIFTS=-0.5000000 0.0000000\n" + "***ERROR: OUTPUT LATITUDES MUST LIE FROM -90 TO 90.\n",
       -21},
      {"CustomLatitudeBeyondPole",
       card1(-4, -3) + card2("") + list({"-30.", "0.", "95."}),
       {},
       kBil + echo("    -4    -3") + kInReg +
           "OUTPUT GRID IS CUSTOM LATS/REGULAR LONS\nOUTPUT GRID WILL HAVE A CYCLIC LONGITUDE.\n" + kNoLabels +
           kScalar + kZeroShifts + "***ERROR: OUTPUT LATITUDES MUST LIE FROM -90 TO 90.\n",
       -21},
      // 14 latitudes fill two cards: the card after them is consumed unread, so
      // the longitude list starts on the card after that.
      {"Custom14LatitudesConsumeACard",
       card1(-3, -14) + card2("-0.5") +
           list({"-65.", "-55.", "-45.", "-35.", "-25.", "-15.", "-5.", "5.", "15.", "25.", "35.", "45.", "55.",
                 "65."}) +
           "          NOT A NUMBER, NEVER READ\n" + list({"0.", "120.", "240."}),
       {},
       kBil + echo("    -3   -14") + kInReg +
           "OUTPUT GRID IS CUSTOM LONS/LATS\nOUTPUT GRID WILL NOT HAVE A CYCLIC LONGITUDE.\n" + kNoLabels + kScalar +
           "OUTPUT LAT/LON SHIFTS=-0.5000000 0.0000000\n" +
           "DY=  10.00000\nOUTPUT LAT=\n"
           " -65.00000 -55.00000 -45.00000 -35.00000 -25.00000 -15.00000  -5.00000   5.00000  15.00000  25.00000\n"
           "  35.00000  45.00000  55.00000  65.00000\n"
           "DX= 120.00000\nOUTPUT LON=\n   0.00000 120.00000 240.00000\n",
       -9},
      // 13 latitudes: the longitude list follows at once.
      {"Custom13Latitudes",
       card1(-3, -13) + card2("-0.5") +
           list({"-60.", "-50.", "-40.", "-30.", "-20.", "-10.", "0.", "10.", "20.", "30.", "40.", "50.", "60."}) +
           list({"0.", "120.", "240."}),
       {},
       kBil + echo("    -3   -13") + kInReg +
           "OUTPUT GRID IS CUSTOM LONS/LATS\nOUTPUT GRID WILL NOT HAVE A CYCLIC LONGITUDE.\n" + kNoLabels + kScalar +
           "OUTPUT LAT/LON SHIFTS=-0.5000000 0.0000000\n" +
           "DY=  10.00000\nOUTPUT LAT=\n"
           " -60.00000 -50.00000 -40.00000 -30.00000 -20.00000 -10.00000   0.00000  10.00000  20.00000  30.00000\n"
           "  40.00000  50.00000  60.00000\n"
           "DX= 120.00000\nOUTPUT LON=\n   0.00000 120.00000 240.00000\n",
       -9},
      // The consumed card must be there.
      {"Custom7LatitudesWithoutTheNextCard",
       card1(-3, -7) + card2("") + list({"-60.", "-40.", "-20.", "0.", "20.", "40.", "60."}),
       {},
       kBil + echo("    -3    -7") + kInReg,
       -16},
      // -1.0E-7 does not announce a longitude list: the card after the latitudes
      // is never read.
      {"TinyNegativeShiftKeepsRegularLongitudes",
       card1(-4, -3) + card2("-1.0E-7") + list({"-30.", "0.", "30."}) + "          NOT READ\n",
       {},
       kBil + echo("    -4    -3") + kInReg +
           "OUTPUT GRID IS CUSTOM LATS/REGULAR LONS\nOUTPUT GRID WILL HAVE A CYCLIC LONGITUDE.\n" + kNoLabels +
           kScalar + "OUTPUT LAT/LON SHIFTS=-0.0000001 0.0000000\n" +
           "DY=  30.00000\nOUTPUT LAT=\n -30.00000   0.00000  30.00000\n"
           "DX=  90.00000\nOUTPUT LON=\n   0.00000  90.00000 180.00000 270.00000 360.00000\n",
       -9},
      {"Card2Missing", card1(4, -3), {}, kBil + echo("     4    -3") + kInReg, -16},
      {"LatitudeListShort",
       card1(-4, -8) + card2("") + list({"-60.", "-40.", "-20.", "0.", "20.", "40.", "60."}),
       {},
       kBil + echo("    -4    -8") + kInReg,
       -16},
      {"InvalidIfld",
       card1(4, 2, 0, 1, 0, "", "", "", 0, 3),
       {},
       kBil + echo("     4     2", " 0", " 1", " 3") + kInReg + kOutGauss + kNoLabels +
           "***ERROR: INVALID INPUT FIELD TYPE IFLD.\n",
       -5},
      // Files for each field type.
      {"ScalarWithFourFiles",
       card1(4, 2),
       {"in.dat", "a.dat", "b.dat", "c.dat", "input=cards.txt"},
       kBil + echo("     4     2") + kInReg + kOutGauss + kNoLabels + kScalar +
           "***ERROR: WRONG NUMBER OF ARGUMENTS FOR IFLD=1.\n",
       -7},
      {"ComponentWithOneFile",
       card1(4, 2, 0, 1, 0, "", "", "", 0, 1),
       {"in.dat", "input=cards.txt"},
       kBil + echo("     4     2", " 0", " 1", " 1") + kInReg + kOutGauss + kNoLabels +
           "INTERPOLATE A VECTOR COMPONENT U OR V.\n" + "***ERROR: WRONG NUMBER OF ARGUMENTS FOR IFLD=1.\n",
       -7},
      {"ComponentWithTwoFiles",
       card1(4, 2, 0, 1, 0, "", "", "", 0, 1),
       {},
       kBil + echo("     4     2", " 0", " 1", " 1") + kInReg + kOutGauss + kNoLabels +
           "INTERPOLATE A VECTOR COMPONENT U OR V.\n" + kGauss42,
       -9},
      {"PairWithThreeFiles", card1(4, 2, 0, 1, 0, "", "", "", 0, 2), kFiles3,
       kBil + echo("     4     2", " 0", " 1", " 2") + kInReg + kOutGauss + kNoLabels +
           "INTERPOLATE A VECTOR FIELD (U,V).\n" + "***ERROR: WRONG NUMBER OF ARGUMENTS FOR IFLD=2.\n",
       -6},
      {"PairWithFourFiles",
       card1(4, 2, 0, 1, 0, "", "", "", 0, 2),
       {"u.dat", "v.dat", "uo.dat", "vo.dat", "input=cards.txt"},
       kBil + echo("     4     2", " 0", " 1", " 2") + kInReg + kOutGauss + kNoLabels +
           "INTERPOLATE A VECTOR FIELD (U,V).\n" + kGauss42,
       -9},
      {"PairWithFractions",
       card1(4, 2, 0, 5, 0, "", "", "", 0, 2),
       {"u.dat", "v.dat", "uo.dat", "vo.dat", "fo.dat", "input=cards.txt"},
       kArea + echo("     4     2", " 0", " 5", " 2") + kInReg + kOutGauss + kNoLabels +
           "INTERPOLATE A VECTOR FIELD (U,V).\n" + "SAVE FILE WITH AREA FRACTION OF NON-MISSING VALUES.\n" + kGauss42,
       -9,
       false},
      {"ScalarWithFractions", card1(4, 2, 0, 5), kFiles3,
       kArea + echo("     4     2", " 0", " 5") + kInReg + kOutGauss + kNoLabels + kScalar +
           "SAVE FILE WITH AREA FRACTION OF NON-MISSING VALUES.\n" + kGauss42,
       -9, false},
      {"FractionsNeedAreaWeighting", card1(4, 2), kFiles3,
       kBil + echo("     4     2") + kInReg + kOutGauss + kNoLabels + kScalar +
           "SAVE FILE WITH AREA FRACTION OF NON-MISSING VALUES.\n"
           "***ERROR: OUTPUT FILE WITH AREA FRACTIONS CAN BE USED ONLY WITH AREA-WEIGHTED INTERPOLATION.\n",
       -8},
      // "input=" at the output file's position leaves unit 12 without a file.
      {"OutputUnitWithoutFile",
       card1(4, 2),
       {"in.dat", "input=cards.txt", "out.dat"},
       kBil + echo("     4     2") + kInReg + kOutGauss + kNoLabels + kScalar +
           "***ERROR: NO FILE NAMED FOR UNIT 12.\n",
       -20},
      {"PairUOutputWithoutFile",
       card1(4, 2, 0, 1, 0, "", "", "", 0, 2),
       {"u.dat", "v.dat", "input=cards.txt", "uo.dat", "vo.dat"},
       kBil + echo("     4     2", " 0", " 1", " 2") + kInReg + kOutGauss + kNoLabels +
           "INTERPOLATE A VECTOR FIELD (U,V).\n" + "***ERROR: NO FILE NAMED FOR UNIT 13.\n",
       -20},
      // Malformed numbers: the report, then the card as read without its trailing blanks.
      {"MalformedCard1",
       "              4.0    2      \n",
       {},
       "***ERROR: INVALID NUMBER IN CONTROL CARD.\n              4.0    2\n",
       -19},
      {"MalformedCard2",
       card1(4, -3) + "            1.5+3   \n",
       {},
       kBil + echo("     4    -3") + kInReg + "***ERROR: INVALID NUMBER IN CONTROL CARD.\n            1.5+3\n",
       -19},
      {"MalformedListValue",
       card1(-4, -3) + card2("") + list({"-30.", "zero", "30."}),
       {},
       kBil + echo("    -4    -3") + kInReg + "***ERROR: INVALID NUMBER IN CONTROL CARD.\n" +
           "                -30.      zero       30.\n",
       -19},
      // A card file written with carriage returns: a short card ends inside a field.
      {"CarriageReturns",
       "              4    2\r\n",
       {},
       kBil + echo("     4     2") + kInReg + kOutGauss + kNoLabels + kScalar + kGauss42,
       -9},
  };
}

// The fixture holds no state of its own. Each case is a separate process in a fresh directory, so
// cases can run alone or in any order, and a new one needs only a row in cases(). The directory
// starts with in.dat, u.dat and v.dat, all empty, and the card file; a row whose args name some
// other input would find no such file there, while output names are free. Because the inputs are
// empty, these runs cover the cards, the file arguments and the output grid, and a row that
// expects -9 says that all of those stages passed.
class CardDeckRuns : public testing::TestWithParam<card_case> {};

// check_run drops the command-line echo, if there is one, and wants the termination line for the
// row's code as the last line. With whole set, the listing plus that line must equal the output
// exactly, so one extra line fails the case. Without it only the leading lines are compared, but
// the last line is still checked. The exit status must be 134 for a negative code, which is what
// every row here has. If the program is not found or no directory can be made, run_zolka returns
// an empty result, and the case fails for want of output instead of passing.
TEST_P(CardDeckRuns, ListingAndCode) { check_run(GetParam()); }

// The last argument names each test after its row, as in
// Run/CardDeckRuns.ListingAndCode/OddGaussian, so one case can be picked with a filter and a
// failure shows which row it came from. GoogleTest takes only letters, digits and underscores in
// such a name and wants each to be unique, so a kind of -2 has to be spelled out, as in
// InvalidKindMinus2, and a copied row needs a new name. The rows point at string literals, so
// their names stay valid after the vector that cases() returns is gone. PrintTo shows the same
// name wherever the parameter is printed.
INSTANTIATE_TEST_SUITE_P(Run, CardDeckRuns, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<card_case>& i) { return std::string(i.param.name); });

}  // namespace
