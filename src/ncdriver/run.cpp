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
#include <limits>
#include <new>
#include <set>

#include "jobctl.h"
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

}  // namespace

void run_job(const job& j) {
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
  tell_decisions(*src, g, t, p);
  // The output: defined, its grid and the copies written, then the fields
  // (read and written on this thread, regridded on j.threads others), and
  // the file placed.
  const std::unique_ptr<field_sink> sink = make_sink(path, j);
  sink->define(p.out);
  write_grid_and_copies(*src, *sink, p, t);
  // What the source decides while the fields are read (a variable read
  // through the library after all) is told after them.
  const size_t told = src->notes().size();
  stream_fields(*src, *sink, p, g, rg, j.threads, j.in);
  for (size_t k = told; k < src->notes().size(); ++k) note("note", src->notes()[k]);
  finish(*src, *sink);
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
