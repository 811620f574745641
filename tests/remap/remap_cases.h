// What the plan tests share: a pair of grid names with a method, a field with
// a patch of missing values (so that the kernels take their slower paths too),
// and a comparison bit for bit.
#pragma once
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

#include "base.h"
#include "remap.h"

namespace remap_test {

struct grid_pair_case {
  const char* in;
  const char* out;
  zolka::remap::method how;
  bool pair;
};

inline std::vector<double> field(const zolka::remap::kernel_grids& k, double phase) {
  std::vector<double> f;
  for (int64_t j = 0; j < k.ilat; ++j) {
    for (int64_t i = 0; i < k.ilg; ++i) {
      const double lon = k.slon[static_cast<size_t>(i)], lat = k.slat[static_cast<size_t>(j)];
      const bool hole = lon > 100 && lon < 140 && lat > -20 && lat < 30;
      f.push_back(hole ? zolka::spval
                       : 280 + 20 * std::cos(lat * 0.0174532925) + std::sin((lon + phase) * 0.0174532925));
    }
  }
  return f;
}

inline bool same_bits(std::span<const double> a, std::span<const double> b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

}  // namespace remap_test
