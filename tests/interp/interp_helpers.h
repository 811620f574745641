// Helpers shared by the interpolation tests: grid builders (and the run-ending
// capture of tests/support).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "interp.h"
#include "jobctl.h"
#include "support/listing.h"

namespace ztest {

constexpr double spval = zolka::spval;

// The end of a run that f causes, with the listing lines it printed.
using test_support::ending;
using test_support::run_end;

// n equally spaced values from first in steps of step.
inline std::vector<double> spaced(int64_t n, double first, double step) {
  std::vector<double> v(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) v[static_cast<size_t>(i)] = first + static_cast<double>(i) * step;
  return v;
}

// A field of ilg1 by ilat values from f(i, j) (1-based column and row).
inline std::vector<double> field(int64_t ilg1, int64_t ilat, const std::function<double(int64_t, int64_t)>& f) {
  std::vector<double> g(static_cast<size_t>(ilg1 * ilat));
  for (int64_t j = 1; j <= ilat; ++j)
    for (int64_t i = 1; i <= ilg1; ++i) g[static_cast<size_t>((j - 1) * ilg1 + i - 1)] = f(i, j);
  return g;
}

inline double& at(std::vector<double>& g, int64_t i, int64_t j, int64_t n) {
  return g[static_cast<size_t>((j - 1) * n + i - 1)];
}

}  // namespace ztest
