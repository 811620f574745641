// Reading record files: both byte orders, request matching, and every way a
// file can be damaged.
#include <gtest/gtest.h>

#include <cstring>

#include "numfmt.h"
#include "recio.h"
#include "recio/record_bytes.h"
#include "support/listing.h"

using namespace zolka;
using namespace recio_test;
using test_support::run_end;

namespace {
constexpr int64_t maxpk = 64;

// One unit with the buffers a read needs. As an aggregate it can be made from the unit number
// alone, as in reader{41}. The buffers last from one read to the next, so a test can see whether a
// failed read or the end of the file touched the label.
struct reader {
  int64_t unit;
  std::vector<int64_t> ibuf = std::vector<int64_t>(8 + maxpk, 0);
  std::vector<double> g = std::vector<double>(maxpk, 0.0);
  bool ok = false;
  read_outcome how = read_outcome::field;
  // The default -1 puts no condition on that part of the label, so next() takes whatever field
  // follows. If unit is negative, each call goes back to the start of the file first.
  read_outcome next(int64_t kind = -1, int64_t nstep = -1, int64_t name = -1, int64_t level = -1) {
    getfld2(unit, g, kind, nstep, name, level, ibuf, maxpk, ok, &how);
    // Checked on every read: the plain flag and the detailed outcome must agree, with ok set for a
    // field and clear for both the end and a failure.
    EXPECT_EQ(ok, how == read_outcome::field);
    return how;
  }
};

// The bytes are given as int because a value such as 0xFF does not fit a signed char inside
// braces. They are appended one at a time, so zero bytes are kept where a C string would stop.
std::string bytes_of(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

// A "GRID" field TEMP, time step 5, level word 4294967295, two values 1.5 and -2.0 at density 1.
const std::string grid_big = bytes_of({
    0x00, 0x00, 0x00, 0x40,                          // label marker
    'G', 'R', 'I', 'D', ' ', ' ', ' ', ' ',          // kind
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05,  // time step
    'T', 'E', 'M', 'P', ' ', ' ', ' ', ' ',          // name
    0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,  // level from a 32-bit writer
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02,  // first dimension
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,  // second dimension
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // descriptor
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,  // density
    0x00, 0x00, 0x00, 0x40,                          //
    0x00, 0x00, 0x00, 0x10,                          // data marker
    0x3F, 0xF8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 1.5
    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // -2.0
    0x00, 0x00, 0x00, 0x10});
// The same record as grid_big with each four-byte marker and each eight-byte word reversed. Text
// words are reversed too, so "TEMP" followed by four blanks becomes four blanks followed by
// "PMET".
const std::string grid_little = bytes_of({
    0x40, 0x00, 0x00, 0x00,
    ' ', ' ', ' ', ' ', 'D', 'I', 'R', 'G',
    0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    ' ', ' ', ' ', ' ', 'P', 'M', 'E', 'T',
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x40, 0x00, 0x00, 0x00,
    0x10, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0,
    0x10, 0x00, 0x00, 0x00});
}  // namespace

TEST(Recget, HandWrittenLabelInEitherByteOrder) {
  for (bool big : {true, false}) {
    use_order(41, big);
    connect_with(41, "grid", big ? grid_big : grid_little);
    reader r{41};
    ASSERT_EQ(r.next(), read_outcome::field) << big;
    EXPECT_EQ(r.ibuf[0], nc4to8("GRID"));
    EXPECT_EQ(r.ibuf[1], 5);
    EXPECT_EQ(r.ibuf[2], nc4to8("TEMP"));
    // The level word on disk is 0x00000000FFFFFFFF, or 4294967295. Its low 32 bits taken as a
    // signed number are -1, and that is what the reader hands out.
    EXPECT_EQ(r.ibuf[3], -1);
    EXPECT_EQ(r.g[0], 1.5);
    EXPECT_EQ(r.g[1], -2.0);
    EXPECT_EQ(r.next(), read_outcome::end_of_file);
    EXPECT_EQ(r.ibuf[2], nc4to8("TEMP")) << "the last label stays in the buffer";
    unit_close(41);
  }
}

TEST(Recget, SuperlabelTextInReadingOrder) {
  const std::string text =
      "SUPERLABEL TEXT OF EIGHTY CHARACTERS, STORED TEN WORDS OF EIGHT IN READING ORDER";
  ASSERT_EQ(text.size(), 80u);
  for (bool big : {true, false}) {
    std::vector<word> data;
    for (size_t k = 0; k < 80; k += 8) data.push_back(tw(text.substr(k, 8)));
    file_bytes f(big);
    // The dimensions 7 and -2 are nonsense on purpose: a superlabel's data are its 80 characters,
    // and its dimensions must play no part in the length.
    f.record(label("LABL", 0, "LABL", 0, 7, -2, 0, 1)).record(data);
    // Only in big order does the text stand unbroken in the file. In little order each group of
    // eight characters is reversed, so searching for it would fail.
    if (big) {
      EXPECT_NE(f.bytes().find(text), std::string::npos);
    }
    use_order(42, big);
    connect_with(42, "labl", f.bytes());
    reader r{42};
    ASSERT_EQ(r.next(), read_outcome::field);
    char got[80];
    // The words of g hold characters here, so they are copied out as bytes and not read as
    // numbers.
    std::memcpy(got, r.g.data(), 80);
    EXPECT_EQ(std::string(got, 80), text) << big;
    unit_close(42);
  }
}

TEST(Recget, RequestsMatchKindNameTimeStepAndLevel) {
  use_order(43, false);
  file_bytes f(false);
  // The same two values serve each ordinary field, because this test tells fields apart by their
  // labels alone.
  const std::vector<word> two = {rw(1.0), rw(2.0)};
  f.record(label("GRID", 1, "TEMP", 500, 2, 1, 0, 1)).record(two);
  f.record(label("JUNK", 1, "JUNK", 500, 9, 9, 0, 99)).record({iw(0)});  // taken, it would end the run
  f.record(label("SPEC", 1, "VORT", 500, 1, 1, 0, 1)).record(two);
  f.record(label("GRID", 2, "TEMP", 850, 2, 1, 0, 1)).record(two);
  f.record(label("GRID", 2, "HGT", 4294967295, 2, 1, 0, 1)).record(two);
  f.record(label("ZONL", 3, "U", 10, 2, 1, 0, 1)).record(two);
  connect_with(43, "requests", f.bytes());

  struct request { const char* kind; int64_t nstep; const char* name; int64_t level; int64_t expect_step; const char* expect_name; };
  // Each row gives a request, then the time step and name of the field it should find; a null
  // expect_name means that none matches. The row with "  -1" shows that this name matches any
  // field while the level is still tested: it passes TEMP at 500 and stops at TEMP at 850. In the
  // last row both ZONL and TEMP occur in the file, but not in one label.
  const request cases[] = {
      {nullptr, -1, nullptr, -1, 1, "TEMP"},
      {"GRID", -1, "NEXT", -1, 1, "TEMP"},
      {"SPEC", -1, "NEXT", -1, 1, "VORT"},
      {"ZONL", 99, "NEXT", 7, 3, "U"},      // NEXT: no test of time step or level
      {"GRID", 2, "TEMP", -1, 2, "TEMP"},
      {nullptr, -1, "HGT", -1, 2, "HGT"},   // level 4294967295 read as -1, matched by -1
      {nullptr, -1, "  -1", 850, 2, "TEMP"},
      {"GRID", -1, nullptr, 300, 0, nullptr},
      {"ZONL", -1, "TEMP", -1, 0, nullptr},
  };
  for (const auto& c : cases) {
    reader r{43};
    const int64_t kind = c.kind ? nc4to8(c.kind) : -1;
    const int64_t name = c.name ? nc4to8(c.name) : -1;
    // A request searches forward only, so without the rewind a row would depend on where the one
    // before it stopped, and after an unmatched request that is the end of the file.
    r.unit = -43;  // rewind first
    const read_outcome how = r.next(kind, c.nstep, name, c.level);
    if (!c.expect_name) {
      EXPECT_EQ(how, read_outcome::end_of_file) << c.name;
      // Nothing was found, so there is no label to compare.
      continue;
    }
    ASSERT_EQ(how, read_outcome::field) << c.expect_name;
    EXPECT_EQ(r.ibuf[1], c.expect_step);
    EXPECT_EQ(r.ibuf[2], nc4to8(c.expect_name));
  }
  // Kind "GRID" with name 0 (the next one) from the current position, then a
  // negative unit going back to a field before it.
  reader r{-43};
  // The negative unit puts this read on the first field, TEMP at level 500. The following search
  // then starts behind it.
  ASSERT_EQ(r.next(), read_outcome::field);
  // With the sign dropped the search goes on from the current position: it passes JUNK and SPEC
  // and stops at the next GRID, TEMP at level 850.
  r.unit = 43;
  ASSERT_EQ(r.next(nc4to8("GRID"), -1, 0, -1), read_outcome::field);
  EXPECT_EQ(r.ibuf[3], 850);
  // Going on forward from here would give HGT. The rewind is what brings the search back to level
  // 500, the first GRID field.
  r.unit = -43;
  ASSERT_EQ(r.next(nc4to8("GRID"), -1, nc4to8("NEXT"), -1), read_outcome::field);
  EXPECT_EQ(r.ibuf[3], 500);
  unit_close(43);
}

TEST(Recget, BufferOfExactlyMaxpkWords) {
  use_order(44, false);
  file_bytes f(false);
  f.record(label("GRID", 5, "TEMP", -1, 2, 3, 0, 1)).record({rw(1), rw(2), rw(3), rw(4), rw(5), rw(6)});
  connect_with(44, "maxpk", f.bytes());
  // The field has 2 * 3 = 6 values, one word each at density 1, so eight label words and six data
  // words fill the buffer with nothing to spare.
  std::vector<int64_t> ibuf(8 + 6);
  std::vector<double> g(6);
  bool ok = false;
  getfld2(-44, g, -1, -1, -1, -1, ibuf, 6, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(g[5], 6.0);
  // Only the size argument drops to 5; the vector still holds six data words. The limit is
  // therefore the number the caller states, and the message prints that number after the label.
  const std::string out = run_end([&] { getfld2(-44, g, -1, -1, -1, -1, ibuf, 5, ok); }, "RECGET", -1);
  EXPECT_EQ(out, "0GRID         5  TEMP    -1     2     3     0     1      BUFFER IS TOO SMALL     5\n" +
                     termination_line("RECGET", -1) + "\n");
  // A field too small for the record's values is refused in the same clean way.
  std::vector<double> small(5);
  // Here the packed data fit the stated six words but the five values of small cannot take them.
  // The run ends in RECUP2, where the values are unpacked, and not in RECGET as above.
  run_end([&] { getfld2(-44, small, -1, -1, -1, -1, ibuf, 6, ok); }, "RECUP2", -1);
  unit_close(44);
}

TEST(Recget, InvalidDensityEndsTheRun) {
  use_order(45, false);
  file_bytes f(false);
  f.record(label("GRID", 0, "TEMP", 500, 2, 3, 0, 33)).record({iw(0)});
  connect_with(45, "density", f.bytes());
  reader r{45};
  // The label itself is well formed as a record, so this is no read failure reported through the
  // outcome: density 33 ends the run in LBLCHK, after the label has been listed.
  const std::string out = run_end([&] { r.next(); }, "LBLCHK", -1);
  EXPECT_EQ(out, " GRID         0  TEMP   500     2     3     0    33\n" + termination_line("LBLCHK", -1) + "\n");
  unit_close(45);
}

// Damaged files: every read reports a failure (never the end of the file), and
// a failed label read leaves the buffer's label as it was.
TEST(Recget, DamagedFilesAreReadFailures) {
  const std::vector<word> grid = label("GRID", 0, "TEMP", 1, 2, 1, 0, 1);
  const std::vector<word> two = {rw(1.0), rw(2.0)};
  // Builds one file's bytes in little order. The callback can mix whole records with bare markers,
  // words and raw bytes, which is how the broken records below are made.
  const auto with = [&](auto build) {
    file_bytes f(false);
    build(f);
    return f.bytes();
  };
  // One file, the outcomes expected from successive reads, and the kind left in the buffer after
  // the last of them. KEEP means the label read failed or met the end; another kind means the
  // label was accepted, whatever became of its data.
  struct damage {
    const char* what;
    std::string bytes;
    std::vector<read_outcome> reads;
    const char* label_after;
  };
  using o = read_outcome;
  // Markers count bytes: 0xFFFFFFC0 is -64 as a signed number, 0x41 is 65 and no multiple of 8,
  // 0x1000 claims 4096 bytes where 64 follow, and 0x48 closes with 72 what 0x40 opened with 64.
  // Three rows hold no failure: the empty file is a plain end, data longer than needed are
  // accepted and the next record is still found, and a superlabel's dimensions are not looked at.
  const damage cases[] = {
      {"empty file", "", {o::end_of_file}, "KEEP"},
      {"label without data", with([&](file_bytes& f) { f.record(grid); }), {o::failure}, "GRID"},
      {"marker cut short", with([&](file_bytes& f) { f.record(grid).record(two).raw(std::string_view("\x10\x00", 2)); }), {o::field, o::failure}, "GRID"},
      {"data marker cut short", with([&](file_bytes& f) { f.record(grid).raw(std::string_view("\x10\x00", 2)); }), {o::failure}, "GRID"},
      {"negative marker", with([&](file_bytes& f) { f.marker(0xFFFFFFC0).words(grid).marker(0xFFFFFFC0); }), {o::failure}, "KEEP"},
      {"marker not whole words", with([&](file_bytes& f) { f.marker(0x41).words(grid).raw("x").marker(0x41); }), {o::failure}, "KEEP"},
      {"marker past the end", with([&](file_bytes& f) { f.marker(0x1000).words(grid).marker(0x1000); }), {o::failure}, "KEEP"},
      {"record runs past the end", with([&](file_bytes& f) { f.marker(0x40).words(grid); }), {o::failure}, "KEEP"},
      {"trailing marker differs", with([&](file_bytes& f) { f.marker(0x40).words(grid).marker(0x48); }), {o::failure}, "KEEP"},
      {"label record too short", with([&](file_bytes& f) { f.record({grid.begin(), grid.begin() + 7}); }), {o::failure}, "KEEP"},
      {"data shorter than the rule", with([&](file_bytes& f) { f.record(grid).record({rw(1.0)}); }), {o::failure}, "GRID"},
      {"data longer than the rule", with([&](file_bytes& f) { f.record(grid).record({rw(1.0), rw(2.0), rw(3.0)}).record(grid).record(two); }), {o::field, o::field, o::end_of_file}, "GRID"},
      {"negative dimension", with([&](file_bytes& f) { f.record(label("GRID", 0, "TEMP", 1, -3, 2, 0, 1)).record(two); }), {o::failure}, "GRID"},
      {"value count overflows", with([&](file_bytes& f) { f.record(label("FOUR", 0, "TEMP", 1, int64_t{1} << 31, int64_t{1} << 31, 0, 1)).record(two); }), {o::failure}, "FOUR"},
      {"superlabel dimensions ignored", with([&](file_bytes& f) { f.record(label("LABL", 0, "TEMP", 1, -3, 2, 0, 1)).record(std::vector<word>(10, tw("TEXT"))); }), {o::field}, "LABL"},
  };
  // Each case gets its own unit and file name, counting up from 50, so a unit left in a failed
  // state cannot affect the next case.
  int64_t u = 50;
  for (const auto& c : cases) {
    use_order(u, false);
    connect_with(u, "damage" + std::to_string(u), c.bytes);
    reader r{u};
    // KEEP is in none of the files, so finding it afterwards proves that no label was stored.
    r.ibuf[0] = nc4to8("KEEP");
    for (size_t k = 0; k < c.reads.size(); ++k) EXPECT_EQ(r.next(), c.reads[k]) << c.what << " read " << k + 1;
    EXPECT_EQ(name_chars(r.ibuf[0]), c.label_after) << c.what;
    unit_close(u++);
  }
}

// Unit 77 has a variable of its own beside the general one, and unit 78 has only the general one.
// Asking both shows that the setting for one unit overrides the general order and does not spread
// to other units.
TEST(ByteOrder, EnvironmentPerUnitWins) {
  struct env_case { const char* all; const char* one; bool big; };
  // Letter case does not matter, but the words differ: the general variable takes "big", the one
  // for a unit "BIG_ENDIAN", so a unit value of "big" alone has no effect. NATIVE leaves the
  // general setting in force, which is why the row with "big" still gives big order. With nothing
  // usable set the order is little.
  const env_case cases[] = {
      {nullptr, nullptr, false},       {"big", nullptr, true},
      {"BIG", nullptr, true},          {"little", nullptr, false},
      {nullptr, "BIG_ENDIAN", true},   {nullptr, "big_endian", true},
      {"big", "LITTLE_ENDIAN", false}, {"little", "BIG_ENDIAN", true},
      {"bogus", nullptr, false},       {"big", "NATIVE", true},
      {nullptr, "big", false},
  };
  for (const auto& c : cases) {
    // A null entry clears the variable, so neither the row before nor the environment the test was
    // started in can decide the result.
    if (c.all) ::setenv("F_UFMTENDIAN", c.all, 1); else ::unsetenv("F_UFMTENDIAN");
    if (c.one) ::setenv("FORT_CONVERT77", c.one, 1); else ::unsetenv("FORT_CONVERT77");
    EXPECT_EQ(unit_big_endian(77), c.big) << (c.all ? c.all : "-") << " " << (c.one ? c.one : "-");
    // The expected value follows from the general variable alone: true for "big" and "BIG", false
    // when it is unset, "little" or "bogus". The null test comes first because a string_view must
    // not be made from a null pointer.
    EXPECT_EQ(unit_big_endian(78), c.all && std::string_view(c.all) != "little" && std::string_view(c.all) != "bogus");
  }
  ::unsetenv("F_UFMTENDIAN");
  ::unsetenv("FORT_CONVERT77");
}
