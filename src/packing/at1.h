// One-based access to spans, so that loops read like their formulas.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace zolka::onebased {

template <class T>
inline T& at1(std::span<T> a, int64_t i) {
  return a[static_cast<size_t>(i - 1)];
}

}  // namespace zolka::onebased
