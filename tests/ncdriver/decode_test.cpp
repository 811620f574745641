// Stored values to kernel fields: the missing-value rules (before unpacking),
// the unpacking, the row flip and the column turn.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "base.h"
#include "ncdriver.h"
#include "support/grids.h"

using namespace zolka;
using test_support::regular;
using namespace zolka::ncdriver;
using zolka::remap::kernel_grids;
using zolka::remap::make_kernel_grids;
using ncio::nc_slab;
using ncio::nc_value;
using ncio::ntype;

namespace {

// A slab of stored values of type t, one row.
nc_slab slab_of(ntype t, const std::vector<double>& v) {
  // Converts the numbers to the stored type t and lends only its bytes to the slab, so the decoder
  // sees them as they would lie in a file: -1 as byte_ is one byte with all bits set.
  const nc_value x = nc_value::of_numbers(t, v);
  nc_slab s;
  s.type = t;
  // Counts values, not bytes.
  s.count = v.size();
  s.bytes = x.bytes;
  return s;
}

// A placement that moves nothing: one row starting at offset 0, with kernel column i taken from
// stored column i. Tests that use it see the effect of the value rules alone.
placement row_of(size_t n) {
  placement p;
  p.ilg = static_cast<int64_t>(n);
  p.ilat = 1;
  p.row = {0};
  for (size_t i = 0; i < n; ++i) p.col.push_back(i);
  p.slab_count = n;
  return p;
}

// Takes the two steps of a decode, first the rules from the variable's type and attributes, then
// the values. The file name is there only for error messages.
std::vector<double> decode(const ds_var& v, const std::vector<double>& stored) {
  const value_rules r = rules_of(v, "f.nc");
  // Sized beforehand, one place for each stored value, because decode_field fills the space it is
  // given.
  std::vector<double> out(stored.size());
  decode_field(r, slab_of(v.type, stored), row_of(stored.size()), out);
  return out;
}

ds_var var_of(ntype t, std::vector<std::pair<std::string, nc_value>> attrs) {
  ds_var v;
  v.name = "x";
  v.type = t;
  for (auto& [n, a] : attrs) v.attrs.push_back({n, a});
  return v;
}

constexpr double M = spval;  // missing, as the kernels see it

TEST(Decode, MissingRulesAndUnpacking) {
  struct row {
    const char* what;
    ds_var v;
    // Both lists must have the same length, since the loop below compares them by index.
    std::vector<double> stored, expected;
  };
  const double nan = NAN;
  // In the first row -32767 equals the fill and is missing, while its neighbour -32766 unpacks to
  // -32766 * 0.5 + 100 = -16283. Unpacking first would turn the fill into -16283.5, which no
  // longer matches. The two rows on valid limits differ in units: a short valid_range of 0 to 10
  // admits stored 10, giving 20, whereas double limits of 1 to 3 are applied after scaling by 2,
  // so stored 1 gives 2 and stays, but stored 2 gives 4 and is missing.
  const std::vector<row> rows = {
      {"packed shorts: the fill is compared before unpacking",
       var_of(ntype::short_, {{"_FillValue", nc_value::of_number(ntype::short_, -32767)},
                              {"scale_factor", nc_value::of_number(ntype::double_, 0.5)},
                              {"add_offset", nc_value::of_number(ntype::double_, 100)}}),
       {-32767, 0, 2, -32766}, {M, 100, 101, 100 - 16383}},
      {"missing_value list and _FillValue together",
       var_of(ntype::float_, {{"_FillValue", nc_value::of_number(ntype::float_, 1e20)},
                              {"missing_value", nc_value::of_numbers(ntype::float_, std::vector<double>{-999, -1})}}),
       {1e20, -999, -1, 5, nan}, {M, M, M, 5, M}},
      {"valid_range in stored units",
       var_of(ntype::short_, {{"valid_range", nc_value::of_numbers(ntype::short_, std::vector<double>{0, 10})},
                              {"scale_factor", nc_value::of_number(ntype::float_, 2)}}),
       {-1, 0, 10, 11}, {M, 0, 20, M}},
      {"valid_min/valid_max of the unpacked type are in unpacked units",
       var_of(ntype::short_, {{"valid_min", nc_value::of_number(ntype::double_, 1)},
                              {"valid_max", nc_value::of_number(ntype::double_, 3)},
                              {"scale_factor", nc_value::of_number(ntype::double_, 2)}}),
       {0, 1, 2, 3}, {M, 2, M, M}},
      {"valid_min alone", var_of(ntype::double_, {{"valid_min", nc_value::of_number(ntype::double_, 0)}}),
       {-0.5, 0, 7}, {M, 0, 7}},
      {"no _FillValue: the type's default fill is missing", var_of(ntype::float_, {}),
       {9.9692099683868690e36, 1, INFINITY}, {M, 1, M}},
      {"no default fill assumed for bytes", var_of(ntype::byte_, {}), {-127, 3}, {-127, 3}},
      {"_Unsigned bytes, fill in the same bits",
       var_of(ntype::byte_, {{"_Unsigned", nc_value::of_text("true")},
                             {"_FillValue", nc_value::of_number(ntype::byte_, -1)}}),
       {-1, -2, 5}, {M, 254, 5}},
      {"double values pass unchanged", var_of(ntype::double_, {}), {0.1, -1e300, 1e-300}, {0.1, -1e300, 1e-300}},
  };
  for (const row& r : rows) {
    // Exact equality works for missing values too, because they come out as the number M; a NaN
    // would never compare equal.
    const std::vector<double> got = decode(r.v, r.stored);
    for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k], r.expected[k]) << r.what << ", value " << k;
  }
}

TEST(Decode, TextVariableRefused) {
  try {
    // The refusal comes while the rules are built, before any value is decoded.
    rules_of(var_of(ntype::char_, {}), "f.nc");
    FAIL();
  } catch (const job_error& e) {
    // Wrapped in a string so that the text is compared; two character pointers would be compared
    // by address.
    EXPECT_EQ(std::string(e.what()), "f.nc: variable 'x': values of type char cannot be regridded");
  }
}

TEST(Decode, PlacementTurnsColumnsAndFlipsRows) {
  // A file field 3 rows north to south by 4 columns from -90: value = 10 * row + column.
  hgrid g = regular(-90, 4, 3, true);
  // Only the first grid describes the file field. The placement below takes its size and column
  // order from the result.
  const kernel_grids k = make_kernel_grids(g, regular(0, 4, 3, false));
  placement p;
  p.ilg = k.ilg;
  p.ilat = k.ilat;
  // col_of gives the file column for each kernel column. The file's longitudes are -90, 0, 90 and
  // 180, so a kernel row starting at 0 reads columns 1, 2, 3, 0.
  for (int64_t i = 0; i < k.ilg; ++i) p.col.push_back(static_cast<size_t>(k.col_of[static_cast<size_t>(i)]));
  // Rows are offsets into the slab, not row numbers: j = 0, 1, 2 gives 8, 4, 0, which reverses the
  // order. The first kernel value is therefore stored[8 + 1], which is 21. The 2 and the 4 are
  // tied to this 3 by 4 field.
  for (int64_t j = 0; j < k.ilat; ++j) p.row.push_back(static_cast<size_t>(2 - j) * 4);
  // Each value spells out its origin, so 21 can only come from row 2, column 1, and a misplaced
  // value shows where it was read.
  std::vector<double> stored;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) stored.push_back(10 * r + c);
  std::vector<double> out(12);
  // A double variable without attributes has no scaling, so these values pass unchanged and only
  // their positions are tested.
  decode_field(rules_of(var_of(ntype::double_, {}), "f"), slab_of(ntype::double_, stored), p, out);
  // Kernel row 1 is the southernmost (file row 2); kernel column 1 is longitude 0 (file column 1).
  EXPECT_EQ(out, (std::vector<double>{21, 22, 23, 20, 11, 12, 13, 10, 1, 2, 3, 0}));
}

}  // namespace
