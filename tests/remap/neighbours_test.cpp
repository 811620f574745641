// The k-d tree's neighbours against a search of every point (ties, poles,
// the date line, masks), and the weights of nearest-neighbour and
// distance-weighted maps made from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "weights.h"

using namespace zolka;
using namespace zolka::remap;

namespace {

// Checks neighbour search and the maps built on it against answers worked out independently. Point
// sets built here go into a tree; each query is answered by the tree and by a full scan using the
// tree's own stored coordinates, so results can be compared exactly. The weight tests wrap the
// same point sets as rank-1 grids, build maps, and compare each target's links with a fresh tree
// query or with weights computed by hand. Across all of them an empty mask means every point
// counts, and 0 marks a point left out.
struct points {
  std::vector<double> lon, lat;
  std::vector<int32_t> mask;
};

// The shift keeps the top 53 bits of the draw, which a double holds exactly, and the factor scales
// them to [0, 1). The same draw thus gives the same value with any standard library, which
// std::uniform_real_distribution does not promise.
double uniform(std::mt19937_64& r, double lo, double hi) {
  return lo + (hi - lo) * static_cast<double>(r() >> 11) * 0x1.0p-53;
}

// Sources of each case: random over the sphere; a coarse lattice with every
// point twice (exact ties) and both poles as whole rows; points along the
// date line on both sides of it (-180, 180, 179.99, -179.99); each with
// every fifth point masked in a second variant.
points random_points(uint64_t seed, int n) {
  std::mt19937_64 r(seed);
  points p;
  for (int i = 0; i < n; ++i) {
    p.lon.push_back(uniform(r, -180.0, 360.0));
    // The sine of latitude is what must be uniform for equal density over the sphere: a draw of
    // 0.5 gives 30 degrees, so a quarter of the points lie north of it.
    p.lat.push_back(std::asin(uniform(r, -1.0, 1.0)) * 180.0 / std::numbers::pi);
  }
  return p;
}
points lattice_points() {
  points p;
  // The second pass repeats all 13 x 24 = 312 positions, so point s and point s + 312 tie exactly
  // and only the index can order them.
  for (int rep = 0; rep < 2; ++rep)
    for (int j = 0; j <= 12; ++j)
      for (int i = 0; i < 24; ++i) {
        p.lon.push_back(15.0 * i);
        p.lat.push_back(-90.0 + 15.0 * j);
      }
  return p;
}
points dateline_points() {
  points p;
  for (int j = -40; j <= 40; ++j)
    for (double x : {-180.0, 180.0, 179.99, -179.99, 179.0, -179.0}) {
      p.lon.push_back(x);
      p.lat.push_back(2.0 * j);
    }
  return p;
}
points masked(points p) {
  p.mask.assign(p.lon.size(), 1);
  // In the doubled lattice this never removes both copies of a position: if s is a multiple of 5,
  // s + 312 leaves remainder 2 and stays.
  for (size_t s = 0; s < p.mask.size(); s += 5) p.mask[s] = 0;
  return p;
}

// Every point's key as the tree ranks it, best k by (key, index).
std::vector<std::pair<double, int64_t>> brute(const point_tree& t, const points& p, double lon, double lat,
                                              size_t k) {
  const double x = lon * (std::numbers::pi / 180.0), y = lat * (std::numbers::pi / 180.0);
  const double q[3] = {std::cos(y) * std::cos(x), std::cos(y) * std::sin(x), std::sin(y)};
  std::vector<std::pair<double, int64_t>> all;
  for (size_t s = 0; s < p.lon.size(); ++s) {
    if (!p.mask.empty() && p.mask[s] == 0) continue;
    // Coordinates are read at 3 * s with s the source's own index, so xyz must hold a triple for
    // every source, masked ones included, in input order.
    const double dx = t.xyz[3 * s] - q[0], dy = t.xyz[3 * s + 1] - q[1], dz = t.xyz[3 * s + 2] - q[2];
    // Rounding to float turns nearly equal distances into exact ties, which the index then
    // settles. Comparing in double here could rank such points differently from the tree.
    all.emplace_back(static_cast<float>(dx * dx + dy * dy + dz * dz), static_cast<int64_t>(s));
  }
  std::sort(all.begin(), all.end());
  // Fewer than k remain when the set is small: three points with k = 4 give three.
  all.resize(std::min(k, all.size()));
  return all;
}

}  // namespace

TEST(PointTree, NeighboursAreThoseOfASearchOfEveryPoint) {
  const std::vector<std::pair<std::string, points>> cases = {
      {"random", random_points(1, 3000)},          {"random masked", masked(random_points(2, 3000))},
      {"lattice twice", lattice_points()},         {"lattice masked", masked(lattice_points())},
      {"date line", dateline_points()},            {"date line masked", masked(dateline_points())},
      {"three points", random_points(3, 3)},
  };
  // Queries: random ones, every source itself, the poles and the date line.
  std::vector<std::pair<double, double>> queries;
  std::mt19937_64 r(7);
  for (int i = 0; i < 400; ++i) queries.emplace_back(uniform(r, -360.0, 360.0), uniform(r, -90.0, 90.0));
  // Longitude 7.5 lies midway between two lattice columns, giving ties between different
  // positions; at the poles all six longitudes name the same place.
  for (double y : {-90.0, 90.0, 0.0, 89.999, -45.0})
    for (double x : {-180.0, 180.0, 0.0, 7.5, 179.995, -179.995}) queries.emplace_back(x, y);
  for (const auto& [name, p] : cases) {
    const point_tree t = make_point_tree(p.lon, p.lat, p.mask);
    std::vector<std::pair<double, double>> qs = queries;
    // Every seventh source is queried at its own position. As 7 and 5 share no factor, these
    // include masked sources, which must not be returned as their own neighbour.
    for (size_t s = 0; s < p.lon.size(); s += 7) qs.emplace_back(p.lon[s], p.lat[s]);
    for (size_t k : {1, 4, 9}) {
      // The buffers' length is what tells the search how many neighbours to find.
      std::vector<int64_t> idx(k);
      std::vector<double> key(k);
      for (const auto& [x, y] : qs) {
        const auto want = brute(t, p, x, y, k);
        const int64_t n = nearest_points(t, x, y, idx, key);
        ASSERT_EQ(n, static_cast<int64_t>(want.size())) << name;
        for (int64_t a = 0; a < n; ++a) {
          ASSERT_EQ(idx[static_cast<size_t>(a)], want[static_cast<size_t>(a)].second)
              << name << " k " << k << " at (" << x << ", " << y << ") neighbour " << a;
          ASSERT_EQ(key[static_cast<size_t>(a)], want[static_cast<size_t>(a)].first) << name;
        }
      }
    }
  }
}

TEST(PointTree, AnEmptyOrFullyMaskedGridHasNoNeighbours) {
  std::vector<int64_t> idx(4);
  std::vector<double> key(4);
  const point_tree none = make_point_tree({}, {}, {});
  EXPECT_EQ(nearest_points(none, 0.0, 0.0, idx, key), 0);
  const std::vector<double> lon = {0, 10}, lat = {0, 0};
  const std::vector<int32_t> off = {0, 0};
  // Both sources are masked, so even the one exactly at the query must not be found.
  EXPECT_EQ(nearest_points(make_point_tree(lon, lat, off), 0.0, 0.0, idx, key), 0);
}

namespace {

// The points become a one-dimensional grid, so link indices are the points' positions in the
// vectors.
map_grid grid_of_points(const points& p) {
  map_grid g;
  g.shape.rank = 1;
  g.shape.dims[0] = static_cast<int64_t>(p.lon.size());
  g.lon = p.lon;
  g.lat = p.lat;
  g.mask = p.mask;
  return g;
}

}  // namespace

TEST(NeighbourWeights, LinksWeightsAndMasks) {
  const map_grid src = grid_of_points(masked(random_points(11, 2000)));
  points tp = random_points(12, 500);
  // Targets on unmasked sources, and one masked target.
  for (size_t s = 1; s < 200; s += 10) {
    tp.lon.push_back(src.lon[s]);
    tp.lat.push_back(src.lat[s]);
  }
  tp.mask.assign(tp.lon.size(), 1);
  tp.mask[3] = 0;
  const map_grid dst = grid_of_points(tp);
  for (map_kind kind : {map_kind::nearest, map_kind::distance}) {
    const weights w = make_neighbour_weights(kind, src, dst, 4);
    // A nearest map has one link per target even though 4 neighbours are passed.
    const size_t per = kind == map_kind::nearest ? 1 : 4;
    EXPECT_EQ(w.kind, kind);
    EXPECT_EQ(w.norm, normalization::none);
    ASSERT_EQ(w.row_start.size(), tp.lon.size() + 1);
    EXPECT_EQ(w.row_start[4] - w.row_start[3], 0) << "a masked target has no links";
    EXPECT_EQ(w.dst.frac[3], 0.0);
    std::vector<int64_t> idx(per);
    std::vector<double> key(per);
    const point_tree t = make_point_tree(src.lon, src.lat, src.mask);
    for (size_t d = 0; d < tp.lon.size(); ++d) {
      if (d == 3) continue;
      const int64_t a = w.row_start[d], b = w.row_start[d + 1];
      ASSERT_EQ(b - a, static_cast<int64_t>(per));
      EXPECT_EQ(w.dst.frac[d], 1.0);
      ASSERT_EQ(nearest_points(t, tp.lon[d], tp.lat[d], idx, key), static_cast<int64_t>(per));
      // The search returns neighbours by distance, but links are stored by source. After sorting,
      // idx no longer lines up with key, which is not read here.
      std::sort(idx.begin(), idx.end());
      double sum = 0;
      for (int64_t l = a; l < b; ++l) {
        const size_t q = static_cast<size_t>(l);
        EXPECT_EQ(w.col[q], idx[q - static_cast<size_t>(a)]) << "links in increasing source order";
        EXPECT_NE(src.mask[static_cast<size_t>(w.col[q])], 0);
        EXPECT_GT(w.w[q], 0.0);
        sum += w.w[q];
      }
      EXPECT_NEAR(sum, 1.0, 1e-15);
      // Targets from 500 on were copied from sources 1, 11, ..., 191, so target 503 sits on source
      // 31. None of these is a multiple of 5, so none is masked.
      if (d >= 500) {
        // On a source point: that source nearly alone.
        const size_t s = 1 + 10 * (d - 500);
        bool found = false;
        for (int64_t l = a; l < b; ++l) {
          if (w.col[static_cast<size_t>(l)] != static_cast<int64_t>(s)) continue;
          found = true;
          EXPECT_GT(w.w[static_cast<size_t>(l)], 1.0 - 1e-9);
        }
        EXPECT_TRUE(found) << "target " << d;
      }
    }
  }
}

TEST(NeighbourWeights, DistanceWeightsAreInverseDistances) {
  // Sources at 1 and 2 degrees east and 3 west of the target on the equator:
  // weights 1/d, d the chord (the key's square root).
  points p;
  p.lon = {1.0, 2.0, -3.0};
  p.lat = {0.0, 0.0, 0.0};
  points q;
  q.lon = {0.0};
  q.lat = {0.0};
  const weights w = make_neighbour_weights(map_kind::distance, grid_of_points(p), grid_of_points(q), 4);
  // Four neighbours are asked for but only three sources exist, so the row has three links.
  ASSERT_EQ(w.links(), 3);
  double inv[3], total = 0;
  for (int s = 0; s < 3; ++s) {
    // Dividing by 360 rather than 180 gives half the angle in radians, as the chord is 2 sin(d /
    // 2).
    const double c = 2.0 * std::sin(std::fabs(p.lon[static_cast<size_t>(s)]) * std::numbers::pi / 360.0);
    inv[s] = 1.0 / c;
    total += inv[s];
  }
  // Inverse distances 1, 1/2 and 1/3 give weights near 6/11, 3/11 and 2/11. The tolerance leaves
  // room for keys rounded to float.
  for (int s = 0; s < 3; ++s) EXPECT_NEAR(w.w[static_cast<size_t>(s)], inv[s] / total, 1e-7);
  EXPECT_THROW(make_neighbour_weights(map_kind::bilinear, w.src, w.dst, 4), std::invalid_argument);
  EXPECT_THROW(make_neighbour_weights(map_kind::distance, w.src, w.dst, 0), std::invalid_argument);
}
