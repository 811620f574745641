// Every refusal: exactly one line on the error output naming the culprit and
// the reason, a non-zero status, nothing on the standard output, and nothing
// left beside the output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <sstream>

#include "nc_fixtures.h"
#include "ncdriver.h"
#include "run_support.h"

using namespace nc_fixture;
using nc_run::workdir;

namespace {

void write_text(const workdir& w, const std::string& n, const std::string& s) { test_support::write_file(w / n, s); }

// A file with a time axis only.
void write_nogrid(const std::string& path) {
  // All dimensions, variables and attributes are defined before end() and values are put only
  // after it, because a classic NetCDF file separates define mode from data mode. The writers
  // below keep the same order.
  writer w(path, nc_format::classic);
  const int dt = w.dim("time", 2);
  const int v = w.var("time", ntype::double_, {dt});
  w.text(v, "units", "days since 2000-01-01");
  // Both variables lie on time alone, so neither units, names nor shape offer anything that could
  // pass for latitude or longitude.
  const int x = w.var("co2", ntype::float_, {dt});
  w.end();
  w.put(v, {2}, {0, 1});
  w.put(x, {2}, {400, 401});
  w.close();
}

// Longitudes that are neither equally spaced nor bounded, or 2-D coordinates.
void write_odd_grid(const std::string& path, bool curvilinear) {
  writer w(path, nc_format::classic);
  // In the 1-D form the coordinates are called y and x, so their units are what marks them as
  // latitude and longitude. In the 2-D form lat and lon each depend on both dimensions, and the
  // coordinates attribute of tas names them.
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
        // The values themselves describe a regular grid: rows at -67.5, -22.5, 22.5 and 67.5,
        // columns from 0 to 315 in steps of 45. Only the 2-D shape of the coordinates can
        // therefore cause the refusal. The inner loop runs over x because the last dimension
        // varies fastest in {dy, dx}.
        la.push_back(-67.5 + 45 * j);
        lo.push_back(45.0 * i);
      }
    w.put(vy, {4, 8}, la);
    w.put(vx, {4, 8}, lo);
  } else {
    w.put(vy, {4}, {-67.5, -22.5, 22.5, 67.5});
    // The gaps are 10, 40, 40, 90, 20, 70 and 30 degrees, and no bounds are given. The latitudes
    // above are evenly 45 apart, so the refusal has to name x and not y.
    w.put(vx, {8}, {0, 10, 50, 90, 180, 200, 270, 300});
  }
  w.put(v, {4, 8}, std::vector<double>(32, 1.0));
  w.close();
}

// Grids zolka-nc does not take yet, each a small file of its kind: a field
// tas on them and the variables that describe them.
void write_scrip(const std::string& path) {
  writer w(path, nc_format::classic);
  // The 8 cells are the product of the grid_dims values 4 and 2 put below, and the corner array
  // holds 8 x 4 = 32 values. The file carries a grid description and no field. The expected line
  // of the scrip case lists the five variables defined here, so adding or renaming one changes
  // that text as well.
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
  // The defaults give a curvilinear grid that is marked in every way: by name, by units and by the
  // coordinates attribute. Each test case switches marks off to see which one the refusal relies
  // on. An empty mapping leaves out the projected axes and the crs variable.
  std::string lat = "lat", lon = "lon";
  bool units = true, coordinates = true;
  std::string mapping;
};
void write_2d(const std::string& path, const two_d_spec& s) {
  writer w(path, nc_format::classic);
  const int dy = w.dim("y", 3), dx = w.dim("x", 4);
  // NetCDF variable ids start at 0, so -1 can stand for a variable that was not defined. The tests
  // of vm and vpy further down use this to skip the attribute and the values of a projection that
  // was not asked for.
  int vpy = -1, vpx = -1, vm = -1;
  if (!s.mapping.empty()) {
    vpy = w.var("y", ntype::double_, {dy});
    w.text(vpy, "units", "m");
    w.text(vpy, "standard_name", "projection_y_coordinate");
    vpx = w.var("x", ntype::double_, {dx});
    w.text(vpx, "units", "m");
    w.text(vpx, "standard_name", "projection_x_coordinate");
    // An empty dimension list makes crs a scalar that exists to carry its attributes. Its one
    // value is put with an empty count below and has no meaning of its own.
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
  // Longitude is named first here, while the expected lines name latitude first. The reader must
  // therefore tell the two apart by something other than their position in the attribute.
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

// A field tas(ncells) without coordinate variables, with one text attribute.
void write_field_only(const std::string& path, const char* attr, const char* value) {
  writer w(path, nc_format::classic);
  const int dc = w.dim("ncells", 6);
  // The field's only dimension is ncells and no variable describes it, so the one attribute is all
  // the file says about its grid. The cases pass either a coordinates attribute naming variables
  // that do not exist, or a grid_type.
  const int v = w.var("tas", ntype::float_, {dc});
  w.text(v, attr, value);
  w.end();
  w.put(v, {6}, std::vector<double>(6, 1.0));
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
  // Axis Y and X are among the marks by which 1-D coordinates are found, as the no_horizontal_grid
  // line says. Rotated coordinates carry them too, so the grid_mapping and the standard names have
  // to be heeded, or the rotated degrees could be taken for true latitudes and longitudes.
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
  // These two lengths are the numbers in the expected line of the unstructured case, "6 cells with
  // 3 corners each". The corner count comes from the second dimension of clat_bnds; clon gets no
  // bounds.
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
    // The mesh variable is a scalar recognised by its cf_role. The rest of the file is the same
    // with and without it, so the two cases differ only in whether the mesh or the shared
    // dimension of clat and clon is reported.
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
  // A null units pointer leaves the attribute out altogether, which is not the same as an empty
  // one. The variable can then be found only by its name lat.
  if (units) w.text(vy, "units", units);
  // Without longitude the second dimension gets a variable x that has no units, so neither its
  // name nor an attribute marks it as longitude. The file is otherwise complete, which lets the
  // refusal say that latitude is there and longitude is not.
  const int vx = longitude ? w.var("lon", ntype::double_, {dx}) : w.var("x", ntype::double_, {dx});
  if (longitude) w.text(vx, "units", "degrees_east");
  const int v = w.var("tas", ntype::float_, {dy, dx});
  w.end();
  w.put(vy, {ny}, lat);
  w.put(vx, {4}, {0, 90, 180, 270});
  w.put(v, {ny, 4}, std::vector<double>(4 * ny, 1.0));
  w.close();
}

// A NetCDF-4 file whose attribute heap is damaged: a byte of an object of its
// global heap (after the signature GCOL) changed, so that reading the string
// attributes fails, and closing the half-read file makes the libraries free
// what they never allocated (SIGABRT).
void write_damaged_heap(const std::string& path) {
  write_era5(path);
  std::string b = test_support::read_file(path);
  // The first heap signature in the file is the one used. The check for npos has to come before
  // the offset is added, since npos plus 153 would wrap round to a small index and change some
  // unrelated byte.
  const size_t at = b.find("GCOL");
  ASSERT_NE(at, std::string::npos);
  // One byte is overwritten in place, so the file keeps its length and cannot be refused as
  // truncated. The offset fits the bytes that write_era5 produces; if that fixture changes, the
  // changed byte may fall elsewhere and the case may no longer reach the heap error.
  b[at + 153] = 0x40;
  test_support::write_file(path, b);
}

// A NetCDF-4 file of a few kB that claims a field of 1e5 x 2e5 values (no
// value written).
void write_absurd(const std::string& path) {
  writer w(path, nc_format::netcdf4);
  // 100000 x 200000 is 2e10 values, or 8e10 bytes as 4-byte floats. The variable tas is defined
  // but never given values, so the size exists only as a claim in the metadata. The refusal has to
  // come from the dimensions, before memory for the field is asked for.
  const size_t ny = 100000, nx = 200000;
  const int dy = w.dim("lat", ny), dx = w.dim("lon", nx);
  const int vy = w.var("lat", ntype::double_, {dy});
  w.text(vy, "units", "degrees_north");
  const int vx = w.var("lon", ntype::double_, {dx});
  w.text(vx, "units", "degrees_east");
  w.var("tas", ntype::float_, {dy, dx});
  w.end();
  std::vector<double> la(ny), lo(nx);
  // Latitudes are the centres of equal rows, from -89.9991 to 89.9991, and longitudes run from 0
  // to 359.9982 in steps of 0.0018. The grid is evenly spaced and within range, so nothing but its
  // size gives a reason to refuse it.
  for (size_t j = 0; j < ny; ++j) la[j] = -90 + 180 * (static_cast<double>(j) + 0.5) / static_cast<double>(ny);
  for (size_t i = 0; i < nx; ++i) lo[i] = 360 * static_cast<double>(i) / static_cast<double>(nx);
  w.put(vy, {ny}, la);
  w.put(vx, {nx}, lo);
  w.close();
}

// The library's own error; with the sanitizers' allocator the damaged heap is
// read otherwise and the library may crash reading it (the guard's line).
#ifdef __SANITIZE_ADDRESS__
constexpr const char* damaged_heap_line = "zolka-nc: in.nc: *";
#else
// The text after "NetCDF:" is left open because it is the library's own wording.
constexpr const char* damaged_heap_line = "zolka-nc: in.nc: NetCDF: *";
#endif

// One refusal: the setup fills a fresh directory, the program is run there with args, and its
// error output is matched against line. The name becomes the last part of the test's name, so it
// has to be unique and may hold only letters, digits and underscores.
struct error_case {
  const char* name;
  // Files made here count as being there before the run. Whatever a setup creates on the way and
  // does not want in the listing, it has to remove itself.
  std::function<void(const workdir&)> setup;
  std::vector<std::string> args;
  const char* line;  // the one line without its newline; '*' stands for any text
};

// The fixture holds no state; each case gets its own workdir in the test body. The instantiated
// tests are listed as Errors/Refusal, apart from the plain Refusal.DiskFull below.
class Refusal : public ::testing::TestWithParam<error_case> {};

TEST_P(Refusal, OneLineAndNothingLeft) {
  const error_case& c = GetParam();
  workdir w;
  c.setup(w);
  // Taken after the setup and before the run, so that the comparison at the end shows only what
  // the program added or removed: an output, a partial output or a temporary file.
  const std::set<std::string> before = w.files();
  std::string input;
  // Reading is limited to regular files because opening a FIFO without a writer would block the
  // test itself. Cases without an in.nc leave input empty, and the comparison after the run is
  // skipped for them.
  if (std::filesystem::is_regular_file(w / "in.nc")) input = test_support::read_file(w / "in.nc");
  const auto r = w.run(c.args);
  if (!input.empty()) {
    EXPECT_TRUE(test_support::read_file(w / "in.nc") == input) << "the input changed";
  }
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
  // Fatal on purpose: the next lines use size() - 1, which would wrap round for an empty string.
  ASSERT_FALSE(r.err.empty());
  // The first newline must also be the last character. For "ab\n" find gives 2 and the size is 3,
  // so it holds; a second line puts the first newline earlier, and a missing newline gives npos.
  // Both fail.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // exactly one line
  EXPECT_TRUE(nc_run::glob(r.err.substr(0, r.err.size() - 1), c.line)) << r.err;
  EXPECT_EQ(w.files(), before);
}

// Setups shared by several cases. They return void, which the fatal assertions of GoogleTest need
// in the function that holds them.
const auto era5 = [](const workdir& w) { write_era5(w / "in.nc"); };
const auto cmip = [](const workdir& w) { write_cmip(w / "in.nc"); };
// Nobody ever writes to this FIFO, so a program that opened it for reading in the ordinary way
// would wait for ever. The cases thus show that the kind of file is checked before the blocking
// open.
const auto fifo = [](const workdir& w) { ASSERT_EQ(::mkfifo((w / "in.nc").c_str(), 0600), 0); };
// Here the FIFO is the grid file given with -d, and c.nc is a good input. The line must name the
// grid file, not the input.
const auto fifo_and_cmip = [](const workdir& w) {
  ASSERT_EQ(::mkfifo((w / "in.nc").c_str(), 0600), 0);
  write_cmip(w / "c.nc");
};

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
                     // The header stays whole and only the last 100 bytes of data are missing. A
                     // classic header fixes where each variable lies, so the size the file should
                     // have can be worked out and printed next to the real one.
                     test_support::write_file(w / "in.nc", b.substr(0, b.size() - 100));
                     // The complete copy is removed so that only in.nc is in the directory when
                     // the listing is taken.
                     std::filesystem::remove(w / "full.nc");
                   },
                   {"remapbil,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: in.nc: truncated: * bytes, its header needs *"},
        error_case{"truncated_netcdf4",
                   [](const workdir& w) {
                     write_era5(w / "full.nc");
                     const std::string b = test_support::read_file(w / "full.nc");
                     // Half of an HDF5 file is left. The reason is matched by '*' alone; the case
                     // pins down only that the one line names in.nc.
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
                     // Neither units nor a coordinates attribute is left, so only the names lat
                     // and lon and their two dimensions tell what the variables are.
                     s.units = s.coordinates = false;
                     write_2d(w / "in.nc", s);
                   },
                   {"remapbil,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: in.nc: 2-D latitude 'lat' and longitude 'lon' (a curvilinear grid) are not supported "
                   "yet; zolka-nc regrids fields on 1-D latitude and longitude*"},
        error_case{"curvilinear_by_coordinates",
                   [](const workdir& w) {
                     two_d_spec s;
                     // These names are told by the coordinates attribute alone, and the expected
                     // line says so in its brackets. The run also passes --var tas, so the refusal
                     // must hold for a field that was picked by name.
                     s.lat = "nav_lat", s.lon = "nav_lon", s.units = false;
                     write_2d(w / "in.nc", s);
                   },
                   {"--var", "tas", "remapbil,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: in.nc: 2-D latitude 'nav_lat' and longitude 'nav_lon' (a curvilinear grid, named by "
                   "a coordinates attribute) are not supported yet; zolka-nc regrids*"},
        error_case{"curvilinear_by_names",
                   [](const workdir& w) {
                     two_d_spec s;
                     // With the attribute gone as well, the names lat2d and lon2d are the last
                     // hint, and the expected line has to admit that it relies on them.
                     s.lat = "lat2d", s.lon = "lon2d", s.units = s.coordinates = false;
                     write_2d(w / "in.nc", s);
                   },
                   {"remapbil,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: in.nc: 2-D latitude 'lat2d' and longitude 'lon2d' (a curvilinear grid, told by their "
                   "names: they have no units) are not supported yet; zolka-nc regrids*"},
        error_case{"coordinates_not_in_the_file",
                   [](const workdir& w) { write_field_only(w / "in.nc", "coordinates", "gridlat_6 gridlon_6"); },
                   {"remapbil,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: in.nc: the coordinates attribute of variable 'tas' names 'gridlat_6', which the file "
                   "does not hold, so its grid is unknown; zolka-nc regrids*"},
        error_case{"unstructured_without_coordinates",
                   [](const workdir& w) { write_field_only(w / "in.nc", "grid_type", "unstructured"); },
                   {"remapbil,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: in.nc: variable 'tas' on 'ncells' lies on an unstructured grid (grid_type "
                   "unstructured) whose coordinates the file does not hold; unstructured grids are not supported "
                   "yet; zolka-nc regrids*"},
        error_case{"projection",
                   [](const workdir& w) {
                     two_d_spec s;
                     // The 2-D lat and lon keep their units and the coordinates attribute, so this
                     // file is a curvilinear grid as well. The expected line shows that the
                     // projection takes precedence as the more exact reason.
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
                     // The input is good and the fault lies in the target grid, so the line must
                     // begin with grid.nc. The '*' in its brackets stands for the list of
                     // variables that the case before spells out.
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
                     // The description is well formed, but its grid type is not one that is taken.
                     // The pattern wants the file's name first and the word curvilinear after it.
                     write_text(w, "g.txt", "gridtype = curvilinear\nxsize = 4\nysize = 2\n");
                   },
                   {"-a", "bil", "-g", "g.txt", "in.nc", "out.nc"}, "zolka-nc: *g.txt*curvilinear*"},
        error_case{"unknown_method", era5, {"remaplaf,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: method 'remaplaf': not supported; supported: remapbil, remapbic, remapcon, remapnn, "
                   "remapdis"},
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
                     // A step of 60 degrees gives 360 / 60 = 6 longitudes and 180 / 60 = 3
                     // latitudes, the "6 x 3 points" of the expected line.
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
                     // A relative link target is resolved from the directory of the link, so this
                     // one leads to the in.nc beside it. The two names differ as text, and the
                     // program has to follow the link to see that they are one file.
                     std::filesystem::create_symlink("in.nc", w / "link.nc");
                   },
                   {"remapbil,r10x5", "in.nc", "link.nc"},
                   "zolka-nc: link.nc: is the input file in.nc; the output may not be the input"},
        error_case{"output_is_input_by_hard_link",
                   [](const workdir& w) {
                     write_cmip(w / "in.nc");
                     // A hard link has no target to follow: both names are equal entries for one
                     // inode. Only comparing the identity of the files, not their paths, can find
                     // this out. The original name is the output here, the reverse of the symbolic
                     // link case.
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
                   "zolka-nc: in.nc: variable 'valid_time' of type int64 cannot be written in format nc; use -f nc4"},
        // Hostile inputs: refused at once, whatever reads them.
        error_case{"fifo_input", fifo, {"remapbil,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: in.nc: not a regular file (a FIFO)"},
        error_case{"fifo_grid_file", fifo_and_cmip, {"-a", "bil", "-d", "in.nc", "c.nc", "out.nc"},
                   "zolka-nc: in.nc: not a regular file (a FIFO)"},
        error_case{"fifo_griddes", fifo, {"griddes", "in.nc"}, "zolka-nc: in.nc: not a regular file (a FIFO)"},
        error_case{"fifo_import", fifo, {"import", "--grid", "r10x5", "in.nc", "out.nc"},
                   "zolka-nc: in.nc: not a regular file (a FIFO)"},
        error_case{"fifo_export", fifo, {"export", "in.nc", "out.rec"},
                   "zolka-nc: in.nc: not a regular file (a FIFO)"},
        error_case{"fifo_record_input", fifo, {"--grid", "r10x5", "remapbil,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: in.nc: not a regular file (a FIFO)"},
        error_case{"fifo_plot", fifo, {"plot", "in.nc", "-o", "p.png"},
                   "zolka-nc: in.nc: not a regular file (a FIFO)"},
        error_case{"device_input", [](const workdir&) {}, {"remapbil,r10x5", "/dev/null", "out.nc"},
                   "zolka-nc: /dev/null: not a regular file (a character device)"},
        error_case{"damaged_attribute_heap", [](const workdir& w) { write_damaged_heap(w / "in.nc"); },
                   {"remapbil,r10x5", "in.nc", "out.nc"}, damaged_heap_line},
        error_case{"absurd_size", [](const workdir& w) { write_absurd(w / "in.nc"); },
                   {"remapbil,r10x5", "in.nc", "out.nc"},
                   "zolka-nc: in.nc: variable 'tas': a field of 100000 x 200000 values needs * bytes of memory, "
                   "more than the * bytes this program may use"}),
    [](const ::testing::TestParamInfo<error_case>& i) { return std::string(i.param.name); });

// A full disk: a file system of 256 KiB, too small for the output. Needs the
// right to mount one (skipped otherwise).
struct tiny_fs {
  // Mounts a small tmpfs on a new directory and takes it away again at the end of the scope. A
  // failed mount does not throw; it leaves mounted false, and the test decides what to do.
  std::string dir;
  bool mounted = false;
  explicit tiny_fs(std::string d) : dir(std::move(d)) {
    std::filesystem::create_directory(dir);
    mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=256k") == 0;
  }
  ~tiny_fs() {
    // MNT_DETACH takes the file system out of the tree at once even if something still holds it
    // open, where a plain unmount would fail as busy and leave the mount behind.
    if (mounted) ::umount2(dir.c_str(), MNT_DETACH);
  }
};

TEST(Refusal, DiskFull) {
  workdir w;
  write_cmip(w / "in.nc");
  // Declared after w and so destroyed before it, also when the test is skipped: the file system is
  // unmounted while the directory it lies in still exists.
  tiny_fs fs(w / "full");
  if (!fs.mounted) GTEST_SKIP() << "no permission to mount a small file system";
  // Both formats are tried because a full disk shows up in different library code: classic files
  // are written by the NetCDF library itself, nc4 files through HDF5.
  for (const char* fmt : {"nc", "nc4"}) {
    // 360 x 181 is 65160 points, so one field takes 260640 bytes even as 4-byte floats, against
    // the 262144 bytes of the whole file system, before header and coordinates are counted.
    const auto r = w.run({"-f", fmt, "remapbil,r360x181", "in.nc", "full/out.nc"});
    EXPECT_NE(r.status, 0) << fmt;
    EXPECT_TRUE(nc_run::glob(r.err, "zolka-nc: full/out.nc: *No space left on device\n") &&
                r.err.find('\n') == r.err.size() - 1)
        << fmt << ": " << r.err;
    // No output and no temporary file may stay behind. This also gives the second format an empty
    // disk to start from.
    EXPECT_TRUE(std::filesystem::is_empty(fs.dir)) << fmt;
  }
}

}  // namespace

// ---- The guard ----------------------------------------------------------------------

// A file on which the libraries loop for ever while opening it.
const std::string hang_file = std::string(ZOLKA_SOURCE_DIR) + "/fuzz/findings/hdf5-global-heap-hang.nc";

// An environment variable set for the runs of one test.
struct env_var {
  // The variable is set in this process and inherited by the programs started from it. The object
  // has to be a named local: a temporary would unset the variable at the end of its own statement,
  // before any run.
  std::string name;
  explicit env_var(std::string n, const std::string& v) : name(std::move(n)) { ::setenv(name.c_str(), v.c_str(), 1); }
  ~env_var() { ::unsetenv(name.c_str()); }
};

// Every command that opens a NetCDF input ends on the looping file with the
// line naming it, once the processor time of reading its metadata passes the
// bound (lowered here).
TEST(Guard, EndlessLoopInTheLibrariesEndsWithALine) {
  workdir w;
  std::filesystem::copy_file(hang_file, w / "in.nc");
  // A good input for the command in which the looping file is the target grid.
  write_cmip(w / "c.nc");
  // The value also appears in the expected line as "more than 0.5 s", so the two have to be
  // changed together.
  const env_var bound("ZOLKA_NC_HEADER_CPU_SECONDS", "0.5");
  const std::string input = test_support::read_file(w / "in.nc");
  const std::set<std::string> before = w.files();
  // The looping file is given in each role in turn: as input of a remapping, as target grid, and
  // as input of griddes, export and plot.
  const std::vector<std::vector<std::string>> commands = {
      {"remapbil,r10x5", "in.nc", "out.nc"},
      {"-a", "bil", "-d", "in.nc", "c.nc", "out.nc"},
      {"griddes", "in.nc"},
      {"export", "in.nc", "out.rec"},
      {"plot", "in.nc", "-o", "out.png"},
  };
  // The commands share one directory, so a file left by one run would also fail the checks of the
  // later ones. The first argument labels each failure with the command it belongs to.
  for (const auto& args : commands) {
    const auto r = w.run(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.err,
              "zolka-nc: in.nc: damaged or unreadable input (the NetCDF library spent more than 0.5 s of processor "
              "time reading its metadata)\n")
        << args[0];
    EXPECT_EQ(w.files(), before) << args[0];
  }
  EXPECT_TRUE(test_support::read_file(w / "in.nc") == input);
}

// A file found by fuzzing on which the libraries crash (or, under
// AddressSanitizer, loop) while reading a variable's dimension scales.
TEST(Guard, FaultReadingDimensionScalesEndsWithALine) {
  workdir w;
  std::filesystem::copy_file(std::string(ZOLKA_SOURCE_DIR) + "/fuzz/findings/hdf5-dimension-scales-fault.nc",
                             w / "in.nc");
  // Where the libraries loop instead of crashing, this bound ends the run after half a second of
  // processor time. Without it the test would have to wait for the program's usual limit.
  const env_var bound("ZOLKA_NC_HEADER_CPU_SECONDS", "0.5");
  const std::string input = test_support::read_file(w / "in.nc");
  const auto r = w.run({"remapbil,r10x5", "in.nc", "out.nc"});
  EXPECT_EQ(r.status, 1);
  // Two ends are accepted, a signal or too much processor time, so the reason is left open. The
  // leading '*' allows other text before the line, such as a sanitizer's report.
  EXPECT_TRUE(nc_run::glob(r.err, "*zolka-nc: in.nc: damaged or unreadable input (the NetCDF library *)\n")) << r.err;
  // Compared with the literal set and not with a listing taken before, since in.nc is the only
  // file this test puts there.
  EXPECT_EQ(w.files(), std::set<std::string>{"in.nc"});
  EXPECT_TRUE(test_support::read_file(w / "in.nc") == input);
}

// zolka-nc started in w's directory, left running.
pid_t start(const workdir& w, const std::vector<std::string>& args, const std::string& err) {
  // execv takes pointers to writable characters, so the arguments are copied into strings that
  // live until the call. They are all built before the fork, and nothing may change the strings or
  // the vector once their pointers have been taken.
  std::vector<std::string> a = args;
  std::string prog = ZOLKA_NC_BIN;
  std::vector<char*> argv{prog.data()};
  for (std::string& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Opened before the chdir, so a relative err would be resolved in the caller's directory and
    // not in w's.
    const int fe = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int fo = ::open("/dev/null", O_RDWR);
    // The child leaves by _exit, which runs none of the exit handlers inherited from the test
    // program and does not flush its buffers a second time. Status 120 means that the preparation
    // failed and 121 that the program could not be executed; neither is a status the tests expect.
    if (fe < 0 || fo < 0 || ::chdir(w.dir.path.c_str()) != 0) ::_exit(120);
    ::dup2(fo, 0);
    ::dup2(fo, 1);
    ::dup2(fe, 2);
    ::execv(prog.c_str(), argv.data());
    ::_exit(121);
  }
  // This is -1 when the fork failed, so callers check it before sending signals: kill with -1
  // would reach every process it is allowed to. The caller also has to wait for the process.
  return pid;
}

// The child that does the run of a zolka-nc process, once it has spent
// `seconds` of processor time (it is then inside the libraries' loop); -1
// when that does not happen within a minute.
pid_t busy_child(pid_t parent, double seconds) {
  // The processor time in /proc is counted in clock ticks, and this is their number per second.
  const long tick = ::sysconf(_SC_CLK_TCK);
  // 6000 rounds with a pause of 10 ms each make up the minute.
  for (int k = 0; k < 6000; ++k) {
    // The kernel lists here the process ids of the children of one thread, in this case the main
    // thread of the parent. Only the first is read. Before the parent has forked the list is
    // empty, the extraction fails and the next round tries again.
    std::ifstream c("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    pid_t child = -1;
    if (c >> child) {
      std::ifstream st("/proc/" + std::to_string(child) + "/stat");
      std::string text((std::istreambuf_iterator<char>(st)), std::istreambuf_iterator<char>());
      // The second field of stat is the program's name in brackets, which may itself contain
      // spaces and brackets. Splitting into words is reliable only after the last closing bracket.
      // If the process has gone, the text is empty and nothing is found.
      const size_t close = text.rfind(')');
      if (close != std::string::npos) {
        std::istringstream rest(text.substr(close + 2));
        std::string f;
        long utime = 0;
        // Skipping the bracket and the space after it makes the first word field 3, the process
        // state. Counting on from there, field 14 is the time spent in user mode.
        for (int q = 3; q <= 14 && rest >> f; ++q) {
          if (q == 14) utime = std::stol(f);
        }
        // With 100 ticks a second and seconds at 0.2, the child counts as busy from utime 20 on.
        // The time spent in the kernel is field 15 and is not counted.
        if (static_cast<double>(utime) / static_cast<double>(tick) >= seconds) return child;
      }
    }
    ::usleep(10000);
  }
  return -1;
}

// A crash inside the libraries (the child killed by SIGSEGV while it loops
// there) ends with the line naming the input, status 1, and nothing written.
TEST(Guard, CrashInTheLibrariesEndsWithALine) {
  workdir w;
  std::filesystem::copy_file(hang_file, w / "in.nc");
  // An hour of processor time keeps the guard's own limit from ending the run before this test
  // sends its signal.
  const env_var bound("ZOLKA_NC_HEADER_CPU_SECONDS", "3600");
  const std::set<std::string> before = w.files();
  // The error output is kept under scratch and not beside in.nc, as it would otherwise show up in
  // the listing compared at the end.
  const std::string err = w.scratch / "err";
  const pid_t pid = start(w, {"remapbil,r10x5", "in.nc", "out.nc"}, err);
  ASSERT_GT(pid, 0);
  const pid_t child = busy_child(pid, 0.2);
  if (child > 0) ::kill(child, SIGSEGV);
  int status = 0;
  // If no busy child was found, the parent is killed so that the wait below returns. The assertion
  // on child comes only after the wait, so a failed test leaves no process running and no zombie.
  if (child <= 0) ::kill(pid, SIGKILL);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_GT(child, 0) << "the run never got busy";
  // The child died by a signal, but the parent has to turn that into an ordinary exit with status
  // 1.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(test_support::read_file(err),
            "zolka-nc: in.nc: damaged or unreadable input (the NetCDF library ended with SIGSEGV)\n");
  EXPECT_EQ(w.files(), before);
}

// The guard's parent in a process of its own: a body that makes a
// temporary file beside out.nc in the directory argv[1], opens (tells of) an
// input, and then ends as argv[2] says.
int guarded_body(int, char** argv) {
  using namespace zolka::ncdriver;
  const std::string dir = argv[1], how = argv[2];
  // Held by a plain pointer that is never deleted, so its destructor does not run on any of the
  // ways out below. A file that has vanished afterwards was therefore removed by the guard or by a
  // signal handler.
  auto* temp = new temp_beside(dir + "/out.nc");  // left for the parent or the handlers to remove
  (void)temp;
  // Only the name is reported; no in.nc is created. The name turns up in the line that the guard
  // prints after an abort, and the directory can be expected to be quite empty.
  guard_tell(guard_event::input_open, "in.nc");
  // The three ways out are a fault of the run's own, a request to end from outside, and an exit
  // that skips all clean-up. Any other word returns 0.
  if (how == "abort") std::abort();
  if (how == "term") ::raise(SIGTERM);
  if (how == "exit") ::_exit(3);
  return 0;
}

int guarded(const std::string& dir, const char* how) {
  // Copies give argv the writable characters it needs, and they outlive the call. The argument
  // count of 3 leaves out the closing null pointer.
  std::string prog = "zolka-nc", d = dir, h = how;
  char* argv[] = {prog.data(), d.data(), h.data(), nullptr};
  return zolka::ncdriver::supervised(3, argv, guarded_body);
}

// GoogleTest runs suites whose names end in DeathTest before the others, which keeps their forks
// away from threads that other tests may start.
TEST(GuardDeathTest, TemporaryFilesGoHoweverTheChildEnds) {
  workdir w;
  // EXPECT_EXIT runs its statement in a child process, so std::exit and the signals end that child
  // and not the test. The directory is shared, which lets this process check it after each end.
  const std::string d = w.dir.path.string();
  // Killed by a signal of its own: the line, status 1.
  EXPECT_EXIT(std::exit(guarded(d, "abort")), ::testing::ExitedWithCode(1),
              "^zolka-nc: in.nc: damaged or unreadable input \\(the NetCDF library ended with SIGABRT\\)\n$");
  EXPECT_TRUE(std::filesystem::is_empty(w.dir.path));
  // Ended from outside: the guard ends the same way.
  EXPECT_EXIT(std::exit(guarded(d, "term")), ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_TRUE(std::filesystem::is_empty(w.dir.path));
  // Ended without its own clean-up: its status.
  EXPECT_EXIT(std::exit(guarded(d, "exit")), ::testing::ExitedWithCode(3), "");
  EXPECT_TRUE(std::filesystem::is_empty(w.dir.path));
}

// SIGTERM to zolka-nc (the guard's parent) is passed to the run: its
// temporary files are removed and zolka-nc ends by SIGTERM, as without the guard.
TEST(Guard, SignalsReachTheRun) {
  workdir w;
  std::filesystem::copy_file(hang_file, w / "in.nc");
  // The limit is raised out of reach so that SIGTERM is what ends the run.
  const env_var bound("ZOLKA_NC_HEADER_CPU_SECONDS", "3600");
  const std::set<std::string> before = w.files();
  const pid_t pid = start(w, {"remapbil,r10x5", "in.nc", "out.nc"}, w.scratch / "err");
  ASSERT_GT(pid, 0);
  // The signal is sent only once the child is inside the libraries' loop, where a run that must be
  // interrupted is hardest to end. If it never gets there, SIGKILL ends the parent instead and the
  // assertion after the wait reports it.
  const pid_t child = busy_child(pid, 0.2);
  ::kill(pid, child > 0 ? SIGTERM : SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_GT(child, 0) << "the run never got busy";
  // Exiting with a status that merely stands for SIGTERM would not do; the process must really
  // have died by the signal, which is what a calling shell looks at.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(w.files(), before);
  // Signal 0 delivers nothing and only asks whether the process exists. A zombie still exists, so
  // the child must have been reaped as well as ended.
  EXPECT_NE(::kill(child, 0), 0) << "the run outlived zolka-nc";
}

// ---- Inputs cut short while read in place --------------------------------------------

// The first field (first step) of variable v of f into s, read in place where
// it can be; start and count left as that read's.
void read_first_field(const nc_file& f, int v, std::vector<size_t>& start, std::vector<size_t>& count, nc_slab& s) {
  const auto var = f.var(v);
  // The read starts at the origin with a count of 1 along the first dimension and the full length
  // along the others. A variable of lengths {2, 8, 16} gives count {1, 8, 16}. The caller can then
  // move start[0] to reach the next step with the same count.
  start.assign(var.dimids.size(), 0);
  count.assign(var.dimids.size(), 1);
  const auto dims = f.dims();
  for (size_t k = 1; k < var.dimids.size(); ++k) count[k] = dims[static_cast<size_t>(var.dimids[k])].len;
  f.read_values(v, start, count, s);
}

// A classic file cut short by another process between two reads: the next
// read stops with a line naming the file (the library would read zeros).
TEST(CutShort, TheNextReadStops) {
  workdir w;
  write_gauss(w / "in.nc");
  // The file stays open across the cut, as it would in a long run. The size it had when opened is
  // what the message compares with the new one.
  const nc_file f = nc_file::open(w / "in.nc");
  const int v = *f.var_id("ta");
  std::vector<size_t> start, count;
  nc_slab s;
  read_first_field(f, v, start, count, s);
  // Exactly 1000 bytes are left, the number the expected message gives.
  ASSERT_EQ(::truncate((w / "in.nc").c_str(), 1000), 0);
  // The second step is asked for with the count unchanged, so the read has to go to the file again
  // and cannot be answered from the slab already filled.
  start[0] = 1;
  try {
    f.read_values(v, start, count, s);
    ADD_FAILURE() << "read from a file cut short";
  } catch (const zolka::ncio::nc_error& e) {
    EXPECT_TRUE(nc_run::glob(e.what(), "*in.nc: cut short while being read (1000 bytes, * when opened)")) << e.what();
  }
}

// Pages of a field read in place that another process has cut away: the
// SIGBUS ends the program with the line naming the file and status 1.
TEST(CutShortDeathTest, PagesGoneEndWithALine) {
  workdir w;
  write_gauss(w / "in.nc");
  const std::string path = w / "in.nc";
  // The lambda runs in the child of EXPECT_EXIT, so the signal handlers and the open file exist
  // only there. Its own exit codes 2 to 5 all differ from the expected 1 and tell which step went
  // wrong.
  auto touch_after_cut = [&] {
    zolka::ncdriver::catch_signals();
    const nc_file f = nc_file::open(path);
    const int v = *f.var_id("ta");
    std::vector<size_t> start, count;
    nc_slab s;
    read_first_field(f, v, start, count, s);
    // A field that was copied into memory would survive the cut and prove nothing, so the test
    // insists on one that is mapped.
    if (!s.mapped) std::exit(2);
    // Cutting to length 0 leaves no page of the mapping backed by the file, so touching the first
    // byte already raises SIGBUS.
    if (::truncate(path.c_str(), 0) != 0) std::exit(3);
    unsigned sum = 0;
    // The volatile access keeps the compiler from dropping the reads, and the sum goes into the
    // exit code for the same reason. The field is walked as bytes, 4 for each value.
    for (size_t i = 0; i < s.count * 4; ++i) sum += static_cast<const volatile unsigned char*>(s.mapped)[i];
    std::exit(static_cast<int>(sum % 2) + 4);
  };
  EXPECT_EXIT(touch_after_cut(), ::testing::ExitedWithCode(1), "^zolka-nc: .*in.nc: cut short while being read");
}
