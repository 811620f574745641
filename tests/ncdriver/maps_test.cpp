// Map files through the program: a map written by genbil|genbic|gencon and
// applied by -m or remap,GRID,MAP gives the direct run's values; the rules for
// missing values; the same bytes for any -P; the refusals, each one line with
// nothing written; mapinfo.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "nc_fixtures.h"
#include "run_support.h"

using namespace nc_fixture;
using nc_run::output;
using nc_run::workdir;

namespace {

using test_support::read_file;

// Two outputs: the same points missing (their fill values), elsewhere within
// tol relative.
void expect_close(const std::string& a, const std::string& b, const std::string& var, double tol,
                  const std::string& what) {
  // Both files are reopened from disk, so what is compared is what the program wrote, after any
  // packing into the output type.
  const output x(a), y(b);
  const std::vector<double> u = x.values(var), v = y.values(var);
  ASSERT_EQ(u.size(), v.size()) << what;
  // Each file is judged by its own fill value, so the two may use different ones. The attribute is
  // dereferenced unchecked: var must carry a _FillValue in both files.
  const double fu = *x.attr(var, "_FillValue")->number(), fv = *y.attr(var, "_FillValue")->number();
  size_t missing = 0;
  for (size_t k = 0; k < u.size(); ++k) {
    // Missing points must coincide before any values are compared; otherwise a fill value would
    // enter the relative difference below. ASSERT leaves only this helper, so the calling test
    // goes on to its next check.
    ASSERT_EQ(u[k] == fu, v[k] == fv) << what << ": point " << k << " " << u[k] << " beside " << v[k];
    if (u[k] == fu) {
      ++missing;
      continue;
    }
    // The bound scales with the larger magnitude: at 280 and tol 1e-12 the two may differ by
    // 2.8e-10. Two zeros pass because the comparison is <=, but a zero beside any nonzero value
    // fails for tol below 1.
    ASSERT_LE(std::fabs(u[k] - v[k]), tol * std::max(std::fabs(u[k]), std::fabs(v[k]))) << what << ": point " << k;
  }
  (void)missing;
}

// Counts exact matches with the file's own fill value, each true comparison adding 1; a field with
// nothing missing gives 0.
size_t count_missing(const std::string& path, const std::string& var) {
  const output o(path);
  const double f = *o.attr(var, "_FillValue")->number();
  size_t n = 0;
  for (double x : o.values(var)) n += x == f;
  return n;
}

// Each row makes one direct run, writes the map in two layouts and applies it three ways. The
// direct run is the reference for values and coordinates, the -m run for the other two
// applications.
TEST(MapRun, WrittenMapGivesTheDirectRun) {
  struct row {
    const char* input;  // gauss: Gaussian N16, north to south, two levels; mask: 5 degrees under a moving mask
    const char* var;
    const char* how;
    const char* grid;
  };
  const row rows[] = {
      {"gauss", "ta", "bil", "r36x19"}, {"gauss", "ta", "bic", "r36x19"}, {"gauss", "ta", "con", "r36x18"},
      {"mask", "tas", "con", "n8"},     {"mask", "tas", "bil", "n8"},     {"mask", "tas", "bic", "r24x13"},
  };
  workdir w;
  write_gauss(w / "gauss.nc");
  write_mask(w / "mask.nc");
  for (const row& r : rows) {
    // The tag keeps the files of all rows apart in one directory, as in mask-con-n8-map.nc.
    const std::string in = std::string(r.input) + ".nc", tag = std::string(r.input) + "-" + r.how + "-" + r.grid;
    const std::string what = tag;
    // The ASSERT returns from the lambda only, so a failed run is reported with its row but does
    // not stop the test.
    auto ok = [&](const std::vector<std::string>& args) {
      const auto p = w.run(args);
      ASSERT_EQ(p.status, 0) << what << ": " << p.err;
    };
    // 64-bit output is needed for the 1e-12 comparison: 32-bit floats carry only about 7 digits.
    ok({"-b", "F64", std::string("remap") + r.how + "," + r.grid, in, tag + "-direct.nc"});
    ok({std::string("gen") + r.how + "," + r.grid, in, tag + "-map.nc"});
    ok({"--map-layout", "esmf", std::string("gen") + r.how + "," + r.grid, in, tag + "-esmf.nc"});
    // This run and the remap,GRID,MAP run below have different command lines; without a history
    // their files can be compared byte for byte.
    ok({"-b", "F64", "--no-history", "-m", tag + "-map.nc", in, tag + "-m.nc"});
    ok({"-b", "F64", "--no-history", std::string("remap,") + r.grid + "," + tag + "-map.nc", in, tag + "-remap.nc"});
    ok({"-b", "F64", "--no-history", "-m", tag + "-esmf.nc", in, tag + "-m-esmf.nc"});
    expect_close(w / (tag + "-direct.nc"), w / (tag + "-m.nc"), r.var, 1e-12, what);
    // Both forms give the same file; both layouts the same values (the
    // coordinates of the two differ in their last bits: radians and degrees).
    EXPECT_TRUE(read_file(w / (tag + "-m.nc")) == read_file(w / (tag + "-remap.nc"))) << what;
    EXPECT_TRUE(output(w / (tag + "-m.nc")).values(r.var) == output(w / (tag + "-m-esmf.nc")).values(r.var)) << what;
    // The output's grid is the target's: the direct run's coordinates.
    const output d(w / (tag + "-direct.nc")), m(w / (tag + "-m.nc"));
    // The tolerance is absolute, in degrees, because coordinates can be 0, where a relative one
    // would demand exact equality.
    for (const char* c : {"lat", "lon", "lat_bnds", "lon_bnds"}) {
      const std::vector<double> a = d.values(c), b = m.values(c);
      ASSERT_EQ(a.size(), b.size()) << what << " " << c;
      for (size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], 1e-9) << what << " " << c << " " << k;
    }
  }
}

TEST(MapRun, MissingValuesByTheMapsRule) {
  workdir w;
  write_mask(w / "mask.nc", 4);
  auto ok = [&](const std::vector<std::string>& args) {
    const auto p = w.run(args);
    ASSERT_EQ(p.status, 0) << p.err;
  };
  // Area weighting: the valid fraction of every step, and --valid-min, as the direct run.
  ok({"gencon,n8", "mask.nc", "con.nc"});
  // An empty string stands for leaving the option out, so the first pass tests the default
  // threshold. Both passes use the one con.nc made above: the threshold belongs to the run, not to
  // the map.
  for (const char* vmin : {"", "0.6"}) {
    std::vector<std::string> extra = {"-b", "F64", "--frac"};
    if (*vmin) extra.insert(extra.end(), {"--valid-min", vmin});
    // Options go in front of the operator; a is taken by value and extra is only read, so both
    // runs of a pass get identical options.
    auto args = [&](std::vector<std::string> a) {
      a.insert(a.begin(), extra.begin(), extra.end());
      return a;
    };
    ok(args({"remapcon,n8", "mask.nc", "direct.nc"}));
    ok(args({"-m", "con.nc", "mask.nc", "map.nc"}));
    expect_close(w / "direct.nc", w / "map.nc", "tas", 1e-12, std::string("con valid-min ") + vmin);
    expect_close(w / "direct.nc", w / "map.nc", "tas_frac", 1e-12, std::string("con frac ") + vmin);
  }
  // Bilinear: missing where a source with a weight is missing, as the direct
  // run; renormalised, fewer points are missing, and none where the direct
  // run has a value changes.
  ok({"genbil,n8", "mask.nc", "bil.nc"});
  ok({"-b", "F64", "remapbil,n8", "mask.nc", "bil-direct.nc"});
  ok({"-b", "F64", "-m", "bil.nc", "mask.nc", "bil-map.nc"});
  ok({"-b", "F64", "--renormalise", "-m", "bil.nc", "mask.nc", "bil-renorm.nc"});
  expect_close(w / "bil-direct.nc", w / "bil-map.nc", "tas", 1e-12, "bil strict");
  // Strictly greater: the mask has to leave some target points with both valid and missing
  // sources, or renormalising would gain nothing and this would fail.
  EXPECT_GT(count_missing(w / "bil-map.nc", "tas"), count_missing(w / "bil-renorm.nc", "tas"));
  const output s(w / "bil-map.nc"), n(w / "bil-renorm.nc");
  const std::vector<double> a = s.values("tas"), b = n.values("tas");
  const double fill = *s.attr("tas", "_FillValue")->number();
  // Only points valid in the strict run are checked; those that renormalising adds are skipped. A
  // point lost by renormalising would hold the fill value and fail the comparison.
  for (size_t k = 0; k < a.size(); ++k) {
    if (a[k] != fill) {
      EXPECT_NEAR(a[k], b[k], 1e-9 * std::fabs(a[k])) << k;
    }
  }
}

TEST(MapRun, SameBytesForAnyThreads) {
  workdir w;
  write_mask(w / "mask.nc", 6);
  ASSERT_EQ(w.run({"gencon,n16", "mask.nc", "con.nc"}).status, 0);
  std::string first;
  for (const char* p : {"1", "2", "5"}) {
    // The command lines differ in -P and in the output name, so the history has to stay out for
    // the bytes to match.
    const auto r = w.run({"--no-history", "-P", p, "--frac", "-m", "con.nc", "mask.nc", std::string("out") + p + ".nc"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bytes = read_file(w / (std::string("out") + p + ".nc"));
    // The -P 1 run fills first and is compared with itself; the later runs are compared with it.
    if (first.empty()) first = bytes;
    EXPECT_TRUE(bytes == first) << "-P " << p;
  }
}

TEST(MapRun, RefusalsAreOneLineAndWriteNothing) {
  workdir w;
  write_mask(w / "mask.nc");
  write_gauss(w / "gauss.nc");
  write_uv(w / "uv.nc");
  ASSERT_EQ(w.run({"gencon,n8", "mask.nc", "con.nc"}).status, 0);
  // This map is made from uv.nc itself, so its grid fits and only the vector pair can cause the
  // refusal below.
  ASSERT_EQ(w.run({"genbil,r36x19", "uv.nc", "uvmap.nc"}).status, 0);
  const std::string map = read_file(w / "con.nc");
  // Multiplying before dividing keeps the integer arithmetic right: 900 bytes give 600. The
  // temporary stream closes at the end of the statement, so the file is complete before a run
  // reads it.
  std::ofstream(w / "cut.nc", std::ios::binary) << map.substr(0, map.size() * 2 / 3);
  std::ofstream(w / "text.nc") << "not a map\n";
  struct row {
    std::vector<std::string> args;
    const char* err;  // glob
  };
  // Patterns without a star must match the whole message, grid sizes included: 72 x 36 is 2592 and
  // 64 x 32 is 2048.
  const row rows[] = {
      {{"-m", "con.nc", "gauss.nc", "out.nc"},
       "zolka-nc: con.nc: the map's source grid has 72 x 36 points (2592), the grid of gauss.nc 64 x 32 points "
       "(2048): the map is for another grid\n"},
      {{"remap,n16,con.nc", "mask.nc", "out.nc"},
       "zolka-nc: con.nc: the map's target grid (32 x 16 points) is not the grid n16 (64 x 32 points)\n"},
      {{"-m", "cut.nc", "mask.nc", "out.nc"}, "zolka-nc: cut.nc*truncated*\n"},
      {{"-m", "text.nc", "mask.nc", "out.nc"}, "zolka-nc: text.nc*\n"},
      {{"-m", "absent.nc", "mask.nc", "out.nc"}, "zolka-nc: absent.nc*\n"},
      {{"-m", "uvmap.nc", "uv.nc", "out.nc"},
       "zolka-nc: uvmap.nc: variables 'ua' and 'va' are a vector pair, and a map holds the weights of scalars*--uv "
       "none*\n"},
      {{"mapinfo", "cut.nc"}, "zolka-nc: cut.nc*truncated*\n"},
  };
  for (const row& r : rows) {
    const auto p = w.run(r.args);
    EXPECT_EQ(p.status, 1) << r.args[1];
    EXPECT_TRUE(nc_run::glob(p.err, r.err)) << p.err;
    // Counting newlines holds the message to one line even where a star in the pattern would let
    // more text through.
    EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 1) << p.err;
    // No row removes out.nc, so a file left by one refusal would fail the later rows as well.
    EXPECT_FALSE(std::filesystem::exists(w / "out.nc")) << r.args[1];
  }
  // As scalars (--uv none) the pair goes through the map.
  EXPECT_EQ(w.run({"--uv", "none", "-m", "uvmap.nc", "uv.nc", "out.nc"}).status, 0);
}

TEST(MapInfo, SaysLayoutLinksAndChecks) {
  workdir w;
  write_mask(w / "mask.nc");
  ASSERT_EQ(w.run({"--map-layout", "esmf", "gencon,n8", "mask.nc", "con.nc"}).status, 0);
  const auto p = w.run({"mapinfo", "con.nc"});
  ASSERT_EQ(p.status, 0) << p.err;
  // Each pattern is matched against the whole output on its own, so the order of the lines is not
  // tested. The first has no leading star and must open the output. The deviations are left open,
  // while the count of weights outside 0 to 1 must be exactly 0.
  for (const char* s : {"con.nc: esmf layout*", "*method: Conservative remapping (conservative), normalization fracarea*",
                        "*source: 72 x 36 points (2592), 4 corners a cell, areas, fractions*",
                        "*target: 32 x 16 points (512)*", "*consistency (each row's weights sum to 1): largest deviation *",
                        "*conservation (*): largest relative deviation *", "*monotonicity (0 <= w <= 1): 0 weights outside*"})
    EXPECT_TRUE(nc_run::glob(p.out, std::string(s) + "*")) << s << "\n" << p.out;
}

}  // namespace
