// Grids as values: a lat-lon grid seen through the generic accessors (cell
// count, shape, centres and corners), which the other kinds of grid share.
#include <gtest/gtest.h>

#include <vector>

#include "grid.h"

using namespace zolka;

namespace {

TEST(GridKinds, LatLonCellsAreRowsOfColumns) {
  // r4x3: longitudes 0, 90, 180, 270 (edges -45 .. 315), latitudes -90, 0, 90
  // (edges clipped at the poles).
  const grid g = target_grid("r4x3");
  ASSERT_NE(g.latlon(), nullptr);
  const hgrid& h = *g.latlon();
  EXPECT_EQ(cell_count(g), 12);
  const grid_shape s = shape(g);
  EXPECT_EQ(s.rank, 2);
  EXPECT_EQ(s.dims[0], 3);
  EXPECT_EQ(s.dims[1], 4);

  const grid_cells c = cells(g);
  ASSERT_EQ(c.corners_per_cell, 4);
  ASSERT_EQ(c.lon.size(), 12u);
  ASSERT_EQ(c.corner_lon.size(), 48u);
  for (size_t j = 0; j < 3; ++j) {
    for (size_t i = 0; i < 4; ++i) {
      const size_t n = j * 4 + i;
      EXPECT_EQ(c.lon[n], h.lon[i]);
      EXPECT_EQ(c.lat[n], h.lat[j]);
      // South-west, south-east, north-east, north-west.
      EXPECT_EQ(c.corner_lon[4 * n + 0], h.lonh[i]);
      EXPECT_EQ(c.corner_lon[4 * n + 1], h.lonh[i + 1]);
      EXPECT_EQ(c.corner_lon[4 * n + 2], h.lonh[i + 1]);
      EXPECT_EQ(c.corner_lon[4 * n + 3], h.lonh[i]);
      EXPECT_EQ(c.corner_lat[4 * n + 0], h.lath[j]);
      EXPECT_EQ(c.corner_lat[4 * n + 1], h.lath[j]);
      EXPECT_EQ(c.corner_lat[4 * n + 2], h.lath[j + 1]);
      EXPECT_EQ(c.corner_lat[4 * n + 3], h.lath[j + 1]);
    }
  }
  EXPECT_EQ(c.lat.front(), -90.0);
  EXPECT_EQ(c.corner_lat.back(), 90.0);
}

TEST(GridKinds, RepeatedColumnIsNoCell) {
  // Longitudes 0, 90, 180, 270, 360: the last repeats the first.
  grid_coords in;
  const std::vector<double> lon = {0, 90, 180, 270, 360}, lat = {-45, 45};
  in.lon = lon, in.lat = lat;
  const grid g = detect_grid(in);
  ASSERT_EQ(g.latlon()->ncol, 5);
  EXPECT_EQ(cell_count(g), 8);
  EXPECT_EQ(shape(g).dims[1], 4);
  EXPECT_EQ(cells(g).lon.size(), 8u);
}

}  // namespace
