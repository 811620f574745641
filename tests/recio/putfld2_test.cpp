// Writing record files: the bytes written in both orders, the caller's buffer
// left as it was, failed writes, and copies of files field by field.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "numfmt.h"
#include "packing.h"
#include "recio.h"
#include "recio/record_bytes.h"
#include "support/listing.h"

using namespace zolka;
using namespace recio_test;
using test_support::listing_of;
using test_support::run_end;

namespace {
// Room for data words after the eight label words. The largest field in this file, 2 * 9 * 7 = 126
// values, stays below it.
constexpr int64_t maxpk = 200;

// Builds the buffer that putfld2 takes: eight label words, with kind and name packed into one word
// each, then maxpk zeroed words for the data.
std::vector<int64_t> label_buf(const char* kind, int64_t nstep, const char* name, int64_t level, int64_t w5,
                               int64_t w6, int64_t w7, int64_t w8) {
  std::vector<int64_t> ibuf(8 + maxpk, 0);
  const int64_t l[8] = {nc4to8(kind), nstep, nc4to8(name), level, w5, w6, w7, w8};
  std::copy(l, l + 8, ibuf.begin());
  return ibuf;
}

// Copy every field of unit from to unit to; returns the number copied.
int copy_fields(int64_t from, int64_t to) {
  std::vector<int64_t> ibuf(8 + maxpk);
  std::vector<double> g(maxpk);
  int n = 0;
  bool ok = true;
  read_outcome how = read_outcome::field;
  for (;;) {
    // Four times -1 asks for the next field whatever its label, and the positive unit number reads
    // on from the current position, so the caller must have placed the unit at the first field to
    // copy.
    getfld2(from, g, -1, -1, -1, -1, ibuf, maxpk, ok, &how);
    if (!ok) break;
    putfld2(to, g, ibuf, maxpk);
    ++n;
  }
  // ok is false both at the end and on a damaged record; only the outcome tells them apart, so a
  // copy cut short by damage fails the test instead of just returning a smaller count.
  EXPECT_EQ(how, read_outcome::end_of_file);
  return n;
}

// A file left by an earlier run is removed so that it cannot mix with what is written now.
// Removing a file that is not there is no error.
std::string fresh_path(const std::string& name) {
  const std::string p = temp_path(name);
  std::filesystem::remove(p);
  return p;
}
}  // namespace

TEST(Putfld2, LabelBytesInEitherOrder) {
  for (bool big : {true, false}) {
    use_order(61, big);
    const std::string path = fresh_path("written" + std::to_string(big));
    ASSERT_EQ(unit_connect(61, path, false), 0);
    auto ibuf = label_buf("GRID", 5, "TEMP", -1, 2, 1, 0, 1);
    std::vector<double> g = {1.5, -2.0};
    putfld2(61, g, ibuf, maxpk);
    unit_close(61);
    file_bytes expect(big);
    expect.record(label("GRID", 5, "TEMP", -1, 2, 1, 0, 1)).record({rw(1.5), rw(-2.0)});
    const std::string got = read_file(path);
    EXPECT_EQ(got, expect.bytes());
    // The marker 0x40 is 64 bytes, eight label words of eight. In little order the text word is
    // reversed as a whole, so "GRID    " is stored as "    DIRG". The explicit length 12 keeps the
    // zero bytes in the expected string.
    EXPECT_EQ(got.substr(0, 12), big ? std::string("\0\0\0\x40GRID    ", 12) : std::string("\x40\0\0\0    DIRG", 12));
  }
}

TEST(Putfld2, SuperlabelTextInReadingOrderAndBufferUnchanged) {
  const std::string text =
      "SUPERLABEL: EIGHTY CHARACTERS OF TEXT THAT MUST APPEAR IN READING ORDER ON DISK.";
  ASSERT_EQ(text.size(), 80u);
  use_order(62, true);
  const std::string path = fresh_path("superlabel");
  ASSERT_EQ(unit_connect(62, path, false), 0);
  auto ibuf = label_buf("LABL", 0, "LABL", 0, 1, 1, 0, 1);
  std::vector<double> g(10);
  // The 80 characters fill ten doubles exactly. They are carried as raw bytes and are not meant as
  // numbers.
  std::memcpy(g.data(), text.data(), 80);
  recpk2(ibuf, maxpk, g);
  // Taken after packing, so the comparison below covers the label and the packed data. A byte swap
  // for the disk done in the caller's buffer would show up there.
  const auto before = ibuf;
  recput(62, ibuf);
  EXPECT_EQ(ibuf, before);
  unit_close(62);
  // The label record takes 4 + 64 + 4 = 72 bytes with its markers; the data record's own leading
  // marker adds 4 more before the text.
  EXPECT_EQ(read_file(path).substr(72 + 4, 80), text);
}

TEST(Putfld2, CallersLabelRestoredWhenTheWrittenOneDiffers) {
  // The packer's flags outlive a single test, so they are put back to their defaults before the
  // density is looked at.
  recpk2_flags() = packer_flags{};
  use_order(63, false);
  ASSERT_EQ(unit_connect(63, fresh_path("capped"), false), 0);
  auto ibuf = label_buf("GRID", 1, "TEMP", 1, 3, 2, 0, 6);
  std::vector<double> g = {1, 2, 3, 4, 5, 6};
  listing_of([&] { putfld2(63, g, ibuf, maxpk); });
  // This must be checked before getfld2 reuses ibuf. The caller still sees density 6, while the
  // label read back from disk has 4.
  EXPECT_EQ(ibuf[7], 6);
  std::vector<double> back(6);
  bool ok = false;
  getfld2(-63, back, -1, -1, -1, -1, ibuf, maxpk, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ibuf[7], 4);
  EXPECT_EQ(back, g);  // the writer's field holds what was read back
  unit_close(63);
}

// On Linux /dev/full opens normally and then refuses every write for lack of space. The error has
// to surface inside putfld2, not later when the unit is closed.
TEST(Putfld2, FailedWriteEndsTheRun) {
  ASSERT_EQ(unit_connect(64, "/dev/full", false), 0);
  auto ibuf = label_buf("GRID", 1, "TEMP", 1, 2, 1, 0, 1);
  std::vector<double> g = {1, 2};
  run_end([&] { putfld2(64, g, ibuf, maxpk); }, "RECPUT", -1);
  unit_close(64);
}

// At density 1 (and 0) a copy is the file itself, byte for byte.
TEST(Putfld2, CopyAtDensityOneIsBitForBit) {
  const std::string text(80, '*');
  for (bool big : {true, false}) {
    file_bytes f(big);
    std::vector<word> labl_text;
    for (int k = 0; k < 10; ++k) labl_text.push_back(tw(text.substr(8 * k, 8)));
    // The superlabel's dimensions are 0, yet its record has ten words of text, so the copy cannot
    // take the length from the label's dimensions.
    f.record(label("LABL", 0, "LABL", 0, 0, 0, 0, 1)).record(labl_text);
    // The values include the missing value and a number near the bottom of the double range, which
    // a detour through a narrower format would not keep.
    f.record(label("GRID", 3, "TEMP", 850, 3, 1, 0, 1)).record({rw(1.0E38), rw(-7.25), rw(1.0E-300)});
    f.record(label("ZONL", 3, "U", -5, 2, 1, 0, 0)).record({rw(2.0), rw(3.0)});
    f.record(label("CHAR", 4, "NOTE", 0, 2, 1, 0, -1)).record({tw("ABCDEFGH"), tw("IJKLMNOP")});
    use_order(65, big);
    use_order(66, big);
    connect_with(65, "copy_in" + std::to_string(big), f.bytes());
    const std::string out = fresh_path("copy_out" + std::to_string(big));
    ASSERT_EQ(unit_connect(66, out, false), 0);
    EXPECT_EQ(copy_fields(65, 66), 4);
    unit_close(65);
    unit_close(66);
    EXPECT_EQ(read_file(out), f.bytes()) << big;
  }
}

// At densities 2 to 4 the copy of a copy is the copy.
TEST(Putfld2, CopyOfACopyAtPackedDensities) {
  // A fixed seed gives the same fields on each run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-50.0, 300.0);
  use_order(67, false);
  ASSERT_EQ(unit_connect(67, fresh_path("packed_a"), false), 0);
  struct { const char* kind; int64_t w5, w6, w7, w8; } fields[] = {
      {"GRID", 9, 7, 0, 2}, {"GRID", 9, 7, 0, 3}, {"GRID", 9, 7, 0, 4},
      {"SPEC", 10, 1, 3000, 2}, {"FOUR", 4, 3, 0, 4}, {"ZONL", 7, 1, 0, -4}};
  listing_of([&] {
    for (const auto& fd : fields) {
      auto ibuf = label_buf(fd.kind, 1, "TEMP", 1, fd.w5, fd.w6, fd.w7, fd.w8);
      // Twice w5 times w6 values are supplied for each kind, from 14 for the last field up to 126
      // for the first.
      std::vector<double> g(static_cast<size_t>(2 * fd.w5 * fd.w6));
      for (auto& v : g) v = u(rng);
      putfld2(67, g, ibuf, maxpk);
    }
  });
  std::string copies[3];
  for (int k = 1; k <= 2; ++k) {
    // The first pass copies unit 67 to 68, the second 68 to 69, so the output of one pass is the
    // input of the next.
    const int64_t from = 66 + k, to = 67 + k;
    use_order(to, false);
    const std::string path = fresh_path("packed_" + std::to_string(k));
    ASSERT_EQ(unit_connect(to, path, false), 0);
    // The source unit has just been written and stands at its end; without the rewind copy_fields
    // would find no field.
    unit_rewind(from);
    EXPECT_EQ(copy_fields(from, to), 6);
    unit_close(from);
    copies[k] = read_file(path);
  }
  unit_close(69);
  EXPECT_EQ(copies[1], copies[2]);
}
