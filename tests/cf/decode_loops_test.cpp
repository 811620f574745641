// The decoding loops against the rules read one at a time: every type, both
// byte orders, every combination of missing values, ranges and unpacking, on
// rows turned and flipped, on columns apart, and by blocks of rows; bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "base.h"
#include "cf.h"

using namespace zolka;
using namespace zolka::cf;
using ncio::nc_slab;
using ncio::ntype;

namespace {

// reference: the rules of one stored value as the format defines them, in order.
double reference(const value_rules& r, double x) {
  // NaN is the only value unequal to itself, so x != x marks it as missing. The range limits are
  // inclusive: a stored value equal to vmin or vmax is kept.
  bool miss = x != x || (r.fill && x == *r.fill) || (r.vmin && x < *r.vmin) || (r.vmax && x > *r.vmax);
  for (double m : r.missing) miss = miss || x == m;
  double y = x;
  // A missing value is never unpacked, and the unpacked limits count only for packed data. Scale
  // comes before offset: stored 2 with scale 2 and offset 1 gives 5, not 6.
  if (!miss && r.packed) {
    if (r.has_scale) y = y * r.scale;
    if (r.has_offset) y = y + r.offset;
    miss = (r.vmin_unpacked && y < *r.vmin_unpacked) || (r.vmax_unpacked && y > *r.vmax_unpacked);
  }
  // Infinities end as spval too, whether they were stored or arise here: a stored 2 with scale
  // 1e308 overflows a double, while a stored 1 stays finite.
  if (miss || !std::isfinite(y)) y = spval;
  return y;
}

// Writes through memcpy, so p needs no alignment for T. The bytes are turned after the conversion
// to T, which gives the opposite of the machine's own byte order.
template <class T>
void put(unsigned char* p, double x, bool reversed) {
  T t = static_cast<T>(x);
  std::memcpy(p, &t, sizeof t);
  if (reversed) std::reverse(p, p + sizeof t);
}

// The expected values start from what the bytes really hold. A 0.1 put as float comes back as the
// nearest float, and the reference must see that number rather than the double 0.1.
template <class T>
double stored(const unsigned char* p, bool reversed) {
  unsigned char b[sizeof(T)];
  std::memcpy(b, p, sizeof b);
  if (reversed) std::reverse(b, b + sizeof b);
  T t;
  std::memcpy(&t, b, sizeof t);
  return static_cast<double>(t);
}

// Values worth testing for type T: the rules' own numbers, their neighbours,
// zeros of both signs, extremes, and (for floating types) NaN and infinities.
template <class T>
std::vector<double> candidates(const value_rules& r) {
  std::vector<double> v = {0.0, 1.0, 2.0, 3.0, 7.0, 100.0, 127.0};
  if constexpr (std::is_signed_v<T>) v.insert(v.end(), {-0.0, -1.0, -3.0, -100.0});
  // Each limit or marker comes with the numbers one below and one above, so both sides of a
  // comparison are tried: a vmin of 1 adds 1, 0 and 2.
  auto near = [&](std::optional<double> x) {
    if (!x) return;
    v.insert(v.end(), {*x, *x - 1, *x + 1});
  };
  near(r.fill);
  for (double m : r.missing) near(m);
  near(r.vmin);
  near(r.vmax);
  v.push_back(static_cast<double>(std::numeric_limits<T>::max()));
  v.push_back(static_cast<double>(std::numeric_limits<T>::lowest()));
  // 2.5e-40 is below the smallest normal float, so it is subnormal there and would turn to zero if
  // such values were flushed.
  if constexpr (std::is_floating_point_v<T>) {
    v.insert(v.end(), {NAN, -NAN, HUGE_VAL, -HUGE_VAL, 1e30, -1e30, 0.1, 2.5e-40});
  }
  return v;
}

struct rules_case {
  const char* what;
  value_rules r;  // the type is set per test
};

// Either a scale or an offset sets packed. The has_ flags stay apart from the numbers because
// adding an offset of +0 is not the same as adding none: it turns -0 into +0.
value_rules rules(std::optional<double> fill, std::vector<double> missing = {}, std::optional<double> lo = {},
                  std::optional<double> hi = {}, std::optional<double> scale = {}, std::optional<double> offset = {},
                  std::optional<double> ulo = {}, std::optional<double> uhi = {}) {
  value_rules r;
  r.fill = fill;
  r.missing = std::move(missing);
  r.vmin = lo;
  r.vmax = hi;
  if (scale) {
    r.packed = r.has_scale = true;
    r.scale = *scale;
  }
  if (offset) {
    r.packed = r.has_offset = true;
    r.offset = *offset;
  }
  r.vmin_unpacked = ulo;
  r.vmax_unpacked = uhi;
  return r;
}

// A rule may name a number the type cannot hold, such as the missing value -1 for an unsigned
// type; it then matches nothing. An offset of -0 must leave a stored -0 negative.
const rules_case cases[] = {
    {"nothing", rules({})},
    {"fill", rules(3.0)},
    {"fill and the same missing value", rules(3.0, {3.0})},
    {"fill and two missing values", rules(3.0, {7.0, -1.0})},
    {"four missing values", rules(3.0, {7.0, -1.0, 100.0})},
    {"five missing values", rules(3.0, {7.0, -1.0, 100.0, 2.0})},
    {"valid range", rules(3.0, {}, -1.0, 100.0)},
    {"valid_min only", rules({}, {}, 1.0)},
    {"scale", rules(3.0, {}, {}, {}, 0.5)},
    {"offset", rules(3.0, {}, {}, {}, {}, 270.0)},
    {"offset of -0 and a negative zero stored", rules({}, {}, {}, {}, {}, -0.0)},
    {"scale and offset", rules(7.0, {}, {}, {}, 0.0015, 270.0)},
    {"scale, offset and unpacked range", rules({}, {}, {}, {}, 2.0, 1.0, 3.0, 150.0)},
    {"everything", rules(3.0, {7.0}, -1.0, 127.0, 0.25, -5.0, -4.0, 20.0)},
    {"huge scale: infinities once unpacked", rules({}, {}, {}, {}, 1e308)},
};

// One decoding problem: ilg x ilat kernel values from a slab of ncol x nrow
// stored values (rows north to south, columns turned by `turn`, and the slab
// laid out latitude first or longitude first).
struct shape {
  int64_t ilg, ilat;
  size_t turn;
  bool lat_first;
};

// The place of a value in the slab is row[j] + col[i], whichever dimension comes first. With 13 x
// 5, turn 6 and latitude first, the kernel's first value is at 4 * 13 + 6 = 58.
placement place(const shape& s) {
  placement p;
  p.ilg = s.ilg;
  p.ilat = s.ilat;
  const size_t nc = static_cast<size_t>(s.ilg), nr = static_cast<size_t>(s.ilat);
  for (size_t i = 0; i < nc; ++i) {
    // Columns wrap round the circle: with 13 columns and turn 6, column 10 is read from column 3.
    const size_t c = (i + s.turn) % nc;
    p.col.push_back(s.lat_first ? c : c * nr);
  }
  for (size_t j = 0; j < nr; ++j) {
    const size_t r = nr - 1 - j;
    p.row.push_back(s.lat_first ? r * nc : r);
  }
  p.slab_count = nc * nr;
  return p;
}

template <class T>
void check(ntype t, bool is_unsigned) {
  // A fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937_64 rng(12345);
  // The row counts 5, 7 and 3 are odd, so the reading by pairs of rows below also meets a block of
  // a single row. The last shape has one column only.
  const shape shapes[] = {{13, 5, 0, true}, {13, 5, 6, true}, {17, 4, 3, false}, {64, 3, 10, true}, {1, 7, 0, true}};
  for (const rules_case& c : cases) {
    // The table is shared by all the types, so type and signedness are set on a copy.
    value_rules r = c.r;
    r.type = t;
    r.is_unsigned = is_unsigned;
    const std::vector<double> pool = candidates<T>(r);
    for (const shape& s : shapes) {
      const placement p = place(s);
      for (bool reversed : {false, true}) {
        nc_slab slab;
        slab.type = t;
        slab.count = p.slab_count;
        slab.reversed = reversed;
        slab.bytes.resize(p.slab_count * sizeof(T));
        for (size_t k = 0; k < p.slab_count; ++k) {
          double x = pool[rng() % pool.size()];
          if constexpr (!std::is_floating_point_v<T>) {
            // Only numbers the type holds.
            if (!(x >= static_cast<double>(std::numeric_limits<T>::lowest()) &&
                  x <= static_cast<double>(std::numeric_limits<T>::max())))
              x = 0;
          }
          put<T>(slab.bytes.data() + k * sizeof(T), x, reversed);
        }
        std::vector<double> want(p.slab_count);
        for (int64_t j = 0; j < p.ilat; ++j) {
          for (int64_t i = 0; i < p.ilg; ++i) {
            const size_t at = p.row[static_cast<size_t>(j)] + p.col[static_cast<size_t>(i)];
            want[static_cast<size_t>(j * p.ilg + i)] =
                reference(r, stored<T>(slab.bytes.data() + at * sizeof(T), reversed));
          }
        }
        // Both outputs start at 42, a number that none of the cases yields, so a place left
        // unwritten shows up.
        std::vector<double> got(p.slab_count, 42.0), rows(p.slab_count, 42.0);
        decode_field(r, slab, p, got);
        // Blocks go from the last rows to the first, with the end row excluded: 5 rows are decoded
        // as 3 to 5, 1 to 3, then 0 to 1. The result must not depend on the order.
        for (int64_t j = p.ilat; j > 0; j -= 2) decode_rows(r, slab, p, rows, std::max<int64_t>(0, j - 2), j);
        for (size_t k = 0; k < want.size(); ++k) {
          // Bits are compared because == would take -0 for +0.
          ASSERT_EQ(std::bit_cast<uint64_t>(got[k]), std::bit_cast<uint64_t>(want[k]))
              << c.what << ", " << ncio::type_name(t) << (reversed ? " reversed" : "") << ", value " << k << ": "
              << got[k] << " instead of " << want[k];
          ASSERT_EQ(std::bit_cast<uint64_t>(rows[k]), std::bit_cast<uint64_t>(want[k])) << c.what << " by rows";
        }
      }
    }
  }
}

TEST(DecodeLoops, EveryTypeAndRuleBitForBit) {
  check<float>(ntype::float_, false);
  check<double>(ntype::double_, false);
  check<int16_t>(ntype::short_, false);
  // The stored type is still short, but with is_unsigned set its bits are read as uint16_t: all
  // ones mean 65535, not -1.
  check<uint16_t>(ntype::short_, true);
  check<uint16_t>(ntype::ushort, false);
  check<int8_t>(ntype::byte_, false);
  check<uint8_t>(ntype::ubyte, false);
  check<int32_t>(ntype::int_, false);
  check<uint32_t>(ntype::uint, false);
  check<int64_t>(ntype::int64, false);
  check<uint64_t>(ntype::uint64, false);
}

}  // namespace
