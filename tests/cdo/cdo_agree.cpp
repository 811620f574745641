// cdo_agree: the two halves of the agreement check against CDO (compare.sh).
//
//   cdo_agree inputs DIR
//     writes the double-precision input files into DIR (the table `inputs`).
//   cdo_agree compare OURS THEIRS INPUT bil|con
//     compares zolka-nc's output OURS with CDO's THEIRS, both regridded from
//     INPUT onto the same grid, for every variable of INPUT on the grid and
//     every time step. Prints one line per variable and exits 1 when a check
//     fails (or 2 on a usage or file error).
//   cdo_agree same A B TOL VAR...
//     compares the variables VAR of A and B point by point, every point and
//     step: the same missing points, and |a - b| <= TOL * max(|a|, |b|)
//     elsewhere (for outputs that must agree everywhere: one map applied by
//     two programs, or a map beside the direct regridding).
//   cdo_agree grid OURS THEIRS NAME
//     compares the coordinates of OURS (zolka-nc's output onto the grid NAME)
//     with those of THEIRS (CDO's file on its grid of that name): the same
//     sizes and order, every value within 1e-12 degrees.
//
// The checks. Both outputs must have the same coordinates. On the rows that
// are compared, the values agree within 1e-12 relative (|a - b| / max(|a|,
// |b|)) for bilinear and 1e-10 for area weighting, and both programs leave the
// same points missing, with one exception for
// bilinear: CDO counts a missing corner of a stencil even where its weight is
// zero, so at an output point lying exactly on an input grid line (its
// longitude or latitude one of the input's) beside a missing input point, CDO
// may be missing where we are not. Bilinear rows are compared when they lie
// within the input's latitude range (ends included); poleward of it our pole
// rows take over, which CDO does not have, and those rows are only reported.
// Area weighting is compared on every row inside the input's cell bounds.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "geometry.h"
#include "ncio.h"

namespace {

using zolka::ncio::nc_file;
using zolka::ncio::nc_format;
using zolka::ncio::nc_value;
using zolka::ncio::ntype;

constexpr double pi = 3.14159265358979323846;
constexpr double fill = 1.0e20;
constexpr double bil_tolerance = 1e-12, con_tolerance = 1e-10;
double rad(double deg) { return deg * pi / 180.0; }

// ---- Inputs --------------------------------------------------------------------

// Gaussian latitudes: the exact roots, or the record program's (which
// zolka-nc keeps as they are when a file holds them).
enum class lat_kind { poles, half, gaussian, gaussian_record };
enum class gaps { none, patch, mask };

struct input_spec {
  const char* name;
  lat_kind lats;
  int64_t nlon, nlat;
  double lon0;
  bool north_to_south;
  gaps missing;
  size_t nt;
};

// One file per kind of input grid and of missing values. Every file carries
// lat_bnds and lon_bnds, so that both programs take the same input cells.
const input_spec inputs[] = {
    {"reg25", lat_kind::poles, 144, 73, 0.0, false, gaps::none, 1},
    {"reg25_patch", lat_kind::poles, 144, 73, 0.0, false, gaps::patch, 1},
    {"reg25_mask", lat_kind::poles, 144, 73, 0.0, true, gaps::mask, 2},
    {"half25", lat_kind::half, 144, 72, -180.0, false, gaps::none, 1},
    {"gauss24", lat_kind::gaussian, 96, 48, 0.0, true, gaps::none, 1},
    {"gauss24_mask", lat_kind::gaussian, 96, 48, 0.0, true, gaps::mask, 2},
    {"gauss24_rec", lat_kind::gaussian_record, 96, 48, 0.0, true, gaps::none, 1},
};

// A number in [0, 1) from a grid index and a time step, the same on every machine.
double hash01(uint64_t i, uint64_t j, uint64_t t) {
  uint64_t h = i * 0x9E3779B97F4A7C15ull ^ (j + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full ^ t * 0x165667B19E3779F9ull;
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 29;
  return static_cast<double>(h >> 11) * 0x1.0p-53;
}

// A smooth field between about 0.7 and 3.3 (relative differences stay meaningful).
double smooth(double lat, double lon) {
  return 2.0 + 0.8 * std::cos(rad(lat)) * std::cos(rad(lat)) * std::cos(rad(2 * lon)) + 0.5 * std::sin(rad(lat)) +
         0.3 * std::cos(rad(lat)) * std::sin(rad(3 * lon + lat));
}

// Missing input points. A patch: a block of 20 x 12 points in mid-latitudes.
// A mask: a blob that moves 40 degrees east per time step plus about one
// point in ten scattered at random, changing every step.
bool is_gap(const input_spec& s, int64_t i, int64_t j, double lat, double lon, size_t t) {
  switch (s.missing) {
    case gaps::none: return false;
    case gaps::patch: return i >= 20 && i < 40 && j >= 40 && j < 52;
    case gaps::mask: {
      const double blob = std::sin(rad(3 * lat)) * std::cos(rad(2 * (lon - 40.0 * static_cast<double>(t))));
      return blob > 0.6 || hash01(static_cast<uint64_t>(i), static_cast<uint64_t>(j), t + 7) < 0.1;
    }
  }
  return false;
}

// Latitudes south to north and their edges.
void latitudes(const input_spec& s, std::vector<double>& lat, std::vector<double>& edge) {
  const int64_t n = s.nlat;
  lat.assign(static_cast<size_t>(n), 0.0);
  edge.assign(static_cast<size_t>(n + 1), 0.0);
  if (s.lats == lat_kind::gaussian) {
    // The exact roots and their weight edges, as zolka-nc takes a Gaussian
    // file's latitudes; CDO takes them from the file as they are.
    std::vector<double> wt(n);
    zolka::exact_gaussian_latitudes(n, lat, wt);
    zolka::exact_gaussian_latitude_edges(n, wt, edge);
    return;
  }
  if (s.lats == lat_kind::gaussian_record) {
    // The record program's latitudes (1.03e-7 degrees nearer the equator),
    // kept as they are by zolka-nc.
    std::vector<double> sl(n), wl(n), cl(n), rd(n), wo(n);
    zolka::gaussian_latitudes(n, sl, wl, cl, rd, wo, lat);
    zolka::gaussian_latitude_edges(n, wl, edge);
    return;
  }
  const double d = s.lats == lat_kind::poles ? 180.0 / static_cast<double>(n - 1) : 180.0 / static_cast<double>(n);
  const double first = s.lats == lat_kind::poles ? -90.0 : -90.0 + d / 2;
  for (int64_t j = 0; j < n; ++j) lat[j] = first + d * static_cast<double>(j);
  for (int64_t j = 0; j <= n; ++j) edge[j] = std::clamp(first - d / 2 + d * static_cast<double>(j), -90.0, 90.0);
}

void write_input(const std::string& dir, const input_spec& s) {
  std::vector<double> lat, lath;
  latitudes(s, lat, lath);
  const size_t nx = static_cast<size_t>(s.nlon), ny = static_cast<size_t>(s.nlat);
  const double dx = 360.0 / static_cast<double>(s.nlon);
  std::vector<double> lon(nx), lonb, latv(ny), latb;
  for (size_t i = 0; i < nx; ++i) {
    lon[i] = s.lon0 + dx * static_cast<double>(i);
    lonb.push_back(lon[i] - dx / 2);
    lonb.push_back(lon[i] + dx / 2);
  }
  // File order of the rows.
  auto row = [&](size_t jf) { return s.north_to_south ? ny - 1 - jf : jf; };
  for (size_t jf = 0; jf < ny; ++jf) {
    const size_t j = row(jf);
    latv[jf] = lat[j];
    latb.push_back(s.north_to_south ? lath[j + 1] : lath[j]);
    latb.push_back(s.north_to_south ? lath[j] : lath[j + 1]);
  }

  const std::string path = dir + "/" + s.name + ".nc";
  std::filesystem::remove(path);
  nc_file f = nc_file::create(path, nc_format::netcdf4);
  const int dt = f.def_dim("time", 0, true), dy = f.def_dim("lat", ny), dxi = f.def_dim("lon", nx),
            db = f.def_dim("bnds", 2);
  auto text = [&](int v, const char* n, const char* t) { f.put_attr(v, n, nc_value::of_text(t)); };
  const int vt = f.def_var("time", ntype::double_, std::vector<int>{dt});
  text(vt, "standard_name", "time");
  text(vt, "units", "hours since 2000-01-01 00:00:00");
  text(vt, "calendar", "standard");
  text(vt, "axis", "T");
  const int vy = f.def_var("lat", ntype::double_, std::vector<int>{dy});
  text(vy, "standard_name", "latitude");
  text(vy, "units", "degrees_north");
  text(vy, "axis", "Y");
  text(vy, "bounds", "lat_bnds");
  const int vyb = f.def_var("lat_bnds", ntype::double_, std::vector<int>{dy, db});
  const int vx = f.def_var("lon", ntype::double_, std::vector<int>{dxi});
  text(vx, "standard_name", "longitude");
  text(vx, "units", "degrees_east");
  text(vx, "axis", "X");
  text(vx, "bounds", "lon_bnds");
  const int vxb = f.def_var("lon_bnds", ntype::double_, std::vector<int>{dxi, db});
  const char* names[] = {"smooth", "noise"};
  int vars[2];
  for (int k = 0; k < 2; ++k) {
    vars[k] = f.def_var(names[k], ntype::double_, std::vector<int>{dt, dy, dxi});
    f.put_attr(vars[k], "_FillValue", nc_value::of_number(ntype::double_, fill));
    f.put_attr(vars[k], "missing_value", nc_value::of_number(ntype::double_, fill));
    text(vars[k], "units", "1");
  }
  text(zolka::ncio::global, "Conventions", "CF-1.8");
  f.end_define();

  std::vector<double> times(s.nt);
  for (size_t t = 0; t < s.nt; ++t) times[t] = 6.0 * static_cast<double>(t);
  const size_t z0[] = {0, 0, 0};
  f.write_doubles(vt, std::span(z0, 1), std::vector<size_t>{s.nt}, times);
  f.write_doubles(vy, std::span(z0, 1), std::vector<size_t>{ny}, latv);
  f.write_doubles(vyb, std::span(z0, 2), std::vector<size_t>{ny, 2}, latb);
  f.write_doubles(vx, std::span(z0, 1), std::vector<size_t>{nx}, lon);
  f.write_doubles(vxb, std::span(z0, 2), std::vector<size_t>{nx, 2}, lonb);
  std::vector<double> a(s.nt * ny * nx), b(a.size());
  for (size_t t = 0; t < s.nt; ++t)
    for (size_t jf = 0; jf < ny; ++jf)
      for (size_t i = 0; i < nx; ++i) {
        const size_t j = row(jf), at = (t * ny + jf) * nx + i;
        const bool gap = is_gap(s, static_cast<int64_t>(i), static_cast<int64_t>(j), lat[j], lon[i], t);
        a[at] = gap ? fill : smooth(lat[j], lon[i]) + 0.1 * static_cast<double>(t);
        b[at] = gap ? fill : 1.0 + hash01(i, j, t);
      }
  f.write_doubles(vars[0], std::span(z0, 3), std::vector<size_t>{s.nt, ny, nx}, a);
  f.write_doubles(vars[1], std::span(z0, 3), std::vector<size_t>{s.nt, ny, nx}, b);
  f.close();
}

// ---- Comparison ----------------------------------------------------------------

struct field_file {
  nc_file f;
  std::vector<double> lat, lon;
};

field_file open_fields(const std::string& path) {
  field_file ff{nc_file::open(path), {}, {}};
  auto axis = [&](const char* name) {
    const auto id = ff.f.var_id(name);
    if (!id) ff.f.fail(-1, std::string("no coordinate variable '") + name + "'");
    return ff.f.read_all_doubles(*id);
  };
  ff.lat = axis("lat");
  ff.lon = axis("lon");
  return ff;
}

// The values of a variable with its missing points as NaN.
std::vector<double> values_of(const nc_file& f, int id) {
  std::vector<double> v = f.read_all_doubles(id);
  std::vector<double> marks;
  for (const char* a : {"_FillValue", "missing_value"})
    if (auto m = f.attr(id, a); m && m->number()) marks.push_back(*m->number());
  for (double& x : v)
    if (std::find(marks.begin(), marks.end(), x) != marks.end()) x = std::nan("");
  return v;
}

// Whether x equals one of the values (longitudes modulo 360).
bool on_line(double x, const std::vector<double>& axis, bool periodic) {
  for (double a : axis) {
    double d = std::fabs(x - a);
    if (periodic) {
      d = std::fmod(d, 360.0);
      d = std::min(d, 360.0 - d);
    }
    if (d < 1e-9) return true;
  }
  return false;
}

// The points of an axis (either order) that are corners of the cells holding
// x, edges included: two, or three when x is one of them. Longitudes are
// periodic, the last cell closing the circle.
std::vector<size_t> touching(double x, const std::vector<double>& axis, bool periodic) {
  const double eps = 1e-9;
  const size_t n = axis.size();
  if (periodic) x = axis[0] + std::fmod(std::fmod(x - axis[0], 360.0) + 360.0, 360.0);
  std::vector<size_t> out;
  auto cell = [&](size_t k, size_t k1, double a, double b) {
    if (x >= std::min(a, b) - eps && x <= std::max(a, b) + eps) {
      if (std::find(out.begin(), out.end(), k) == out.end()) out.push_back(k);
      if (std::find(out.begin(), out.end(), k1) == out.end()) out.push_back(k1);
    }
  };
  for (size_t k = 0; k + 1 < n; ++k) cell(k, k + 1, axis[k], axis[k + 1]);
  if (periodic) {
    cell(n - 1, 0, axis[n - 1], axis[0] + 360.0);
    cell(n - 1, 0, axis[n - 1] - 360.0, axis[0]);
  }
  return out;
}

struct verdict {
  double max_rel = 0;  // compared rows
  double at_lon = 0, at_lat = 0;
  double max_rel_beyond = 0;  // rows poleward of the input's (bilinear), reported only
  size_t compared = 0, both_missing = 0, on_line_only_cdo = 0, beyond = 0;
  size_t faults = 0;
  std::vector<std::string> shown;  // the first few faults
  void fault(size_t t, double lon, double lat, double ours, double cdo) {
    if (faults++ >= 10) return;
    char line[200];
    std::snprintf(line, sizeof line, "  step %zu lon %.6f lat %.6f: ours %.17g, CDO %.17g (NaN: missing)", t, lon,
                  lat, ours, cdo);
    shown.push_back(line);
  }
};

int compare(const std::string& ours_path, const std::string& theirs_path, const std::string& in_path,
            const std::string& method) {
  if (method != "bil" && method != "con") {
    std::fprintf(stderr, "cdo_agree: method %s: bil or con\n", method.c_str());
    return 2;
  }
  const bool bil = method == "bil";
  const double tolerance = bil ? bil_tolerance : con_tolerance;
  field_file ours = open_fields(ours_path), theirs = open_fields(theirs_path), in = open_fields(in_path);
  // CDO takes its target grid from our output: the coordinates are the same numbers.
  if (ours.lat != theirs.lat || ours.lon != theirs.lon) {
    std::printf("FAIL %s: the coordinates differ from %s\n", theirs_path.c_str(), ours_path.c_str());
    return 1;
  }
  // The latitude range compared: the input's points (bilinear) or cell bounds (area weighting).
  double lo = *std::min_element(in.lat.begin(), in.lat.end()), hi = *std::max_element(in.lat.begin(), in.lat.end());
  if (!bil) {
    const auto b = in.f.read_all_doubles(*in.f.var_id("lat_bnds"));
    lo = *std::min_element(b.begin(), b.end());
    hi = *std::max_element(b.begin(), b.end());
  }
  const size_t nx = ours.lon.size(), ny = ours.lat.size();
  const size_t inx = in.lon.size(), iny = in.lat.size();
  // The fields: variables whose last two dimensions are the input's latitude and longitude.
  const int lat_dim = in.f.var(*in.f.var_id("lat")).dimids.at(0), lon_dim = in.f.var(*in.f.var_id("lon")).dimids.at(0);
  bool ok = true;
  size_t fields = 0;
  for (const auto& v : in.f.vars()) {
    const size_t nd = v.dimids.size();
    if (nd < 2 || v.dimids[nd - 2] != lat_dim || v.dimids[nd - 1] != lon_dim) continue;
    ++fields;
    const auto id_o = ours.f.var_id(v.name), id_t = theirs.f.var_id(v.name);
    if (!id_o || !id_t) {
      std::printf("FAIL %s: variable %s missing from one output\n", in_path.c_str(), v.name.c_str());
      ok = false;
      continue;
    }
    const auto a = values_of(ours.f, *id_o), b = values_of(theirs.f, *id_t), src = values_of(in.f, v.id);
    if (a.size() != b.size() || a.size() % (nx * ny) != 0) {
      std::printf("FAIL %s: %s has %zu values in ours, %zu in CDO's\n", in_path.c_str(), v.name.c_str(), a.size(),
                  b.size());
      ok = false;
      continue;
    }
    const size_t nt = a.size() / (nx * ny);
    // Whether a corner of an input cell holding (lon, lat) is missing at step t.
    auto corner_missing = [&](size_t t, double lon, double lat) {
      for (size_t j : touching(lat, in.lat, false))
        for (size_t i : touching(lon, in.lon, true))
          if (std::isnan(src[(t * iny + j) * inx + i])) return true;
      return false;
    };
    verdict r;
    for (size_t t = 0; t < nt; ++t)
      for (size_t j = 0; j < ny; ++j) {
        const double lat = ours.lat[j];
        const bool inside = lat >= lo && lat <= hi;
        for (size_t i = 0; i < nx; ++i) {
          const double x = a[(t * ny + j) * nx + i], y = b[(t * ny + j) * nx + i];
          const double lon = ours.lon[i];
          const bool mx = std::isnan(x), my = std::isnan(y);
          const double rel = mx || my ? 0.0 : std::fabs(x - y) / std::max(std::fabs(x), std::fabs(y));
          if (!inside) {
            ++r.beyond;
            r.max_rel_beyond = std::max(r.max_rel_beyond, rel);
            continue;
          }
          ++r.compared;
          if (mx && my) {
            ++r.both_missing;
            continue;
          }
          if (mx != my) {
            const bool excused = bil && my && !mx &&
                                 (on_line(lon, in.lon, true) || on_line(lat, in.lat, false)) &&
                                 corner_missing(t, lon, lat);
            if (excused)
              ++r.on_line_only_cdo;
            else
              r.fault(t, lon, lat, x, y);
            continue;
          }
          if (rel > r.max_rel) {
            r.max_rel = rel;
            r.at_lon = lon;
            r.at_lat = lat;
          }
          if (!(rel <= tolerance)) r.fault(t, lon, lat, x, y);
        }
      }
    const bool pass = r.faults == 0;
    ok = ok && pass;
    std::printf("%s %-14s %s %-6s max rel %.2e (lon %.4g lat %.4g) on %zu points, %zu missing in both, "
                "%zu missing only in CDO's on an input grid line",
                pass ? "ok  " : "FAIL", std::filesystem::path(in_path).stem().c_str(), method.c_str(),
                v.name.c_str(), r.max_rel, r.at_lon, r.at_lat, r.compared, r.both_missing, r.on_line_only_cdo);
    if (r.beyond) std::printf("; beyond the input's latitudes %zu points, max rel %.2e", r.beyond, r.max_rel_beyond);
    std::printf("\n");
    for (const auto& f : r.shown) std::printf("%s\n", f.c_str());
    if (r.faults > r.shown.size()) std::printf("  ... %zu disagreements in all\n", r.faults);
  }
  if (fields == 0) {
    std::printf("FAIL %s: no field on the latitude and longitude axes\n", in_path.c_str());
    return 1;
  }
  return ok ? 0 : 1;
}

// Our coordinates on a named grid beside CDO's own grid of that name.
int compare_grid(const std::string& ours_path, const std::string& theirs_path, const std::string& name) {
  const field_file ours = open_fields(ours_path), theirs = open_fields(theirs_path);
  bool ok = true;
  auto axis = [&](const char* what, const std::vector<double>& a, const std::vector<double>& b) {
    double dev = 0;
    if (a.size() == b.size()) {
      for (size_t k = 0; k < a.size(); ++k) dev = std::max(dev, std::fabs(a[k] - b[k]));
    }
    const bool pass = a.size() == b.size() && dev <= 1e-12;
    ok = ok && pass;
    std::printf("%s grid %-12s %s: %zu values, CDO's %zu, max difference %.2e degrees\n", pass ? "ok  " : "FAIL",
                name.c_str(), what, a.size(), b.size(), dev);
  };
  axis("lat", ours.lat, theirs.lat);
  axis("lon", ours.lon, theirs.lon);
  return ok ? 0 : 1;
}

int compare_same(const std::string& a_path, const std::string& b_path, double tol,
                 const std::vector<std::string>& vars) {
  const nc_file fa = nc_file::open(a_path), fb = nc_file::open(b_path);
  bool ok = true;
  for (const std::string& v : vars) {
    const auto ia = fa.var_id(v), ib = fb.var_id(v);
    if (!ia || !ib) {
      std::printf("FAIL %s: not in both files\n", v.c_str());
      ok = false;
      continue;
    }
    const std::vector<double> x = values_of(fa, *ia), y = values_of(fb, *ib);
    if (x.size() != y.size()) {
      std::printf("FAIL %s: %zu values beside %zu\n", v.c_str(), x.size(), y.size());
      ok = false;
      continue;
    }
    double worst = 0;
    size_t missing = 0, differ = 0, worst_at = 0;
    for (size_t k = 0; k < x.size(); ++k) {
      const bool mx = std::isnan(x[k]), my = std::isnan(y[k]);
      if (mx || my) {
        if (mx != my && differ++ < 5)
          std::printf("  %s point %zu: %.17g beside %.17g (NaN: missing)\n", v.c_str(), k, x[k], y[k]);
        missing += mx && my;
        continue;
      }
      const double scale = std::max(std::fabs(x[k]), std::fabs(y[k]));
      const double r = scale > 0 ? std::fabs(x[k] - y[k]) / scale : 0.0;
      if (r > worst) {
        worst = r;
        worst_at = k;
      }
    }
    const bool pass = differ == 0 && worst <= tol;
    std::printf("%s %s: %zu values, largest relative difference %.3g (point %zu), %zu missing in both, "
                "%zu missing in one only (tolerance %.0e)\n",
                pass ? "ok" : "FAIL", v.c_str(), x.size(), worst, worst_at, missing, differ, tol);
    ok = ok && pass;
  }
  return ok ? 0 : 1;
}

int usage() {
  std::fprintf(stderr,
               "usage: cdo_agree inputs DIR\n"
               "       cdo_agree compare OURS CDO INPUT bil|con\n"
               "       cdo_agree same A B TOL VAR...\n"
               "       cdo_agree grid OURS CDO NAME\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 2 && a[0] == "inputs") {
      for (const auto& s : inputs) write_input(a[1], s);
      return 0;
    }
    if (a.size() == 5 && a[0] == "compare") return compare(a[1], a[2], a[3], a[4]);
    if (a.size() >= 5 && a[0] == "same")
      return compare_same(a[1], a[2], std::stod(a[3]), std::vector<std::string>(a.begin() + 4, a.end()));
    if (a.size() == 4 && a[0] == "grid") return compare_grid(a[1], a[2], a[3]);
    return usage();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cdo_agree: %s\n", e.what());
    return 2;
  }
}
