// Small NetCDF files shaped like the ones users bring, written through the
// NetCDF layer: an ERA5-like file (packed shorts, latitudes north to south,
// valid_time, strings), a CMIP-like file (float with 1.0E20 fill, bounds,
// time_bnds, longitudes from -180), a Gaussian file north to south with
// levels, a wind pair, and a field under a mask that moves every time step.
#pragma once
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ncio.h"

namespace nc_fixture {

using zolka::ncio::nc_file;
using zolka::ncio::nc_format;
using zolka::ncio::nc_slab;
using zolka::ncio::nc_value;
using zolka::ncio::ntype;

constexpr double pi = 3.14159265358979323846;
inline double rad(double deg) { return deg * pi / 180.0; }

// A file being written: dimensions, variables and attributes, then values.
struct writer {
  nc_file f;
  writer(const std::string& path, nc_format fmt) : f(nc_file::create(path, fmt)) {}
  int dim(const std::string& n, size_t len, bool unlimited = false) { return f.def_dim(n, len, unlimited); }
  int var(const std::string& n, ntype t, std::vector<int> dims) { return f.def_var(n, t, dims); }
  void text(int v, const std::string& n, const std::string& s) { f.put_attr(v, n, nc_value::of_text(s)); }
  void strings(int v, const std::string& n, std::vector<std::string> s) {
    f.put_attr(v, n, nc_value::of_strings(std::move(s)));
  }
  void num(int v, const std::string& n, ntype t, std::vector<double> x) { f.put_attr(v, n, nc_value::of_numbers(t, x)); }
  void end() { f.end_define(); }
  // put: values of a whole variable of the given shape, converted by the library.
  void put(int v, std::vector<size_t> shape, const std::vector<double>& x) {
    std::vector<size_t> start(shape.size(), 0);
    f.write_doubles(v, start, shape, x);
  }
  void put_strings(int v, size_t n, std::vector<std::string> s) {
    nc_slab slab;
    slab.type = ntype::string;
    slab.count = n;
    slab.strings = std::move(s);
    std::vector<size_t> start{0}, count{n};
    f.write(v, start, count, slab);
  }
  void close() { f.close(); }
};

inline std::vector<double> steps(double first, double inc, size_t n) {
  std::vector<double> v(n);
  for (size_t k = 0; k < n; ++k) v[k] = first + inc * static_cast<double>(k);
  return v;
}

// Bounds (n, 2) of equally spaced points, half a step each side, clipped at +-90 for latitudes.
inline std::vector<double> bounds_of(const std::vector<double>& x, double inc, bool clip) {
  std::vector<double> b;
  for (double v : x) {
    double lo = v - inc / 2, hi = v + inc / 2;
    if (clip) {
      lo = std::max(-90.0, std::min(90.0, lo));
      hi = std::max(-90.0, std::min(90.0, hi));
    }
    b.push_back(lo);
    b.push_back(hi);
  }
  return b;
}

// Gaussian latitudes of N (2N values, north to south), by Newton's method on
// the Legendre polynomial.
inline std::vector<double> gaussian_lats(int n) {
  const int m = 2 * n;
  std::vector<double> lat(static_cast<size_t>(m));
  for (int i = 0; i < m; ++i) {
    double x = std::cos(pi * (i + 0.75) / (m + 0.5));
    for (int it = 0; it < 100; ++it) {
      double p0 = 1, p1 = x;
      for (int k = 2; k <= m; ++k) {
        const double p2 = ((2 * k - 1) * x * p1 - (k - 1) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      const double dp = m * (x * p1 - p0) / (x * x - 1);
      const double dx = p1 / dp;
      x -= dx;
      if (std::fabs(dx) < 1e-16) break;
    }
    lat[static_cast<size_t>(i)] = std::asin(x) * 180.0 / pi;
  }
  return lat;
}

// A smooth temperature-like field.
inline double smooth(double lat, double lon, double t) {
  return 273.15 + 30.0 * std::cos(rad(lat)) + 5.0 * std::sin(rad(lon)) * std::cos(rad(lat)) + 0.5 * t;
}

// ERA5-like: NETCDF4, t2m(valid_time, latitude, longitude) as shorts with
// scale_factor and add_offset and _FillValue -32767, latitudes 90 to -90,
// longitudes 0 to 357.5 (2.5 degrees), valid_time in seconds, an expver string
// variable and string attributes. fill_at lists (t, j, i) points (file order)
// holding the fill value.
struct era5_spec {
  double step = 2.5;
  size_t nt = 2;
  std::vector<std::array<size_t, 3>> fill_at = {{1, 12, 20}};  // latitude 60, longitude 50
};
constexpr double era5_scale = 0.0015, era5_offset = 270.0;
inline void write_era5(const std::string& path, const era5_spec& s = {}) {
  writer w(path, nc_format::netcdf4);
  const size_t ny = static_cast<size_t>(std::lround(180 / s.step)) + 1, nx = static_cast<size_t>(std::lround(360 / s.step));
  const int dt = w.dim("valid_time", s.nt), dy = w.dim("latitude", ny), dx = w.dim("longitude", nx);
  const int vt = w.var("valid_time", ntype::int64, {dt});
  w.text(vt, "long_name", "time");
  w.text(vt, "standard_name", "time");
  w.text(vt, "units", "seconds since 1970-01-01");
  w.text(vt, "calendar", "proleptic_gregorian");
  const int vy = w.var("latitude", ntype::double_, {dy});
  w.text(vy, "units", "degrees_north");
  w.text(vy, "standard_name", "latitude");
  w.text(vy, "long_name", "latitude");
  w.text(vy, "stored_direction", "decreasing");
  const int vx = w.var("longitude", ntype::double_, {dx});
  w.text(vx, "units", "degrees_east");
  w.text(vx, "standard_name", "longitude");
  const int ve = w.var("expver", ntype::string, {dt});
  w.text(ve, "long_name", "experiment version");
  const int v = w.var("t2m", ntype::short_, {dt, dy, dx});
  w.num(v, "_FillValue", ntype::short_, {-32767});
  w.num(v, "scale_factor", ntype::double_, {era5_scale});
  w.num(v, "add_offset", ntype::double_, {era5_offset});
  w.text(v, "units", "K");
  w.text(v, "long_name", "2 metre temperature");
  w.text(v, "standard_name", "air_temperature");
  w.strings(v, "GRIB_name", {"2 metre temperature"});
  w.num(v, "GRIB_paramId", ntype::int64, {167});
  w.text(v, "coordinates", "valid_time latitude longitude expver");
  w.strings(zolka::ncio::global, "institution", {"European Centre for Medium-Range Weather Forecasts"});
  w.text(zolka::ncio::global, "Conventions", "CF-1.7");
  w.end();
  std::vector<double> t(s.nt);
  for (size_t k = 0; k < s.nt; ++k) t[k] = 1704067200.0 + 3600.0 * static_cast<double>(k);
  w.put(vt, {s.nt}, t);
  w.put(vy, {ny}, steps(90, -s.step, ny));
  w.put(vx, {nx}, steps(0, s.step, nx));
  w.put_strings(ve, s.nt, std::vector<std::string>(s.nt, "0001"));
  std::vector<double> x(s.nt * ny * nx);
  for (size_t k = 0; k < s.nt; ++k)
    for (size_t j = 0; j < ny; ++j)
      for (size_t i = 0; i < nx; ++i) {
        const double val = smooth(90 - s.step * j, s.step * i, static_cast<double>(k));
        x[(k * ny + j) * nx + i] = std::round((val - era5_offset) / era5_scale);
      }
  for (const auto& p : s.fill_at) x[(p[0] * ny + p[1]) * nx + p[2]] = -32767;
  w.put(v, {s.nt, ny, nx}, x);
  w.close();
}
// The unpacked value of a packed point, as a reader computes it.
inline double era5_value(double lat, double lon, double t) {
  return std::round((smooth(lat, lon, t) - era5_offset) / era5_scale) * era5_scale + era5_offset;
}

// CMIP-like: NETCDF4 classic model, tas(time, lat, lon) float with _FillValue
// and missing_value 1.0E20, lat/lon bounds, time with time_bnds, longitudes
// lon0, lon0 + step, ... (from -180 by default), an unlimited time. value(lat,
// lon, t) gives the field; a NaN there is written as the fill value.
struct cmip_spec {
  double step = 5.0;
  double lon0 = -180.0;
  size_t nt = 2;
  nc_format format = nc_format::netcdf4_classic;
  std::function<double(double, double, double)> value = [](double lat, double lon, double t) {
    return smooth(lat, lon, t);
  };
};
inline void write_cmip(const std::string& path, const cmip_spec& s = {}) {
  writer w(path, s.format);
  const size_t ny = static_cast<size_t>(std::lround(180 / s.step)), nx = static_cast<size_t>(std::lround(360 / s.step));
  const int dt = w.dim("time", 0, true), dy = w.dim("lat", ny), dx = w.dim("lon", nx), db = w.dim("bnds", 2);
  const int vt = w.var("time", ntype::double_, {dt});
  w.text(vt, "units", "days since 1850-01-01");
  w.text(vt, "calendar", "noleap");
  w.text(vt, "standard_name", "time");
  w.text(vt, "axis", "T");
  w.text(vt, "bounds", "time_bnds");
  const int vtb = w.var("time_bnds", ntype::double_, {dt, db});
  const int vy = w.var("lat", ntype::double_, {dy});
  w.text(vy, "units", "degrees_north");
  w.text(vy, "axis", "Y");
  w.text(vy, "bounds", "lat_bnds");
  const int vyb = w.var("lat_bnds", ntype::double_, {dy, db});
  const int vx = w.var("lon", ntype::double_, {dx});
  w.text(vx, "units", "degrees_east");
  w.text(vx, "axis", "X");
  w.text(vx, "bounds", "lon_bnds");
  const int vxb = w.var("lon_bnds", ntype::double_, {dx, db});
  const int v = w.var("tas", ntype::float_, {dt, dy, dx});
  w.text(v, "standard_name", "air_temperature");
  w.text(v, "units", "K");
  w.text(v, "cell_methods", "time: mean");
  w.num(v, "_FillValue", ntype::float_, {1.0e20});
  w.num(v, "missing_value", ntype::float_, {1.0e20});
  w.text(zolka::ncio::global, "history", "2019-01-01T00:00:00Z ; CMOR rewrote data");
  w.text(zolka::ncio::global, "source_id", "TEST-ESM");
  w.end();
  const std::vector<double> lat = steps(-90 + s.step / 2, s.step, ny), lon = steps(s.lon0, s.step, nx);
  std::vector<double> t, tb;
  for (size_t k = 0; k < s.nt; ++k) {
    t.push_back(15.5 + 31.0 * static_cast<double>(k));
    tb.push_back(31.0 * static_cast<double>(k));
    tb.push_back(31.0 * static_cast<double>(k + 1));
  }
  w.put(vt, {s.nt}, t);
  w.put(vtb, {s.nt, 2}, tb);
  w.put(vy, {ny}, lat);
  w.put(vyb, {ny, 2}, bounds_of(lat, s.step, true));
  w.put(vx, {nx}, lon);
  w.put(vxb, {nx, 2}, bounds_of(lon, s.step, false));
  std::vector<double> x;
  for (size_t k = 0; k < s.nt; ++k)
    for (double y : lat)
      for (double xx : lon) {
        // The same point gives the same value whatever turn its longitude is given in.
        const double val = s.value(y, std::fmod(xx + 720.0, 360.0), static_cast<double>(k));
        x.push_back(std::isnan(val) ? 1.0e20 : val);
      }
  w.put(v, {s.nt, ny, nx}, x);
  w.close();
}

// Gaussian, north to south: ta(time, plev, lat, lon) float on N (2N latitudes,
// 4N longitudes from 0), two levels, a field without time zg0(lat, lon) between
// them in the file, and the Gaussian weights gw(lat); classic format.
inline void write_gauss(const std::string& path, int n = 16) {
  writer w(path, nc_format::classic);
  const size_t ny = static_cast<size_t>(2 * n), nx = static_cast<size_t>(4 * n), nt = 2, nz = 2;
  const int dt = w.dim("time", 0, true), dz = w.dim("plev", nz), dy = w.dim("lat", ny), dx = w.dim("lon", nx);
  const int vt = w.var("time", ntype::double_, {dt});
  w.text(vt, "units", "hours since 2000-01-01 00:00:00");
  w.text(vt, "calendar", "standard");
  const int vz = w.var("plev", ntype::double_, {dz});
  w.text(vz, "units", "Pa");
  w.text(vz, "axis", "Z");
  const int vy = w.var("lat", ntype::double_, {dy});
  w.text(vy, "units", "degrees_north");
  const int vx = w.var("lon", ntype::double_, {dx});
  w.text(vx, "units", "degrees_east");
  const int vg = w.var("gw", ntype::double_, {dy});
  const int v0 = w.var("zg0", ntype::double_, {dy, dx});
  w.text(v0, "units", "m");
  const int v = w.var("ta", ntype::float_, {dt, dz, dy, dx});
  w.text(v, "units", "K");
  w.end();
  const std::vector<double> lat = gaussian_lats(n);
  w.put(vt, {nt}, {0.0, 6.0});
  w.put(vz, {nz}, {85000.0, 50000.0});
  w.put(vy, {ny}, lat);
  w.put(vx, {nx}, steps(0, 90.0 / n, nx));
  std::vector<double> gw;
  for (double y : lat) gw.push_back(std::cos(rad(y)));
  w.put(vg, {ny}, gw);
  std::vector<double> z0;
  for (size_t j = 0; j < ny; ++j)
    for (size_t i = 0; i < nx; ++i) z0.push_back(100.0 * static_cast<double>(i));
  w.put(v0, {ny, nx}, z0);
  std::vector<double> x;
  for (size_t k = 0; k < nt; ++k)
    for (size_t z = 0; z < nz; ++z)
      for (double y : lat)
        for (size_t i = 0; i < nx; ++i) x.push_back(smooth(y, 90.0 / n * i, static_cast<double>(k)) - 10.0 * z);
  w.put(v, {nt, nz, ny, nx}, x);
  w.close();
}

// A wind pair: solid-body rotation about an axis tilted by alpha from the pole,
// u and v named by their standard names eastward_wind and northward_wind, and
// a scalar; 64-bit offset format, latitudes -87.5 .. 87.5 (5 degrees), one step.
constexpr double uv_alpha = 60.0, uv_speed = 20.0;
inline double sb_u(double lat, double lon) {
  return uv_speed * (std::cos(rad(lat)) * std::cos(rad(uv_alpha)) +
                     std::sin(rad(lat)) * std::cos(rad(lon)) * std::sin(rad(uv_alpha)));
}
inline double sb_v(double, double lon) { return -uv_speed * std::sin(rad(lon)) * std::sin(rad(uv_alpha)); }
inline void write_uv(const std::string& path, const std::string& u_name = "ua", const std::string& v_name = "va",
                     bool v_on_other_grid = false) {
  writer w(path, nc_format::offset64);
  const size_t ny = 36, nx = 72;
  const int dt = w.dim("time", 0, true), dy = w.dim("lat", ny), dx = w.dim("lon", nx);
  const int vt = w.var("time", ntype::double_, {dt});
  w.text(vt, "units", "days since 2000-01-01");
  const int vy = w.var("lat", ntype::double_, {dy});
  w.text(vy, "units", "degrees_north");
  const int vx = w.var("lon", ntype::double_, {dx});
  w.text(vx, "units", "degrees_east");
  int dy2 = dy, dx2 = dx, vy2 = -1, vx2 = -1;
  if (v_on_other_grid) {
    dy2 = w.dim("lat2", ny / 2);
    dx2 = w.dim("lon2", nx / 2);
    vy2 = w.var("lat2", ntype::double_, {dy2});
    w.text(vy2, "units", "degrees_north");
    vx2 = w.var("lon2", ntype::double_, {dx2});
    w.text(vx2, "units", "degrees_east");
  }
  const int vu = w.var(u_name, ntype::float_, {dt, dy, dx});
  w.text(vu, "standard_name", "eastward_wind");
  w.text(vu, "units", "m s-1");
  const int vv = w.var(v_name, ntype::float_, {dt, dy2, dx2});
  w.text(vv, "standard_name", "northward_wind");
  w.text(vv, "units", "m s-1");
  const int vs = w.var("ps", ntype::float_, {dt, dy, dx});
  w.text(vs, "units", "Pa");
  w.end();
  const std::vector<double> lat = steps(-87.5, 5, ny), lon = steps(0, 5, nx);
  w.put(vt, {1}, {0.0});
  w.put(vy, {ny}, lat);
  w.put(vx, {nx}, lon);
  std::vector<double> u, v, p;
  for (double y : lat)
    for (double x : lon) {
      u.push_back(sb_u(y, x));
      v.push_back(sb_v(y, x));
      p.push_back(100000.0 + 1000.0 * std::sin(rad(y)));
    }
  w.put(vu, {1, ny, nx}, u);
  w.put(vs, {1, ny, nx}, p);
  if (v_on_other_grid) {
    w.put(vy2, {ny / 2}, steps(-85, 10, ny / 2));
    w.put(vx2, {nx / 2}, steps(0, 10, nx / 2));
    w.put(vv, {1, ny / 2, nx / 2}, std::vector<double>(ny / 2 * nx / 2, 1.0));
  } else {
    w.put(vv, {1, ny, nx}, v);
  }
  w.close();
}

// A field under a mask that moves: on a 5-degree CMIP-like grid from 2.5, the
// points with longitude in [60 t, 60 t + 90) are missing at step t.
inline bool masked(double lon, double t) {
  const double a = std::fmod(lon - 60.0 * t + 720.0, 360.0);
  return a < 90.0;
}
inline void write_mask(const std::string& path, size_t nt = 3) {
  cmip_spec s;
  s.lon0 = 2.5;
  s.nt = nt;
  s.value = [](double lat, double lon, double t) { return masked(lon, t) ? NAN : 280.0 + std::sin(rad(lat)); };
  write_cmip(path, s);
}

}  // namespace nc_fixture
