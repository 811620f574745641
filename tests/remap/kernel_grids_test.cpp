// The kernels' coordinates of lat-lon inputs starting anywhere.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "remap.h"
#include "support/grids.h"

using namespace zolka;
using test_support::regular;
using namespace zolka::remap;

namespace {

TEST(KernelGrids, InputsStartingAnywhereGiveTheSameCoordinates) {
  const hgrid out = regular(0, 36, 18, false);
  const kernel_grids ref = make_kernel_grids(regular(0, 8, 4, false), out);
  for (double start : {-180.0, -360.0, 360.0, 720.0}) {
    const kernel_grids k = make_kernel_grids(regular(start, 8, 4, false), out);
    EXPECT_EQ(k.slon, ref.slon) << start;
    EXPECT_EQ(k.slonh, ref.slonh) << start;
    EXPECT_EQ(k.dlon, ref.dlon) << start;
    // The kernel column of longitude 0 is the input column that holds it.
    const int64_t c0 = k.col_of[0];
    EXPECT_EQ(std::fmod(start + 45.0 * static_cast<double>(c0) + 720.0, 360.0), 0.0) << start;
  }
  // An input from 0 is left exactly as it is; so is any input whose own turn
  // (last longitude - 360 up to first + 360) holds every output longitude, as
  // the record program takes it.
  EXPECT_EQ(ref.col_of, (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(ref.slon, (std::vector<double>{0, 45, 90, 135, 180, 225, 270, 315}));
  const kernel_grids k45 = make_kernel_grids(regular(45, 8, 4, false), out);
  EXPECT_EQ(k45.col_of, ref.col_of);
  EXPECT_EQ(k45.slon, (std::vector<double>{45, 90, 135, 180, 225, 270, 315, 360}));
  EXPECT_EQ(k45.dlon, ref.dlon);
  const kernel_grids west = make_kernel_grids(regular(-180, 8, 4, false), regular(-180, 36, 18, false));
  EXPECT_EQ(west.col_of, ref.col_of);
  EXPECT_EQ(west.slon.front(), -180);
  EXPECT_EQ(west.dlon.front(), -180);
}

TEST(KernelGrids, OutputBeyondTheInputPeriodIsMovedByWholeTurns) {
  const kernel_grids k = make_kernel_grids(regular(0, 8, 4, false), regular(-180, 4, 2, false));
  EXPECT_EQ(k.dlon, (std::vector<double>{180, 270, 0, 90}));
  EXPECT_EQ(k.dlonh.front(), -225.0);  // within a turn of the input's edges: unchanged
}

}  // namespace
