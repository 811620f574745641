// mkrec: write a sample record file of analytic fields, for the example run,
// the end-to-end tests and the benchmarks.
//
//   mkrec OUT [--grid reg|shift|gauss] [--nlon N] [--nlat M] [--cyclic 0|1]
//             [--latshift S] [--lonshift S] [--field scalar|u|v|zonal|linear]
//             [--nrec K] [--density D] [--big] [--missing] [--moving]
//             [--spval X] [--superlabel TEXT]... [--name NAME] [--level L]
//
// Fields: scalar 2 + cos(lat)cos(lon); u and v the components of a solid-body
// rotation about the axis through latitude 0, longitude 0 (u = -sin(lat)cos(lon),
// v = sin(lon), continuous across the poles); zonal a "ZONL" profile 2 + cos(lat);
// linear 1 + lat/90 + lon/360. --missing puts a 20 x 10 degree patch of the
// missing value (--spval, 1.0E38 by default) at 40..60 E, 10..20 N; --moving
// shifts it by 7 degrees of longitude with every record.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "geometry.h"
#include "jobctl.h"
#include "numfmt.h"
#include "recio.h"

using namespace zolka;

namespace {

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "mkrec: %s\n", why);
  std::exit(2);
}

std::vector<double> latitudes(const std::string& grid, int64_t n, double shift) {
  std::vector<double> lat(static_cast<size_t>(n));
  if (grid == "gauss") {
    if (n % 2 != 0 || n < 2) usage("a Gaussian grid needs an even number of latitudes");
    std::vector<double> sl(n), wl(n), cl(n), rad(n), wossl(n);
    gaussg(n / 2, sl, wl, cl, rad, wossl);
    trigl(n / 2, sl, wl, cl, rad, wossl);
    for (int64_t j = 0; j < n; ++j) lat[j] = rad[j] * (180.0 / 3.14159265358979);
  } else {
    const double d = n > 1 ? (180.0 - 2.0 * shift) / static_cast<double>(n - 1) : 0.0;
    for (int64_t j = 0; j < n; ++j) lat[j] = -90.0 + shift + static_cast<double>(j) * d;
  }
  return lat;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) usage("usage: mkrec OUT [options]");
  std::string out = argv[1], grid = "reg", field = "scalar", name;
  int64_t nlon = 180, nlat = 91, cyclic = 1, nrec = 1, density = 1, level = 1;
  double latshift = 0, lonshift = 0, missval = 1.0E38;
  bool big = false, missing = false, moving = false;
  std::vector<std::string> superlabels;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) usage(("missing value after " + a).c_str());
      return argv[++i];
    };
    if (a == "--grid") grid = next();
    else if (a == "--nlon") nlon = std::stoll(next());
    else if (a == "--nlat") nlat = std::stoll(next());
    else if (a == "--cyclic") cyclic = std::stoll(next());
    else if (a == "--latshift") latshift = std::stod(next());
    else if (a == "--lonshift") lonshift = std::stod(next());
    else if (a == "--field") field = next();
    else if (a == "--nrec") nrec = std::stoll(next());
    else if (a == "--density") density = std::stoll(next());
    else if (a == "--big") big = true;
    else if (a == "--missing") missing = true;
    else if (a == "--moving") moving = missing = true;
    else if (a == "--spval") missval = std::stod(next());
    else if (a == "--superlabel") superlabels.push_back(next());
    else if (a == "--name") name = next();
    else if (a == "--level") level = std::stoll(next());
    else usage(("unknown option " + a).c_str());
  }
  if (name.empty()) name = field == "u" ? "U" : field == "v" ? "V" : "TEMP";
  if (big) setenv("F_UFMTENDIAN", "big", 1);
  if (grid == "reg") latshift = 0;

  const int64_t unit = 21;
  if (int err = unit_connect(unit, out, false); err != 0) usage(std::strerror(err));
  const int64_t ilg1 = nlon + (cyclic ? 1 : 0);
  const std::vector<double> lat = latitudes(grid, nlat, latshift);
  const bool zonal = field == "zonal";
  const int64_t nwds = zonal ? nlat : ilg1 * nlat;
  std::vector<int64_t> ibuf(static_cast<size_t>(8 + 2 * 362 * 181));
  std::vector<double> f(static_cast<size_t>(362 * 181));
  const int64_t maxpk = static_cast<int64_t>(ibuf.size()) - 8;

  try {
    for (const std::string& text : superlabels) {
      std::string t = text;
      t.resize(80, ' ');
      std::vector<double> words(10);
      std::memcpy(words.data(), t.data(), 80);
      const int64_t lbl[8] = {nc4to8("LABL"), 0, nc4to8("LABL"), 0, 10, 1, 0, 1};
      std::copy(lbl, lbl + 8, ibuf.begin());
      putfld2(unit, words, ibuf, maxpk);
    }
    const double d2r = 3.14159265358979 / 180.0;
    for (int64_t k = 0; k < nrec; ++k) {
      const double patch0 = 40.0 + (moving ? 7.0 * static_cast<double>(k) : 0.0);
      for (int64_t j = 0; j < nlat; ++j) {
        const double phi = lat[j] * d2r;
        for (int64_t i = 0; i < (zonal ? 1 : ilg1); ++i) {
          const double lond = static_cast<double>(i) * 360.0 / static_cast<double>(nlon) + lonshift;
          const double lam = lond * d2r;
          double v;
          if (field == "u") v = -std::sin(phi) * std::cos(lam);
          else if (field == "v") v = std::sin(lam);
          else if (field == "linear") v = 1.0 + lat[j] / 90.0 + lond / 360.0;
          else if (zonal) v = 2.0 + std::cos(phi);
          else v = 2.0 + std::cos(phi) * std::cos(lam);
          if (missing && !zonal) {
            const double rel = std::fmod(lond - patch0 + 720.0, 360.0);
            if (rel >= 0.0 && rel <= 20.0 && lat[j] >= 10.0 && lat[j] <= 20.0) v = missval;
          }
          f[static_cast<size_t>(zonal ? j : j * ilg1 + i)] = v;
        }
      }
      const int64_t lbl[8] = {nc4to8(zonal ? "ZONL" : "GRID"), k, nc4to8(name), level,
                              zonal ? nlat : ilg1, zonal ? 1 : nlat, 0, density};
      std::copy(lbl, lbl + 8, ibuf.begin());
      putfld2(unit, std::span<double>(f.data(), static_cast<size_t>(nwds)), ibuf, maxpk);
    }
  } catch (const run_ended& e) {
    return finish_run(e);
  }
  unit_close_all();
  return 0;
}
