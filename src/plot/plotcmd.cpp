// `zolka-nc plot`: one field on a map, or input, output and their difference
// side by side.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "base.h"
#include "plot.h"

namespace zolka {

namespace {

std::string title_of(const plot_field& f) { return f.when.empty() ? f.name : f.name + ", " + f.when; }

// The values that set the colours: the field, or the speed of a pair.
std::vector<double> coloured_values(const plot_field& f) { return f.v.empty() ? f.u : speed_of(f.u, f.v); }

// The panel's lo and hi are not set here; run_plot fills them in later, once the values of all
// fields are known.
map_panel panel_of(const plot_field& f, std::string title) {
  return map_panel{f.lon, f.lat, f.u, f.v, std::move(title)};
}

// The range for the panels: --range, else from the values of all of them.
void choose_range(const plot_options& o, std::span<const plot_field> fields, double& lo, double& hi) {
  // Only o.lo is tested, so o.hi must be set whenever o.lo is. A range given this way is used
  // exactly as it stands, without widen_range.
  if (o.lo) {
    lo = *o.lo;
    hi = *o.hi;
    return;
  }
  bool any = false;
  for (const plot_field& f : fields) {
    double l = 0.0, h = 0.0;
    // A field without usable values is skipped, so its placeholder zeros never enter the range.
    // The first usable field replaces whatever the caller had in lo and hi; later ones only extend
    // it: 250 to 300 and then 240 to 290 give 240 to 300.
    if (!value_range(coloured_values(f), l, h)) continue;
    lo = any ? std::min(lo, l) : l;
    hi = any ? std::max(hi, h) : h;
    any = true;
  }
  if (!any) lo = hi = 0.0;  // nothing but missing values: all grey
  widen_range(lo, hi);
}

// The output minus the input sampled at the output points; for a pair, the
// difference vector.
void difference(const plot_field& in, const plot_field& out, plot_field& d) {
  // su and sv hold the input at the output's points, so index k below means the same point in both
  // operands.
  std::vector<double> su, sv;
  sample_bilinear(in.lon, in.lat, in.u, in.v, out.lon, out.lat, su, sv);
  d.lon = out.lon;
  d.lat = out.lat;
  auto minus = [](std::span<const double> a, std::span<const double> b, std::vector<double>& r) {
    r.assign(a.size(), spval);
    for (size_t k = 0; k < a.size(); ++k) {
      if (!is_absent(a[k]) && !is_absent(b[k])) r[k] = a[k] - b[k];
    }
  };
  minus(out.u, su, d.u);
  // For a single field d.v stays empty, and run_plot chooses between the signed scale and the
  // length scale by that.
  if (!out.v.empty()) {
    minus(out.v, sv, d.v);
    // A component missing makes the vector missing.
    for (size_t k = 0; k < d.u.size(); ++k) {
      if (is_absent(d.u[k]) || is_absent(d.v[k])) d.u[k] = d.v[k] = spval;
    }
  }
}

// Comparing device and inode also catches links and different spellings of one path. When either
// stat fails, as for a picture that does not exist yet, the answer is false.
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

void error_line(std::string msg) {
  for (char& c : msg) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  msg = "zolka-nc: " + msg + "\n";
  // The write below bypasses stdio, so buffered standard output is flushed first to keep the two
  // in order.
  std::fflush(stdout);
  const ssize_t w = ::write(2, msg.data(), msg.size());  // one write keeps the line whole
  (void)w;
}

void run_plot(const plot_options& o) {
  bool any_netcdf = false, any_records = false;
  for (size_t k = 0; k < o.files.size(); ++k) {
    const std::string& f = o.files[k];
    if (same_file(f, o.out)) throw plot_error("plot: the picture " + o.out + " would replace the file " + f);
    const bool nc = format_of(f) == file_format::netcdf;
    (nc ? any_netcdf : any_records) = true;
    if (nc && o.grids.size() == 2)
      throw plot_error("plot: " + f + " is a NetCDF file and carries its own grid; give --grid once, for the "
                       "record file");
  }
  // These checks need the kinds of all files, so they follow the loop; they still come before any
  // field is read.
  if (o.record_given && !any_records)
    throw plot_error("plot: --record counts the fields of a record file; for NetCDF use --var, --time and --level");
  if ((o.time_given || o.level_given) && !any_netcdf)
    throw plot_error("plot: --time and --level apply to NetCDF files; a record file takes --record");
  if (!o.grids.empty() && !any_records)
    throw plot_error("plot: --grid names the grid of a record file; a NetCDF file carries its own");

  std::vector<plot_field> fields;
  for (size_t k = 0; k < o.files.size(); ++k) {
    // Two grids pair with the files by position; a single one is passed along with every file.
    const std::string grid = o.grids.empty() ? "" : o.grids[o.grids.size() == 2 ? k : 0];
    fields.push_back(read_plot_field(o.files[k], o, grid));
  }
  std::vector<map_panel> panels;
  double lo = 0.0, hi = 1.0;
  choose_range(o, fields, lo, hi);
  plot_field diff;
  if (fields.size() == 1) {
    panels.push_back(panel_of(fields[0], title_of(fields[0])));
  } else {
    panels.push_back(panel_of(fields[0], "input: " + title_of(fields[0])));
    panels.push_back(panel_of(fields[1], "output: " + title_of(fields[1])));
    difference(fields[0], fields[1], diff);
    map_panel dp = panel_of(diff, "output - input at the output points (bilinear)");
    double dlo = 0.0, dhi = 0.0;
    if (diff.v.empty()) {
      // Symmetric about 0, which is white.
      double m = 0.0;
      // The larger distance from 0 serves both ends: differences from -2 to 5 give m = 5 and a
      // scale of -5 to 5. When m is 0 the scale becomes -1 to 1, so that it keeps a width.
      if (value_range(diff.u, dlo, dhi)) m = std::max(std::fabs(dlo), std::fabs(dhi));
      dp.map = colour_map::diverging;
      dp.lo = m > 0.0 ? -m : -1.0;
      dp.hi = m > 0.0 ? m : 1.0;
      // m is also 0 when every difference is missing; asking value_range again keeps the title
      // from claiming zeros in that case.
      if (m == 0.0 && value_range(diff.u, dlo, dhi)) dp.title += ": 0 at every point";
    } else {
      // The difference vector: its length as colour, from 0.
      dp.title = "output - input at the output points (bilinear), vector";
      if (!value_range(speed_of(diff.u, diff.v), dlo, dhi)) dhi = 0.0;
      dp.lo = 0.0;
      dp.hi = dhi > 0.0 ? dhi : 1.0;
    }
    panels.push_back(dp);
  }
  // Input and output share one range so that their colours can be compared. The third panel, if
  // present, keeps the range set above.
  for (size_t k = 0; k < panels.size() && k < 2; ++k) {
    panels[k].lo = lo;
    panels[k].hi = hi;
  }
  draw_png(panels, o.out);
}

}  // namespace

int plot_command(std::span<const std::string_view> args) {
  for (std::string_view a : args) {
    // Help is looked for before parsing, so it is printed even when other arguments are wrong.
    if (a == "--help" || a == "-h") {
      std::fputs(plot_usage().c_str(), stdout);
      return 0;
    }
  }
  try {
    run_plot(parse_plot_args(args));
    return 0;
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so its handler has to come first to be reached.
    error_line("plot: out of memory");
  } catch (const std::exception& e) {
    error_line(e.what());
  }
  return 1;
}

int plot_subcommand(std::span<const std::string> args) {
  // The views point into the caller's strings, which outlive this call.
  const std::vector<std::string_view> views(args.begin(), args.end());
  return plot_command(views);
}

}  // namespace zolka
