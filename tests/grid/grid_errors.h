// The refusal a grid routine throws, for the grid tests.
#pragma once
#include <functional>
#include <string>

#include "grid.h"

namespace grid_test {

// error_of: the message of the grid_error f throws, "" when it throws none.
inline std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const zolka::grid_error& e) {
    return e.what();
  }
  return "";
}

}  // namespace grid_test
