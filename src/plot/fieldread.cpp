// Reading the field to draw: a NetCDF file through the CF layer's datasets
// and decoding, a record file through its record reader. The format is
// told from the file's first bytes.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "jobctl.h"
#include "label.h"
#include "cf.h"
#include "grid.h"
#include "ncio.h"
#include "numfmt.h"
#include "plot.h"

namespace zolka {

namespace {

using cf::dataset;
using cf::ds_var;

// Whole numbers below 1.0E15 print without decimals or exponent, so 744.0 gives "744"; fractions,
// larger values and NaN go through ten significant digits, so 0.125 gives "0.125".
std::string step_text(double x) {
  char b[40];
  if (x == std::floor(x) && std::fabs(x) < 1.0E15) {
    std::snprintf(b, sizeof b, "%.0f", x);
  } else {
    std::snprintf(b, sizeof b, "%.10g", x);
  }
  return b;
}

// Adds a plain "s" for each count but 1, so what must be a noun with a regular plural: 1 gives "1
// level", 12 gives "12 levels" and 0 gives "0 levels".
std::string count_of(int64_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// ---- NetCDF -----------------------------------------------------------------

std::vector<double> coordinate_values(cf::field_source& s, int var) {
  const dataset& d = s.meta();
  const ds_var& x = d.vars[static_cast<size_t>(var)];
  if (!ncio::is_numeric(x.type))
    throw plot_error(s.name() + ": variable '" + x.name + "': coordinates of type " + ncio::type_name(x.type));
  size_t n = d.dims[static_cast<size_t>(x.dims[0])].len;
  // One entry each in start and count: var has to be a variable of exactly one dimension, which is
  // read from end to end.
  std::vector<size_t> start{0}, count{n};
  ncio::nc_slab slab;
  s.read(var, start, count, slab);
  std::vector<double> out(slab.count);
  for (size_t i = 0; i < slab.count; ++i) out[i] = ncio::number_at(slab, i);
  return out;
}

// The horizontal grid to draw: the detected grid (the record program's values
// for a grid it knows), or the file's own coordinates for any other
// (a regional grid, for one). cols(i) and rows(j) name the file's column and
// row of each point, rows south to north.
struct draw_grid {
  // lon pairs with cols and lat with rows, entry by entry: the coordinates stand in drawing order,
  // while the indices tell where the file keeps that column or row.
  std::vector<double> lon, lat;
  std::vector<size_t> cols, rows;
};

draw_grid grid_to_draw(cf::field_source& s, const cf::axes& a) {
  draw_grid g;
  // A refusal by grid_of is not an error here; it leads to the file's own coordinates below.
  // grid_of comes before anything is put into g, so the fallback starts with empty cols and rows.
  try {
    hgrid h = cf::grid_of(s, a);
    g.lon.assign(h.lon.begin(), h.lon.begin() + h.nlon);
    g.lat = h.lat;
    for (int64_t i = 0; i < h.nlon; ++i) g.cols.push_back(static_cast<size_t>(i));
    // j counts from the south, so a file stored north to south is taken backwards: with nlat =
    // 181, j = 0 names file row 180 and j = 180 names row 0.
    for (int64_t j = 0; j < h.nlat; ++j)
      g.rows.push_back(static_cast<size_t>(h.north_to_south ? h.nlat - 1 - j : j));
    return g;
  } catch (const grid_error&) {
  } catch (const cf::error&) {
  }
  const std::string& file = s.name();
  std::vector<double> lon = cf::coordinate_values(s, a.lon_var, a.lon_radians);
  std::vector<double> lat = cf::coordinate_values(s, a.lat_var, a.lat_radians);
  // Turns x into increasing order and records in idx where each value stood. Latitudes 50, 40, 30
  // become 30, 40, 50 with idx 2, 1, 0. Equal neighbours clear both flags and are refused; a
  // single finite value leaves both set and gets index 0.
  auto order = [&](std::vector<double>& x, std::vector<size_t>& idx, const char* what) {
    bool up = true, down = true;
    for (size_t k = 0; k < x.size(); ++k) {
      // The comparisons alone would let 0, 10, infinity pass as increasing, and would never look
      // at a lone NaN.
      if (!std::isfinite(x[k])) up = down = false;
      if (k > 0) {
        up = up && x[k - 1] < x[k];
        down = down && x[k - 1] > x[k];
      }
    }
    if (!up && !down) throw plot_error(file + ": " + what + " neither increase nor decrease");
    for (size_t k = 0; k < x.size(); ++k) idx.push_back(up ? k : x.size() - 1 - k);
    if (down) std::reverse(x.begin(), x.end());
  };
  order(lon, g.cols, "longitudes");
  order(lat, g.rows, "latitudes");
  // After order() the first and last entries are the least and greatest, so testing the two ends
  // covers the whole axis.
  if (lat.front() < -90.0 || lat.back() > 90.0) throw plot_error(file + ": latitudes lie outside -90 to 90");
  // The span is taken between points, not cell edges: 0 to 359 passes, while an axis that repeats
  // its first meridian, 0 to 360, is refused.
  if (lon.back() - lon.front() >= 360.0) throw plot_error(file + ": longitudes span 360 degrees or more");
  g.lon = std::move(lon);
  g.lat = std::move(lat);
  return g;
}

// The variables asked for (by name), or the first field on the horizontal grid.
std::vector<int> chosen_vars(const dataset& d, const plot_options& o, const std::string& file,
                             cf::axes& a) {
  std::vector<std::string> names;
  // A vector pair takes precedence over --var. With neither given, names stays empty, and so does
  // vars until the search further down.
  if (!o.u_name.empty()) {
    names = {o.u_name, o.v_name};
  } else if (!o.var.empty()) {
    names = {o.var};
  }
  std::vector<int> vars;
  for (const std::string& n : names) {
    std::optional<int> k = d.var_index(n);
    if (!k) {
      // The refusal lists the numeric variables with two or more dimensions, which leaves out
      // one-dimensional coordinates.
      std::string fields;
      for (const ds_var& v : d.vars) {
        if (v.dims.size() >= 2 && ncio::is_numeric(v.type)) fields += (fields.empty() ? "" : ", ") + v.name;
      }
      throw plot_error(file + ": no variable '" + n + "'; its fields: " + (fields.empty() ? "none" : fields));
    }
    vars.push_back(*k);
  }
  // The axes are needed in both cases: the caller reads them from a, and the search below compares
  // each variable's dimensions with them.
  a = cf::find_axes(d, vars, file);
  if (!vars.empty()) return vars;
  for (size_t k = 0; k < d.vars.size(); ++k) {
    const ds_var& v = d.vars[k];
    int ik = static_cast<int>(k);
    if (ik == a.lat_var || ik == a.lon_var || ik == a.lat_bnds || ik == a.lon_bnds) continue;
    if (!ncio::is_numeric(v.type)) continue;
    // Only the presence of both dimensions counts, not their position, so a variable on time,
    // level, latitude and longitude qualifies too.
    bool has_lat = std::find(v.dims.begin(), v.dims.end(), a.lat_dim) != v.dims.end();
    bool has_lon = std::find(v.dims.begin(), v.dims.end(), a.lon_dim) != v.dims.end();
    if (has_lat && has_lon) return {ik};
  }
  throw plot_error(file + ": no number variable on the latitude-longitude grid to draw");
}

plot_field read_netcdf(const std::string& path, const plot_options& o) {
  cf::nc_source src(path);
  const dataset& d = src.meta();
  cf::axes a;
  const std::vector<int> vars = chosen_vars(d, o, path, a);
  const ds_var& first = d.vars[static_cast<size_t>(vars[0])];
  // Both components are read with the same start and count and placed by the same offsets, all
  // worked out from the first variable; the dimensions must therefore agree in order as well as in
  // kind.
  if (vars.size() == 2 && d.vars[static_cast<size_t>(vars[1])].dims != first.dims)
    throw plot_error(path + ": variables '" + first.name + "' and '" + d.vars[static_cast<size_t>(vars[1])].name +
                     "' lie on different dimensions");

  // The time and level dimensions of the field, and the index asked for on each.
  std::vector<int> others;
  for (int dim : first.dims) {
    if (dim != a.lat_dim && dim != a.lon_dim) others.push_back(dim);
  }
  const cf::time_level tl = cf::time_and_level(d, others);
  const int time_dim = tl.time_dim, level_dim = tl.level_dim;
  // A negative dim means the field has no such axis. Index 1 is then accepted even when given,
  // since it names the only slice there is; --level 2 is refused. On an axis of 12 steps, --time
  // 13 is refused, and on an axis of length 0 even the default 1 is.
  auto check_index = [&](int dim, int64_t k, bool given, const char* opt, const char* what) {
    const std::string var = "variable '" + first.name + "'";
    if (dim < 0) {
      if (given && k > 1) throw plot_error(path + ": " + var + " has no " + what + " axis (" + opt + " " +
                                           std::to_string(k) + ")");
      return;
    }
    int64_t n = static_cast<int64_t>(d.dims[static_cast<size_t>(dim)].len);
    if (k > n)
      throw plot_error(path + ": " + var + " has " + count_of(n, what) + " (" + opt + " " + std::to_string(k) +
                       ")");
  };
  check_index(time_dim, o.time, o.time_given, "--time", "time step");
  check_index(level_dim, o.level, o.level_given, "--level", "level");

  std::vector<size_t> start, count;
  // Builds one horizontal slice: the full length along latitude and longitude, a single index
  // along every other dimension, in the order the variable declares them.
  for (int dim : first.dims) {
    size_t len = d.dims[static_cast<size_t>(dim)].len;
    if (dim == a.lat_dim || dim == a.lon_dim) {
      start.push_back(0);
      count.push_back(len);
    } else {
      if (len == 0) throw plot_error(path + ": variable '" + first.name + "' holds no values");
      // The options count from 1 and the file from 0, so --time 3 reads index 2; both must be at
      // least 1 on entry, or the subtraction would wrap. A dimension that is neither time nor
      // level is read at its first index.
      start.push_back(dim == time_dim ? static_cast<size_t>(o.time - 1)
                                      : dim == level_dim ? static_cast<size_t>(o.level - 1) : 0);
      count.push_back(1);
    }
  }

  plot_field f;
  draw_grid g = grid_to_draw(src, a);
  f.lon = g.lon;
  f.lat = g.lat;
  const size_t nlon = d.dims[static_cast<size_t>(a.lon_dim)].len, nlat = d.dims[static_cast<size_t>(a.lat_dim)].len;
  // Tells which of the two dimensions varies faster in the slab, where the last declared one is
  // contiguous.
  const bool lat_first = std::find(first.dims.begin(), first.dims.end(), a.lat_dim) <
                         std::find(first.dims.begin(), first.dims.end(), a.lon_dim);
  cf::placement p;
  p.ilg = static_cast<int64_t>(g.lon.size());
  p.ilat = static_cast<int64_t>(g.lat.size());
  // The offsets are split so that col + row is a point's position in the slab. With 360 longitudes
  // and 181 latitudes, column 2 of row 3 lies at 3 * 360 + 2 = 1082 when latitude comes first,
  // else at 2 * 181 + 3 = 365. The strides are the file's dimension lengths, and reversed rows
  // need no separate step.
  for (size_t c : g.cols) p.col.push_back(lat_first ? c : c * nlat);
  for (size_t r : g.rows) p.row.push_back(lat_first ? r * nlon : r);
  p.slab_count = nlon * nlat;
  ncio::nc_slab slab;
  for (size_t k = 0; k < vars.size(); ++k) {
    const ds_var& v = d.vars[static_cast<size_t>(vars[k])];
    // The rules are taken for each variable anew, because the components of a pair may be stored
    // differently even on equal dimensions.
    cf::value_rules r = cf::rules_of(v, path);
    src.read(vars[k], start, count, slab);
    std::vector<double>& out = k == 0 ? f.u : f.v;
    out.resize(static_cast<size_t>(p.ilg * p.ilat));
    cf::decode_field(r, slab, p, out);
  }
  f.name = vars.size() == 2 ? first.name + ", " + d.vars[static_cast<size_t>(vars[1])].name : first.name;
  if (time_dim >= 0) {
    int c = cf::coordinate_of(d, time_dim);
    if (c >= 0) {
      // The index is within the axis because check_index has already compared o.time with the
      // length of this dimension.
      f.when = "time step " + step_text(coordinate_values(src, c)[static_cast<size_t>(o.time - 1)]);
    } else {
      f.when = "time step " + std::to_string(o.time);
    }
  }
  return f;
}

// ---- Record files ------------------------------------------------------------


plot_field read_records(const std::string& path, const plot_options& o, const std::string& grid_text) {
  if (grid_text.empty())
    throw plot_error(path + ": a record file: name its grid with --grid (as for import), for example --grid r360x181");
  hgrid grid = record_grid(grid_text);
  listing_diverted quiet;
  cf::record_reader reader(path);

  // The k-th field named name (any name when empty), text records left out,
  // into g; the label's name and step into label_name and step.
  auto read_field = [&](const std::string& name, int64_t k, std::vector<double>& g, std::string& label_name,
                        int64_t& step) {
    // Each call searches from the start of the file, so the second component may lie before the
    // first.
    reader.rewind();
    int64_t seen = 0;
    for (;;) {
      if (!reader.next()) {
        std::string what = name.empty() ? "field" : "field named " + name;
        if (seen == 0) throw plot_error(path + ": no " + what);
        throw plot_error(path + ": no " + what + " " + std::to_string(k) + " (the file holds " +
                         std::to_string(seen) + ")");
      }
      const std::span<const int64_t> ibuf = reader.label();
      if (is_text_kind(ibuf[0])) continue;
      // Blanks are stripped at both ends before the comparison, so a padded label name matches the
      // name as typed.
      label_name = name_chars(ibuf[2]);
      while (!label_name.empty() && label_name.back() == ' ') label_name.pop_back();
      while (!label_name.empty() && label_name.front() == ' ') label_name.erase(0, 1);
      if (!name.empty() && label_name != name) continue;
      // Only records that pass the text and name tests are counted: with k = 2 the first match is
      // skipped and the second is used. The kind and size checks come after this, so an unsuitable
      // earlier match still counts but raises no error.
      if (++seen < k) continue;
      const std::string which = "record field " + std::to_string(k) + " (" + label_name + ")";
      if (name_chars(ibuf[0]) != "GRID")
        throw plot_error(path + ": " + which + " is of kind " + name_chars(ibuf[0]) + ", not a grid");
      const int64_t ilg = ibuf[4], ilat = ibuf[5];
      if (ilat != grid.nlat || (ilg != grid.nlon && ilg != grid.nlon + 1))
        throw plot_error(path + ": " + which + " has " + std::to_string(ilg) + " x " + std::to_string(ilat) +
                         " values; grid " + grid_text + " has " + std::to_string(grid.nlon) + " x " +
                         std::to_string(grid.nlat));
      // Sized for the larger of the two counts, so that unpack has room for the reader's values
      // and the row copies below stay inside the buffer.
      std::vector<double> all(static_cast<size_t>(std::max<int64_t>(reader.values(), ilg * ilat)));
      reader.unpack(all);
      // A column more than the grid's longitudes repeats the first: left out.
      g.resize(static_cast<size_t>(grid.nlon * ilat));
      // Rows are ilg apart in the record but nlon apart in g: with ilg = 361 and nlon = 360, row 2
      // is copied from offset 722 to offset 720.
      for (int64_t j = 0; j < ilat; ++j) {
        std::copy_n(all.begin() + j * ilg, grid.nlon, g.begin() + j * grid.nlon);
      }
      step = ibuf[1];
      return;
    }
  };

  plot_field f;
  f.lon.assign(grid.lon.begin(), grid.lon.begin() + grid.nlon);
  f.lat = grid.lat;
  const bool pair = !o.u_name.empty();
  int64_t step = 0, v_step = 0;
  std::string v_name;
  read_field(pair ? o.u_name : o.var, o.record, f.u, f.name, step);
  f.when = "time step " + std::to_string(step);
  if (pair) {
    // o.record is counted separately among the records of each name, so the two finds need not
    // belong together; the step comparison catches a pair from different times.
    read_field(o.v_name, o.record, f.v, v_name, v_step);
    if (v_step != step)
      throw plot_error(path + ": record fields " + std::to_string(o.record) + " named " + o.u_name + " and " +
                       o.v_name + " are of time steps " + std::to_string(step) + " and " + std::to_string(v_step));
    f.name += ", " + v_name;
  }
  return f;
}

}  // namespace

file_format format_of(const std::string& path) {
  struct stat st;
  // A path that stat cannot find passes both tests and is reported by the open below, with the
  // system's reason.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) throw plot_error(path + ": is a directory");
  // A FIFO or a device would make the reads below wait, maybe for ever.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    throw plot_error(path + ": " + ncio::not_regular(st.st_mode));
  std::ifstream in(path, std::ios::binary);
  if (!in) throw plot_error(path + ": cannot open: " + std::strerror(errno));
  // Peeking reads the first byte without consuming it, so an empty file is refused here instead of
  // being taken for a record file.
  if (in.peek() == std::char_traits<char>::eof()) throw plot_error(path + ": empty file");
  return cf::netcdf_signature(path) ? file_format::netcdf : file_format::records;
}

// grid_text matters only for record files; a NetCDF file supplies its own coordinates.
plot_field read_plot_field(const std::string& path, const plot_options& o, const std::string& grid_text) {
  if (format_of(path) == file_format::netcdf) return read_netcdf(path, o);
  return read_records(path, o, grid_text);
}

}  // namespace zolka
