// Runs of the built zolka-nc on files shaped like the ones users bring.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "nc_fixtures.h"
#include "run_support.h"

using namespace nc_fixture;
using nc_run::output;
using nc_run::workdir;
using zolka::ncio::nc_format;

namespace {

// The 36 x 19 points of r36x19, south to north.
std::vector<double> r_lats(int ny) {
  std::vector<double> v;
  const bool odd = ny % 2 == 1;
  const double d = odd ? 180.0 / (ny - 1) : 180.0 / ny;
  for (int j = 0; j < ny; ++j) v.push_back(odd ? -90 + d * j : -90 + d / 2 + d * j);
  return v;
}

TEST(RunEra5, PackedShortsNorthToSouthUnpackedAndTurned) {
  workdir w;
  write_era5(w / "era5.nc");
  const auto r = w.run({"remapbil,r36x19", "era5.nc", "out.nc"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  const output o(w / "out.nc");
  EXPECT_EQ(o.f.format(), nc_format::netcdf4);  // strings carried
  EXPECT_EQ(o.dims("t2m"), (std::vector<std::string>{"valid_time=2", "latitude=19", "longitude=36"}));
  EXPECT_EQ(o.type("t2m"), zolka::ncio::ntype::float_);
  EXPECT_EQ(o.type("latitude"), zolka::ncio::ntype::double_);
  EXPECT_EQ(o.values("latitude"), r_lats(19));  // the target's order: south to north

  // Every output point is an input point: bilinear gives its unpacked value.
  // The one stored fill value (60N, 50E, second step) is missing, not unpacked.
  const std::vector<double> t2m = o.values("t2m"), lat = o.values("latitude"), lon = o.values("longitude");
  const double fill = *o.attr("t2m", "_FillValue")->number();
  size_t missing = 0;
  for (size_t t = 0; t < 2; ++t)
    for (size_t j = 0; j < 19; ++j)
      for (size_t i = 0; i < 36; ++i) {
        const double got = t2m[(t * 19 + j) * 36 + i];
        if (t == 1 && lat[j] == 60 && lon[i] == 50) {
          EXPECT_EQ(got, fill);
          ++missing;
          continue;
        }
        EXPECT_EQ(got, static_cast<double>(static_cast<float>(era5_value(lat[j], lon[i], t))))
            << "t " << t << " lat " << lat[j] << " lon " << lon[i];
      }
  EXPECT_EQ(missing, 1u);

  // Attributes: packing gone, the rest (string and int64 ones included) kept.
  EXPECT_FALSE(o.attr("t2m", "scale_factor"));
  EXPECT_FALSE(o.attr("t2m", "add_offset"));
  EXPECT_EQ(o.attr("t2m", "_FillValue")->type, zolka::ncio::ntype::float_);
  EXPECT_EQ(*o.attr("t2m", "missing_value")->number(), fill);
  EXPECT_EQ(o.attr("t2m", "GRIB_name")->type, zolka::ncio::ntype::string);
  EXPECT_EQ(o.text("t2m", "GRIB_name"), "2 metre temperature");
  EXPECT_EQ(o.attr("t2m", "GRIB_paramId")->type, zolka::ncio::ntype::int64);
  EXPECT_EQ(o.text("t2m", "units"), "K");
  EXPECT_EQ(o.attr("", "institution")->type, zolka::ncio::ntype::string);
  const std::string hist = o.text("", "history"), cmd = ": zolka-nc remapbil,r36x19 era5.nc out.nc";
  EXPECT_TRUE(hist.size() > cmd.size() && hist.compare(hist.size() - cmd.size(), cmd.size(), cmd) == 0) << hist;
  EXPECT_EQ(hist.find('\n'), std::string::npos);
  EXPECT_EQ(o.text("valid_time", "calendar"), "proleptic_gregorian");
  EXPECT_EQ(o.values("valid_time"), (std::vector<double>{1704067200, 1704070800}));
  nc_fixture::nc_slab s;
  o.f.read(o.id("expver"), std::vector<size_t>{0}, std::vector<size_t>{2}, s);
  EXPECT_EQ(s.strings, (std::vector<std::string>{"0001", "0001"}));
  // CF coordinates and the bounds of the output cells.
  EXPECT_EQ(o.text("latitude", "units"), "degrees_north");
  EXPECT_EQ(o.text("latitude", "standard_name"), "latitude");
  EXPECT_EQ(o.text("latitude", "axis"), "Y");
  EXPECT_EQ(o.text("longitude", "axis"), "X");
  EXPECT_EQ(o.text("latitude", "bounds"), "latitude_bnds");
  const std::vector<double> lb = o.values("latitude_bnds"), xb = o.values("longitude_bnds");
  EXPECT_EQ(lb.front(), -90);
  EXPECT_EQ(lb[1], -85);
  EXPECT_EQ(lb.back(), 90);
  EXPECT_EQ(xb[0], -5);
  EXPECT_EQ(xb[1], 5);

  // --lat-order keep: the input's order, the same values upside down.
  const auto k = w.run({"--lat-order", "keep", "remapbil,r36x19", "era5.nc", "keep.nc"});
  ASSERT_EQ(k.status, 0) << k.err;
  const output ok(w / "keep.nc");
  std::vector<double> rev = lat;
  std::reverse(rev.begin(), rev.end());
  EXPECT_EQ(ok.values("latitude"), rev);
  const std::vector<double> t2k = ok.values("t2m");
  for (size_t t = 0; t < 2; ++t)
    for (size_t j = 0; j < 19; ++j)
      for (size_t i = 0; i < 36; ++i) EXPECT_EQ(t2k[(t * 19 + j) * 36 + i], t2m[(t * 19 + 18 - j) * 36 + i]);
  EXPECT_EQ(ok.values("latitude_bnds")[0], 90);
}

// The same field in files whose longitudes start at -180 and at 0 gives the
// same output, bit for bit, for every method.
TEST(RunCmip, LongitudeStartDoesNotChangeTheValues) {
  workdir w;
  cmip_spec s;
  write_cmip(w / "west.nc", s);
  s.lon0 = 0;
  write_cmip(w / "zero.nc", s);
  s.lon0 = 20;  // 20 .. 375
  write_cmip(w / "odd.nc", s);
  for (const char* op : {"remapbil,r36x18", "remapbic,n8", "remapcon,r36x18"}) {
    std::vector<double> ref;
    for (const char* in : {"zero.nc", "west.nc", "odd.nc"}) {
      const std::string out = std::string("o-") + in;
      const auto r = w.run({op, in, out});
      ASSERT_EQ(r.status, 0) << op << " " << in << ": " << r.err;
      const std::vector<double> v = output(w / out).values("tas");
      if (ref.empty()) {
        ref = v;
      } else {
        EXPECT_EQ(v, ref) << op << " " << in;
      }
    }
  }
}

TEST(RunCmip, AreaWeightingKeepsBoundsTimeAndTheGlobalMean) {
  workdir w;
  write_cmip(w / "cmip.nc");
  const auto r = w.run({"remapcon,r36x18", "cmip.nc", "out.nc"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const output in(w / "cmip.nc"), o(w / "out.nc");
  EXPECT_EQ(o.f.format(), nc_format::netcdf4_classic);
  EXPECT_EQ(o.dims("tas"), (std::vector<std::string>{"time=2*", "lat=18", "lon=36"}));
  EXPECT_EQ(o.values("time_bnds"), in.values("time_bnds"));
  EXPECT_EQ(o.text("time", "calendar"), "noleap");
  EXPECT_EQ(o.text("tas", "cell_methods"), "time: mean area: mean");
  EXPECT_EQ(*o.attr("tas", "_FillValue")->number(), static_cast<double>(1.0e20f));
  const std::string h = o.text("", "history");
  EXPECT_NE(h.find("zolka-nc remapcon,r36x18 cmip.nc out.nc\n2019-01-01T00:00:00Z ; CMOR rewrote data"),
            std::string::npos)
      << h;
  EXPECT_EQ(o.text("lat", "bounds"), "lat_bnds");
  const std::vector<double> lb = o.values("lat_bnds"), xb = o.values("lon_bnds");
  for (size_t j = 0; j < 18; ++j) {
    EXPECT_EQ(lb[2 * j], -90.0 + 10.0 * j);
    EXPECT_EQ(lb[2 * j + 1], -80.0 + 10.0 * j);
  }
  EXPECT_EQ(xb[0], -5);
  EXPECT_EQ(xb[71], 355);

  // The area-weighted mean over the globe is the input's.
  auto mean = [](const std::vector<double>& v, const std::vector<double>& latb, size_t t, size_t ny, size_t nx) {
    double s = 0, a = 0;
    for (size_t j = 0; j < ny; ++j) {
      const double wgt = std::sin(rad(latb[2 * j + 1])) - std::sin(rad(latb[2 * j]));
      for (size_t i = 0; i < nx; ++i) {
        s += wgt * v[(t * ny + j) * nx + i];
        a += wgt;
      }
    }
    return s / a;
  };
  const std::vector<double> vin = in.values("tas"), vout = o.values("tas"), inb = in.values("lat_bnds");
  for (size_t t = 0; t < 2; ++t) EXPECT_NEAR(mean(vout, lb, t, 18, 36), mean(vin, inb, t, 36, 72), 1e-4) << t;
}

TEST(RunGauss, NorthToSouthGaussianWithLevels) {
  workdir w;
  write_gauss(w / "g.nc");
  const auto d = w.run({"griddes", "g.nc"});
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_NE(d.out.find("gridtype = gaussian"), std::string::npos) << d.out;
  EXPECT_NE(d.out.find("ysize = 32"), std::string::npos) << d.out;
  EXPECT_NE(d.out.find("gaussian weights"), std::string::npos) << d.out;

  const auto r = w.run({"-a", "bil", "-g", "n8", "g.nc", "out.nc"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "zolka-nc: note: dropping 'gw': it depends on the input grid along latitude only\n");
  const output o(w / "out.nc");
  EXPECT_EQ(o.f.format(), nc_format::classic);
  EXPECT_EQ(o.dims("ta"), (std::vector<std::string>{"time=2*", "plev=2", "lat=16", "lon=32"}));
  EXPECT_FALSE(o.has("gw"));
  EXPECT_EQ(o.values("plev"), (std::vector<double>{85000, 50000}));
  const std::vector<double> lat = o.values("lat"), n8 = gaussian_lats(8);
  ASSERT_EQ(lat.size(), 16u);
  // North to south, on the roots themselves (not the record program's latitudes, 1.03e-7 degrees off).
  for (size_t j = 0; j < 16; ++j) EXPECT_NEAR(lat[j], n8[j], 1e-12);
  // The Gaussian mark sits on the fields, as CDO writes it, not on lat.
  EXPECT_EQ(o.text("ta", "CDI_grid_type"), "gaussian");
  EXPECT_EQ(o.text("lat", "CDI_grid_type"), "<absent>");
  // A field without time, regridded once: double stays double; n8's longitudes
  // are every other input longitude, where the field is 100 per input column.
  EXPECT_EQ(o.dims("zg0"), (std::vector<std::string>{"lat=16", "lon=32"}));
  EXPECT_EQ(o.type("zg0"), zolka::ncio::ntype::double_);
  const std::vector<double> z0 = o.values("zg0");
  for (size_t j = 0; j < 16; ++j)
    for (size_t i = 0; i < 32; ++i) EXPECT_NEAR(z0[j * 32 + i], 200.0 * static_cast<double>(i), 1e-9);
  // The levels differ by 10 K everywhere: the regridding is linear in the values.
  const std::vector<double> ta = o.values("ta");
  const size_t n = 16 * 32;
  for (size_t t = 0; t < 2; ++t)
    for (size_t k = 0; k < n; ++k) EXPECT_NEAR(ta[(2 * t + 1) * n + k], ta[2 * t * n + k] - 10.0, 1e-3);

  const auto s = w.run({"--lat-order", "sn", "-a", "bil", "-g", "n8", "g.nc", "sn.nc"});
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_LT(output(w / "sn.nc").values("lat")[0], 0.0);
}

// A wind of solid-body rotation: as a vector pair its pole rows are fitted
// exactly, as two scalars they are not.
TEST(RunPair, WindPairedByStandardNames) {
  workdir w;
  write_uv(w / "uv.nc");
  for (const char* op : {"remapbil,r72x37", "remapbic,r72x37"}) {
    const auto a = w.run({op, "uv.nc", "auto.nc"});
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.err,
              "zolka-nc: note: regridding 'ua' and 'va' as a vector pair (standard names eastward_wind, "
              "northward_wind); --uv none regrids them as scalars\n");
    const auto e = w.run({"--uv", "ua,va", op, "uv.nc", "explicit.nc"});
    ASSERT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(e.err, "");
    const auto s = w.run({"--uv", "none", op, "uv.nc", "scalar.nc"});
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.err, "");
    const output oa(w / "auto.nc"), oe(w / "explicit.nc"), os(w / "scalar.nc");
    EXPECT_EQ(oa.values("ua"), oe.values("ua"));
    EXPECT_EQ(oa.values("va"), oe.values("va"));
    EXPECT_EQ(oa.values("ps"), os.values("ps"));
    auto pole_error = [](const output& o) {
      const std::vector<double> u = o.values("ua"), v = o.values("va"), lon = o.values("lon");
      double e = 0;
      for (size_t j : {size_t(0), size_t(36)}) {
        const double lat = j == 0 ? -90.0 : 90.0;
        for (size_t i = 0; i < 72; ++i) {
          e = std::max(e, std::fabs(u[j * 72 + i] - sb_u(lat, lon[i])));
          e = std::max(e, std::fabs(v[j * 72 + i] - sb_v(lat, lon[i])));
        }
      }
      return e;
    };
    EXPECT_LT(pole_error(oa), 0.05) << op;
    EXPECT_GT(pole_error(os), 1.0) << op;
    std::filesystem::remove(w / "auto.nc");
    std::filesystem::remove(w / "explicit.nc");
    std::filesystem::remove(w / "scalar.nc");
  }
}

// A mask that moves every step: fractions follow it, --valid-min drops the
// cells covered by too little valid input, and a missing point is never 0.
TEST(RunMask, FractionsFollowAMovingMask) {
  workdir w;
  write_mask(w / "m.nc");
  const auto r = w.run({"--frac", "--valid-min", "0.75", "remapcon,r36x18", "m.nc", "out.nc"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto all = w.run({"--frac", "remapcon,r36x18", "m.nc", "all.nc"});
  ASSERT_EQ(all.status, 0) << all.err;
  const output o(w / "out.nc"), a(w / "all.nc");
  EXPECT_EQ(o.text("tas_frac", "units"), "1");
  EXPECT_EQ(o.text("tas", "ancillary_variables"), "tas_frac");
  EXPECT_EQ(o.dims("tas_frac"), o.dims("tas"));
  const std::vector<double> v = o.values("tas"), f = o.values("tas_frac"), va = a.values("tas");
  const std::vector<double> lon = o.values("lon"), lat = o.values("lat");
  const double fill = *o.attr("tas", "_FillValue")->number();
  size_t part = 0;
  for (size_t t = 0; t < 3; ++t)
    for (size_t j = 0; j < 18; ++j)
      for (size_t i = 0; i < 36; ++i) {
        const size_t k = (t * 18 + j) * 36 + i;
        // Each output cell holds the input columns at lon - 2.5 and lon + 2.5.
        const double want = (masked(lon[i] - 2.5, t) ? 0.0 : 0.5) + (masked(lon[i] + 2.5, t) ? 0.0 : 0.5);
        EXPECT_EQ(f[k], want) << t << " " << j << " " << i;
        part += want == 0.5;
        if (want < 0.75) {
          EXPECT_EQ(v[k], fill);
        } else {
          // The two input rows weighted by their areas.
          const double s0 = std::sin(rad(lat[j] - 5)), s1 = std::sin(rad(lat[j])), s2 = std::sin(rad(lat[j] + 5));
          const double mean = ((s1 - s0) * std::sin(rad(lat[j] - 2.5)) + (s2 - s1) * std::sin(rad(lat[j] + 2.5))) / (s2 - s0);
          EXPECT_NEAR(v[k], 280.0 + mean, 1e-4);
        }
        // Without --valid-min only cells without valid input are missing.
        if (want == 0) {
          EXPECT_EQ(va[k], fill);
        } else {
          EXPECT_NE(va[k], fill);
          EXPECT_NE(va[k], 0.0);
        }
      }
  EXPECT_GT(part, 0u);
}

// A 10-degree grid with bounds whose latitude and longitude are given in the
// units named (nullptr: none), in degrees or converted to radians, stored as type.
struct angle_axes {
  const char* lat_units = "degrees_north";
  const char* lon_units = "degrees_east";
  bool radians = false;
  ntype type = ntype::double_;
  const char* standard_names = nullptr;  // "yes": standard_name latitude and longitude
};
void write_angles(const std::string& path, const angle_axes& s) {
  writer w(path, nc_format::classic);
  const size_t ny = 18, nx = 36;
  const int dy = w.dim("lat", ny), dx = w.dim("lon", nx), db = w.dim("bnds", 2);
  const int vy = w.var("lat", s.type, {dy});
  const int vx = w.var("lon", s.type, {dx});
  const int vyb = w.var("lat_bnds", s.type, {dy, db});
  const int vxb = w.var("lon_bnds", s.type, {dx, db});
  if (s.lat_units) w.text(vy, "units", s.lat_units);
  if (s.lon_units) w.text(vx, "units", s.lon_units);
  if (s.standard_names) {
    w.text(vy, "standard_name", "latitude");
    w.text(vx, "standard_name", "longitude");
  }
  w.text(vy, "bounds", "lat_bnds");
  w.text(vx, "bounds", "lon_bnds");
  const int v = w.var("tas", ntype::float_, {dy, dx});
  w.end();
  const std::vector<double> lat = steps(-85, 10, ny), lon = steps(0, 10, nx);
  auto angle = [&](std::vector<double> x) {
    for (double& a : x) a = s.radians ? a * pi / 180.0 : a;
    return x;
  };
  w.put(vy, {ny}, angle(lat));
  w.put(vx, {nx}, angle(lon));
  w.put(vyb, {ny, 2}, angle(bounds_of(lat, 10, true)));
  w.put(vxb, {nx, 2}, angle(bounds_of(lon, 10, false)));
  std::vector<double> x;
  for (double y : lat)
    for (double xx : lon) x.push_back(smooth(y, xx, 0));
  w.put(v, {ny, nx}, x);
  w.close();
}

// Latitude and longitude in radians (SCRIP's units, also named radian and
// rad) are read as degrees: the same output as the file in degrees, bit for
// bit, for doubles and floats; without units, a coordinate named lat or lon
// is in degrees.
TEST(RunUnits, RadiansGiveTheOutputOfDegrees) {
  for (const ntype type : {ntype::double_, ntype::float_}) {
    SCOPED_TRACE(type == ntype::double_ ? "double" : "float");
    workdir w;
    angle_axes deg;
    deg.type = type;
    write_angles(w / "deg.nc", deg);
    struct variant {
      const char* name;
      angle_axes axes;
    };
    std::vector<variant> variants = {
        {"radians", {"radians", "radians", true, type, "yes"}},
        {"radian", {"radian", "radian", true, type, nullptr}},  // by the names lat and lon
        {"rad", {"rad", "rad", true, type, "yes"}},
        {"no units", {nullptr, nullptr, false, type, nullptr}},
        {"plain degrees", {"degrees", "degree", false, type, "yes"}},
    };
    for (size_t k = 0; k < variants.size(); ++k) write_angles(w / ("in" + std::to_string(k) + ".nc"), variants[k].axes);
    for (const char* op : {"remapbil,r36x19", "remapcon,n8"}) {
      const auto r0 = w.run({op, "deg.nc", "deg_out.nc"});
      ASSERT_EQ(r0.status, 0) << r0.err;
      const output ref(w / "deg_out.nc");
      for (size_t k = 0; k < variants.size(); ++k) {
        SCOPED_TRACE(std::string(op) + ", " + variants[k].name);
        const std::string in = "in" + std::to_string(k) + ".nc";
        const auto r = w.run({op, in, "out.nc"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const output o(w / "out.nc");
        for (const char* name : {"tas", "lat", "lon", "lat_bnds", "lon_bnds"}) EXPECT_EQ(o.values(name), ref.values(name)) << name;
        EXPECT_EQ(o.text("lat", "units"), "degrees_north");
        EXPECT_EQ(o.text("lon", "units"), "degrees_east");
      }
    }
    // What griddes sees is the same grid too.
    write_angles(w / "rad.nc", {"radians", "radians", true, type, "yes"});
    EXPECT_EQ(w.run({"griddes", "rad.nc"}).out, w.run({"griddes", "deg.nc"}).out);
  }
}

TEST(RunOptions, FormatCompressionPrecisionAndChunks) {
  workdir w;
  write_cmip(w / "c.nc");
  const auto r = w.run({"-f", "nc4", "-z", "zip_1", "-b", "F64", "remapbil,r36x19", "c.nc", "out.nc"});
  ASSERT_EQ(r.status, 0) << r.err;
  const output o(w / "out.nc");
  EXPECT_EQ(o.f.format(), nc_format::netcdf4);
  EXPECT_EQ(o.type("tas"), zolka::ncio::ntype::double_);
  EXPECT_EQ(*o.f.chunks(o.id("tas")), (std::vector<size_t>{1, 19, 36}));
  // No -f: the input's format; -z alone asks for NetCDF-4 (classic model) when the input is classic.
  write_gauss(w / "g.nc");
  const auto z = w.run({"-z", "zip_1", "remapbil,r36x19", "g.nc", "z.nc"});
  ASSERT_EQ(z.status, 0) << z.err;
  EXPECT_EQ(output(w / "z.nc").f.format(), nc_format::netcdf4_classic);
  const auto h = w.run({"--no-history", "remapbil,r36x19", "c.nc", "h.nc"});
  ASSERT_EQ(h.status, 0) << h.err;
  EXPECT_EQ(output(w / "h.nc").text("", "history"), "2019-01-01T00:00:00Z ; CMOR rewrote data");
}

// A NetCDF-4 output of a NetCDF-4 input keeps the input's compression
// without -z: a regridded field and its fraction at the field's deflate
// level with shuffle, one field per chunk; a copied variable its own level,
// shuffle and chunks. -z sets the level of all; a classic output has none.
// The fields' chunks are stored as this program's encoder makes them.
TEST(RunOptions, InputsOwnCompressionKept) {
  workdir w;
  {
    writer f(w / "in.nc", nc_format::netcdf4);
    const size_t nt = 3, ny = 18, nx = 36;
    const int dt = f.dim("time", 0, true), dy = f.dim("lat", ny), dx = f.dim("lon", nx);
    const int vt = f.var("time", ntype::double_, {dt});
    f.text(vt, "units", "days since 2000-01-01");
    const int vy = f.var("lat", ntype::double_, {dy});
    f.text(vy, "units", "degrees_north");
    const int vx = f.var("lon", ntype::double_, {dx});
    f.text(vx, "units", "degrees_east");
    const int v = f.var("tas", ntype::float_, {dt, dy, dx});
    f.f.def_chunking(v, std::vector<size_t>{2, 9, 36});
    f.f.def_deflate(v, true, 3);
    const int va = f.var("aux", ntype::double_, {dt});
    f.f.def_chunking(va, std::vector<size_t>{4});
    f.f.def_deflate(va, false, 5);
    f.end();
    f.put(vt, {nt}, steps(0, 1, nt));
    f.put(vy, {ny}, steps(-85, 10, ny));
    f.put(vx, {nx}, steps(0, 10, nx));
    std::vector<double> x(nt * ny * nx);
    for (size_t k = 0; k < x.size(); ++k) x[k] = 250 + 30 * std::sin(0.01 * static_cast<double>(k));
    f.put(v, {nt, ny, nx}, x);
    f.put(va, {nt}, steps(7, 0.5, nt));
    f.close();
  }
  struct row {
    std::vector<std::string> args;
    int field_level, aux_level;
    bool aux_shuffle;
  };
  const row rows[] = {
      {{}, 3, 5, false},                  // the input's own
      {{"-z", "zip_2"}, 2, 2, true},      // -z for all
      {{"-f", "nc"}, 0, 0, false},        // classic: none
  };
  for (const row& r : rows) {
    std::vector<std::string> args = r.args;
    args.insert(args.end(), {"-a", "con", "--frac", "-g", "r36x19", "in.nc", "out.nc"});
    SCOPED_TRACE(args.front());
    const auto run = w.run(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const output o(w / "out.nc");
    for (const char* name : {"tas", "tas_frac"}) {
      const auto z = o.f.deflate(o.id(name));
      EXPECT_EQ(z.deflate, r.field_level) << name;
      EXPECT_EQ(z.shuffle, r.field_level > 0) << name;
      if (r.field_level > 0) {
        EXPECT_EQ(*o.f.chunks(o.id(name)), (std::vector<size_t>{1, 19, 36})) << name;
      }
    }
    const auto z = o.f.deflate(o.id("aux"));
    EXPECT_EQ(z.deflate, r.aux_level);
    EXPECT_EQ(z.shuffle, r.aux_shuffle);
    if (r.aux_level > 0) {
      EXPECT_EQ(*o.f.chunks(o.id("aux")), (std::vector<size_t>{4}));
    }
    EXPECT_EQ(o.values("aux"), steps(7, 0.5, 3));
    if (r.field_level == 0) continue;
    // The last field's chunk, as stored, is the encoder's chunk of its values.
    using namespace zolka::ncio;
    h5_file h;
    const h5_var* hv = nullptr;
    ASSERT_TRUE(h5_file::open(w / "out.nc", h));
    ASSERT_TRUE(h.lookup("/", "tas", hv));
    const std::vector<size_t> start{2, 0, 0}, count{1, 19, 36};
    std::vector<h5_chunk> list;
    ASSERT_TRUE(h.chunks(*hv, start, count, list));
    ASSERT_EQ(list.size(), 1u);
    std::vector<unsigned char> raw;
    ASSERT_TRUE(h.fetch(*hv, list[0], raw));
    nc_slab values;
    o.f.read(o.id("tas"), start, count, values);
    h5_encoder enc;
    h5_stored mine;
    const std::span<const unsigned char> bytes(values.bytes.data(), values.count * 4);
    ASSERT_TRUE(enc.encode(h5_pipeline{4, true, r.field_level}, bytes, mine));
    EXPECT_TRUE(std::vector<unsigned char>(raw.begin(), raw.begin() + static_cast<long>(list[0].bytes)) ==
                std::vector<unsigned char>(mine.data().begin(), mine.data().end()));
  }
}

TEST(RunSafety, ModeOfANewFileAndReplacementOnlyOnSuccess) {
  workdir w;
  write_cmip(w / "c.nc");
  test_support::write_file(w / "out.nc", "old");
  ::chmod((w / "out.nc").c_str(), 0600);
  const mode_t old = ::umask(027);
  const auto bad = w.run({"--var", "nope", "remapbil,r36x19", "c.nc", "out.nc"});
  const auto good = w.run({"remapbil,r36x19", "c.nc", "new.nc"});
  ::umask(old);
  EXPECT_NE(bad.status, 0);
  EXPECT_EQ(test_support::read_file(w / "out.nc"), "old");
  ASSERT_EQ(good.status, 0) << good.err;
  struct stat st {};
  ASSERT_EQ(::stat((w / "new.nc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // An output reached through a symbolic link is written where the link points.
  std::filesystem::create_symlink("target.nc", w / "link.nc");
  test_support::write_file(w / "target.nc", "old");
  const auto l = w.run({"remapbil,r36x19", "c.nc", "link.nc"});
  ASSERT_EQ(l.status, 0) << l.err;
  EXPECT_TRUE(std::filesystem::is_symlink(w / "link.nc"));
  EXPECT_EQ(output(w / "target.nc").values("lat").size(), 19u);
  EXPECT_EQ(w.files(), (std::set<std::string>{"c.nc", "out.nc", "new.nc", "link.nc", "target.nc"}));
}

}  // namespace
