// The packed field encoding: data records at every density and their reading.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include "jobctl.h"
#include "label.h"
#include "numfmt.h"
#include "packing.h"
#include "support/listing.h"

using namespace zolka;
using test_support::listing_of;
using test_support::run_end;

namespace {
std::vector<int64_t> record(const char* kind, int64_t w5, int64_t w6, int64_t w7, int64_t w8,
                            size_t maxpk = 400) {
  std::vector<int64_t> ibuf(8 + maxpk, 0);
  ibuf[0] = nc4to8(kind);
  ibuf[2] = nc4to8("TEMP");
  ibuf[3] = 500;
  ibuf[4] = w5;
  ibuf[5] = w6;
  ibuf[6] = w7;
  ibuf[7] = w8;
  return ibuf;
}
double data_real(const std::vector<int64_t>& ibuf, size_t k) { return std::bit_cast<double>(ibuf[7 + k]); }
int64_t data_words(const std::vector<int64_t>& ibuf) {
  int64_t len = 0, nwds = 0, npack = 0;
  lblchk(len, nwds, npack, ibuf);
  return len - 8;
}
std::vector<double> random_field(size_t n, double lo, double hi, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(lo, hi);
  std::vector<double> f(n);
  for (auto& v : f) v = u(rng);
  return f;
}
// Pack under the label, then read the record back into a fresh field.
std::vector<double> pack_and_read(std::vector<int64_t>& ibuf, std::vector<double>& field) {
  recpk2(ibuf, static_cast<int64_t>(ibuf.size()) - 8, field);
  std::vector<double> back(field.size(), -99.0);
  recup2(back, ibuf);
  return back;
}
void reset_messages() { recpk2_flags() = packer_flags{}; }
}  // namespace

// A constant field, or one whose spread does not exceed 1.0E-38, is stored as
// the constant of smaller magnitude in both header words, with all codes 0.
TEST(Recpk2, ConstantFieldsKeepTheSmallerMagnitude) {
  struct { std::vector<double> values; double stored; } cases[] = {
      {{2.5, 2.5, 2.5, 2.5, 2.5}, 2.5},
      {{-1.0E-40, 2.0E-40, 0.0}, -1.0E-40},  // straddles zero
      {{-2.0E-40, 1.0E-40}, 1.0E-40},
      {{-1.0E-40, 1.0E-40}, -1.0E-40},       // equal magnitudes: xmin's value
      {{-3.0E-40, -1.0E-40}, -1.0E-40},
      {{3.0E-40, 1.0E-40}, 1.0E-40},
  };
  for (auto& c : cases) {
    auto field = c.values;
    auto ibuf = record("GRID", static_cast<int64_t>(field.size()), 1, 0, 2);
    auto back = pack_and_read(ibuf, field);
    EXPECT_EQ(data_real(ibuf, 1), c.stored);
    EXPECT_EQ(data_real(ibuf, 2), c.stored);
    for (int64_t k = 3; k <= data_words(ibuf); ++k) EXPECT_EQ(ibuf[7 + k], 0);
    for (size_t i = 0; i < field.size(); ++i) {
      EXPECT_EQ(back[i], c.stored);
      EXPECT_EQ(field[i], c.stored);
    }
  }
}

TEST(Recpk2, QuantisedWithinHalfAStepExactAtTheEnds) {
  std::vector<double> field(101);
  for (size_t i = 0; i < field.size(); ++i) field[i] = -3.0 + 8.0 * std::sin(0.37 * i) * std::sin(0.37 * i);
  field[17] = -3.0;
  field[60] = 5.0;
  const auto orig = field;
  auto ibuf = record("GRID", 101, 1, 0, 4);
  auto back = pack_and_read(ibuf, field);
  EXPECT_EQ(data_real(ibuf, 1), -3.0);
  EXPECT_EQ(data_real(ibuf, 2), 5.0);
  EXPECT_EQ(data_words(ibuf), 2 + 26);  // four 16-bit codes a word
  const double step = 8.0 / 65535.0;
  for (size_t i = 0; i < field.size(); ++i) EXPECT_LE(std::fabs(back[i] - orig[i]), step * 0.5) << i;
  EXPECT_EQ(back[17], -3.0);
  EXPECT_EQ(back[60], 5.0);
}

// What the writer keeps in the field is exactly what a reader gets back, also
// for spreads so narrow that many codes round onto the maximum or next to it.
TEST(Recpk2, WriterKeepsTheFieldTheReaderGets) {
  const std::pair<double, double> spreads[] = {
      {-1.0E5, 3.0E4}, {1.0E16, 1.0E16 + 2.0}, {1024.0 - 1.0E-9, 1024.0}, {0.5 - 1.0E-15, 0.5 + 1.0E-15}};
  unsigned seed = 1;
  for (auto [lo, hi] : spreads)
    for (const char* kind : {"GRID", "SPEC"})
      for (int64_t d : {2, 3, 4, -4}) {
        reset_messages();
        auto field = random_field(2 * 37, lo, hi, seed++);
        field[5] = lo;
        field[9] = hi;
        auto ibuf = record(kind, 37, std::string(kind) == "GRID" ? 2 : 1, 0, d);
        std::vector<double> back;
        listing_of([&] { back = pack_and_read(ibuf, field); });
        EXPECT_EQ(ibuf[7], std::abs(d)) << "density word made positive";
        for (size_t i = 0; i < field.size(); ++i) EXPECT_EQ(back[i], field[i]) << kind << d << " " << lo << " " << i;
      }
}

TEST(Recpk2, DensityCapWarnsOnce) {
  reset_messages();
  const std::string warning =
      "\n0 RECPK2 - WARNING: A MAXIMUM PACKING DENSITY OF 4 IS ENFORCED ON ALL WRITTEN RECORDS.\n\n";
  struct { int64_t w8; std::string printed; } cases[] = {{6, warning}, {6, ""}, {-6, ""}, {33, ""}};
  for (auto& c : cases) {
    auto field = random_field(12, 0, 1, 3);
    auto ibuf = record("GRID", 4, 3, 0, c.w8);
    EXPECT_EQ(listing_of([&] { recpk2(ibuf, 400, field); }), c.printed);
    EXPECT_EQ(ibuf[7], 4);
    EXPECT_EQ(data_words(ibuf), 2 + 3);
  }
}

TEST(Recpk2, DensityThreeAdvisesOnceAndStoresTwo21BitCodesAWord) {
  reset_messages();
  const std::string advisory =
      "\n0 RECPK2 - ADVISORY: A PACKING DENSITY OF 3 IS DETECTED. RECOMMEND THE USE OF A\n" +
      std::string(21, ' ') + "PACKING DENSITY OF 2 INSTEAD; (BETTER ACCURACY FOR THE SAME\n" +
      std::string(21, ' ') + "DATA STORAGE SPACE).\n\n";
  for (const std::string& printed : {advisory, std::string()}) {
    std::vector<double> field = {0.0, 1.0, 1.0};
    auto ibuf = record("GRID", 3, 1, 0, 3);
    EXPECT_EQ(listing_of([&] { recpk2(ibuf, 400, field); }), printed);
    EXPECT_EQ(ibuf[7], 3);
    EXPECT_EQ(data_words(ibuf), 2 + 2);
    EXPECT_EQ(ibuf[10], 2097151);                  // codes 0 and 2^21 - 1
    EXPECT_EQ(ibuf[11], int64_t{2097151} << 32);   // last code in the upper half
  }
}

TEST(Recup2, SpecFirstValueExactAndLeadingImaginaryPartsZero) {
  struct { int64_t w7, c; } cases[] = {{64640, 64}, {123456, 12}, {999999, 99}, {-5000, 0}};
  for (auto& cs : cases) {
    auto field = random_field(140, 1.0, 2.0, 9);
    field[0] = 1.0 / 3.0;
    auto ibuf = record("SPEC", 70, 1, cs.w7, 2);
    auto back = pack_and_read(ibuf, field);
    EXPECT_EQ(back[0], 1.0 / 3.0);
    EXPECT_EQ(data_real(ibuf, 3), 1.0 / 3.0);
    for (int64_t k = 1; k <= 70; ++k)
      EXPECT_EQ(back[2 * k - 1] == 0.0, k <= cs.c) << "w7 " << cs.w7 << " value " << k;
  }
}

TEST(Recup2, FourFirstImaginaryPartOfEveryRowZeroWhenPacked) {
  auto field = random_field(24, 1.0, 2.0, 11);  // 4 rows of 3 complex values
  for (int64_t d : {1, 2}) {
    auto copy = field;
    auto ibuf = record("FOUR", 3, 4, 0, d);
    auto back = pack_and_read(ibuf, copy);
    for (size_t i = 0; i < 24; ++i) {
      const bool zeroed = d == 2 && i % 6 == 1;
      EXPECT_EQ(back[i] == 0.0, zeroed) << "density " << d << " value " << i + 1;
    }
  }
}

// Empty fields and extreme values touch nothing outside the field.
TEST(Recpk2, EmptyFieldsAndValuesBeyondTheStartValues) {
  std::vector<double> none;
  for (const char* kind : {"GRID", "SPEC", "FOUR"}) {
    auto ibuf = record(kind, 0, 5, 64640, 2);
    auto back = pack_and_read(ibuf, none);
    EXPECT_EQ(data_words(ibuf), std::string(kind) == "SPEC" ? 3 : 2);
    EXPECT_EQ(data_real(ibuf, 1), 1.0E38);
    EXPECT_EQ(data_real(ibuf, 2), -1.0E38);
  }
  std::vector<double> high = {2.0E38, 5.0E38, 3.0E38};
  auto ibuf = record("GRID", 3, 1, 0, 2);
  auto back = pack_and_read(ibuf, high);
  EXPECT_EQ(data_real(ibuf, 1), 1.0E38);
  EXPECT_EQ(back[1], 5.0E38);
  std::vector<double> low = {-2.0E38, -5.0E38};
  ibuf = record("GRID", 2, 1, 0, 4);
  back = pack_and_read(ibuf, low);
  EXPECT_EQ(data_real(ibuf, 2), -1.0E38);
  EXPECT_EQ(back[1], -5.0E38);
}

// Densities 0 and 1 store the words as they are (text, and IEEE words with a
// negative zero made positive) and leave the field alone.
TEST(Recpk2, UnpackedDensitiesCopyWords) {
  const double nan_text = std::bit_cast<double>(int64_t{0x7FF8414243444546});
  // A text record asked at a density of 2 or more in magnitude is written at density 1.
  struct { const char* kind; int64_t w8; bool ieee; int64_t written; } cases[] = {
      {"GRID", 0, false, 0},  {"GRID", 1, true, 1},   {"LABL", 1, false, 1}, {"CHAR", 1, false, 1},
      {"CHAR", 2, false, 1},  {"CHAR", -2, false, 1}, {"CHAR", 4, false, 1}, {"CHAR", -1, false, -1}};
  for (auto& c : cases) {
    std::vector<double> field = {1.25, -0.0, nan_text, 7.0, 8.0, 9.0, 1.0, 2.0, 3.0, 4.0};
    const auto orig = field;
    auto ibuf = record(c.kind, 5, 2, 0, c.w8);
    recpk2(ibuf, 400, field);
    EXPECT_EQ(ibuf[7], c.written) << c.kind << " at density " << c.w8;
    EXPECT_EQ(data_words(ibuf), 10);
    for (size_t i = 0; i < 10; ++i) {
      EXPECT_EQ(std::bit_cast<int64_t>(field[i]), std::bit_cast<int64_t>(orig[i]));
      const int64_t stored = c.ieee && i == 1 ? 0 : std::bit_cast<int64_t>(orig[i]);
      EXPECT_EQ(ibuf[8 + i], stored) << c.kind << " " << i;
    }
  }
}

// A hand-made record at density 32: 2-bit codes, 32 a word.
TEST(Recup2, ReadsDensitiesBeyondFour) {
  auto ibuf = record("GRID", 5, 1, 0, 32);
  ibuf[8] = std::bit_cast<int64_t>(0.0);
  ibuf[9] = std::bit_cast<int64_t>(3.0);
  ibuf[10] = (int64_t{1} << 60) | (int64_t{2} << 58) | (int64_t{3} << 56) | (int64_t{3} << 54);
  std::vector<double> g(5);
  recup2(g, ibuf);
  EXPECT_EQ(g, (std::vector<double>{0.0, 1.0, 2.0, 3.0, 3.0}));
}

TEST(Tovren, RoundTripAtEveryWidth) {
  for (int64_t nbits = 2; nbits <= 32; ++nbits) {
    auto x = random_field(53, -7.0, 11.0, static_cast<unsigned>(nbits));
    std::vector<int64_t> pak(53);
    double xmin = 0, xmax = 0;
    tovren(x, pak, 53, nbits, xmin, xmax, 1);
    std::vector<double> y(53);
    tovren(y, pak, 53, nbits, xmin, xmax, -1);
    EXPECT_EQ(x, y) << nbits;
  }
}

// A value's code and reconstruction depend only on the value and the extremes,
// never on where it stands: the field packed as it is and behind a copy of its
// first value agree bit for bit, zero signs included, at every length.
TEST(Tovren, ValuesDoNotDependOnTheirPosition) {
  const auto bits = [](double v) { return std::bit_cast<int64_t>(v); };
  std::vector<std::vector<double>> fields;
  for (size_t n = 1; n <= 19; ++n) {
    auto f = random_field(n, -2.0, 5.0, static_cast<unsigned>(n));
    fields.push_back(f);
    for (auto& v : f) v = std::fabs(v);  // zero minimum, both zeros present
    f[n / 3] = -0.0;
    f[(2 * n) / 3] = 0.0;
    fields.push_back(f);
    for (auto& v : f) v = -v;  // zero maximum
    fields.push_back(f);
    for (size_t i = 0; i < n; ++i) f[i] = 1024.0 - 1.0E-9 * static_cast<double>(i) / static_cast<double>(n);
    fields.push_back(f);  // narrow spread: many codes near the top
  }
  for (int64_t nbits : {16, 21, 32})
    for (const auto& f : fields) {
      const int64_t n = static_cast<int64_t>(f.size());
      auto g = f;
      std::vector<double> h = {f[0]};
      h.insert(h.end(), f.begin(), f.end());
      std::vector<int64_t> pg(f.size() + 1), ph(h.size() + 1);
      double gmin = 0, gmax = 0, hmin = 0, hmax = 0;
      tovren(g, pg, n, nbits, gmin, gmax, 1);
      tovren(h, ph, n + 1, nbits, hmin, hmax, 1);
      EXPECT_EQ(bits(gmin), bits(hmin)) << nbits << " n " << n;
      EXPECT_EQ(bits(gmax), bits(hmax)) << nbits << " n " << n;
      std::vector<double> back(f.size());
      tovren(back, pg, n, nbits, gmin, gmax, -1);
      for (int64_t i = 0; i < n; ++i) {
        EXPECT_EQ(bits(g[i]), bits(h[i + 1])) << nbits << " n " << n << " value " << i;
        EXPECT_EQ(bits(g[i]), bits(back[i])) << nbits << " n " << n << " value " << i;
      }
    }
}

TEST(Recpk2, RefusesWhatDoesNotFit) {
  std::vector<double> field(100, 1.0);
  auto ibuf = record("GRID", 10, 10, 0, 1, 99);
  std::string out = run_end([&] { recpk2(ibuf, 99, field); }, "RECPK2", -2);
  EXPECT_EQ(out, " GRID         0  TEMP       500      10      10       0       1\n" +
                     termination_line("RECPK2", -2) + "\n");
  // The room is checked after the density cap: 2 + 25 words at density 4.
  reset_messages();
  ibuf = record("GRID", 10, 10, 0, 9, 27);
  listing_of([&] { recpk2(ibuf, 27, field); });
  // A field shorter than the label's value count.
  std::vector<double> short_field(99);
  ibuf = record("GRID", 10, 10, 0, 1);
  run_end([&] { recpk2(ibuf, 400, short_field); }, "RECPK2", -1);
  recpk2(ibuf, 400, field);
  run_end([&] { recup2(short_field, ibuf); }, "RECUP2", -1);
}

TEST(Tovren, BitsOutsideTwoTo32EndTheRun) {
  std::vector<double> x(4);
  std::vector<int64_t> pak(4);
  double a = 0, b = 0;
  run_end([&] { tovren(x, pak, 4, 33, a, b, 1); }, "TOVREN", -1);
  run_end([&] { tovren(x, pak, 4, 1, a, b, -1); }, "TOVREN", -2);
}
