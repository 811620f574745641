// Output grid construction and input grid refresh, through their listings and arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "driver.h"
#include "jobctl.h"
#include "support/listing.h"

using namespace zolka;
using test_support::split_lines;

namespace {

// A coordinate block of the listing: its values as printed, the number of
// values on each line, and whether an empty line closes it.
struct block {
  // Tells a title that is absent from one that is printed with no values under it.
  bool found = false;
  std::vector<std::string> values;
  std::vector<size_t> per_line;
  bool empty_after = false;
};

// The title must be the whole line, and only its first occurrence is read. A test that looks at a
// second listing has to clear the captured text first.
block find_block(const std::string& listing, const std::string& title) {
  block b;
  const std::vector<std::string> ls = split_lines(listing);
  size_t i = 0;
  while (i < ls.size() && ls[i] != title) ++i;
  if (i == ls.size()) return b;
  b.found = true;
  for (++i; i < ls.size(); ++i) {
    const std::string& l = ls[i];
    if (l.empty()) {
      b.empty_after = true;
      break;
    }
    // Letters end the block, so the next title stops it even when no empty line stands between
    // them.
    if (l.find_first_not_of(" -.0123456789") != std::string::npos) break;
    // Each value takes ten columns, so a line of 100 characters counts as 10 values. Cutting by
    // width also works where printed numbers touch.
    b.per_line.push_back(l.size() / 10);
    for (size_t k = 0; k + 10 <= l.size(); k += 10) b.values.push_back(l.substr(k, 10));
  }
  return b;
}

// Each test gets a fresh object, with default options and grids and an empty listing. A test that
// calls the builder several times carries o and g over unless it resets them.
class GridDefs : public testing::Test {
 protected:
  void SetUp() override { listing_capture(&out); }
  // The capture is released here, before out is destroyed with the fixture.
  void TearDown() override { listing_capture(nullptr); }
  // The code a call ends the run with, or 1 when it returns; the listing
  // lines it prints go to out.
  int64_t code_of(const std::function<void()>& f) {
    const test_support::ending e = test_support::run_end(f);
    out += e.listing;
    // Points the capture at out again after run_end, so that lines printed by later direct calls
    // are still collected.
    listing_capture(&out);
    return e.ended ? e.code : 1;
  }
  std::string out;
  run_options o;
  run_grids g;
};

}  // namespace

TEST_F(GridDefs, Gaussian64Listing) {
  // nlg1 is one more than nlg because the first meridian is repeated at 360 degrees.
  o.llo = output_grid::gaussian, o.nlat = 64, o.nlg = 128, o.nlg1 = 129, o.interp = method::bilinear;
  build_output_grid(o, g);
  const block lat = find_block(out, "OUTPUT LAT=");
  ASSERT_TRUE(lat.found);
  EXPECT_EQ(lat.per_line, (std::vector<size_t>{10, 10, 10, 10, 10, 10, 4}));
  EXPECT_FALSE(lat.empty_after);
  EXPECT_EQ(lat.values.front(), " -87.86380");
  EXPECT_EQ(lat.values.back(), "  87.86380");
  // The two hemispheres must mirror each other exactly, hence no tolerance. The longitudes below
  // can be exact too, as 360 / 128 = 2.8125 has a finite binary form.
  for (int j = 0; j < 64; ++j) EXPECT_EQ(g.dlat[j], -g.dlat[63 - j]);
  const block lon = find_block(out, "OUTPUT LON=");
  EXPECT_EQ(lon.values.size(), 129u);
  EXPECT_EQ(lon.values[1], "   2.81250");
  EXPECT_EQ(lon.values.back(), " 360.00000");
  for (int i = 0; i < 129; ++i) EXPECT_EQ(g.dlon[i], i * 2.8125);
  EXPECT_EQ(find_block(out, "OUTPUT LAT BOUNDS=").found, false);
  EXPECT_EQ(split_lines(out)[0].substr(0, 3), "DY=");
}

// Unshifted regular grid of 73 latitudes: the polar cells are clipped to half height.
TEST_F(GridDefs, Regular73Bounds) {
  // Latitudes include both poles, so the spacing is 180 / (73 - 1) = 2.5 degrees.
  o.llo = output_grid::regular, o.nlat = 73, o.nlg = 144, o.nlg1 = 145, o.interp = method::conservative;
  build_output_grid(o, g);
  EXPECT_EQ(g.dy, 2.5);
  EXPECT_EQ(split_lines(out)[0], "DY=   2.50000");
  for (int j = 0; j < 73; ++j) EXPECT_EQ(g.dlat[j], -90 + 2.5 * j);
  EXPECT_EQ(find_block(out, "OUTPUT LAT=").values[36], "   0.00000");
  const block b = find_block(out, "OUTPUT LAT BOUNDS=");
  ASSERT_EQ(b.values.size(), 74u);
  EXPECT_EQ(g.dlath[0], -90.0);
  // Inner bounds lie midway between latitudes: bound 1 is -91.25 + 2.5 = -88.75. The same formula
  // would give -91.25 and 91.25 at the ends, which is why those two are checked apart, at the
  // poles.
  for (int j = 1; j < 73; ++j) EXPECT_EQ(g.dlath[j], -91.25 + 2.5 * j);
  EXPECT_EQ(g.dlath[73], 90.0);
  EXPECT_EQ(b.values[1], " -88.75000");
}

// Shifted regular grid of 180 latitudes: one-degree cells from pole to pole.
TEST_F(GridDefs, Shifted180) {
  // With a shift of half a cell the spacing is 180 / 180 = 1 degree, and the first latitude is -90
  // + 0.5 = -89.5.
  o.llo = output_grid::regular, o.nlat = 180, o.shftlto = 0.5, o.nlg = 360, o.nlg1 = 361, o.interp = method::conservative;
  build_output_grid(o, g);
  EXPECT_EQ(g.dy, 1.0);
  const block lat = find_block(out, "OUTPUT LAT=");
  EXPECT_EQ(lat.values.size(), 180u);
  EXPECT_TRUE(lat.empty_after);
  EXPECT_EQ(lat.values.front(), " -89.50000");
  EXPECT_EQ(lat.values.back(), "  89.50000");
  for (int j = 0; j < 180; ++j) EXPECT_EQ(g.dlat[j], -89.5 + j);
  const block b = find_block(out, "OUTPUT LAT BOUNDS=");
  EXPECT_EQ(b.values.size(), 181u);
  EXPECT_FALSE(b.empty_after);
  for (int j = 0; j <= 180; ++j) EXPECT_EQ(g.dlath[j], -90.0 + j);
  EXPECT_EQ(find_block(out, "OUTPUT LON BOUNDS=").values.size(), 362u);
}

// Gaussian bounds: each cell covers the area share of its weight.
TEST_F(GridDefs, GaussianBounds) {
  // The weights sum to 2, the sine's span from pole to pole. For n = 2 each weight is 1, so the
  // middle bound has the sine -1 + 1 = 0, the equator. The counts are even, so n / 2 is always
  // that bound.
  for (int64_t n : {2, 4, 64, 180}) {
    SCOPED_TRACE(n);
    o.llo = output_grid::gaussian, o.nlat = n, o.nlg = 4, o.nlg1 = 5, o.interp = method::conservative;
    build_output_grid(o, g);
    EXPECT_EQ(g.dlath[0], -90.0);
    EXPECT_EQ(g.dlath[n / 2], 0.0);
    EXPECT_EQ(g.dlath[n], 90.0);
    const double d2r = 3.14159265358979 / 180;
    for (int64_t j = 0; j < n; ++j) {
      EXPECT_LT(g.dlath[j], g.dlat[j]);
      EXPECT_GT(g.dlath[j + 1], g.dlat[j]);
      // The sines are rounded and pi is cut short here, so this comparison needs a tolerance.
      EXPECT_NEAR(std::sin(g.dlath[j + 1] * d2r) - std::sin(g.dlath[j] * d2r), g.wl[j], 1e-12);
    }
  }
}

TEST_F(GridDefs, CustomLatitudeBounds) {
  struct row {
    int64_t iglob;
    std::vector<double> want;
  };
  // The iglob setting changes only the outer bounds: 0 extends them to the poles, 1 puts them half
  // a spacing beyond the last latitude, as in -60 - 15 = -75.
  for (const row& r : {row{0, {-90, -45, -15, 15, 45, 90}}, row{1, {-75, -45, -15, 15, 45, 75}}}) {
    o = run_options{};
    o.llo = output_grid::custom_lats, o.nlat = 5, o.nlg = 4, o.nlg1 = 5, o.interp = method::conservative, o.iglob = r.iglob;
    const double lats[] = {-60, -30, 0, 30, 60};
    // Custom latitudes are input to the builder, so they must be in g.dlat before the call.
    std::copy(std::begin(lats), std::end(lats), g.dlat.begin());
    build_output_grid(o, g);
    EXPECT_EQ(g.dy, 30.0);
    EXPECT_EQ(std::vector<double>(g.dlath.begin(), g.dlath.begin() + 6), r.want) << "iglob " << r.iglob;
  }
}

// Custom longitudes: every bound is half the middle spacing from its longitude.
TEST_F(GridDefs, CustomLongitudeBounds) {
  // The gaps are 10, 10 and 20, so the middle one gives dx = 10 and a half width of 5. The bound
  // before 40 is therefore 35, not the midpoint 30. Here nlg1 equals nlg: no cyclic column is
  // added.
  o.llo = output_grid::custom_lons_lats, o.nlat = 3, o.nlg = 4, o.nlg1 = 4, o.interp = method::conservative;
  const double lats[] = {-30, 0, 30}, lons[] = {0, 10, 20, 40};
  std::copy(std::begin(lats), std::end(lats), g.dlat.begin());
  std::copy(std::begin(lons), std::end(lons), g.dlon.begin());
  build_output_grid(o, g);
  EXPECT_EQ(g.dx, 10.0);
  EXPECT_EQ(std::vector<double>(g.dlonh.begin(), g.dlonh.begin() + 5), (std::vector<double>{-5, 5, 15, 35, 45}));
  EXPECT_EQ(find_block(out, "OUTPUT LON BOUNDS=").values,
            (std::vector<std::string>{"  -5.00000", "   5.00000", "  15.00000", "  35.00000", "  45.00000"}));
}

TEST_F(GridDefs, LatitudesBeyondThePoles) {
  // A negative shift moves the first latitude south of -90, which ends the run with code -21
  // before any grid is listed.
  o.llo = output_grid::regular, o.nlat = 4, o.shftlto = -0.5, o.nlg = 4, o.nlg1 = 5, o.interp = method::bilinear;
  EXPECT_EQ(code_of([&] { build_output_grid(o, g); }), -21);
  EXPECT_EQ(split_lines(out)[0], "***ERROR: OUTPUT LATITUDES MUST LIE FROM -90 TO 90.");
}

// The input grid: printed on the first field and when the column count changes;
// a latitude count change alone recomputes silently.
TEST_F(GridDefs, RefreshRules) {
  o.lli = input_lats::regular, o.interp = method::bilinear;
  g.ilat = 91, g.ilg1 = 145, g.ilg = 144;
  refresh_input_grid(o, g);
  EXPECT_EQ(find_block(out, "INPUT LAT=").values.size(), 91u);
  EXPECT_EQ(find_block(out, "INPUT LON=").values.size(), 145u);
  EXPECT_FALSE(find_block(out, "INPUT LAT BOUNDS=").found);
  EXPECT_EQ(g.slat[0], -90.0);
  EXPECT_EQ(g.slat[90], 90.0);
  EXPECT_EQ(g.slon[144], 360.0);

  // Emptied so that the next check sees only what the second call prints; with unchanged counts
  // that is nothing.
  out.clear();
  refresh_input_grid(o, g);
  EXPECT_EQ(out, "");

  // The silent call must still do its work: 46 latitudes are 180 / 45 = 4 degrees apart, so the
  // second is -86.
  g.ilat = 46;
  refresh_input_grid(o, g);
  EXPECT_EQ(out, "");
  EXPECT_EQ(g.slat[1], -86.0);
  EXPECT_EQ(g.slat[45], 90.0);

  // A new column count prints both coordinates again, with the 46 latitudes set silently before.
  // The step is now 360 / 72 = 5 degrees.
  g.ilg1 = 73, g.ilg = 72;
  refresh_input_grid(o, g);
  EXPECT_EQ(find_block(out, "INPUT LAT=").values.size(), 46u);
  EXPECT_EQ(find_block(out, "INPUT LON=").values.size(), 73u);
  EXPECT_EQ(g.slon[1], 5.0);
}

TEST_F(GridDefs, RefreshAreaWeightedGaussian) {
  o.lli = input_lats::gaussian, o.interp = method::conservative;
  // Bounds number one more than their coordinates: 65 for 64 latitudes, 130 for 129 longitudes.
  // The outer longitude bounds lie half a step of 2.8125 outside 0 and 360.
  g.ilat = 64, g.ilg1 = 129, g.ilg = 128;
  refresh_input_grid(o, g);
  EXPECT_EQ(find_block(out, "INPUT LAT=").values.front(), " -87.86380");
  EXPECT_EQ(find_block(out, "INPUT LAT BOUNDS=").values.size(), 65u);
  EXPECT_EQ(find_block(out, "INPUT LON BOUNDS=").values.size(), 130u);
  EXPECT_EQ(g.slath[32], 0.0);
  EXPECT_EQ(g.slonh[0], -1.40625);
  EXPECT_EQ(g.slonh[129], 361.40625);
}

// A shifted input keeps its counts: a change ends the run, and only in the
// direction that is shifted. A Gaussian input keeps its card's latitude shift.
TEST_F(GridDefs, RefreshShiftedCountChange) {
  constexpr input_lats regular = input_lats::regular, gaussian = input_lats::gaussian;
  struct row {
    input_lats lli;
    double shftlt, shftlg;
    int64_t ilat2, ilg12;
    int64_t code;
  };
  const row rows[] = {
      {regular, 0.5, 0.0, 90, 361, -13}, {regular, 0.5, 0.0, 180, 181, 1},  {regular, 0.0, 0.5, 180, 181, -14},
      {regular, 0.0, 0.5, 90, 361, 1},   {gaussian, 0.5, 0.0, 90, 361, -13}, {regular, 0.0, 0.0, 90, 181, 1},
  };
  for (const row& r : rows) {
    // Both are reset so that each row starts with a first field; counts kept from the row before
    // would make its first call look like a change.
    o = run_options{}, g = run_grids{};
    o.lli = r.lli, o.shftlt = r.shftlt, o.shftlg = r.shftlg, o.interp = method::bilinear;
    g.ilat = 180, g.ilg1 = 361, g.ilg = 360;
    // The first call only sets the counts to compare with and must return. The code in the table
    // belongs to the second call, for example -13 when a latitude shift of 0.5 meets 90 rows after
    // 180.
    EXPECT_EQ(code_of([&] { refresh_input_grid(o, g); }), 1);
    out.clear();
    g.ilat = r.ilat2, g.ilg1 = r.ilg12, g.ilg = r.ilg12 - 1;
    EXPECT_EQ(code_of([&] { refresh_input_grid(o, g); }), r.code)
        << static_cast<int64_t>(r.lli) << " " << r.shftlt << " " << r.shftlg << " " << r.ilat2 << " " << r.ilg12;
    if (r.code != 1) {
      EXPECT_EQ(split_lines(out).size(), 1u);  // the termination line alone
    }
  }
}
