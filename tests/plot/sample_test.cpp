// The command line of the plot command, and the bilinear sampling of an input
// at the output points behind its difference panel.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

#include "plot.h"

using namespace zolka;

namespace {

// Each value is worked out from first by one product, so rounding does not build up along the
// axis: steps(-85.0, 10.0, 18) ends at -85 + 17 * 10 = 85. n must not be negative, since it
// becomes the size of the vector.
std::vector<double> steps(double first, double step, int64_t n) {
  std::vector<double> a(static_cast<size_t>(n));
  for (int64_t k = 0; k < n; ++k) a[static_cast<size_t>(k)] = first + step * static_cast<double>(k);
  return a;
}

// Longitude runs fastest: the value at lon[i], lat[j] lands at index j * lon.size() + i. The tests
// below index the sampled output in the same way.
template <class F>
std::vector<double> field(const std::vector<double>& lon, const std::vector<double>& lat, F f) {
  std::vector<double> g;
  for (double y : lat) {
    for (double x : lon) g.push_back(f(x, y));
  }
  return g;
}

// The span looks into the initializer list's own array, which lives until the end of the caller's
// full expression and so outlasts the parsing.
plot_options parse(std::initializer_list<std::string_view> args) {
  return parse_plot_args(std::span<const std::string_view>(args.begin(), args.size()));
}

}  // namespace

TEST(PlotArgs, Accepted) {
  // Both spellings of an option, "--time=3" and "--level 2", are taken in one line. The range
  // shows that a value may begin with a minus sign and may carry an exponent: 2.5e1 is 25.
  plot_options o = parse({"in.nc", "--var", "tas", "--time=3", "--level", "2", "-o", "p.png", "--range", "-5,2.5e1"});
  EXPECT_EQ(o.files, std::vector<std::string>{"in.nc"});
  EXPECT_EQ(o.var, "tas");
  EXPECT_EQ(o.time, 3);
  EXPECT_TRUE(o.time_given);
  EXPECT_EQ(o.level, 2);
  // The count is 1 even when the option is absent, so only the flag tells a default from a 1 that
  // was asked for.
  EXPECT_FALSE(o.record_given);
  EXPECT_EQ(o.record, 1);
  EXPECT_EQ(*o.lo, -5.0);
  EXPECT_EQ(*o.hi, 25.0);
  EXPECT_EQ(o.out, "p.png");

  // Files may stand after and between options, and keep their order, input first. The whole of o
  // is replaced, so the range of the first command line must be gone.
  o = parse({"-o", "x.png", "a.rec", "b.nc", "--grid", "n32", "--record", "7", "--uv", "U,V"});
  EXPECT_EQ(o.files, (std::vector<std::string>{"a.rec", "b.nc"}));
  EXPECT_EQ(o.grids, std::vector<std::string>{"n32"});
  EXPECT_EQ(o.record, 7);
  EXPECT_EQ(o.u_name, "U");
  EXPECT_EQ(o.v_name, "V");
  EXPECT_FALSE(o.lo.has_value());
}

// Messages are compared in full, so a change of wording in the parser has to be made here too. A
// value is quoted the same way for both spellings: "--record=x" is reported as "--record x".
TEST(PlotArgs, Refused) {
  struct {
    std::vector<std::string_view> args;
    const char* why;
  } rows[] = {
      {{"a.nc"}, "plot: no picture named (-o OUT.png)"},
      {{"-o", "p.png"}, "plot: no file to draw (see zolka-nc plot --help)"},
      {{"a", "b", "c", "-o", "p.png"}, "plot: at most two files (input and output), got 3"},
      {{"a.nc", "-o"}, "plot: -o needs a value"},
      {{"a.nc", "-o", "p.png", "--colour", "red"}, "plot: unknown option --colour (see zolka-nc plot --help)"},
      {{"a.nc", "-o", "p.png", "--time", "0"}, "plot: --time 0: expected a count from 1"},
      {{"a.nc", "-o", "p.png", "--record=x"}, "plot: --record x: expected a count from 1"},
      {{"a.nc", "-o", "p.png", "--level", "2.5"}, "plot: --level 2.5: expected a count from 1"},
      {{"a.nc", "-o", "p.png", "--range", "1"}, "plot: --range 1: expected two numbers, MIN,MAX"},
      {{"a.nc", "-o", "p.png", "--range", "1,nan"}, "plot: --range 1,nan: expected two numbers, MIN,MAX"},
      {{"a.nc", "-o", "p.png", "--range", "3,3"}, "plot: --range 3,3: MIN must be below MAX"},
      {{"a.nc", "-o", "p.png", "--uv", "U"}, "plot: --uv U: expected two names, U,V"},
      {{"a.nc", "-o", "p.png", "--uv", "U,V,W"}, "plot: --uv U,V,W: expected two names, U,V"},
      {{"a.nc", "-o", "p.png", "--uv", "U,V", "--var", "T"}, "plot: --var and --uv exclude each other"},
      {{"a", "-o", "p.png", "--grid", "r4x3", "--grid", "n2"},
       "plot: --grid given twice for one file (twice names the grids of IN and OUT)"},
      {{"a", "b", "-o", "p.png", "--grid", "r4x3", "--grid", "n2", "--grid", "n4"},
       "plot: --grid given more than twice (once per file at most)"},
  };
  // An accepted row is noted without leaving the loop, so the rows after it are still tried. An
  // exception of another type is not caught here and fails the test.
  for (const auto& r : rows) {
    try {
      parse_plot_args(r.args);
      ADD_FAILURE() << "accepted: " << r.why;
    } catch (const plot_error& e) {
      EXPECT_STREQ(e.what(), r.why);
    }
  }
}

// The output points are the input points, so each one should get its own value back with no share
// from its neighbours.
TEST(Sample, ReproducesTheInputAtItsOwnPoints) {
  std::vector<double> lon = steps(0.0, 10.0, 36), lat = steps(-85.0, 10.0, 18);
  std::vector<double> u = field(lon, lat, [](double x, double y) { return std::sin(x / 40.0) + y / 7.0; });
  std::vector<double> v = field(lon, lat, [](double x, double y) { return std::cos(x / 25.0) * y; });
  // With 36 longitudes to a row, index 40 is row 1, column 4 (40E, 75S), and 41 is the point east
  // of it. One is missing in u by the value 1.0E38, the other in v by a NaN.
  u[40] = 1.0E38;
  v[41] = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> su, sv;
  sample_bilinear(lon, lat, u, {}, lon, lat, su, sv);
  EXPECT_TRUE(sv.empty());
  // The comparison is exact and covers the whole grid, so the missing value at 40 must not leak
  // into points 39 or 41, even though they border the same cells.
  EXPECT_EQ(su, u);
  // A pair: v comes out missing where u does, each otherwise as given.
  sample_bilinear(lon, lat, u, v, lon, lat, su, sv);
  for (size_t k = 0; k < u.size(); ++k) {
    EXPECT_EQ(su[k], u[k]) << k;
    // Point 40 has a good v but a missing u; point 41 has a good u, which is kept, and a NaN in v,
    // which comes out as 1.0E38. They need a branch of their own because a NaN never compares
    // equal to itself.
    if (k == 40 || k == 41) {
      EXPECT_EQ(sv[k], 1.0E38) << k;
    } else {
      EXPECT_EQ(sv[k], v[k]) << k;
    }
  }
}

TEST(Sample, LinearFieldsExactlyAndAnyLongitudeStart) {
  // Input 0..350E every 10 degrees; output from 180W at other points. A field
  // linear in latitude and longitude (away from the wrap) is reproduced.
  std::vector<double> lon = steps(0.0, 10.0, 36), lat = steps(-85.0, 10.0, 18);
  std::vector<double> u = field(lon, lat, [](double x, double y) { return 2.0 * x - 3.0 * y; });
  // The latitudes run from -82 to 82, inside the input's -85 to 85, so no output point lies beyond
  // the first or last row.
  std::vector<double> to_lon = steps(-177.5, 5.0, 72), to_lat = steps(-82.0, 4.0, 42);
  std::vector<double> su, sv;
  sample_bilinear(lon, lat, u, {}, to_lon, to_lat, su, sv);
  ASSERT_EQ(su.size(), to_lon.size() * to_lat.size());
  for (size_t j = 0; j < to_lat.size(); ++j) {
    for (size_t i = 0; i < to_lon.size(); ++i) {
      // The formula for u holds on the input's 0 to 350 scale, so western longitudes are moved
      // there first: -177.5 becomes 182.5, where the longitude part is 365.
      double x = to_lon[i] < 0.0 ? to_lon[i] + 360.0 : to_lon[i];
      // Across this cell u falls from its value at 350E back to the one at 0E, so the straight
      // formula does not hold. Here it leaves out -7.5 and -2.5, which become 352.5 and 357.5.
      if (x > 350.0) continue;  // the wrap cell, between 350E and 360E
      EXPECT_NEAR(su[j * to_lon.size() + i], 2.0 * x - 3.0 * to_lat[j], 1e-11) << to_lon[i] << " " << to_lat[j];
    }
  }
}

TEST(Sample, RegionalInputGivesNothingOutsideItsLongitudes) {
  std::vector<double> lon = steps(20.0, 1.0, 21), lat = steps(-10.0, 1.0, 21);
  // The field is the longitude itself, so the wanted value inside the region is simply the output
  // longitude.
  std::vector<double> u = field(lon, lat, [](double x, double) { return x; });
  std::vector<double> to_lon{19.5, 20.0, 25.25, 40.0, 40.5, 200.0}, to_lat{0.0, 5.0};
  std::vector<double> su, sv;
  sample_bilinear(lon, lat, u, {}, to_lon, to_lat, su, sv);
  // The edges 20 and 40 belong to the region, while half a degree beyond either one already gives
  // the missing value.
  std::vector<double> want{1.0E38, 20.0, 25.25, 40.0, 1.0E38, 1.0E38};
  for (size_t i = 0; i < to_lon.size(); ++i) {
    EXPECT_DOUBLE_EQ(su[i], want[i]) << to_lon[i];
    // The second output row starts to_lon.size() values on. The field does not vary with latitude,
    // so both rows want the same numbers.
    EXPECT_DOUBLE_EQ(su[to_lon.size() + i], want[i]) << to_lon[i];
  }
}

TEST(Sample, Refusals) {
  std::vector<double> lon = steps(0.0, 10.0, 36), one{0.0}, lat = steps(-85.0, 10.0, 18);
  std::vector<double> u(lon.size() * lat.size(), 1.0), su, sv;
  // The 36 values do fit 36 longitudes by one latitude, so it is the single latitude that is
  // refused, not the size of the field.
  EXPECT_THROW(sample_bilinear(lon, one, std::span(u).first(36), {}, lon, lat, su, sv), plot_error);
  // The grid needs 36 * 18 = 648 values. A short first field is refused here, and a short second
  // one beside a full first one below.
  EXPECT_THROW(sample_bilinear(lon, lat, std::span(u).first(36), {}, lon, lat, su, sv), plot_error);
  EXPECT_THROW(sample_bilinear(lon, lat, u, std::span(u).first(36), lon, lat, su, sv), plot_error);
}
