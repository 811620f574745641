// A run: open the input, find its grid and the target grid, plan the output,
// set up the kernels once, then stream the fields one at a time from the
// source through the kernels to the sink.
//
// From main (under the guard) to the written file: main_entry dispatches a
// subcommand, or parses the command line (parse_command_line) into a job;
// run_job runs it in named steps: the input opened (open_source), its axes
// and grid found (find_axes, grid_of), the target grid, the output planned
// (plan_output, in stages of its own), the kernels' plans made, the output
// defined, its grid and copied variables written, the fields streamed
// (stream_fields), the file placed.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <new>
#include <set>

#include "jobctl.h"
#include "mapfile.h"
#include "base.h"
#include "ncdriver.h"
#include "plot.h"

namespace zolka::ncdriver {

using ncio::nc_slab;
using ncio::ntype;

namespace {

bool looks_netcdf(const std::string& path) { return netcdf_signature(path); }

hgrid grid_of_file(const std::string& path) {
  nc_source s(path);
  const axes a = find_axes(s.meta(), {}, path);
  return grid_of(s, a);
}

// A record output is on the record program's Gaussian latitudes, as zolka's
// own output grid; a NetCDF output on the exact roots.
hgrid target_of(const job& j) {
  if (j.grid_is_file || looks_netcdf(j.grid)) {
    hgrid t = grid_of_file(j.grid);
    if (j.records_out) use_record_latitudes(t);
    return t;
  }
  return j.records_out ? record_grid(j.grid) : target_grid(j.grid);
}


// The fields of a dataset a --var or --uv may name: number variables of two
// or more dimensions that are not bounds, at most eight of them.
std::string field_names(const dataset& d) {
  std::set<std::string> bounds;
  for (const ds_var& v : d.vars) {
    if (const auto b = v.text("bounds")) bounds.insert(*b);
  }
  std::string s;
  int n = 0;
  for (const ds_var& v : d.vars) {
    if (v.dims.size() < 2 || !ncio::is_numeric(v.type) || bounds.count(v.name)) continue;
    if (++n > 8) return s + ", ...";
    s += (s.empty() ? "" : ", ") + v.name;
  }
  return s.empty() ? "none" : s;
}

void note(const std::string& kind, const std::string& text) {
  const std::string line = "zolka-nc: " + kind + ": " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

nc_slab doubles_slab(const std::vector<double>& v) {
  nc_slab s;
  s.type = ntype::double_;
  s.count = v.size();
  s.bytes.resize(v.size() * sizeof(double));
  std::memcpy(s.bytes.data(), v.data(), s.bytes.size());
  return s;
}

// Copy every value of an input variable, a slab of at most a few megabytes
// (or one index of the first dimension) at a time.
void copy_values(field_source& src, int in_v, field_sink& sink, int out_v) {
  const dataset& d = src.meta();
  const ds_var& v = d.vars[static_cast<size_t>(in_v)];
  std::vector<size_t> start(v.dims.size(), 0), count;
  for (int k : v.dims) count.push_back(d.dims[static_cast<size_t>(k)].len);
  nc_slab slab;
  if (v.dims.empty()) {
    src.read(in_v, start, count, slab);
    sink.write(out_v, start, count, slab);
    return;
  }
  size_t row = ncio::type_size(v.type);
  for (size_t k = 1; k < count.size(); ++k) row *= count[k];
  if (row == 0) return;
  const size_t n0 = count[0];
  const size_t step = std::max<size_t>(1, (size_t(4) << 20) / row);
  for (size_t r = 0; r < n0; r += step) {
    start[0] = r;
    count[0] = std::min(step, n0 - r);
    src.read(in_v, start, count, slab);
    sink.write(out_v, start, count, slab);
  }
}

// named_fields: the input variables --var names, for the search of the grid;
// the members of the --uv pairs are checked first, so that a pair on two
// grids is named as such. Empty without --var: pairs alone do not narrow the
// search.
std::vector<int> named_fields(const job& j, const dataset& in) {
  std::vector<int> selected;
  auto select = [&](const std::string& n, const char* why) {
    const auto k = in.var_index(n);
    if (!k) throw job_error(j.in + ": variable '" + n + "': not found" + why + "; its fields: " + field_names(in));
    selected.push_back(*k);
    return *k;
  };
  for (const auto& [un, vn] : j.pairs) {
    const int u = select(un, " (--uv)"), v = select(vn, " (--uv)");
    if (in.vars[static_cast<size_t>(u)].dims != in.vars[static_cast<size_t>(v)].dims)
      throw job_error(j.in + ": variables '" + un + "' and '" + vn +
                      "' (--uv) are on different grids; --uv pairs two variables of the same dimensions");
  }
  for (const std::string& n : j.vars) select(n, " (--var)");
  if (j.vars.empty()) selected.clear();
  return selected;
}

// planned_output: the output's plan, which must regrid something.
output_plan planned_output(const job& j, const dataset& in, const axes& a, const hgrid& g, const hgrid& t) {
  output_plan p = plan_output(j, in, a, g, t, j.in);
  if (p.items.empty()) throw job_error(j.in + ": no variable to regrid");
  return p;
}

// kernels_for: the remap plan of the method for the items of p, made once and
// used for every field.
remap::plan kernels_for(const job& j, const output_plan& p, const hgrid& g, const hgrid& t) {
  return plan_for(j.how, g, t, p, j.valid_min, j.in);
}

// tell_decisions: once everything is checked, what the source, the grids and
// the plan decided, on the error output.
void tell_decisions(const field_source& src, const hgrid& g, const hgrid& t, const output_plan& p) {
  for (const std::string& s : src.notes()) note("note", s);
  for (const std::string& s : g.warnings) note("warning", s);
  for (const std::string& s : t.warnings) note("warning", s);
  for (const std::string& s : p.notes) note("note", s);
}

// write_grid_and_copies: the coordinates and bounds of the output grid, and
// the variables copied, in the order of the output's variables.
void write_grid_and_copies(field_source& src, field_sink& sink, const output_plan& p, const hgrid& t) {
  for (size_t v = 0; v < p.out.vars.size(); ++v) {
    const int ov = static_cast<int>(v);
    const ds_var& x = p.out.vars[v];
    std::vector<double> vals;
    switch (p.roles[v]) {
      case output_plan::role::lat: vals = lat_values(t, p.north_to_south); break;
      case output_plan::role::lat_bnds: vals = lat_bnds_values(t, p.north_to_south); break;
      case output_plan::role::lon: vals = lon_values(t); break;
      case output_plan::role::lon_bnds: vals = lon_bnds_values(t); break;
      case output_plan::role::grid: vals = p.values[v]; break;
      case output_plan::role::copy: copy_values(src, p.source[v], sink, ov); continue;
      default: continue;
    }
    for (double& y : vals) y = y + 0.0;  // a latitude -0 is written as 0
    std::vector<size_t> start(x.dims.size(), 0), count;
    for (int dim : x.dims) count.push_back(p.out.dims[static_cast<size_t>(dim)].len);
    sink.write(ov, start, count, doubles_slab(vals));
  }
}

// finish: the input is closed before the output is placed: the libraries may
// still fail on a damaged file while closing it.
void finish(field_source& src, field_sink& sink) {
  src.close();
  sink.commit();
}

// write_output: once everything is checked, what was decided told; the output
// defined, its grid and the copies written, then the fields (read and written
// on this thread, regridded on j.threads others), and the file placed. What
// the source decides while the fields are read (a variable read through the
// library after all) is told after them.
void write_output(const job& j, field_source& src, const std::string& path, const output_plan& p, const hgrid& g,
                  const hgrid& t, const remap::plan& rg) {
  tell_decisions(src, g, t, p);
  const std::unique_ptr<field_sink> sink = make_sink(path, j);
  sink->define(p.out);
  write_grid_and_copies(src, *sink, p, t);
  const size_t told = src.notes().size();
  stream_fields(src, *sink, p, g, rg, j.threads, j.in);
  for (size_t k = told; k < src.notes().size(); ++k) note("note", src.notes()[k]);
  finish(src, *sink);
}

// ---- Maps ---------------------------------------------------------------------------

// read_map_file: the map of a job, every check made; one line when refused.
remap::weights read_map_file(const std::string& path, mapfile::map_info* info = nullptr) {
  try {
    return mapfile::read_map(path, info);
  } catch (const mapfile::error& e) {
    throw job_error(e.what());
  }
}

std::string cells_text(const remap::map_grid& m) {
  if (m.shape.rank == 1) return std::to_string(m.shape.dims[0]) + " cells";
  return std::to_string(m.shape.dims[1]) + " x " + std::to_string(m.shape.dims[0]) + " points";
}

std::string grid_text(const hgrid& g) {
  return std::to_string(g.ncol) + " x " + std::to_string(g.nlat) + " points";
}

// Longitudes the same to tol degrees, whole turns apart allowed.
bool same_longitude(double a, double b, double tol) {
  double d = std::fmod(std::fabs(a - b), 360.0);
  if (d > 180.0) d = 360.0 - d;
  return d <= tol;
}

// The tolerance of a map's centres against a file's coordinates: a file may
// hold them as floats, a map in radians.
constexpr double centre_tolerance = 1e-5;

// check_map_source: the input grid g (of file in) is the map's source: the
// same number of points and, point by point in the file's order, the same
// centres.
void check_map_source(const remap::map_grid& m, const hgrid& g, const std::string& map, const std::string& in) {
  const int64_t n = g.ncol * g.nlat;
  if (m.size() != n)
    throw job_error(map + ": the map's source grid has " + cells_text(m) + " (" + std::to_string(m.size()) +
                    "), the grid of " + in + " " + grid_text(g) + " (" + std::to_string(n) +
                    "): the map is for another grid");
  if (m.lon.size() != static_cast<size_t>(n) || m.lat.size() != static_cast<size_t>(n)) return;
  const std::vector<double> lat = lat_values(g, g.north_to_south), lon = lon_values(g);
  for (int64_t k = 0; k < n; ++k) {
    const size_t j = static_cast<size_t>(k / g.ncol), i = static_cast<size_t>(k % g.ncol);
    const double mla = m.lat[static_cast<size_t>(k)], mlo = m.lon[static_cast<size_t>(k)];
    const bool pole = std::fabs(lat[j]) >= 90.0 - centre_tolerance;
    if (std::fabs(mla - lat[j]) > centre_tolerance || (!pole && !same_longitude(mlo, lon[i], centre_tolerance)))
      throw job_error(map + ": the map's source point " + std::to_string(k + 1) + " is at (" + number_text(mlo) +
                      ", " + number_text(mla) + "), the same point of " + in + " (" + grid_text(g) + ") at (" +
                      number_text(lon[i]) + ", " + number_text(lat[j]) +
                      "): the map is for another grid");
  }
}

// map_target: the target grid of a map, a lat-lon grid whose rows hold one
// latitude and whose columns one longitude; its bounds from the map's corners
// where it has them.
hgrid map_target(const remap::map_grid& m, const std::string& map) {
  if (m.shape.rank != 2 || m.lon.size() != static_cast<size_t>(m.size()))
    throw job_error(map + ": the map's target grid (" + cells_text(m) +
                    ") is not a latitude-longitude grid; zolka-nc writes outputs on those only");
  const size_t ny = static_cast<size_t>(m.shape.dims[0]), nx = static_cast<size_t>(m.shape.dims[1]);
  std::vector<double> lat(ny), lon(nx), lat_b, lon_b;
  for (size_t j = 0; j < ny; ++j) lat[j] = m.lat[j * nx];
  for (size_t i = 0; i < nx; ++i) lon[i] = m.lon[i];
  // Longitudes increasing from the first: a turn added where they go back.
  for (size_t i = 1; i < nx; ++i) {
    while (lon[i] <= lon[i - 1]) lon[i] += 360.0;
  }
  for (size_t j = 0; j < ny; ++j) {
    for (size_t i = 0; i < nx; ++i) {
      const size_t k = j * nx + i;
      const bool pole = std::fabs(lat[j]) >= 90.0 - 1e-9;
      if (std::fabs(m.lat[k] - lat[j]) > 1e-9 || (!pole && !same_longitude(m.lon[k], lon[i], 1e-9)))
        throw job_error(map + ": the map's target grid (" + cells_text(m) +
                        ") is not a latitude-longitude grid (its point " + std::to_string(k + 1) +
                        " is off its row's latitude or its column's longitude); zolka-nc writes outputs on those only");
    }
  }
  const size_t c = static_cast<size_t>(m.corners);
  if (c == 4 && m.corner_lat.size() == ny * nx * c) {
    // Rows: the least and greatest corner latitude of the first cell of each
    // row; columns: those of the longitudes of the first row, turned to lie
    // about the centre.
    for (size_t j = 0; j < ny; ++j) {
      double lo = 90, hi = -90;
      for (size_t q = 0; q < c; ++q) {
        lo = std::min(lo, m.corner_lat[j * nx * c + q]);
        hi = std::max(hi, m.corner_lat[j * nx * c + q]);
      }
      const bool down = ny > 1 && lat[0] > lat[ny - 1];
      lat_b.push_back(down ? hi : lo);
      lat_b.push_back(down ? lo : hi);
    }
    for (size_t i = 0; i < nx; ++i) {
      double lo = HUGE_VAL, hi = -HUGE_VAL;
      for (size_t q = 0; q < c; ++q) {
        double x = m.corner_lon[i * c + q];
        x -= 360.0 * std::round((x - lon[i]) / 360.0);
        lo = std::min(lo, x);
        hi = std::max(hi, x);
      }
      lon_b.push_back(lo);
      lon_b.push_back(hi);
    }
  }
  grid_coords gc;
  gc.lon = lon;
  gc.lat = lat;
  gc.lon_bnds = lon_b;
  gc.lat_bnds = lat_b;
  if (!lon_b.empty()) {
    gc.lon_bnds_name = "map corners";
    gc.lat_bnds_name = "map corners";
  }
  gc.file = map;
  try {
    return detect_grid(gc);
  } catch (const grid_error& e) {
    throw job_error(map + ": the map's target grid: " + e.what());
  }
}

// check_named_target: remap,GRID,MAP: GRID is the map's target.
void check_named_target(const hgrid& named, const hgrid& t, const std::string& grid, const std::string& map) {
  bool same = named.ncol == t.ncol && named.nlat == t.nlat;
  for (int64_t j = 0; same && j < t.nlat; ++j)
    same = std::fabs(named.lat[static_cast<size_t>(j)] - t.lat[static_cast<size_t>(j)]) <= centre_tolerance;
  for (int64_t i = 0; same && i < t.ncol; ++i)
    same = same_longitude(named.lon[static_cast<size_t>(i)], t.lon[static_cast<size_t>(i)], centre_tolerance);
  if (!same)
    throw job_error(map + ": the map's target grid (" + grid_text(t) + ") is not the grid " + grid + " (" +
                    grid_text(named) + ")");
}

// The method a map stands for, for what the output says of its fields.
method method_of_map(const remap::weights& m) {
  switch (m.kind) {
    case remap::map_kind::bilinear: return method::bilinear;
    case remap::map_kind::bicubic: return method::bicubic;
    default: return method::conservative;
  }
}

const char* kind_name(remap::map_kind k) {
  switch (k) {
    case remap::map_kind::bilinear: return "bilinear";
    case remap::map_kind::bicubic: return "bicubic";
    case remap::map_kind::conservative: return "conservative";
    case remap::map_kind::nearest: return "nearest neighbour";
    case remap::map_kind::distance: return "inverse distance";
    case remap::map_kind::other: break;
  }
  return "other";
}

// check_named_map_grid: remap,GRID,MAP with a map onto a grid that is not
// lat-lon: GRID is a NetCDF file on the map's target grid (its sizes and
// coordinates, as an input's are checked).
void check_named_map_grid(const job& j, const remap::map_grid& m) {
  auto refuse = [&](const std::string& why) {
    throw job_error(j.map + ": the map's target grid (" + cells_text(m) + ") is not the grid " + j.grid + " (" +
                    why + ")");
  };
  if (!looks_netcdf(j.grid)) refuse("a latitude-longitude grid");
  nc_source s(j.grid);
  try {
    (void)find_axes(s.meta(), {}, j.grid);
    refuse("a latitude-longitude grid");
  } catch (const job_error&) {
  }
  try {
    (void)match_map_source(s, m, {}, j.map, j.grid);
  } catch (const job_error& e) {
    refuse(std::string(e.what()).substr(j.map.size() + 2));
  }
}

// neighbour_weights: the map of remapnn|remapdis, gennn|gendis: the nearest
// input points of each target point, from both grids' centres in file order.
remap::weights neighbour_weights(const job& j, const hgrid& g, const hgrid& t) {
  return remap::make_neighbour_weights(*j.neighbour, remap::map_grid_of(g), remap::map_grid_of(t), 4);
}

// The weights of a map job made from its input (nullptr: read from j.map).
using map_maker = std::function<remap::weights(field_source&)>;

// run_map_job: remap,GRID,MAP or -m MAP: the map applied to every field; or
// the map made by `made` from the input, applied as -m would apply it. An
// input and a target that are both lat-lon go as they always have; any other
// pair goes through map_input and plan_map_output.
void run_map_job(const job& j, const map_maker& made = nullptr) {
  listing_diverted quiet;
  std::optional<remap::weights> read;
  if (!made) read = read_map_file(j.map);
  const std::unique_ptr<field_source> src = open_source(j.in, j.in_grid);
  const std::string path = checked_output_path(j.in, j.out);
  remap::weights m = made ? made(*src) : std::move(*read);
  const dataset& in = src->meta();
  const std::vector<int> named = named_fields(j, in);
  // The input as lat-lon, when it is one.
  std::optional<map_input> mi;
  std::optional<axes> a;
  try {
    a = find_axes(in, named, j.in);
  } catch (const job_error&) {
    // Not a lat-lon input: matched by its sizes and coordinates below.
  }
  if (a) {
    // A lat-lon input the map does not fit is refused as such.
    const hgrid g = grid_of(*src, *a);
    check_map_source(m.src, g, j.map, j.in);
    mi = latlon_map_input(in, *a, g);
  }
  // The target as lat-lon, when its centres are rows and columns.
  std::optional<hgrid> tl;
  try {
    tl = map_target(m.dst, j.map);
  } catch (const job_error&) {
  }
  if (!mi) mi = match_map_source(*src, m.src, named, j.map, j.in);
  const hgrid& g = mi->g;
  if (!j.grid.empty()) {
    if (tl) {
      check_named_target(target_of(j), *tl, j.grid, j.map);
    } else {
      check_named_map_grid(j, m.dst);
    }
  }
  job jm = j;
  jm.how = method_of_map(m);
  if (m.kind == remap::map_kind::nearest || m.kind == remap::map_kind::distance) jm.neighbour = m.kind;
  map_output mo;
  if (tl) {
    mo.t = *tl;
  } else {
    mo.what = m.dst.shape.rank == 1 ? map_output::kind::unstructured : map_output::kind::curvilinear;
  }
  const bool general = !mi->latlon || !tl;
  output_plan p;
  if (general) {
    mo.m = &m.dst;
    p = plan_map_output(jm, in, *mi, mo, j.in);
    if (p.items.empty()) throw job_error(j.in + ": no variable to regrid");
  } else {
    p = planned_output(jm, in, mi->a, g, mo.t);
  }
  for (const item& it : p.items) {
    if (it.in_v < 0) continue;
    if (made)
      throw job_error(j.map + ": variables '" + in.vars[static_cast<size_t>(it.in_u)].name + "' and '" +
                      in.vars[static_cast<size_t>(it.in_v)].name +
                      "' are a vector pair, and the neighbour methods regrid scalars through a map, as -m does; "
                      "regrid them with remapbil or remapbic,GRID, or give --uv none to regrid them as scalars");
    throw job_error(j.map + ": variables '" + in.vars[static_cast<size_t>(it.in_u)].name + "' and '" +
                    in.vars[static_cast<size_t>(it.in_v)].name +
                    "' are a vector pair, and a map holds the weights of scalars (no map keeps the pole rows of "
                    "vectors); regrid them without the map (remapbil or remapbic,GRID), or give --uv none to "
                    "regrid them as scalars");
  }
  // The plan's points in the file's order: its rows are turned to the
  // kernels' order (south to north) where a lat-lon file runs north to
  // south; the output of a target that is not lat-lon is in the map's order.
  m.src.shape.rank = 2;
  m.src.shape.dims[0] = g.nlat;
  m.src.shape.dims[1] = g.ncol;
  remap::plan_fields f;
  f.valid_min = j.valid_min;
  const hgrid t = tl ? *tl : hgrid{};
  const remap::plan rg(std::make_shared<const remap::weights>(std::move(m)), f, j.renormalise, g.north_to_south,
                       tl && t.north_to_south);
  write_output(j, *src, path, p, g, t, rg);
}

// gen_map_job: genbil|genbic|gencon,GRID IN MAP: the weights of IN's grid onto
// GRID, from the grids alone.
void gen_map_job(const job& j) {
  listing_diverted quiet;
  const std::unique_ptr<field_source> src = open_source(j.in, j.in_grid);
  const std::string path = checked_output_path(j.in, j.out);
  const dataset& in = src->meta();
  const axes a = find_axes(in, named_fields(j, in), j.in);
  const hgrid g = grid_of(*src, a);
  const hgrid t = target_of(j);
  remap::weights w;
  try {
    w = j.neighbour ? neighbour_weights(j, g, t) : remap::make_weights(j.how, g, t);
  } catch (const remap::error& e) {
    throw job_error(j.in + ": " + e.what());
  }
  for (const std::string& s : g.warnings) note("warning", s);
  for (const std::string& s : t.warnings) note("warning", s);
  src->close();
  mapfile::write_options o;
  o.history = j.history ? j.command : std::string();
  o.source_grid = j.in;
  o.dest_grid = j.grid;
  mapfile::write_map(path, w, j.map_esmf ? mapfile::layout::esmf : mapfile::layout::scrip, o);
}

// ---- mapinfo ----------------------------------------------------------------------

std::string grid_line(const char* which, const remap::map_grid& g) {
  std::string s = std::string(which) + ": " + cells_text(g) + " (" + std::to_string(g.size()) + ")";
  s += g.corners > 0 ? ", " + std::to_string(g.corners) + " corners a cell" : ", no corners";
  s += g.area.empty() ? ", no areas" : ", areas";
  s += g.frac.empty() ? ", no fractions" : ", fractions";
  if (!g.mask.empty()) {
    int64_t on = 0;
    for (int32_t m : g.mask) on += m != 0;
    s += ", mask " + std::to_string(on) + " of " + std::to_string(g.size()) + " cells";
  }
  return s + "\n";
}

std::string sci(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3g", v);
  return b;
}

const char* normalization_name(remap::normalization n) {
  switch (n) {
    case remap::normalization::fracarea: return "fracarea";
    case remap::normalization::destarea: return "destarea";
    case remap::normalization::none: break;
  }
  return "none";
}

// mapinfo_text: what mapinfo prints of a map read from path.
std::string mapinfo_text(const std::string& path, const remap::weights& m, const mapfile::map_info& info) {
  std::string s = path + ": " + info.layout + " layout";
  if (!info.conventions.empty()) s += " (conventions " + info.conventions + ")";
  s += std::string(", ") + ncio::format_name(info.format) + "\n";
  s += "method: " + m.method_text + " (" + kind_name(m.kind) + "), normalization " + normalization_name(m.norm) + "\n";
  s += grid_line("source", m.src);
  s += grid_line("target", m.dst);
  int64_t lo = -1, hi = 0, empty = 0;
  for (size_t k = 0; k + 1 < m.row_start.size(); ++k) {
    const int64_t n = m.row_start[k + 1] - m.row_start[k];
    if (n == 0) ++empty;
    lo = lo < 0 ? n : std::min(lo, n);
    hi = std::max(hi, n);
  }
  s += "links: " + std::to_string(m.links()) + " (" + std::to_string(m.num_wgts) + " weight" +
       (m.num_wgts == 1 ? "" : "s") + " each), " + std::to_string(std::max<int64_t>(lo, 0)) + " to " +
       std::to_string(hi) + " a target point, " + std::to_string(empty) + " target points without links\n";
  const remap::weights_check c = remap::check_weights(m);
  const char* sum_to = m.norm == remap::normalization::destarea ? "the target fraction" : "1";
  s += std::string("consistency (each row's weights sum to ") + sum_to + "): largest deviation " + sci(c.consistency);
  if (c.consistency_at >= 0) s += " (target point " + std::to_string(c.consistency_at + 1) + ")";
  s += "\n";
  if (c.conservation) {
    s += "conservation (sum of weight x target area = source area x source fraction): largest relative deviation " +
         sci(*c.conservation);
    if (c.conservation_at >= 0) s += " (source point " + std::to_string(c.conservation_at + 1) + ")";
    s += "\n";
  } else {
    s += "conservation: not checked (the map holds no cell areas)\n";
  }
  s += "monotonicity (0 <= w <= 1): " + std::to_string(c.outside_unit) + " weights outside";
  if (c.outside_unit > 0) s += ", the farthest " + sci(c.worst_weight);
  return s + "\n";
}

int mapinfo_main(std::span<const std::string> args) {
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    std::fputs("Usage: zolka-nc mapinfo MAP\n"
               "The layout, grids and links of the map (weight file) MAP, SCRIP or ESMF, and its checks:\n"
               "consistency (row sums), conservation and monotonicity, each with its largest deviation.\n"
               "A map with addresses out of range or sizes that disagree is refused with one line.\n",
               stdout);
    return 0;
  }
  if (args.size() != 1) throw job_error("mapinfo: expected one map file (zolka-nc mapinfo MAP)");
  mapfile::map_info info;
  const remap::weights m = read_map_file(args[0], &info);
  const std::string text = mapinfo_text(args[0], m, info);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

}  // namespace

void run_job(const job& j) {
  if (j.gen_map) return gen_map_job(j);
  if (!j.map.empty()) return run_map_job(j);
  if (j.neighbour) {
    // The map of the grids made from the input, then applied as -m applies a
    // map of the same target (named in messages by the operator).
    job jm = j;
    jm.map = *j.neighbour == remap::map_kind::nearest ? "remapnn" : "remapdis";
    jm.grid.clear();
    jm.grid_is_file = false;
    return run_map_job(jm, [&j](field_source& s) {
      const axes a = find_axes(s.meta(), named_fields(j, s.meta()), j.in);
      const hgrid g = grid_of(s, a);
      const hgrid t = target_of(j);
      // (the input's warnings are told with the plan's decisions)
      for (const std::string& w : t.warnings) note("warning", w);
      return neighbour_weights(j, g, t);
    });
  }
  listing_diverted quiet;
  // The input, and the path of the output (checked before anything is read).
  const std::unique_ptr<field_source> src = open_source(j.in, j.in_grid);
  const std::string path = checked_output_path(j.in, j.out);
  const dataset& in = src->meta();
  // The grids: the input's, found among the fields named, and the target.
  const axes a = find_axes(in, named_fields(j, in), j.in);
  const hgrid g = grid_of(*src, a);
  const hgrid t = target_of(j);
  // The plans: the output's, and the remap plan for every field.
  const output_plan p = planned_output(j, in, a, g, t);
  const remap::plan rg = kernels_for(j, p, g, t);
  write_output(j, *src, path, p, g, t, rg);
}

// ---- griddes and the program ------------------------------------------------------

std::string griddes(const std::string& file) {
  if (looks_netcdf(file)) return griddes_text(grid_of_file(file));
  return griddes_text(target_grid(file));
}

namespace {

int griddes_main(std::span<const std::string> args) {
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    std::fputs("Usage: zolka-nc griddes FILE\n"
               "Describe the horizontal grid of the NetCDF file FILE, or of a grid name or grid description\n"
               "FILE, one \"key = value\" line each, as a grid description reads it back.\n",
               stdout);
    return 0;
  }
  if (args.size() != 1) throw job_error("griddes: expected one file (zolka-nc griddes FILE)");
  listing_diverted quiet;
  const std::string text = griddes(args[0]);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

// The table of subcommands: "zolka-nc NAME ...".
const subcommand table[] = {
    {"griddes", griddes_main},
    {"mapinfo", mapinfo_main},
    {"import", import_command},
    {"export", export_command},
    {"plot", plot_subcommand},
};

void error_line(std::string msg) {
  for (char& c : msg) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  msg = "zolka-nc: " + msg + "\n";
  std::fflush(stdout);
  // One write, so that the line stays whole among other output.
  const ssize_t w = ::write(2, msg.data(), msg.size());
  (void)w;
}

}  // namespace

std::span<const subcommand> subcommands() { return table; }

int main_entry(int argc, char** argv) {
  std::vector<std::string> args;
  for (int k = 1; k < argc; ++k) args.emplace_back(argv[k]);
  try {
    if (!args.empty()) {
      for (const subcommand& s : subcommands()) {
        if (args[0] == s.name) return s.run(std::span<const std::string>(args).subspan(1));
      }
    }
    const command c = parse_command_line(args);
    if (c.what == command::help) {
      std::fputs(help_text().c_str(), stdout);
      return 0;
    }
    if (c.what == command::version) {
      std::fputs(version_text().c_str(), stdout);
      return 0;
    }
    run_job(c.j);
    return 0;
  } catch (const run_ended& e) {
    error_line("internal: a shared routine ended the run (" + e.name + " code " + std::to_string(e.code) + ")");
  } catch (const std::bad_alloc&) {
    error_line("out of memory");
  } catch (const std::exception& e) {
    error_line(e.what());
  }
  return 1;
}

}  // namespace zolka::ncdriver
