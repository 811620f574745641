// Faults seen from outside: outputs that cannot be written or that would
// overwrite an input, damaged record files, absurd labels, card bytes that are
// not text, and values that are not finite. Every run ends with its code (or the
// floating-point notice) and never reports success; what was written before the
// fault stays in the output file, byte for byte, and reads back whole.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "recloop_support.h"

using namespace recloop_e2e;

namespace {

constexpr int64_t int64_max = std::numeric_limits<int64_t>::max();
constexpr int64_t int64_min = std::numeric_limits<int64_t>::min();
const std::string unreadable = "***ERROR: INPUT RECORD CANNOT BE READ ON UNIT 11.";

// ---- Hand-written little-endian record files --------------------------------

std::string le_bytes(uint64_t v, int n) {
  std::string s;
  for (int k = 0; k < n; ++k) s.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
  return s;
}
std::string word(int64_t v) { return le_bytes(static_cast<uint64_t>(v), 8); }
std::string real(double x) {
  uint64_t u = 0;
  std::memcpy(&u, &x, 8);
  return le_bytes(u, 8);
}
// A name word as a little-endian file holds it: four blanks, then the characters reversed.
std::string name_word(const char* s) { return std::string("    ") + s[3] + s[2] + s[1] + s[0]; }
std::string record(const std::string& payload) {
  const std::string m = le_bytes(static_cast<uint32_t>(payload.size()), 4);
  return m + payload + m;
}
std::string label(const char* kind, int64_t w5, int64_t w6, int64_t w8, int64_t nstep = 0) {
  return record(name_word(kind) + word(nstep) + name_word("TEMP") + word(1) + word(w5) + word(w6) + word(0) +
                word(w8));
}
std::string density1_field(const std::vector<double>& v, int64_t w5, int64_t w6, int64_t nstep) {
  std::string data;
  for (double x : v) data += real(x);
  return label("GRID", w5, w6, 1, nstep) + record(data);
}
void put_marker(std::string& file, size_t at, uint32_t v) { file.replace(at, 4, le_bytes(v, 4)); }

// ---- A sample input and the output of its complete run ----------------------

// Three fields of 36 + 1 by 19 values at density 2, regridded onto a regular
// grid of the same shape: each output record has the same size.
class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mkrec(d, "g.rec", {"--nlon", "36", "--nlat", "19", "--nrec", "3", "--density", "2"}));
    write_file(d / "cards", card1(-36, 19, 0, 1, 0));
    input = read_file(d / "g.rec");
    const process_result r = run_program(d.path, zolka_bin(), {"g.rec", "full.rec", "input=cards"});
    ASSERT_EQ(r.status, 0) << r.out;
    full = read_file(d / "full.rec");
    ASSERT_EQ(input.size() % 3, 0u);
    ASSERT_EQ(full.size() % 3, 0u);
    in_rec = input.size() / 3;
    out_rec = full.size() / 3;
  }
  // The output holds exactly the first n records of the complete run, and reads back whole.
  void expect_first_records(const std::string& out, size_t n) {
    EXPECT_EQ(read_file(d / out), full.substr(0, n * out_rec)) << out;
    bool clean = false;
    EXPECT_EQ(read_records(d / out, &clean).size(), n);
    EXPECT_TRUE(clean);
  }
  temp_dir d;
  std::string input, full;
  size_t in_rec = 0, out_rec = 0;
};

TEST_F(Faults, FullDeviceEndsWithRecputAndNoSuccess) {
  struct stat st {};
  if (::stat("/dev/full", &st) != 0) GTEST_SKIP() << "no /dev/full";
  const process_result r = run_program(d.path, zolka_bin(), {"g.rec", "/dev/full", "input=cards"});
  EXPECT_EQ(r.status, 134);
  EXPECT_TRUE(r.has_line(zolka::termination_line("RECPUT", -1))) << r.out;
  EXPECT_EQ(r.out.find("RECORDS PROCESSED"), std::string::npos);
  EXPECT_EQ(r.out.find(zolka::termination_line("ZOLKA", 0)), std::string::npos);
  EXPECT_EQ(r.err, "zolka: run ended abnormally in RECPUT with code -1\n");
}

// Outputs the program must refuse: the input itself under another name, and a
// path no one can create. The input and the card file are left as they were.
TEST_F(Faults, RefusedOutputsLeaveTheInputsUntouched) {
  ASSERT_EQ(::symlink("g.rec", (d / "link.rec").c_str()), 0);
  ASSERT_EQ(::link((d / "g.rec").c_str(), (d / "hard.rec").c_str()), 0);
  write_file(d / "plain", "a regular file\n");
  const std::string cards = read_file(d / "cards");
  const struct {
    std::vector<std::string> args;
    std::string line;  // on the listing, or on the error output when the listing cannot be opened
    const char* name;
    int code;
  } cases[] = {
      {{"g.rec", "./g.rec", "input=cards"}, "***ERROR: CANNOT CONNECT UNIT 12 TO FILE ./g.rec: already connected to unit 11",
       "JCLPNT", -9},
      {{"g.rec", "link.rec", "input=cards"}, "***ERROR: CANNOT CONNECT UNIT 12 TO FILE link.rec: already connected to unit 11",
       "JCLPNT", -9},
      {{"g.rec", "hard.rec", "input=cards"}, "***ERROR: CANNOT CONNECT UNIT 12 TO FILE hard.rec: already connected to unit 11",
       "JCLPNT", -9},
      {{"g.rec", d / "g.rec", "input=cards"},
       "***ERROR: CANNOT CONNECT UNIT 12 TO FILE " + d / "g.rec" + ": already connected to unit 11", "JCLPNT", -9},
      {{"g.rec", "cards", "input=cards"}, "***ERROR: CANNOT CONNECT UNIT  5 TO FILE cards: already connected to unit 12",
       "JCLPNT", -9},
      {{"g.rec", "out.rec", "input=cards", "output=./g.rec"},
       "***ERROR: CANNOT OPEN PRINTED OUTPUT FILE ./g.rec: already connected to unit 11", "JCLPNT", -8},
      {{"g.rec", "plain/out.rec", "input=cards"}, "***ERROR: CANNOT CONNECT UNIT 12 TO FILE plain/out.rec: Not a directory",
       "JCLPNT", -9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args.back());
    const process_result r = run_program(d.path, zolka_bin(), c.args);
    EXPECT_EQ(r.status, 134);
    EXPECT_NE(("\n" + r.out + r.err).find("\n" + c.line + "\n"), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(r.has_line(zolka::termination_line(c.name, c.code))) << r.out;
    EXPECT_EQ(read_file(d / "g.rec"), input);
    EXPECT_EQ(read_file(d / "cards"), cards);
  }
}

// Damaged framing of the second field: the run ends with -18 after the first
// field, which is in the output exactly as a complete run writes it.
TEST_F(Faults, DamagedFramingEndsWithMinus18AfterTheIntactFields) {
  const size_t second = in_rec;               // the second label record's leading marker
  const size_t data = second + 72;            // the second data record's leading marker
  const size_t trail = 2 * in_rec - 4;        // its trailing marker
  const uint32_t data_bytes = static_cast<uint32_t>(in_rec - 72 - 8);
  std::string shorter = input.substr(0, 2 * in_rec);
  shorter.erase(data + 4, 8);
  put_marker(shorter, data, data_bytes - 8);
  put_marker(shorter, trail - 8, data_bytes - 8);
  std::string cases[][2] = {
      {"cut inside a data record", input.substr(0, data + 4 + 40)},
      {"cut inside a leading marker", input.substr(0, second + 2)},
      {"cut inside a trailing marker", input.substr(0, trail + 2)},
      {"a label without its data record", input.substr(0, data)},
      {"markers that disagree", input},
      {"a leading marker beyond the end", input},
      {"a negative marker", input},
      {"a marker of no whole number of words", input},
      {"a data record shorter than its label says", shorter},
  };
  put_marker(cases[4][1], trail, data_bytes + 8);
  put_marker(cases[5][1], data, 0x7FFFFFF8u);
  put_marker(cases[6][1], second, 0xFFFFFFC0u);
  put_marker(cases[7][1], second, 68);
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    write_file(d / "bad.rec", bytes);
    const process_result r = run_program(d.path, zolka_bin(), {"bad.rec", "out.rec", "input=cards"});
    EXPECT_EQ(r.status, 134);
    EXPECT_TRUE(r.has_line(unreadable)) << r.out;
    EXPECT_TRUE(r.has_line(zolka::termination_line("ZOLKA", -18))) << r.out;
    expect_first_records("out.rec", 1);
  }
}

// A second field whose label gives absurd dimensions or density. Nothing is
// sized from them: a count that cannot be formed is an unreadable record, one
// beyond the record buffer stops the reader, one the buffer holds but the grid
// cannot stops the record loop. The first field stays intact.
TEST_F(Faults, AbsurdLabelsEndCleanly) {
  const std::string field2_data = input.substr(in_rec + 72, in_rec - 72);
  const std::string rest = input.substr(2 * in_rec);
  const std::string too_large = " ***ERROR: INPUT DIMENSIONS ARE TOO LARGE.";
  const struct {
    const char* what;
    std::string field;  // replaces the second field
    const char* name;
    int code;
    std::string line;
  } cases[] = {
      {"product beyond 64 bits", label("GRID", int64_t{1} << 40, int64_t{1} << 40, 2) + field2_data, "ZOLKA", -18,
       unreadable},
      {"largest first dimension", label("GRID", int64_max, 1, 2) + field2_data, "ZOLKA", -18, unreadable},
      {"doubled complex count beyond 64 bits", label("SPEC", int64_t{1} << 62, 1, 2) + field2_data, "ZOLKA", -18,
       unreadable},
      {"negative first dimension", label("GRID", -37, 19, 2) + field2_data, "ZOLKA", -18, unreadable},
      {"most negative second dimension", label("GRID", 37, int64_min, 2) + field2_data, "ZOLKA", -18, unreadable},
      {"ten billion values", label("GRID", 100000, 100000, 2) + field2_data, "RECGET", -1,
       "0GRID         0  TEMP     1100000100000     0     2      BUFFER IS TOO SMALL 65341"},
      {"density beyond 32", label("GRID", 37, 19, 99) + field2_data, "LBLCHK", -1,
       " GRID         0  TEMP     1    37    19     0    99"},
      {"a grid wider than any input grid", density1_field(std::vector<double>(400, 1.0), 400, 1, 1), "ZOLKA", -12,
       too_large},
      {"a superlabel of absurd width", label("LABL", int64_t{1} << 62, 1, 1) + record(std::string(80, 'A')), "ZOLKA",
       -12, too_large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(d / "bad.rec", input.substr(0, in_rec) + c.field + rest);
    const process_result r = run_program(d.path, zolka_bin(), {"bad.rec", "out.rec", "input=cards"});
    EXPECT_EQ(r.status, 134);
    EXPECT_TRUE(r.has_line(c.line)) << r.out;
    EXPECT_TRUE(r.has_line(zolka::termination_line(c.name, c.code))) << r.out;
    expect_first_records("out.rec", 1);
  }
}

// Card files holding bytes that are not plain text: inside a number they make
// the number malformed (-19, the card shown as read); in the ignored columns
// they do not matter, and the run goes on to its empty input (-9).
TEST(FaultCards, BytesThatAreNotText) {
  temp_dir d;
  const std::string rest = "   19 0  1    0     1.E38        0.        0.    1    0";
  const std::string bad = "***ERROR: INVALID NUMBER IN CONTROL CARD.";
  const struct {
    const char* what;
    std::string card;
    int code;
  } cases[] = {
      {"a UTF-8 letter in a number", std::string(10, ' ') + "3\xC3\xA9" "6" + rest, -19},
      {"a no-break space before a number", std::string(10, ' ') + "\xA0" "-36" + rest, -19},
      {"a NUL byte in a number", std::string(10, ' ') + " -3" + std::string(1, '\0') + "6" + rest, -19},
      {"a byte 0xFF in a list value",
       std::string(10, ' ') + "   -4   -3" + rest.substr(5) + "\n" + std::string(10, ' ') + "       0.        0.    0\n" +
           std::string(10, ' ') + "      -30.\xFF" "       30.",
       -19},
      {"other bytes in the ignored columns", "\xEF\xBB\xBFZOLK\xE2\x80\x94  -36" + rest + "\xE2\x80\x94\xFF", -9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(d / "cards", c.card + "\n");
    const process_result r = run_program(d.path, zolka_bin(), {"empty.rec", "out.rec", "input=cards"});
    EXPECT_EQ(r.status, 134);
    EXPECT_TRUE(r.has_line(zolka::termination_line("ZOLKA", c.code))) << r.out;
    if (c.code == -19) {
      const std::string last_card = c.card.substr(c.card.rfind('\n') + 1);
      EXPECT_TRUE(r.has_line(bad + "\n" + last_card.substr(0, last_card.find_last_not_of(' ') + 1))) << r.out;
    }
  }
}

// A field holding a value that is not finite, between two ordinary fields, for
// every method. A NaN ends the run with the invalid-operation notice; an
// infinity either does the same or is carried into the output as IEEE arithmetic
// gives it. Either way the fields before it are intact and nothing crashes.
TEST(FaultValues, NonFiniteValueInAField) {
  temp_dir d;
  const int64_t w5 = 37, w6 = 19;
  std::vector<double> good(w5 * w6);
  for (size_t i = 0; i < good.size(); ++i) good[i] = 1.0 + 0.01 * static_cast<double>(i);
  write_file(d / "clean.rec",
             density1_field(good, w5, w6, 0) + density1_field(good, w5, w6, 1) + density1_field(good, w5, w6, 2));
  const double inf = std::numeric_limits<double>::infinity();
  for (const int kind : {1, 3, 5}) {
    write_file(d / "cards", card1(-36, 19, 0, kind, 0));
    ASSERT_EQ(run_program(d.path, zolka_bin(), {"clean.rec", "ref.rec", "input=cards"}).status, 0);
    const std::string ref = read_file(d / "ref.rec");
    const size_t rec = ref.size() / 3;
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), inf, -inf}) {
      SCOPED_TRACE("kind " + std::to_string(kind) + ", value " + std::to_string(bad));
      std::vector<double> field = good;
      field[5 * w5 + 7] = bad;
      write_file(d / "bad.rec",
                 density1_field(good, w5, w6, 0) + density1_field(field, w5, w6, 1) + density1_field(good, w5, w6, 2));
      const process_result r = run_program(d.path, zolka_bin(), {"bad.rec", "out.rec", "input=cards"});
      const std::string out = read_file(d / "out.rec");
      if (std::isnan(bad) || r.status != 0) {
        EXPECT_EQ(r.status, 134);
        EXPECT_EQ(r.err, "zolka: floating-point exception: invalid operation\n");
        EXPECT_EQ(out, ref.substr(0, rec));
        continue;
      }
      // Carried through: the other fields as in the clean run, the infinity in
      // the second one with its sign, and no value that is not a number.
      EXPECT_EQ(out.substr(0, rec), ref.substr(0, rec));
      EXPECT_EQ(out.substr(2 * rec), ref.substr(2 * rec));
      const auto recs = read_records(d / "out.rec");
      ASSERT_EQ(recs.size(), 3u);
      bool carried = false;
      for (double v : recs[1].values) {
        EXPECT_FALSE(std::isnan(v));
        carried = carried || v == bad;
      }
      EXPECT_TRUE(carried);
    }
  }
}

}  // namespace
