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
  writer w(path, nc_format::classic);
  const int dt = w.dim("time", 2);
  const int v = w.var("time", ntype::double_, {dt});
  w.text(v, "units", "days since 2000-01-01");
  const int x = w.var("co2", ntype::float_, {dt});
  w.end();
  w.put(v, {2}, {0, 1});
  w.put(x, {2}, {400, 401});
  w.close();
}

// Longitudes that are neither equally spaced nor bounded, or 2-D coordinates.
void write_odd_grid(const std::string& path, bool curvilinear) {
  writer w(path, nc_format::classic);
  const int dy = w.dim("y", 4), dx = w.dim("x", 8);
  const int vy = curvilinear ? w.var("lat", ntype::double_, {dy, dx}) : w.var("y", ntype::double_, {dy});
  w.text(vy, "units", "degrees_north");
  const int vx = curvilinear ? w.var("lon", ntype::double_, {dy, dx}) : w.var("x", ntype::double_, {dx});
  w.text(vx, "units", "degrees_east");
  const int v = w.var("tas", ntype::float_, {dy, dx});
  if (curvilinear) w.text(v, "coordinates", "lat lon");
  w.end();
  if (curvilinear) {
    std::vector<double> la, lo;
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 8; ++i) {
        la.push_back(-67.5 + 45 * j);
        lo.push_back(45.0 * i);
      }
    w.put(vy, {4, 8}, la);
    w.put(vx, {4, 8}, lo);
  } else {
    w.put(vy, {4}, {-67.5, -22.5, 22.5, 67.5});
    w.put(vx, {8}, {0, 10, 50, 90, 180, 200, 270, 300});
  }
  w.put(v, {4, 8}, std::vector<double>(32, 1.0));
  w.close();
}

// Grids zolka-nc does not take yet, each a small file of its kind: a field
// tas on them and the variables that describe them.
void write_scrip(const std::string& path) {
  writer w(path, nc_format::classic);
  const int ds = w.dim("grid_size", 8), dc = w.dim("grid_corners", 4), dr = w.dim("grid_rank", 2);
  const int vd = w.var("grid_dims", ntype::int_, {dr});
  const int vy = w.var("grid_center_lat", ntype::double_, {ds});
  w.text(vy, "units", "radians");
  const int vx = w.var("grid_center_lon", ntype::double_, {ds});
  w.text(vx, "units", "radians");
  const int vc = w.var("grid_corner_lat", ntype::double_, {ds, dc});
  w.text(vc, "units", "radians");
  const int vm = w.var("grid_imask", ntype::int_, {ds});
  w.end();
  w.put(vd, {2}, {4, 2});
  w.put(vy, {8}, std::vector<double>(8, 0.5));
  w.put(vx, {8}, steps(0, 0.7, 8));
  w.put(vc, {8, 4}, std::vector<double>(32, 0.5));
  w.put(vm, {8}, std::vector<double>(8, 1));
  w.close();
}

// 2-D coordinates (y, x): named lat and lon (with units or without), named
// by a coordinates attribute only (nav_lat, nav_lon, no units), or beside
// projected x and y of a grid_mapping (mapping: its grid_mapping_name).
struct two_d_spec {
  std::string lat = "lat", lon = "lon";
  bool units = true, coordinates = true;
  std::string mapping;
};
void write_2d(const std::string& path, const two_d_spec& s) {
  writer w(path, nc_format::classic);
  const int dy = w.dim("y", 3), dx = w.dim("x", 4);
  int vpy = -1, vpx = -1, vm = -1;
  if (!s.mapping.empty()) {
    vpy = w.var("y", ntype::double_, {dy});
    w.text(vpy, "units", "m");
    w.text(vpy, "standard_name", "projection_y_coordinate");
    vpx = w.var("x", ntype::double_, {dx});
    w.text(vpx, "units", "m");
    w.text(vpx, "standard_name", "projection_x_coordinate");
    vm = w.var("crs", ntype::int_, {});
    w.text(vm, "grid_mapping_name", s.mapping);
  }
  const int vy = w.var(s.lat, ntype::double_, {dy, dx});
  const int vx = w.var(s.lon, ntype::double_, {dy, dx});
  if (s.units) {
    w.text(vy, "units", "degrees_north");
    w.text(vx, "units", "degrees_east");
  }
  const int v = w.var("tas", ntype::float_, {dy, dx});
  if (s.coordinates) w.text(v, "coordinates", s.lon + " " + s.lat);
  if (vm >= 0) w.text(v, "grid_mapping", "crs");
  w.end();
  if (vpy >= 0) {
    w.put(vpy, {3}, {0, 1000, 2000});
    w.put(vpx, {4}, {0, 1000, 2000, 3000});
    w.put(vm, {}, {0});
  }
  w.put(vy, {3, 4}, steps(40, 0.5, 12));
  w.put(vx, {3, 4}, steps(10, 0.5, 12));
  w.put(v, {3, 4}, std::vector<double>(12, 1.0));
  w.close();
}

// A rotated pole grid: rlat and rlon in degrees, named by standard_name
// grid_latitude and grid_longitude, and its grid_mapping.
void write_rotated(const std::string& path) {
  writer w(path, nc_format::classic);
  const int dy = w.dim("rlat", 3), dx = w.dim("rlon", 4);
  const int vy = w.var("rlat", ntype::double_, {dy});
  w.text(vy, "standard_name", "grid_latitude");
  w.text(vy, "units", "degrees");
  w.text(vy, "axis", "Y");
  const int vx = w.var("rlon", ntype::double_, {dx});
  w.text(vx, "standard_name", "grid_longitude");
  w.text(vx, "units", "degrees");
  w.text(vx, "axis", "X");
  const int vm = w.var("rotated_pole", ntype::char_, {});
  w.text(vm, "grid_mapping_name", "rotated_latitude_longitude");
  w.num(vm, "grid_north_pole_latitude", ntype::double_, {39.25});
  const int v = w.var("tas", ntype::float_, {dy, dx});
  w.text(v, "grid_mapping", "rotated_pole");
  w.end();
  w.put(vy, {3}, {-1, 0, 1});
  w.put(vx, {4}, {-1, 0, 1, 2});
  w.put(v, {3, 4}, std::vector<double>(12, 1.0));
  w.close();
}

// Cells of an unstructured grid: clat and clon on one dimension, in radians
// and named by standard_name, with bounds of 3 corners; with mesh, a UGRID
// mesh variable (cf_role mesh_topology) besides.
void write_cells(const std::string& path, bool mesh) {
  writer w(path, nc_format::classic);
  const int dc = w.dim("ncells", 6), dv = w.dim("vertices", 3);
  const int vy = w.var("clat", ntype::double_, {dc});
  w.text(vy, "units", "radian");
  w.text(vy, "standard_name", "latitude");
  w.text(vy, "bounds", "clat_bnds");
  const int vyb = w.var("clat_bnds", ntype::double_, {dc, dv});
  const int vx = w.var("clon", ntype::double_, {dc});
  w.text(vx, "units", "radian");
  w.text(vx, "standard_name", "longitude");
  int vm = -1;
  if (mesh) {
    vm = w.var("Mesh2", ntype::int_, {});
    w.text(vm, "cf_role", "mesh_topology");
    w.num(vm, "topology_dimension", ntype::int_, {2});
  }
  const int v = w.var("tas", ntype::float_, {dc});
  w.text(v, "coordinates", "clon clat");
  w.end();
  w.put(vy, {6}, steps(-0.5, 0.2, 6));
  w.put(vyb, {6, 3}, steps(-0.6, 0.05, 18));
  w.put(vx, {6}, steps(0, 1, 6));
  if (mesh) w.put(vm, {}, {0});
  w.put(v, {6}, std::vector<double>(6, 1.0));
  w.close();
}

// A 1-D grid with the latitude's units and type given (none: no units), and
// optionally no longitude at all.
void write_lat_units(const std::string& path, const char* units, std::vector<double> lat,
                     ntype type = ntype::double_, bool longitude = true) {
  writer w(path, nc_format::classic);
  const size_t ny = lat.size();
  const int dy = w.dim("lat", ny), dx = w.dim("lon", 4);
  const int vy = w.var("lat", type, {dy});
  if (units) w.text(vy, "units", units);
  const int vx = longitude ? w.var("lon", ntype::double_, {dx}) : w.var("x", ntype::double_, {dx});
  if (longitude) w.text(vx, "units", "degrees_east");
  const int v = w.var("tas", ntype::float_, {dy, dx});
  w.end();
  w.put(vy, {ny}, lat);
  w.put(vx, {4}, {0, 90, 180, 270});
  w.put(v, {ny, 4}, std::vector<double>(4 * ny, 1.0));
  w.close();
}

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
  const std::set<std::string> before = w.files();
  const auto r = w.run(c.args);
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // exactly one line
  EXPECT_TRUE(nc_run::glob(r.err.substr(0, r.err.size() - 1), c.line)) << r.err;
  EXPECT_EQ(w.files(), before);
}

const auto era5 = [](const workdir& w) { write_era5(w / "in.nc"); };
const auto cmip = [](const workdir& w) { write_cmip(w / "in.nc"); };

INSTANTIATE_TEST_SUITE_P(
    Errors, Refusal,
    ::testing::Values(
        error_case{"missing_input", [](const workdir&) {}, {"remapbil,r10x5", "no.nc", "out.nc"},
                   "zolka-nc: no.nc: No such file or directory"},
        error_case{"directory_input", [](const workdir& w) { std::filesystem::create_directory(w / "d"); },
                   {"remapbil,r10x5", "d", "out.nc"}, "zolka-nc: d: is a directory"},
        error_case{"truncated_classic",
                   [](const workdir& w) {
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
                     test_support::write_file(w / "in.nc", b.substr(0, b.size() / 2));
                     std::filesystem::remove(w / "full.nc");
                   },
                   {"remapbil,r10x5", "in.nc", "out.nc"}, "zolka-nc: in.nc: *"},
        error_case{"not_netcdf", [](const workdir& w) { write_text(w, "in.nc", "lat,lon,value\n1,2,3\n"); },
                   {"remapbil,r10x5", "in.nc", "out.nc"}, "zolka-nc: in.nc: not a NetCDF file"},
        error_case{"no_horizontal_grid", [](const workdir& w) { write_nogrid(w / "in.nc"); },
                   {"remapbil,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: in.nc: no horizontal grid (no variable on latitude and longitude axes); zolka-nc "
                   "takes 1-D latitude and longitude coordinate variables found by their units (degrees_north, "
                   "degrees_east), standard_name (latitude, longitude), axis (Y, X) or names (lat, lon)"},
        error_case{"latitude_only",
                   [](const workdir& w) { write_lat_units(w / "in.nc", "degrees_north", {-45, 45}, ntype::double_, false); },
                   {"remapbil,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: in.nc: no horizontal grid (*); latitude 'lat' is there, but no longitude; zolka-nc "
                   "takes 1-D latitude and longitude*"},
        error_case{"curvilinear", [](const workdir& w) { write_odd_grid(w / "in.nc", true); },
                   {"remapbil,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: in.nc: 2-D latitude 'lat' and longitude 'lon' (a curvilinear grid) are not supported "
                   "yet; zolka-nc regrids fields on 1-D latitude and longitude coordinate variables (a regular, "
                   "Gaussian or irregular latitude-longitude grid)"},
        error_case{"curvilinear_without_units",
                   [](const workdir& w) {
                     two_d_spec s;
                     s.units = s.coordinates = false;
                     write_2d(w / "in.nc", s);
                   },
                   {"remapbil,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: in.nc: 2-D latitude 'lat' and longitude 'lon' (a curvilinear grid) are not supported "
                   "yet; zolka-nc regrids fields on 1-D latitude and longitude*"},
        error_case{"curvilinear_by_coordinates",
                   [](const workdir& w) {
                     two_d_spec s;
                     s.lat = "nav_lat", s.lon = "nav_lon", s.units = false;
                     write_2d(w / "in.nc", s);
                   },
                   {"--var", "tas", "remapbil,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: in.nc: 2-D latitude 'nav_lat' and longitude 'nav_lon' (a curvilinear grid, named by "
                   "a coordinates attribute) are not supported yet; zolka-nc regrids*"},
        error_case{"projection",
                   [](const workdir& w) {
                     two_d_spec s;
                     s.mapping = "lambert_conformal_conic";
                     write_2d(w / "in.nc", s);
                   },
                   {"remapbil,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: in.nc: the projection lambert_conformal_conic (grid_mapping 'crs' of variable 'tas') "
                   "is not supported yet; zolka-nc regrids fields on 1-D latitude and longitude*"},
        error_case{"rotated_pole", [](const workdir& w) { write_rotated(w / "in.nc"); },
                   {"remapbil,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: in.nc: a rotated pole grid (grid_mapping 'rotated_pole' of variable 'tas', "
                   "rotated_latitude_longitude) is not supported yet; zolka-nc regrids*"},
        error_case{"scrip", [](const workdir& w) { write_scrip(w / "in.nc"); }, {"remapbil,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: in.nc: a SCRIP grid file (grid_dims, grid_center_lat, grid_center_lon, grid_corner_lat, "
                   "grid_imask) is not supported yet; zolka-nc regrids*"},
        error_case{"scrip_as_target", [](const workdir& w) {
                     write_era5(w / "in.nc");
                     write_scrip(w / "grid.nc");
                   },
                   {"-a", "bil", "-d", "grid.nc", "in.nc", "out.nc"},
                   "zolka-nc: grid.nc: a SCRIP grid file (*) is not supported yet*"},
        error_case{"unstructured", [](const workdir& w) { write_cells(w / "in.nc", false); },
                   {"remapbil,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: in.nc: an unstructured grid of 6 cells with 3 corners each (latitude 'clat' and "
                   "longitude 'clon' share the dimension 'ncells') is not supported yet; zolka-nc regrids*"},
        error_case{"ugrid", [](const workdir& w) { write_cells(w / "in.nc", true); },
                   {"remapbil,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: in.nc: UGRID mesh 'Mesh2' (cf_role mesh_topology) is not supported yet; zolka-nc "
                   "regrids*"},
        error_case{"latitude_in_metres",
                   [](const workdir& w) { write_lat_units(w / "in.nc", "m", {-45, 45}); },
                   {"remapbil,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: in.nc: variable 'lat' is taken as latitude but has units 'm', not an angle; a "
                   "latitude takes units degrees_north (or degrees, or radians)"},
        error_case{"latitude_in_celsius",
                   [](const workdir& w) { write_lat_units(w / "in.nc", "degrees_Celsius", {-45, 45}); },
                   {"remapbil,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: in.nc: variable 'lat' is taken as latitude but has units 'degrees_Celsius', not an "
                   "angle*"},
        error_case{"float_latitude_printed_as_written",
                   [](const workdir& w) { write_lat_units(w / "in.nc", nullptr, {-45, 127.44}, ntype::float_); },
                   {"remapbil,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: file 'in.nc', variable 'lat': latitude 127.44 lies beyond a pole; latitudes lie from "
                   "-90 to 90 degrees"},
        error_case{"too_irregular", [](const workdir& w) { write_odd_grid(w / "in.nc", false); },
                   {"remapbil,r10x5", "in.nc", "out.nc"}, "zolka-nc: *'in.nc'*'x'*not equally spaced*"},
        error_case{"unknown_grid_text", era5, {"remapbil,r10", "in.nc", "out.nc"}, "zolka-nc: *'r10'*"},
        error_case{"unknown_grid_file", era5, {"-a", "bil", "-g", "nogrid.txt", "in.nc", "out.nc"},
                   "zolka-nc: *'nogrid.txt'*"},
        error_case{"bad_grid_description", [](const workdir& w) {
                     write_era5(w / "in.nc");
                     write_text(w, "g.txt", "gridtype = curvilinear\nxsize = 4\nysize = 2\n");
                   },
                   {"-a", "bil", "-g", "g.txt", "in.nc", "out.nc"}, "zolka-nc: *g.txt*curvilinear*"},
        error_case{"unknown_method", era5, {"remapnn,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: method 'remapnn': not supported; supported: remapbil, remapbic, remapcon"},
        error_case{"unknown_var", era5, {"--var", "t2m,nope", "remapbil,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: in.nc: variable 'nope': not found (--var); its fields: t2m"},
        error_case{"var_not_a_field", era5, {"--var", "valid_time", "remapbil,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: in.nc: variable 'valid_time': not a field on a latitude-longitude grid; --var names "
                   "fields on the latitude and longitude dimensions (latitude, longitude)"},
        error_case{"unknown_uv", [](const workdir& w) { write_uv(w / "in.nc"); },
                   {"--uv", "ua,vv", "remapbil,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: in.nc: variable 'vv': not found (--uv); its fields: ua, va, ps"},
        error_case{"uv_on_two_grids", [](const workdir& w) { write_uv(w / "in.nc", "ua", "va", true); },
                   {"--uv", "ua,va", "remapbil,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: in.nc: variables 'ua' and 'va' (--uv) are on different grids; --uv pairs two "
                   "variables of the same dimensions"},
        error_case{"uv_with_con", [](const workdir& w) { write_uv(w / "in.nc"); },
                   {"--uv", "ua,va", "remapcon,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: --uv: area weighting (con) regrids vector components as scalars; use bil or "
                   "bic for a vector pair"},
        error_case{"frac_with_bil", era5, {"--frac", "remapbil,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: --frac needs area weighting (con)*"},
        error_case{"too_small_for_bicubic",
                   [](const workdir& w) {
                     cmip_spec s;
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
                     std::filesystem::create_symlink("in.nc", w / "link.nc");
                   },
                   {"remapbil,r10x5", "in.nc", "link.nc"},
                   "zolka-nc: link.nc: is the input file in.nc; the output may not be the input"},
        error_case{"output_is_input_by_hard_link",
                   [](const workdir& w) {
                     write_cmip(w / "in.nc");
                     std::filesystem::create_hard_link(w / "in.nc", w / "hard.nc");
                   },
                   {"remapbil,r10x5", "hard.nc", "in.nc"},
                   "zolka-nc: in.nc: is the input file hard.nc; the output may not be the input"},
        error_case{"output_is_directory",
                   [](const workdir& w) {
                     write_cmip(w / "in.nc");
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
    mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=256k") == 0;
  }
  ~tiny_fs() {
    if (mounted) ::umount2(dir.c_str(), MNT_DETACH);
  }
};

TEST(Refusal, DiskFull) {
  workdir w;
  write_cmip(w / "in.nc");
  tiny_fs fs(w / "full");
  if (!fs.mounted) GTEST_SKIP() << "no permission to mount a small file system";
  for (const char* fmt : {"nc", "nc4"}) {
    const auto r = w.run({"-f", fmt, "remapbil,r360x181", "in.nc", "full/out.nc"});
    EXPECT_NE(r.status, 0) << fmt;
    EXPECT_TRUE(nc_run::glob(r.err, "zolka-nc: full/out.nc: *No space left on device\n") &&
                r.err.find('\n') == r.err.size() - 1)
        << fmt << ": " << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(fs.dir)) << fmt;
  }
}

}  // namespace
