// Every refusal: exactly one line on the error output naming the culprit and
// the reason, a non-zero status, nothing on the standard output, and nothing
// left beside the output.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "nc_fixtures.h"
#include "run_support.h"

using namespace nc_fixture;
using nc_run::workdir;

namespace {

void write_text(const workdir& w, const std::string& n, const std::string& s) { test_support::write_file(w / n, s); }

// A file with a time axis only.
void write_nogrid(const std::string& path) {
  // Dimensions, variables and attributes are all defined before end() and the data put after it;
  // the other writer function here keeps the same order.
  writer w(path, nc_format::classic);
  const int dt = w.dim("time", 2);
  const int v = w.var("time", ntype::double_, {dt});
  w.text(v, "units", "days since 2000-01-01");
  // co2 has time as its only dimension, so the file is valid NetCDF but gives no field to regrid.
  const int x = w.var("co2", ntype::float_, {dt});
  w.end();
  w.put(v, {2}, {0, 1});
  w.put(x, {2}, {400, 401});
  w.close();
}

// Longitudes that are neither equally spaced nor bounded, or 2-D coordinates.
void write_odd_grid(const std::string& path, bool curvilinear) {
  // Both variants share the dimensions and the field and differ only in their coordinates, so each
  // refusal can be put down to those.
  writer w(path, nc_format::classic);
  const int dy = w.dim("y", 4), dx = w.dim("x", 8);
  const int vy = curvilinear ? w.var("lat", ntype::double_, {dy, dx}) : w.var("y", ntype::double_, {dy});
  w.text(vy, "units", "degrees_north");
  const int vx = curvilinear ? w.var("lon", ntype::double_, {dy, dx}) : w.var("x", ntype::double_, {dx});
  w.text(vx, "units", "degrees_east");
  const int v = w.var("tas", ntype::float_, {dy, dx});
  // With 2-D coordinates no variable bears the name of a dimension, so this attribute is what ties
  // tas to lat and lon.
  if (curvilinear) w.text(v, "coordinates", "lat lon");
  w.end();
  if (curvilinear) {
    std::vector<double> la, lo;
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 8; ++i) {
        // The 2-D coordinates describe a perfectly regular grid, 45 degrees apart both ways: the
        // refusal has to come from their having two dimensions, not from their spacing.
        la.push_back(-67.5 + 45 * j);
        lo.push_back(45.0 * i);
      }
    w.put(vy, {4, 8}, la);
    w.put(vx, {4, 8}, lo);
  } else {
    // The latitudes are equally spaced, so only the longitudes can be at fault and the message has
    // to name x. Their steps are 10, 40, 40, 90, 20, 70 and 30, and no bounds are written that
    // could give the cell edges.
    w.put(vy, {4}, {-67.5, -22.5, 22.5, 67.5});
    w.put(vx, {8}, {0, 10, 50, 90, 180, 200, 270, 300});
  }
  w.put(v, {4, 8}, std::vector<double>(32, 1.0));
  w.close();
}

// One refusal: setup fills an empty working directory, then the program runs there with args,
// whose file names are relative to it.
struct error_case {
  const char* name;
  std::function<void(const workdir&)> setup;
  std::vector<std::string> args;
  const char* line;  // the one line without its newline; '*' stands for any text
};

class Refusal : public ::testing::TestWithParam<error_case> {};

TEST_P(Refusal, OneLineAndNothingLeft) {
  const error_case& c = GetParam();
  workdir w;
  c.setup(w);
  // The names are taken after setup and before the run, so the comparison at the end finds a
  // leftover temporary file or a new output as well as an input that has vanished.
  const std::set<std::string> before = w.files();
  const auto r = w.run(c.args);
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
  // This has to stop the test: on an empty string find returns npos and size() - 1 wraps to the
  // same number, so the next check would pass.
  ASSERT_FALSE(r.err.empty());
  // The first newline being the last character proves both that there is one line and that it is
  // ended.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // exactly one line
  EXPECT_TRUE(nc_run::glob(r.err.substr(0, r.err.size() - 1), c.line)) << r.err;
  EXPECT_EQ(w.files(), before);
}

// The setups for cases where the input itself is good and the refusal comes from the arguments.
const auto era5 = [](const workdir& w) { write_era5(w / "in.nc"); };
const auto cmip = [](const workdir& w) { write_cmip(w / "in.nc"); };

// The name of each case becomes part of the test's name, so it must be unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Errors, Refusal,
    ::testing::Values(
        error_case{"missing_input", [](const workdir&) {}, {"remapbil,r10x5", "no.nc", "out.nc"},
                   "zolka-nc: no.nc: No such file or directory"},
        error_case{"directory_input", [](const workdir& w) { std::filesystem::create_directory(w / "d"); },
                   {"remapbil,r10x5", "d", "out.nc"}, "zolka-nc: d: is a directory"},
        error_case{"truncated_classic",
                   [](const workdir& w) {
                     // The whole file is written first and cut by 100 bytes at the end, which
                     // leaves the header intact and still asking for the full length. full.nc is
                     // removed so that the directory holds only the input.
                     write_gauss(w / "full.nc");
                     const std::string b = test_support::read_file(w / "full.nc");
                     test_support::write_file(w / "in.nc", b.substr(0, b.size() - 100));
                     std::filesystem::remove(w / "full.nc");
                   },
                   {"remapbil,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: in.nc: truncated: * bytes, its header needs *"},
        error_case{"truncated_netcdf4",
                   [](const workdir& w) {
                     write_era5(w / "full.nc");
                     const std::string b = test_support::read_file(w / "full.nc");
                     // Half of a NetCDF-4 file: the expected line fixes only the file's name and
                     // leaves the reason open.
                     test_support::write_file(w / "in.nc", b.substr(0, b.size() / 2));
                     std::filesystem::remove(w / "full.nc");
                   },
                   {"remapbil,r10x5", "in.nc", "out.nc"}, "zolka-nc: in.nc: *"},
        error_case{"not_netcdf", [](const workdir& w) { write_text(w, "in.nc", "lat,lon,value\n1,2,3\n"); },
                   {"remapbil,r10x5", "in.nc", "out.nc"}, "zolka-nc: in.nc: not a NetCDF file"},
        error_case{"no_horizontal_grid", [](const workdir& w) { write_nogrid(w / "in.nc"); },
                   {"remapbil,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: in.nc: no horizontal grid (no variable on latitude and longitude axes)"},
        error_case{"curvilinear", [](const workdir& w) { write_odd_grid(w / "in.nc", true); },
                   {"remapbil,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: in.nc: curvilinear grid (2-D latitude 'lat') is not supported"},
        error_case{"too_irregular", [](const workdir& w) { write_odd_grid(w / "in.nc", false); },
                   {"remapbil,r10x5", "in.nc", "out.nc"}, "zolka-nc: *'in.nc'*'x'*not equally spaced*"},
        error_case{"unknown_grid_text", era5, {"remapbil,r10", "in.nc", "out.nc"}, "zolka-nc: *'r10'*"},
        error_case{"unknown_grid_file", era5, {"-a", "bil", "-g", "nogrid.txt", "in.nc", "out.nc"},
                   "zolka-nc: *'nogrid.txt'*"},
        error_case{"bad_grid_description", [](const workdir& w) {
                     // The input is a good one, so the only thing to refuse is the grid
                     // description, and the message must name g.txt rather than in.nc.
                     write_era5(w / "in.nc");
                     write_text(w, "g.txt", "gridtype = curvilinear\nxsize = 4\nysize = 2\n");
                   },
                   {"-a", "bil", "-g", "g.txt", "in.nc", "out.nc"}, "zolka-nc: *g.txt*curvilinear*"},
        error_case{"unknown_method", era5, {"remapnn,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: method 'remapnn': not supported; supported: remapbil, remapbic, remapcon"},
        error_case{"unknown_var", era5, {"--var", "t2m,nope", "remapbil,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: in.nc: variable 'nope': not found (--var)"},
        error_case{"var_not_a_field", era5, {"--var", "valid_time", "remapbil,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: in.nc: variable 'valid_time': not a field on a latitude-longitude grid"},
        error_case{"unknown_uv", [](const workdir& w) { write_uv(w / "in.nc"); },
                   {"--uv", "ua,vv", "remapbil,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: in.nc: variable 'vv': not found (--uv)"},
        error_case{"uv_on_two_grids", [](const workdir& w) { write_uv(w / "in.nc", "ua", "va", true); },
                   {"--uv", "ua,va", "remapbil,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: in.nc: variables 'ua' and 'va' (--uv) are on different grids"},
        error_case{"uv_with_con", [](const workdir& w) { write_uv(w / "in.nc"); },
                   {"--uv", "ua,va", "remapcon,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: --uv: area weighting (con) regrids vector components as scalars; use bil or "
                   "bic for a vector pair"},
        error_case{"frac_with_bil", era5, {"--frac", "remapbil,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: --frac needs area weighting (con)*"},
        error_case{"too_small_for_bicubic",
                   [](const workdir& w) {
                     cmip_spec s;
                     // A step of 60 degrees gives 360 / 60 = 6 longitudes and 180 / 60 = 3
                     // latitudes, the 6 x 3 of the message.
                     s.step = 60;  // 3 latitudes
                     write_cmip(w / "in.nc", s);
                   },
                   {"remapbic,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: in.nc: input grid of 6 x 3 points is too small for bicubic interpolation*"},
        error_case{"output_is_input", cmip, {"remapbil,r10x5", "in.nc", "./in.nc"},
                   "zolka-nc: ./in.nc: is the input file in.nc; the output may not be the input"},
        error_case{"output_is_input_by_link",
                   [](const workdir& w) {
                     write_cmip(w / "in.nc");
                     // The link's target is relative and so resolved in the directory of the link
                     // itself. The message names the output as it was typed, link.nc, and not what
                     // it points to.
                     std::filesystem::create_symlink("in.nc", w / "link.nc");
                   },
                   {"remapbil,r10x5", "in.nc", "link.nc"},
                   "zolka-nc: link.nc: is the input file in.nc; the output may not be the input"},
        error_case{"output_is_input_by_hard_link",
                   [](const workdir& w) {
                     write_cmip(w / "in.nc");
                     // Two hard links are equal names of one file with no path leading from one to
                     // the other, so comparing resolved paths cannot find the match; the identity
                     // of the file itself has to be compared. Here in.nc is the output and hard.nc
                     // the input, hence their order in the message.
                     std::filesystem::create_hard_link(w / "in.nc", w / "hard.nc");
                   },
                   {"remapbil,r10x5", "hard.nc", "in.nc"},
                   "zolka-nc: in.nc: is the input file hard.nc; the output may not be the input"},
        error_case{"output_is_directory",
                   [](const workdir& w) {
                     write_cmip(w / "in.nc");
                     // The directory exists before the run and so belongs to the names that must
                     // be unchanged after it.
                     std::filesystem::create_directory(w / "out");
                   },
                   {"remapbil,r10x5", "in.nc", "out"}, "zolka-nc: out: is a directory"},
        error_case{"output_directory_missing", cmip, {"remapbil,r10x5", "in.nc", "no/such/dir/out.nc"},
                   "zolka-nc: no/such/dir/out.nc: cannot create a file beside it: No such file or directory"},
        error_case{"netcdf4_types_in_classic", era5, {"-f", "nc", "remapbil,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: in.nc: variable 'valid_time' of type int64 cannot be written in format nc; use -f nc4"}),
    [](const ::testing::TestParamInfo<error_case>& i) { return std::string(i.param.name); });

// A full disk: a file system of 256 KiB, too small for the output. Needs the
// right to mount one (skipped otherwise).
struct tiny_fs {
  std::string dir;
  bool mounted = false;
  explicit tiny_fs(std::string d) : dir(std::move(d)) {
    std::filesystem::create_directory(dir);
    // Mounting needs a privilege that ordinary users lack; a failure is only recorded here, and
    // the test decides what to do about it.
    mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=256k") == 0;
  }
  ~tiny_fs() {
    // Only a mount that succeeded is undone. MNT_DETACH takes the file system out of the tree at
    // once, even if something still has a file open on it.
    if (mounted) ::umount2(dir.c_str(), MNT_DETACH);
  }
};

TEST(Refusal, DiskFull) {
  workdir w;
  write_cmip(w / "in.nc");
  // Declared after w and so destroyed before it: the file system is unmounted while the working
  // directory still exists.
  tiny_fs fs(w / "full");
  if (!fs.mounted) GTEST_SKIP() << "no permission to mount a small file system";
  for (const char* fmt : {"nc", "nc4"}) {
    // The input lies outside the small file system and only the output goes into it. A single
    // field of 360 x 181 values at four bytes each takes 260640 bytes, nearly all of the 262144
    // there are, before any header, coordinate or further time step.
    const auto r = w.run({"-f", fmt, "remapbil,r360x181", "in.nc", "full/out.nc"});
    EXPECT_NE(r.status, 0) << fmt;
    // The '*' of the pattern could take in a newline too, so the place of the first newline is
    // checked separately.
    EXPECT_TRUE(nc_run::glob(r.err, "zolka-nc: full/out.nc: *No space left on device\n") &&
                r.err.find('\n') == r.err.size() - 1)
        << fmt << ": " << r.err;
    // Looked at while the file system is still mounted, since a partial file would lie inside it.
    // A leftover from the first format would also take room from the second.
    EXPECT_TRUE(std::filesystem::is_empty(fs.dir)) << fmt;
  }
}

}  // namespace
