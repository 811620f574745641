// End-to-end runs of the whole program on files written by the sample writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "recloop_support.h"

using namespace recloop_e2e;

namespace {

constexpr double d2r = 3.14159265358979 / 180.0;
// The field the sample writer's default output is compared with. It lies between 1 and 3, so the
// 0.9 to 3.1 windows below leave 0.1 for interpolation error and still reject a stray 1.0E38.
double analytic(double lat, double lon) { return 2.0 + std::cos(lat * d2r) * std::cos(lon * d2r); }

std::string termination(int code) { return zolka::termination_line("ZOLKA", code); }

// An output grid as cards plus its expected shape.
struct grid_case {
  const char* label;
  std::string cards_after_card1;
  int nlg, nlat;  // card values
  int64_t cols, rows;
};

// The output has one column more than the absolute value of nlg, repeating the first longitude,
// and as many rows as the absolute value of nlat: -144 and 73 give 145 by 73. The rows with a
// negative nlat are those with further cards. Latitudes come before longitudes, as in custom_both
// with 3 and then 4 values.
const grid_case grids[] = {
    {"gaussian", "", 96, 48, 97, 48},
    {"regular", "", -144, 73, 145, 73},
    {"shifted", card_reals({0.5, 0.0}), 144, -72, 145, 72},
    {"custom_lats", card_reals({0.0, 0.0}, 0) + card_reals({-60, -30, 0, 30, 60}), -36, -5, 37, 5},
    {"custom_both",
     card_reals({-0.5, 0.0}, 1) + card_reals({-45, 0, 45}) + card_reals({10, 20, 30, 50}), -4, -3, 4, 3},
};

// A type of its own rather than a bare int, so that it can have its own PrintTo.
struct method_case {
  int kind;
};

// googletest finds PrintTo through the argument's namespace, so both overloads must stay in the
// namespace of their types.
void PrintTo(const grid_case& c, std::ostream* os) { *os << c.label; }
void PrintTo(const method_case& c, std::ostream* os) { *os << "kind " << c.kind; }

// Combine pairs 3 methods with 5 grids, which gives 15 tests.
class MethodsAndGrids : public ::testing::TestWithParam<std::tuple<method_case, grid_case>> {};

}  // namespace

TEST_P(MethodsAndGrids, EveryFieldWrittenOnTheOutputGrid) {
  const auto& [m, gc] = GetParam();
  temp_dir d;
  ASSERT_TRUE(mkrec(d, "in.rec", {"--nlon", "180", "--nlat", "91", "--nrec", "2"}));
  write_file(d / "cards", card1(gc.nlg, gc.nlat, 0, m.kind, 0) + gc.cards_after_card1);
  process_result r = run_program(d.path, zolka_bin(), {"in.rec", "out.rec", "input=cards"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.has_line("     2 RECORDS PROCESSED.")) << r.out;
  // read_records returns what it has read up to a failure, so the count alone would not show a
  // damaged tail. The flag becomes true when reading stopped at the end of the file.
  bool clean = false;
  auto out = read_records(d / "out.rec", &clean);
  EXPECT_TRUE(clean);
  ASSERT_EQ(out.size(), 2u);
  for (const record& rec : out) {
    EXPECT_EQ(rec.kind(), "GRID");
    EXPECT_EQ(rec.label[4], gc.cols);
    EXPECT_EQ(rec.label[5], gc.rows);
    for (double v : rec.values) EXPECT_TRUE(v > 0.9 && v < 3.1) << v;
  }
}

INSTANTIATE_TEST_SUITE_P(All, MethodsAndGrids,
                         ::testing::Combine(::testing::Values(method_case{1}, method_case{3},
                                                              method_case{5}),
                                            ::testing::ValuesIn(grids)),
                         [](const auto& info) {
                           // Test names must be unique and made of letters, digits and
                           // underscores, for example kind1_gaussian. A new grid label has to keep
                           // to that.
                           return std::string("kind") + std::to_string(std::get<0>(info.param).kind) + "_" +
                                  std::get<1>(info.param).label;
                         });

// The numbers, not just the format: a 2-degree field to a 1.5-degree and a
// 64-latitude Gaussian grid, compared with the analytic values at the rows
// whose stencils hold no pole row.
TEST(RecordLoop, InterpolatedValuesMatchTheAnalyticField) {
  // The kind 1 limit fits linear interpolation: the 2-degree input step is h = 0.0349 radians,
  // h*h/8 is about 1.5E-4 in each direction, so about 3E-4 in both together, below 5.0E-4. Kind 3
  // has to be far closer.
  struct acc_case {
    int kind, nlg, nlat;
    double maxerr;
  } cases[] = {{1, -240, 121, 5.0E-4}, {3, -240, 121, 1.0E-6}, {1, 128, 64, 5.0E-4}, {3, 128, 64, 1.0E-6}};
  temp_dir d;
  ASSERT_TRUE(mkrec(d, "in.rec", {"--nlon", "180", "--nlat", "91"}));
  for (const acc_case& c : cases) {
    write_file(d / "cards", card1(c.nlg, c.nlat, 0, c.kind, 0));
    process_result r = run_program(d.path, zolka_bin(), {"in.rec", "out.rec", "input=cards"});
    ASSERT_EQ(r.status, 0) << r.out;
    auto out = read_records(d / "out.rec");
    ASSERT_EQ(out.size(), 1u);
    // The output coordinates as printed, to 5 decimals, are enough to place the
    // points: recompute them exactly as the grids are defined.
    const int64_t nlg = std::abs(c.nlg), nlat = c.nlat;
    std::vector<double> lat(nlat);
    // The sign of nlg tells the grids apart: -240 is the regular one, with 121 rows 1.5 degrees
    // apart including both poles, and 128 is the Gaussian one.
    if (c.nlg < 0) {
      for (int64_t j = 0; j < nlat; ++j) lat[j] = -90.0 + j * (180.0 / (nlat - 1));
    } else {
      // Gaussian latitudes from the listing block (5 decimals suffice for the row test).
      std::istringstream in(r.out.substr(r.out.find("OUTPUT LAT=")));
      std::string title;
      std::getline(in, title);
      // Extraction skips line breaks, so the layout of the block does not matter. Rounding to 5
      // decimals is off by at most 5E-6 degrees, about 9E-8 radians, which stays below the
      // tightest limit of 1.0E-6.
      for (int64_t j = 0; j < nlat; ++j) in >> lat[j];
    }
    double worst = 0;
    for (int64_t j = 0; j < nlat; ++j) {
      // Input rows are 2 degrees apart, so 88 is the row next to the pole. On the 1.5-degree grid
      // this leaves out the rows at 88.5 and 90 on each side.
      if (lat[j] <= -88.0 || lat[j] >= 88.0) continue;
      for (int64_t i = 0; i < nlg; ++i) {
        const double lon = i * (360.0 / nlg);
        // Rows are stored with nlg + 1 values, so row j starts at j * 241 for nlg 240. The loop
        // over i stops before the repeated last column.
        worst = std::max(worst, std::fabs(out[0].values[j * (nlg + 1) + i] - analytic(lat[j], lon)));
      }
    }
    EXPECT_LT(worst, c.maxerr) << "kind " << c.kind << " nlg " << c.nlg;
  }
}

TEST(RecordLoop, AreaWeightingKeepsTheGlobalMean) {
  temp_dir d;
  ASSERT_TRUE(mkrec(d, "in.rec", {"--nlon", "180", "--nlat", "91"}));
  write_file(d / "cards", card1(-240, 121, 0, 5, 0));
  // With kind 5 a third record file is given, which receives the fractions checked at the end.
  process_result r = run_program(d.path, zolka_bin(), {"in.rec", "out.rec", "frac.rec", "input=cards"});
  ASSERT_EQ(r.status, 0) << r.out;
  auto in = read_records(d / "in.rec");
  auto out = read_records(d / "out.rec");
  auto frac = read_records(d / "frac.rec");
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(frac.size(), 1u);
  // All eight label words must agree, so a fraction record can be matched to its field by label.
  EXPECT_EQ(frac[0].label, out[0].label);
  // Mean over cells, areas as sine difference times width; polar bounds clipped.
  auto mean = [](const std::vector<double>& f, int64_t ilg, int64_t ilat) {
    const double dy = 180.0 / (ilat - 1), dx = 360.0 / ilg;
    double s = 0, a = 0;
    for (int64_t j = 0; j < ilat; ++j) {
      const double lat = -90.0 + j * dy;
      const double lo = std::max(-90.0, lat - dy / 2), hi = std::min(90.0, lat + dy / 2);
      const double area = (std::sin(hi * d2r) - std::sin(lo * d2r)) * dx;
      for (int64_t i = 0; i < ilg; ++i) {
        s += f[j * (ilg + 1) + i] * area;
        a += area;
      }
    }
    return s / a;
  };
  const double mi = mean(in[0].values, 180, 91), mo = mean(out[0].values, 240, 121);
  // The tolerance allows for rounding and nothing more: the method has to conserve the mean, not
  // just approximate it.
  EXPECT_NEAR(mo, mi, 1e-12 * std::fabs(mi));
  // The input has no missing values, so each output cell is fully covered.
  for (double f : frac[0].values) EXPECT_DOUBLE_EQ(f, 1.0);
}

TEST(RecordLoop, VectorPairs) {
  temp_dir d;
  ASSERT_TRUE(mkrec(d, "u.rec", {"--field", "u", "--nlon", "72", "--nlat", "37", "--nrec", "2"}));
  // Level 5 is set on v alone, so that the output label shows which input it came from.
  ASSERT_TRUE(mkrec(d, "v.rec", {"--field", "v", "--nlon", "72", "--nlat", "37", "--nrec", "2", "--level", "5"}));
  ASSERT_TRUE(mkrec(d, "v1.rec", {"--field", "v", "--nlon", "72", "--nlat", "37", "--nrec", "1"}));
  ASSERT_TRUE(mkrec(d, "vbad.rec", {"--field", "v", "--nlon", "72", "--nlat", "19", "--nrec", "2"}));
  // The last argument, ifld 2, selects vector pairs. The defaults before it must be spelled out to
  // reach it.
  write_file(d / "cards", card1(64, 32, 0, 3, 0, "1.E38", "0.", "0.", 1, 2));

  process_result r = run_program(d.path, zolka_bin(), {"u.rec", "v.rec", "uo.rec", "vo.rec", "input=cards"});
  ASSERT_EQ(r.status, 0) << r.out;
  auto uo = read_records(d / "uo.rec"), vo = read_records(d / "vo.rec");
  ASSERT_EQ(uo.size(), 2u);
  ASSERT_EQ(vo.size(), 2u);
  EXPECT_EQ(uo[0].name(), "U   ");
  EXPECT_EQ(vo[0].name(), "V   ");
  EXPECT_EQ(uo[0].label[3], 5);  // the u output carries the v label's level
  for (double v : vo[0].values) EXPECT_LT(std::fabs(v), 1.01);

  // The v file ends one record before the u file. The first pair is complete and stays written,
  // and the run ends at the second. The count of 1 also shows that the two records of the previous
  // run were replaced.
  r = run_program(d.path, zolka_bin(), {"u.rec", "v1.rec", "uo.rec", "vo.rec", "input=cards"});
  EXPECT_EQ(r.status, 134);
  EXPECT_TRUE(r.has_line(termination(-10))) << r.out;
  EXPECT_EQ(read_records(d / "uo.rec").size(), 1u);

  // Same longitudes but 19 rows against 37. Both labels must be listed before the end, with 73
  // columns for 72 longitudes plus the repeated one.
  r = run_program(d.path, zolka_bin(), {"u.rec", "vbad.rec", "uo.rec", "vo.rec", "input=cards"});
  EXPECT_EQ(r.status, 134);
  EXPECT_TRUE(r.has_line(" GRID         0  V            1      73      19       0       1")) << r.out;
  EXPECT_TRUE(r.has_line(" GRID         0  U            1      73      37       0       1")) << r.out;
  EXPECT_TRUE(r.has_line(termination(-11))) << r.out;
}

TEST(RecordLoop, ShiftedInputKeepsItsOwnMissingValue) {
  temp_dir d;
  ASSERT_TRUE(mkrec(d, "in.rec", {"--grid", "shift", "--latshift", "1", "--lonshift", "1", "--nlon", "180",
                                  "--nlat", "90", "--cyclic", "0", "--missing", "--spval", "-999"}));
  // The missing value and both shifts must repeat what the input was written with, as the card is
  // where the program is told of them.
  write_file(d / "cards", card1(-144, 73, 0, -1, 0, "-999.", "1.", "1."));
  process_result r = run_program(d.path, zolka_bin(), {"in.rec", "out.rec", "input=cards"});
  ASSERT_EQ(r.status, 0) << r.out;
  auto out = read_records(d / "out.rec");
  ASSERT_EQ(out.size(), 1u);
  int64_t missing = 0;
  for (double v : out[0].values) {
    // The comparison with -999 is exact: a missing value must pass through unchanged. One blended
    // with real values would usually land between -999 and 0.9 and fail.
    EXPECT_TRUE(v == -999.0 || (v > 0.9 && v < 3.1)) << v;
    missing += v == -999.0;
  }
  // Without this the test would also pass if no missing value reached the output.
  EXPECT_GT(missing, 0);
}

TEST(RecordLoop, SuperlabelsCopiedOrDropped) {
  temp_dir d;
  ASSERT_TRUE(mkrec(d, "in.rec", {"--nlon", "36", "--nlat", "19", "--superlabel", "SAMPLE TEMPERATURE"}));
  ASSERT_TRUE(mkrec(d, "labels.rec", {"--nrec", "0", "--superlabel", "ONLY A LABEL"}));
  for (int islbl : {1, 0}) {
    write_file(d / "cards", card1(-36, 19, 0, 5, 0, "1.E38", "0.", "0.", islbl));
    process_result r = run_program(d.path, zolka_bin(), {"in.rec", "out.rec", "frac.rec", "input=cards"});
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* f : {"out.rec", "frac.rec"}) {
      auto out = read_records(d / f);
      // With islbl 1 the superlabel is a record of its own ahead of the field, which makes 2
      // records. With 0 the field stands alone. Both output files follow the same rule.
      ASSERT_EQ(out.size(), islbl == 1 ? 2u : 1u);
      if (islbl == 1) {
        EXPECT_EQ(out[0].kind(), "LABL");
        std::string text(80, ' ');
        // The label text is held as raw bytes in the value words: 80 characters fill the first 10
        // doubles, so they are copied and not converted.
        std::memcpy(text.data(), out[0].values.data(), 80);
        EXPECT_EQ(text.substr(0, 18), "SAMPLE TEMPERATURE");
      }
    }
  }
  write_file(d / "cards", card1(-36, 19, 0, 1, 0));
  // A file with a label and no field still ends with -9, yet the label has been copied by then,
  // hence the one record.
  process_result r = run_program(d.path, zolka_bin(), {"labels.rec", "out.rec", "input=cards"});
  EXPECT_EQ(r.status, 134);
  EXPECT_TRUE(r.has_line(termination(-9)));
  EXPECT_EQ(read_records(d / "out.rec").size(), 1u);
}

// Records of other kinds, written in-process around sample fields.
TEST(RecordLoop, SpecRecordsSkippedUnlessTooLarge) {
  temp_dir d;
  ASSERT_TRUE(mkrec(d, "grid.rec", {"--nlon", "36", "--nlat", "19"}));
  // An ASSERT inside the lambda returns from the lambda and not from the test, and it needs the
  // void return type. Unit 42 keeps clear of unit 41, which read_records uses.
  auto complex_record_file = [&](const std::string& name, int64_t n5) {
    ASSERT_EQ(zolka::unit_connect(42, d / name, false), 0);
    std::vector<int64_t> ibuf(8 + 1000);
    std::vector<double> f(2 * 362 * 2, 0.5);
    // Word 5 is the length under test, word 8 the packing density.
    const int64_t lbl[8] = {zolka::nc4to8("SPEC"), 0, zolka::nc4to8("SPEC"), 1, n5, 1, 0, 1};
    std::copy(lbl, lbl + 8, ibuf.begin());
    zolka::putfld2(42, f, ibuf, 1000);
    zolka::unit_close(42);
  };
  complex_record_file("complex.rec", 10);
  // 362 is one more than the limit of 361 that the program prints as NLGX.
  complex_record_file("bigcomplex.rec", 362);
  const std::string g = read_file(d / "grid.rec");
  // Record files can be joined byte by byte. The grid after the complex record shows that the loop
  // carries on after skipping it, and the count of 2 shows that skipped records are not counted.
  write_file(d / "in.rec", g + read_file(d / "complex.rec") + g);
  write_file(d / "big.rec", g + read_file(d / "bigcomplex.rec") + g);
  write_file(d / "cards", card1(-36, 19, 0, 1, 0));

  process_result r = run_program(d.path, zolka_bin(), {"in.rec", "out.rec", "input=cards"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.has_line("     2 RECORDS PROCESSED.")) << r.out;
  EXPECT_EQ(read_records(d / "out.rec").size(), 2u);

  // The size is checked even for a kind that would be skipped, so the run ends at the second
  // record with the first grid already written.
  r = run_program(d.path, zolka_bin(), {"big.rec", "out.rec", "input=cards"});
  EXPECT_EQ(r.status, 134);
  EXPECT_TRUE(r.has_line(" ***ERROR: INPUT DIMENSIONS ARE TOO LARGE.")) << r.out;
  EXPECT_TRUE(r.has_line(" IBUF(5)=                 362 NLGX=                 361")) << r.out;
  EXPECT_TRUE(r.has_line(" IBUF(6)=                   1 NLTX=                 181")) << r.out;
  EXPECT_TRUE(r.has_line(termination(-12)));
  EXPECT_EQ(read_records(d / "out.rec").size(), 1u);
}

TEST(RecordLoop, ZonalRecordThenFullGrid) {
  temp_dir d;
  ASSERT_TRUE(mkrec(d, "z.rec", {"--field", "zonal", "--nlat", "37"}));
  ASSERT_TRUE(mkrec(d, "g.rec", {"--nlon", "36", "--nlat", "19"}));
  // The input shape changes within one run, so whatever was set up for the zonal record must not
  // be applied to the grid that follows.
  write_file(d / "in.rec", read_file(d / "z.rec") + read_file(d / "g.rec"));
  for (int kind : {1, 3}) {
    write_file(d / "cards", card1(64, 32, 0, kind, 0));
    process_result r = run_program(d.path, zolka_bin(), {"in.rec", "out.rec", "input=cards"});
    ASSERT_EQ(r.status, 0) << r.out;
    auto out = read_records(d / "out.rec");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].kind(), "ZONL");
    // A zonal record has its 32 latitudes in word 5 and 1 in word 6. It has no repeated column,
    // unlike the grid below with 64 + 1 = 65.
    EXPECT_EQ(out[0].label[4], 32);
    EXPECT_EQ(out[0].label[5], 1);
    for (double v : out[0].values) EXPECT_TRUE(v > 2.0 && v < 3.0) << v;
    EXPECT_EQ(out[1].kind(), "GRID");
    EXPECT_EQ(out[1].label[4], 65);
    EXPECT_EQ(out[1].label[5], 32);
  }
}

TEST(RecordLoop, OutputDensity) {
  temp_dir d;
  ASSERT_TRUE(mkrec(d, "d0.rec", {"--nlon", "36", "--nlat", "19", "--density", "0"}));
  ASSERT_TRUE(mkrec(d, "d2.rec", {"--nlon", "36", "--nlat", "19", "--density", "2"}));
  ASSERT_TRUE(mkrec(d, "miss.rec", {"--nlon", "36", "--nlat", "19", "--missing", "--nrec", "2"}));
  struct {
    const char* in;
    int npkgg;
    int64_t density;
  } cases[] = {{"d0.rec", 0, 1}, {"d2.rec", 0, 2}, {"d0.rec", 4, 4}, {"d2.rec", -3, 2}};
  for (const auto& c : cases) {
    write_file(d / "cards", card1(-36, 19, 0, 1, c.npkgg));
    process_result r = run_program(d.path, zolka_bin(), {c.in, "out.rec", "input=cards"});
    ASSERT_EQ(r.status, 0) << r.out;
    auto out = read_records(d / "out.rec");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].label[7], c.density) << c.in << " npkgg " << c.npkgg;
  }
  // Fields holding missing values are kept at density 1, with one warning.
  write_file(d / "cards", card1(-36, 19, 0, 1, 4));
  process_result r = run_program(d.path, zolka_bin(), {"miss.rec", "out.rec", "input=cards"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string warn = "\n\n0 ZOLKA - WARNING: FIELDS HOLDING MISSING VALUES ARE WRITTEN AT PACKING DENSITY 1.\n\n";
  ASSERT_NE(r.out.find(warn), std::string::npos) << r.out;
  // Equal first and last positions mean the text occurs once, although both records hold missing
  // values.
  EXPECT_EQ(r.out.find(warn), r.out.rfind(warn));
  auto out = read_records(d / "out.rec");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].label[7], 1);
  bool has_missing = false, has_values = false;
  // The conditional picks which flag to set. Both must end up true, so a field of nothing but
  // missing values would not pass.
  for (double v : out[0].values) (v == 1.0E38 ? has_missing : has_values) = true;
  EXPECT_TRUE(has_missing && has_values);

  // The same for a negative density: a record's own -2, kept with npkgg 0.
  ASSERT_TRUE(mkrec(d, "neg.rec", {"--nlon", "36", "--nlat", "19", "--missing", "--density", "2"}));
  std::string neg = read_file(d / "neg.rec");
  // The label follows a 4-byte length marker, so word 8 starts at byte 4 + 7 * 8 = 60. The bytes
  // are -2 with the low byte first.
  neg.replace(4 + 7 * 8, 8, std::string("\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8));  // label word 8
  write_file(d / "neg.rec", neg);
  write_file(d / "cards", card1(-36, 19, 0, 1, 0));
  r = run_program(d.path, zolka_bin(), {"neg.rec", "out.rec", "input=cards"});
  ASSERT_EQ(r.status, 0) << r.out;
  // Shows that the patched density was really read as -2. Without it the checks below could pass
  // on a record that was not changed.
  ASSERT_TRUE(r.has_line(" GRID         0  TEMP         1      37      19       0      -2")) << r.out;
  out = read_records(d / "out.rec");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].label[7], 1);
  EXPECT_NE(std::find(out[0].values.begin(), out[0].values.end(), 1.0E38), out[0].values.end());
}

TEST(RecordLoop, UnusableInputEndsWithItsCode) {
  temp_dir d;
  ASSERT_TRUE(mkrec(d, "g.rec", {"--nlon", "36", "--nlat", "19", "--nrec", "2"}));
  ASSERT_TRUE(mkrec(d, "flat.rec", {"--nlon", "36", "--nlat", "1"}));
  ASSERT_TRUE(mkrec(d, "odd.rec", {"--nlon", "36", "--nlat", "19"}));
  const std::string g = read_file(d / "g.rec");
  write_file(d / "cut.rec", g.substr(0, g.size() - 100));     // inside the second data record
  // Both records have the same size, so half the file is where the second begins, and 2 bytes more
  // cut its 4-byte marker in two.
  write_file(d / "cutmark.rec", g.substr(0, g.size() / 2 + 2));  // inside a length marker
  write_file(d / "cards", card1(-36, 19, 0, 1, 0));
  write_file(d / "gcards", card1(-36, 19, 0, 2, 0));

  // odd.rec has the shape that kind 1 accepts in the other cases, so its refusal comes from kind 2
  // in gcards. The cut files hold one whole record, which must be written before the run ends.
  struct {
    const char* in;
    const char* cards;
    int code;
    const char* line;
    size_t written;
  } cases[] = {
      {"flat.rec", "cards", -17, "***ERROR: INPUT DIMENSIONS ARE TOO SMALL OR INVALID.", 0},
      {"odd.rec", "gcards", -17, "***ERROR: INPUT DIMENSIONS ARE TOO SMALL OR INVALID.", 0},
      {"cut.rec", "cards", -18, "***ERROR: INPUT RECORD CANNOT BE READ ON UNIT 11.", 1},
      {"cutmark.rec", "cards", -18, "***ERROR: INPUT RECORD CANNOT BE READ ON UNIT 11.", 1},
  };
  for (const auto& c : cases) {
    process_result r = run_program(d.path, zolka_bin(), {c.in, "out.rec", std::string("input=") + c.cards});
    EXPECT_EQ(r.status, 134) << c.in;
    EXPECT_TRUE(r.has_line(c.line)) << r.out;
    EXPECT_TRUE(r.has_line(termination(c.code))) << r.out;
    // Reset for each case, because read_records leaves the flag alone if the file cannot be
    // opened. A failed run must still leave an output file that ends on a record boundary.
    bool clean = false;
    EXPECT_EQ(read_records(d / "out.rec", &clean).size(), c.written) << c.in;
    EXPECT_TRUE(clean) << c.in;
  }
}
