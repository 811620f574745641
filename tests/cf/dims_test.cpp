// The one rule for the time and level dimensions of a field, and the input
// error's line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cf.h"

using namespace zolka::cf;
using zolka::ncio::nc_value;
using zolka::ncio::ntype;

namespace {

// A dimension beside the horizontal ones: its coordinate's attributes
// ("name=value"; no coordinate when empty), whether it is unlimited, and
// whether its coordinate holds text (then it is no coordinate).
struct dim_case {
  std::vector<std::string> attrs;
  bool unlimited = false;
  bool text = false;
};

// Dimension k is called "dk", and its coordinate is the variable of the same name lying on that
// dimension alone. A text coordinate is created even without attributes, so that case differs from
// having no coordinate at all.
dataset with_dims(const std::vector<dim_case>& dims) {
  dataset d;
  for (size_t k = 0; k < dims.size(); ++k) {
    const std::string name = "d" + std::to_string(k);
    d.dims.push_back({name, 3, dims[k].unlimited, -1});
    if (dims[k].attrs.empty() && !dims[k].text) continue;
    ds_var v;
    v.name = name;
    v.type = dims[k].text ? ntype::char_ : ntype::double_;
    v.dims = {static_cast<int>(k)};
    for (const std::string& a : dims[k].attrs) {
      // The cut is at the first '=', and the rest is the value with its blanks: "units=hours since
      // 2000-01-01" gives the name "units" and the value "hours since 2000-01-01".
      const size_t eq = a.find('=');
      v.attrs.push_back({a.substr(0, eq), nc_value::of_text(a.substr(eq + 1))});
    }
    d.vars.push_back(v);
  }
  return d;
}

}  // namespace

// A result of -1 means there is no such dimension. Being unlimited outweighs axis Z, and the marks
// of a text coordinate do not count. An unmarked dimension becomes time if that is still free,
// otherwise level: two unmarked ones give 0 and 1, but one standing before a marked level is time.
TEST(TimeAndLevel, OneRuleForEveryField) {
  struct row {
    const char* what;
    std::vector<dim_case> dims;
    int time_dim, level_dim;
  } rows[] = {
      {"none", {}, -1, -1},
      {"unlimited, no coordinate", {{{}, true}}, 0, -1},
      {"axis T", {{{"axis=T"}}}, 0, -1},
      {"axis t", {{{"axis=t"}}}, 0, -1},
      {"standard_name time", {{{"standard_name=time"}}}, 0, -1},
      {"units since", {{{"units=hours since 2000-01-01"}}}, 0, -1},
      {"axis Z", {{{"axis=Z"}}}, -1, 0},
      {"axis z", {{{"axis=z"}}}, -1, 0},
      {"positive", {{{"positive=down"}}}, -1, 0},
      {"axis Z but unlimited", {{{"axis=Z"}, true}}, 0, -1},
      {"unmarked", {{}}, 0, -1},
      {"text coordinate with axis Z", {{{"axis=Z"}, false, true}}, 0, -1},
      {"time then level", {{{"units=days since 2000-01-01"}}, {{"axis=Z"}}}, 0, 1},
      {"level then time", {{{"axis=Z"}}, {{"units=days since 2000-01-01"}}}, 1, 0},
      {"level then unlimited", {{{"positive=up"}}, {{}, true}}, 1, 0},
      {"two unmarked", {{}, {}}, 0, 1},
      {"time then unmarked", {{{"axis=T"}}, {}}, 0, 1},
      {"unmarked then level", {{}, {{"axis=Z"}}}, 0, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const dataset d = with_dims(r.dims);
    std::vector<int> others;
    // These datasets have no horizontal dimensions, so every dimension is passed on, in file
    // order.
    for (size_t k = 0; k < r.dims.size(); ++k) others.push_back(static_cast<int>(k));
    const time_level tl = time_and_level(d, others);
    EXPECT_EQ(tl.time_dim, r.time_dim);
    EXPECT_EQ(tl.level_dim, r.level_dim);
  }
}

// The message is built from the three parts, which can also be read one by one. With an empty
// variable name its whole piece is dropped, so no empty quotes are printed.
TEST(InputError, NamesFileVariableAndReason) {
  const input_error with("in.nc", "tas", "holds no values");
  EXPECT_STREQ(with.what(), "in.nc: variable 'tas': holds no values");
  EXPECT_EQ(with.file(), "in.nc");
  EXPECT_EQ(with.variable(), "tas");
  EXPECT_EQ(with.reason(), "holds no values");
  const input_error without("in.nc", "", "empty file");
  EXPECT_STREQ(without.what(), "in.nc: empty file");
  try {
    throw input_error("a.nc", "x", "y");
  } catch (const error& e) {  // every refusal of the CF layer is one type to catch
    EXPECT_STREQ(e.what(), "a.nc: variable 'x': y");
  }
}

// The result is optional: the byte type has no default fill, so it must come back empty, and only
// the other types are dereferenced.
TEST(DefaultFill, TheLibrariesFills) {
  EXPECT_EQ(*default_fill(ntype::float_), static_cast<double>(9.9692099683868690e+36f));
  EXPECT_EQ(*default_fill(ntype::double_), 9.9692099683868690e+36);
  EXPECT_EQ(*default_fill(ntype::short_), -32767.0);
  EXPECT_EQ(*default_fill(ntype::uint), 4294967295.0);
  EXPECT_FALSE(default_fill(ntype::byte_));
}
