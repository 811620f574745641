// The density rule of the record loop's writes: a field holding the missing
// value is never quantised, whatever the sign of the density asked.
#include <gtest/gtest.h>

#include <vector>

#include "driver.h"

using namespace zolka;

TEST(WrittenDensity, FieldsHoldingMissingValuesAreWrittenAtDensityOne) {
  const std::vector<double> plain = {1.0, 2.0, 3.0}, holed = {1.0, 1.0E38, 3.0};
  const std::vector<double> near_marker = {1.0, 1.0E38 - 0.9E32, 3.0}, beyond = {1.0, 1.0E38 - 1.1E32, 3.0};
  const struct {
    int64_t asked;
    const std::vector<double>& f;
    int64_t written;
  } cases[] = {
      {2, holed, 1},        {-2, holed, 1},       {4, holed, 1},  {-4, holed, 1}, {3, near_marker, 1},
      {2, beyond, 2},       {2, plain, 2},        {-2, plain, -2}, {-4, plain, -4},
      {1, holed, 1},        {-1, holed, -1},      {0, holed, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(written_density(c.asked, c.f), c.written) << c.asked << " " << c.f[1];
}
