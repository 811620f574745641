// Groups of NetCDF-4 files: made, listed depth by depth, their dimensions and
// variables their own, handles on them that leave the file open, and messages
// that name a variable by its path.
#include <gtest/gtest.h>

#include "ncio.h"
#include "support/files.h"

using namespace zolka::ncio;
using test_support::temp_dir;

namespace {

TEST(NcGroups, WrittenAndReadBackDepthByDepth) {
  temp_dir d;
  const std::string path = d / "g.nc";
  {
    nc_file f = nc_file::create(path, nc_format::netcdf4);
    const int dx = f.def_dim("x", 3);
    f.def_var("top", ntype::double_, std::vector<int>{dx});
    nc_file a = f.in_group(f.def_group("a"), "a");
    const int dy = a.def_dim("y", 2);
    const int v = a.def_var("v", ntype::int_, std::vector<int>{dx, dy});  // a dimension of the root group
    a.put_attr(global, "title", nc_value::of_text("group a"));
    nc_file b = a.in_group(a.def_group("b"), "a/b");
    b.def_var("w", ntype::float_, std::vector<int>{dy});
    f.in_group(f.def_group("c"), "c");
    f.end_define();
    a.write_doubles(v, std::vector<size_t>{0, 0}, std::vector<size_t>{3, 2}, std::vector<double>{1, 2, 3, 4, 5, 6});
    a.close();  // a handle on a group closes nothing
    b.write_doubles(0, std::vector<size_t>{0}, std::vector<size_t>{2}, std::vector<double>{7, 8});
    f.close();
  }
  const nc_file f = nc_file::open(path);
  EXPECT_TRUE(f.has_groups());
  const auto top = f.groups();
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].name, "a");
  EXPECT_EQ(top[1].name, "c");
  EXPECT_EQ(f.vars().size(), 1u);
  EXPECT_EQ(f.dims().size(), 1u);
  const nc_file a = f.in_group(top[0].id, "a");
  ASSERT_EQ(a.dims().size(), 1u);  // its own only
  EXPECT_EQ(a.dims()[0].name, "y");
  EXPECT_EQ(a.var(*a.var_id("v")).dimids, (std::vector<int>{f.dims()[0].id, a.dims()[0].id}));
  EXPECT_EQ(a.read_all_doubles(*a.var_id("v")), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(*a.attr(global, "title")->as_text(), "group a");
  EXPECT_FALSE(a.var_id("top"));
  const auto below = a.groups();
  ASSERT_EQ(below.size(), 1u);
  const nc_file b = a.in_group(below[0].id, "a/b");
  EXPECT_EQ(b.read_all_doubles(*b.var_id("w")), (std::vector<double>{7, 8}));
  EXPECT_TRUE(f.in_group(top[1].id, "c").groups().empty());
  // Messages name the variable by its path.
  try {
    nc_slab s;
    a.read(*a.var_id("v"), std::vector<size_t>{0, 0}, std::vector<size_t>{4, 2}, s);
    ADD_FAILURE() << "read beyond the dimensions";
  } catch (const nc_error& e) {
    EXPECT_EQ(e.var(), "a/v");
    EXPECT_EQ(e.file(), path);
  }
  // A classic file has none.
  const std::string classic = d / "c.nc";
  nc_file c = nc_file::create(classic, nc_format::classic);
  c.def_dim("x", 1);
  c.close();
  EXPECT_TRUE(nc_file::open(classic).groups().empty());
}

}  // namespace
