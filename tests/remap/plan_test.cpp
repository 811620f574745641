// The plan interface: blocks cover every output point once, the input a block
// says it needs is all it reads (and all blocks together need what the plan
// says), any split into blocks gives the same bits as one application, and
// grids a method cannot take are refused with their reason.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base.h"
#include "jobctl.h"
#include "remap.h"
#include "remap/remap_cases.h"

using namespace zolka;
using namespace zolka::remap;
using namespace remap_test;

namespace {

const grid_pair_case cases[] = {
    {"r144x73", "r36x19", method::bilinear, false},  // coarser: input rows skipped
    {"r72x36", "r360x181", method::bicubic, true},   // finer, pole rows fitted
    {"n32", "r73x37", method::bicubic, false},
    {"r144x73", "n16", method::conservative, false},
    {"n16", "r144x73", method::conservative, false},
};

// Only the input points of runs r kept, the others NaN.
std::vector<double> only(const std::vector<double>& f, const std::vector<run>& r) {
  std::vector<double> o(f.size(), NAN);
  for (const run& x : r) std::copy(f.begin() + x.first, f.begin() + x.end, o.begin() + x.first);
  return o;
}

// Every point of [0, n) in exactly one run, runs in increasing order.
::testing::AssertionResult covers_once(const std::vector<run>& blocks, int64_t n) {
  int64_t at = 0;
  for (const run& b : blocks) {
    if (b.first != at || b.end < b.first) return ::testing::AssertionFailure() << "block at " << b.first;
    at = b.end;
  }
  if (at != n) return ::testing::AssertionFailure() << "ends at " << at << " of " << n;
  return ::testing::AssertionSuccess();
}

class Plan : public ::testing::TestWithParam<grid_pair_case> {};

TEST_P(Plan, BlocksInputsNeededAndSplits) {
  const grid_pair_case c = GetParam();
  std::string listing;
  listing_capture(&listing);
  const plan p(c.how, target_grid(c.in), target_grid(c.out), {!c.pair, c.pair, std::nullopt});
  listing_capture(nullptr);
  const kernel_grids& k = p.latlon();
  ASSERT_EQ(p.how(), c.how);
  ASSERT_EQ(p.out_points(), k.nlg1 * k.nlat);
  ASSERT_EQ(p.in_points(), k.ilg * k.ilat);

  const std::vector<double> u = field(k, 0), v = field(k, 90);
  const std::span<const double> vs = c.pair ? std::span<const double>(v) : std::span<const double>();
  const size_t nout = static_cast<size_t>(p.out_points());
  std::vector<double> ul(nout), vl(nout), wl(nout);
  p.apply(*p.make_work(), u, vs, ul, vl, wl);

  const int64_t most = p.max_blocks();
  for (int64_t n : {int64_t(1), int64_t(2), int64_t(5), most / 3, most}) {
    if (n < 1) continue;
    SCOPED_TRACE("blocks: " + std::to_string(n));
    std::vector<run> blocks, in_blocks;
    for (int64_t q = 0; q < n; ++q) blocks.push_back(p.block(q, n));
    EXPECT_TRUE(covers_once(blocks, p.out_points()));
    const int64_t nin = std::min(n, p.max_in_blocks());
    for (int64_t q = 0; q < nin; ++q) in_blocks.push_back(p.in_block(q, nin));
    EXPECT_TRUE(covers_once(in_blocks, p.in_points()));

    // Each block from the input it needs only, last block first, each with a
    // work of its own: the bits of the whole application. The blocks' inputs
    // together are what the plan needs.
    std::vector<double> ub(nout, 7.0), vb(nout, 7.0), wb(nout, 7.0);
    std::vector<char> used(static_cast<size_t>(p.in_points()), 0);
    for (int64_t q = n - 1; q >= 0; --q) {
      const run b = blocks[static_cast<size_t>(q)];
      const std::vector<run> need = p.needs(b);
      for (const run& r : need) {
        EXPECT_LE(r.end, p.in_points());
        EXPECT_EQ(r.first % k.ilg, 0);  // whole rows
        std::fill(used.begin() + r.first, used.begin() + r.end, 1);
      }
      const std::vector<double> un = only(u, need), vn = only(v, need);
      p.apply(*p.make_work(), un, c.pair ? std::span<const double>(vn) : std::span<const double>(), ub, vb, wb, b);
    }
    EXPECT_TRUE(same_bits(ul, ub));
    EXPECT_TRUE(!c.pair || same_bits(vl, vb));
    EXPECT_TRUE(c.how != method::conservative || same_bits(wl, wb));
    std::vector<char> needed(used.size(), 0);
    for (const run& r : p.needed()) std::fill(needed.begin() + r.first, needed.begin() + r.end, 1);
    EXPECT_EQ(used, needed);
  }
}

INSTANTIATE_TEST_SUITE_P(Grids, Plan, ::testing::ValuesIn(cases), [](const auto& info) {
  const grid_pair_case& c = info.param;
  return std::string(c.in) + "_to_" + c.out + "_" + method_name(c.how) + (c.pair ? "_pair" : "");
});

TEST(Plan, RowsOfWholeRows) {
  const std::vector<run> points = {{0, 8}, {16, 40}};
  EXPECT_EQ(rows_of(points, 8), (std::vector<run>{{0, 1}, {2, 5}}));
}

TEST(Plan, GridsTooSmallAreRefusedWithTheirReason) {
  const struct {
    const char* in;
    method how;
    error::reason why;
    const char* what;
  } rows[] = {
      {"r8x2", method::bicubic, error::reason::too_small_bicubic,
       "input grid of 8 x 2 points is too small for bicubic interpolation (at least 4 longitudes and 4 latitudes)"},
      {"r3x8", method::bicubic, error::reason::too_small_bicubic,
       "input grid of 3 x 8 points is too small for bicubic interpolation (at least 4 longitudes and 4 latitudes)"},
      {"one row", method::bilinear, error::reason::too_small_bilinear,
       "input grid of 8 x 1 points is too small for bilinear interpolation (at least 2 latitudes)"},
  };
  hgrid one_row = target_grid("r8x3");
  one_row.nlat = 1, one_row.lat = {0}, one_row.lath = {-30, 30};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.in);
    std::string listing;
    listing_capture(&listing);
    try {
      const hgrid in = std::string(r.in) == "one row" ? one_row : target_grid(r.in);
      const plan p(r.how, in, target_grid("r36x19"), {});
      ADD_FAILURE() << "not refused";
    } catch (const error& e) {
      EXPECT_EQ(e.why(), r.why);
      EXPECT_EQ(std::string(e.what()), r.what);
    }
    listing_capture(nullptr);
  }
  // Bilinear takes two latitudes.
  std::string listing;
  listing_capture(&listing);
  EXPECT_NO_THROW(plan(method::bilinear, target_grid("r8x2"), target_grid("r36x19"), {}));
  listing_capture(nullptr);
}

}  // namespace
