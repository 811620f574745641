// The methods' names; runs of points.
#include "remap.h"

namespace zolka::remap {

const char* method_name(method m) {
  switch (m) {
    case method::bilinear: return "bil";
    case method::bicubic: return "bic";
    case method::conservative: return "con";
  }
  // Reached only by a value that is none of the enumerators, such as a cast integer.
  return "?";
}

std::vector<run> rows_of(std::span<const run> points, int64_t n) {
  std::vector<run> rows;
  if (n <= 0) return rows;
  // The start rounds down and the end up: with n = 10, points [5, 23) give rows [0, 3). Runs
  // sharing a row stay separate.
  for (const run& r : points) rows.push_back({r.first / n, (r.end + n - 1) / n});
  return rows;
}

}  // namespace zolka::remap
