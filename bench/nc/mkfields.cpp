// Writes the benchmark's input: a 0.25-degree file (1440 x 721, latitudes 90
// to -90 as in reanalyses, longitudes from 0) of float fields t2m(time, lat,
// lon), one per hour, through zolka-nc's NetCDF layer.
//
//   mkfields OUT.nc --steps N [--mask] [--format nc|nc2|nc4] [--chunk-steps K] [--cells D]
//
// --cells D: a grid of D-degree cells instead (360/D x 180/D, centres from
// 90 - D/2 down and from D/2 east), for the map benchmark's 1-degree fields.
//
// Values: a smooth temperature-like field that drifts with time, plus noise
// of +-0.5 K from a hash of (step, row, column), so that no two fields are
// alike. --mask: land-like missing values (_FillValue 1.0E20) where a sum of
// smooth waves, moving one degree east every step, is positive (about a third
// of the points). --format nc4 with --chunk-steps K: chunks of K steps by 181
// rows by 360 columns, so that one field spans 16 chunks each holding K steps.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ncio.h"

using namespace zolka::ncio;

namespace {

constexpr double pi = 3.14159265358979323846;
double rad(double d) { return d * pi / 180.0; }

// noise: a value in [-0.5, 0.5) from a hash of the point and step.
double noise(uint64_t t, uint64_t j, uint64_t i) {
  uint64_t x = (t * 0x9E3779B97F4A7C15ull) ^ (j * 0xC2B2AE3D27D4EB4Full) ^ (i * 0x165667B19E3779F9ull);
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB93C185CA7B5ull;
  x ^= x >> 33;
  return static_cast<double>(x >> 11) / 9007199254740992.0 - 0.5;
}

// land: the mask's shape at (lat, lon) for step t, moving one degree a step.
bool land(double lat, double lon, double t) {
  const double x = rad(lon - t);
  const double y = rad(lat);
  const double s = std::sin(2 * x) * std::cos(3 * y) + 0.6 * std::sin(5 * x + 1.0) * std::cos(y) +
                   0.4 * std::cos(3 * x - 2 * y);
  return s > 0.35;
}

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "mkfields: %s\nusage: mkfields OUT.nc --steps N [--mask] [--format nc|nc2|nc4] [--chunk-steps K] [--cells D]\n",
               why);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) usage("no output file");
  const std::string out = argv[1];
  size_t steps = 0, chunk_steps = 0;
  double cells = 0;
  bool mask = false;
  nc_format fmt = nc_format::offset64;
  for (int a = 2; a < argc; ++a) {
    const std::string s = argv[a];
    auto next = [&]() -> std::string {
      if (a + 1 >= argc) usage(("no value after " + s).c_str());
      return argv[++a];
    };
    if (s == "--steps") {
      steps = std::strtoul(next().c_str(), nullptr, 10);
    } else if (s == "--mask") {
      mask = true;
    } else if (s == "--format") {
      const std::string f = next();
      fmt = f == "nc" ? nc_format::classic : f == "nc2" ? nc_format::offset64 : f == "nc4" ? nc_format::netcdf4
                                                                                            : (usage("bad format"), fmt);
    } else if (s == "--cells") {
      cells = std::strtod(next().c_str(), nullptr);
      if (!(cells > 0 && cells <= 90)) usage("--cells takes a size in degrees");
    } else if (s == "--chunk-steps") {
      chunk_steps = std::strtoul(next().c_str(), nullptr, 10);
    } else {
      usage(("unknown option " + s).c_str());
    }
  }
  if (steps == 0) usage("--steps must be positive");
  if (chunk_steps && fmt != nc_format::netcdf4) usage("--chunk-steps needs --format nc4");

  const size_t nx = cells > 0 ? static_cast<size_t>(std::lround(360.0 / cells)) : 1440;
  const size_t ny = cells > 0 ? static_cast<size_t>(std::lround(180.0 / cells)) : 721;
  constexpr float fill = 1.0e20f;
  try {
    nc_file f = nc_file::create(out, fmt);
    const int dt = f.def_dim("time", 0, true), dy = f.def_dim("lat", ny), dx = f.def_dim("lon", nx);
    const int vt = f.def_var("time", ntype::double_, std::vector<int>{dt});
    f.put_attr(vt, "standard_name", nc_value::of_text("time"));
    f.put_attr(vt, "units", nc_value::of_text("hours since 2000-01-01 00:00:00"));
    f.put_attr(vt, "calendar", nc_value::of_text("standard"));
    f.put_attr(vt, "axis", nc_value::of_text("T"));
    const int vy = f.def_var("lat", ntype::double_, std::vector<int>{dy});
    f.put_attr(vy, "standard_name", nc_value::of_text("latitude"));
    f.put_attr(vy, "units", nc_value::of_text("degrees_north"));
    f.put_attr(vy, "axis", nc_value::of_text("Y"));
    const int vx = f.def_var("lon", ntype::double_, std::vector<int>{dx});
    f.put_attr(vx, "standard_name", nc_value::of_text("longitude"));
    f.put_attr(vx, "units", nc_value::of_text("degrees_east"));
    f.put_attr(vx, "axis", nc_value::of_text("X"));
    const int vv = f.def_var("t2m", ntype::float_, std::vector<int>{dt, dy, dx});
    f.put_attr(vv, "standard_name", nc_value::of_text("air_temperature"));
    f.put_attr(vv, "long_name", nc_value::of_text("2 metre temperature"));
    f.put_attr(vv, "units", nc_value::of_text("K"));
    if (mask) {
      f.put_attr(vv, "_FillValue", nc_value::of_number(ntype::float_, fill));
      f.put_attr(vv, "missing_value", nc_value::of_number(ntype::float_, fill));
    }
    if (chunk_steps) f.def_chunking(vv, std::vector<size_t>{chunk_steps, (ny + 3) / 4, (nx + 3) / 4});
    f.put_attr(global, "Conventions", nc_value::of_text("CF-1.7"));
    f.put_attr(global, "title", nc_value::of_text(mask ? "fields under a moving mask" : "complete fields"));
    f.end_define();

    std::vector<double> lat(ny), lon(nx);
    for (size_t j = 0; j < ny; ++j)
      lat[j] = cells > 0 ? 90.0 - cells / 2 - cells * static_cast<double>(j) : 90.0 - 0.25 * static_cast<double>(j);
    for (size_t i = 0; i < nx; ++i)
      lon[i] = cells > 0 ? cells / 2 + cells * static_cast<double>(i) : 0.25 * static_cast<double>(i);
    f.write_doubles(vy, std::vector<size_t>{0}, std::vector<size_t>{ny}, lat);
    f.write_doubles(vx, std::vector<size_t>{0}, std::vector<size_t>{nx}, lon);

    std::vector<float> v(nx * ny);
    std::vector<double> cl(ny), sl(nx);
    for (size_t j = 0; j < ny; ++j) cl[j] = std::cos(rad(lat[j]));
    for (size_t i = 0; i < nx; ++i) sl[i] = std::sin(rad(lon[i]));
    for (size_t t = 0; t < steps; ++t) {
      const double td = static_cast<double>(t);
      const double drift = 2.0 * std::sin(2 * pi * td / 24.0);
      for (size_t j = 0; j < ny; ++j) {
        for (size_t i = 0; i < nx; ++i) {
          const double x = 273.15 + 30.0 * cl[j] + 5.0 * sl[i] * cl[j] + drift * cl[j] + noise(t, j, i);
          v[j * nx + i] = mask && land(lat[j], lon[i], td) ? fill : static_cast<float>(x);
        }
      }
      const double hour = td;
      f.write_doubles(vt, std::vector<size_t>{t}, std::vector<size_t>{1}, std::span<const double>(&hour, 1));
      f.write_floats(vv, std::vector<size_t>{t, 0, 0}, std::vector<size_t>{1, ny, nx}, v);
    }
    f.close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mkfields: %s\n", e.what());
    return 1;
  }
  return 0;
}
