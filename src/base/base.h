// Helpers every layer uses: 1-based access to spans, so that loops read like
// their formulas, and the missing-value convention of the fields.
//
// Header-only; below every other folder.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zolka {

// at1(a, i) is a(i), counting from 1.
template <class T>
inline T& at1(std::span<T> a, int64_t i) {
  return a[static_cast<size_t>(i - 1)];
}
// at2(g, i, j, n) is g(i, j) of a field stored row by row with n values per row.
template <class T>
inline T& at2(std::span<T> g, int64_t i, int64_t j, int64_t n) {
  return g[static_cast<size_t>((j - 1) * n + i - 1)];
}

constexpr double spval = 1.0E38;   // missing value
constexpr double spvalt = 1.0E32;  // its tolerance

// is_missing: within the tolerance of the missing value (strictly).
inline bool is_missing(double g) { return std::fabs(g - spval) < spvalt; }

}  // namespace zolka
