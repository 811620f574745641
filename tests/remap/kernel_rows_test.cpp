// The lat-lon plan's rows: the input rows it says it reads are all it reads
// (the stream decodes only those), and output rows computed in blocks, in any
// order, by works of their own, are the rows of one whole application.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "base.h"
#include "jobctl.h"
#include "remap.h"
#include "remap/remap_cases.h"

using namespace zolka;
using namespace zolka::remap;
using namespace remap_test;

namespace {

const grid_pair_case cases[] = {
    {"r144x73", "r36x19", method::bilinear, false},   // coarser: rows skipped
    {"r144x73", "n16", method::bicubic, false},
    {"r72x36", "r360x181", method::bilinear, false},  // finer, no input pole: pole rows fitted
    {"r72x36", "r360x181", method::bicubic, true},
    {"n32", "r36x19", method::bilinear, true},
    {"n32", "r73x37", method::bicubic, false},
    {"r144x73", "r36x19", method::conservative, false},
};

class KernelRows : public ::testing::TestWithParam<grid_pair_case> {};

TEST_P(KernelRows, RowsNotReadMayHoldAnythingAndBlocksMakeTheWhole) {
  const grid_pair_case c = GetParam();
  std::string listing;
  listing_capture(&listing);
  const plan rg(c.how, target_grid(c.in), target_grid(c.out), {!c.pair, c.pair, std::nullopt});
  listing_capture(nullptr);
  const kernel_grids& k = rg.latlon();

  const std::vector<double> u = field(k, 0), v = field(k, 90);
  const size_t nout = static_cast<size_t>(rg.out_points());
  std::vector<double> ul(nout), vl(nout), wl(nout);
  const plan::work_ptr w = rg.make_work();
  rg.apply(*w, u, c.pair ? std::span<const double>(v) : std::span<const double>(), ul, vl, wl);

  // The rows not read filled with NaN.
  std::vector<double> un(u.size(), NAN), vn(v.size(), NAN);
  int64_t read = 0;
  for (const auto& [a, e] : rows_of(rg.needed(), k.ilg)) {
    const size_t from = static_cast<size_t>(a * k.ilg), to = static_cast<size_t>(e * k.ilg);
    std::copy(u.begin() + from, u.begin() + to, un.begin() + from);
    std::copy(v.begin() + from, v.begin() + to, vn.begin() + from);
    read += e - a;
  }
  if (std::string(c.out) == "r36x19" && c.how == method::bilinear) {
    EXPECT_LT(read, k.ilat);
  }
  std::vector<double> ul2(nout, 7.0), vl2(nout, 7.0), wl2(nout, 7.0);
  rg.apply(*w, un, c.pair ? std::span<const double>(vn) : std::span<const double>(), ul2, vl2, wl2);
  EXPECT_TRUE(same_bits(ul, ul2));
  EXPECT_TRUE(!c.pair || same_bits(vl, vl2));
  EXPECT_TRUE(c.how != method::conservative || same_bits(wl, wl2));

  // Blocks of three rows, last block first, each with a work of its own.
  std::vector<double> ul3(nout, 7.0), vl3(nout, 7.0), wl3(nout, 7.0);
  for (int64_t j1 = k.nlat; j1 > 0; j1 -= 3) {
    const plan::work_ptr wj = rg.make_work();
    rg.apply(*wj, u, c.pair ? std::span<const double>(v) : std::span<const double>(), ul3, vl3, wl3,
             {std::max<int64_t>(0, j1 - 3) * k.nlg1, j1 * k.nlg1});
  }
  EXPECT_TRUE(same_bits(ul, ul3));
  EXPECT_TRUE(!c.pair || same_bits(vl, vl3));
  EXPECT_TRUE(c.how != method::conservative || same_bits(wl, wl3));
}

INSTANTIATE_TEST_SUITE_P(Grids, KernelRows, ::testing::ValuesIn(cases), [](const auto& info) {
  const grid_pair_case& c = info.param;
  return std::string(c.in) + "_to_" + c.out + "_" + method_name(c.how) + (c.pair ? "_pair" : "");
});

}  // namespace
