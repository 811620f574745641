// read_values: slabs that lie in one piece in a classic file are read straight
// from it (bytes left in the file's order) and give the library's numbers;
// everything else is read by the library.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "ncio.h"
#include "support/files.h"

using namespace zolka::ncio;
using test_support::temp_dir;

namespace {

struct values_case {
  const char* label;
  nc_format fmt;
  ntype t;
  bool second_record_var;  // another record variable: records padded and interleaved
};
void PrintTo(const values_case& c, std::ostream* os) { *os << c.label; }

// A file with a record variable r(time, lat, lon), a fixed one f(lev, lat, lon)
// of odd sizes, and optionally a second record variable s(time, lon).
void write_file(const std::string& path, const values_case& c) {
  nc_file f = nc_file::create(path, c.fmt);
  const int dt = f.def_dim("time", 0, true), dz = f.def_dim("lev", 3), dy = f.def_dim("lat", 5),
            dx = f.def_dim("lon", 7);
  const int vr = f.def_var("r", c.t, std::vector<int>{dt, dy, dx});
  const int vf = f.def_var("f", c.t, std::vector<int>{dz, dy, dx});
  const int vs = c.second_record_var ? f.def_var("s", ntype::short_, std::vector<int>{dt, dx}) : -1;
  f.end_define();
  for (size_t t = 0; t < 4; ++t) {
    std::vector<double> x(35), s(7);
    // Numbers every type holds, negative ones where it can.
    const double neg = c.t == ntype::ushort ? 0.0 : 40.0;
    for (size_t k = 0; k < 35; ++k) x[k] = static_cast<double>((t * 7 + k) % 80) - neg * static_cast<double>(k % 2);
    for (size_t k = 0; k < 7; ++k) s[k] = static_cast<double>(k + t);
    f.write_doubles(vr, std::vector<size_t>{t, 0, 0}, std::vector<size_t>{1, 5, 7}, x);
    if (vs >= 0) f.write_doubles(vs, std::vector<size_t>{t, 0}, std::vector<size_t>{1, 7}, s);
  }
  std::vector<double> z(105);
  for (size_t k = 0; k < z.size(); ++k) z[k] = static_cast<double>(k) + (c.t == ntype::ushort ? 0.0 : -20.0);
  f.write_doubles(vf, std::vector<size_t>{0, 0, 0}, std::vector<size_t>{3, 5, 7}, z);
  f.close();
}

// Every number of a read_values slab is the library's.
void expect_same(const nc_file& f, int v, std::vector<size_t> start, std::vector<size_t> count, bool direct,
                 const std::string& what) {
  nc_slab lib, got;
  f.read(v, start, count, lib);
  f.read_values(v, start, count, got);
  ASSERT_EQ(got.count, lib.count) << what;
  ASSERT_EQ(got.type, lib.type) << what;
  const bool little = std::endian::native == std::endian::little;
  EXPECT_EQ(got.reversed, direct && little && type_size(got.type) > 1) << what;
  for (size_t i = 0; i < got.count; ++i) EXPECT_EQ(number_at(got, i), number_at(lib, i)) << what << ", value " << i;
}

class ReadValues : public ::testing::TestWithParam<values_case> {};

TEST_P(ReadValues, SameNumbersAsTheLibrary) {
  const values_case c = GetParam();
  temp_dir d;
  const std::string p = d / "v.nc";
  write_file(p, c);
  const nc_file f = nc_file::open(p);
  const int r = *f.var_id("r"), fx = *f.var_id("f");
  const bool classic = c.fmt != nc_format::netcdf4;
  // Twice each: the first read of a variable is checked against the library's.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t t = 0; t < 4; ++t) expect_same(f, r, {t, 0, 0}, {1, 5, 7}, classic, "record " + std::to_string(t));
    expect_same(f, r, {2, 1, 0}, {1, 3, 7}, classic, "rows of a record");
    expect_same(f, r, {3, 4, 2}, {1, 1, 4}, classic, "part of a row");
    expect_same(f, fx, {1, 0, 0}, {1, 5, 7}, classic, "a level of a fixed variable");
    expect_same(f, fx, {0, 0, 0}, {3, 5, 7}, classic, "a whole fixed variable");
    // Not in one piece: the library reads them.
    expect_same(f, r, {0, 0, 0}, {2, 5, 7}, false, "two records");
    expect_same(f, r, {1, 1, 1}, {1, 2, 3}, false, "a rectangle within a record");
    expect_same(f, fx, {0, 2, 0}, {2, 1, 7}, false, "a row of two levels");
  }
  nc_slab s;
  EXPECT_THROW(f.read_values(r, std::vector<size_t>{4, 0, 0}, std::vector<size_t>{1, 5, 7}, s), nc_error)
      << "a record past the last";
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadValues,
    ::testing::Values(values_case{"classic_float", nc_format::classic, ntype::float_, false},
                      values_case{"classic_short_with_a_second_record_variable", nc_format::classic, ntype::short_,
                                  true},
                      values_case{"offset64_byte_with_a_second_record_variable", nc_format::offset64, ntype::byte_,
                                  true},
                      values_case{"offset64_double", nc_format::offset64, ntype::double_, false},
                      values_case{"cdf5_int64_with_a_second_record_variable", nc_format::cdf5, ntype::int64, true},
                      values_case{"cdf5_ushort", nc_format::cdf5, ntype::ushort, false},
                      values_case{"netcdf4_float", nc_format::netcdf4, ntype::float_, false}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
