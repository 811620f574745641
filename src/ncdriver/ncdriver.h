// zolka-nc: the regridding kernels on CF NetCDF files. The command line becomes
// a job; the input is opened as a field source of the CF layer (cf.h: its
// dataset, its horizontal grid detected); the output is planned as a dataset
// of its own and written through a field sink; the fields stream one at a
// time from the source through a remap plan to the sink.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cf.h"
#include "grid.h"
#include "ncio.h"
#include "remap.h"
#include "weights.h"

namespace zolka::ncdriver {

// The program is written over the CF layer: its names are used as they stand.
using namespace cf;

// ---- Errors ------------------------------------------------------------------

// A refusal of the command line or of the input: one line, without the
// program's name (main puts "zolka-nc: " before it); the CF layer's refusals
// are the same type.
using job_error = cf::error;

// ---- The job -------------------------------------------------------------------

// The methods are remap's.
using remap::method;
using remap::method_name;

struct job {
  method how = method::bilinear;
  std::string grid;            // target grid text, or a NetCDF file (see grid_is_file)
  bool grid_is_file = false;   // -d FILE: the grid of another NetCDF file
  std::string in, out;
  std::vector<std::string> vars;                            // --var; empty: every field
  std::vector<std::pair<std::string, std::string>> pairs;   // --uv U,V
  bool auto_pairs = true;                                   // false after --uv none
  bool frac = false;
  std::optional<double> valid_min;
  std::optional<bool> f64;                  // -b: F64 (true) or F32; unset: by input type
  std::optional<ncio::nc_format> format;    // -f
  int zip = 0;                              // -z zip_N: deflate level, 0 none
  lat_order order = lat_order::target;
  bool history = true;
  bool drop_unsupported = false;            // --drop-unsupported: leave out what the output cannot hold
  int threads = 1;                          // -P
  std::string command;                      // the command line, for history
  std::string in_grid;                      // --grid: the grid of a record file input
  bool records_out = false;                 // -f rec, or an output name ending in .rec
  std::optional<int> density;               // --density: packing density of a record output
  // Map files: remap,GRID,MAP or -m MAP applies the map (grid empty with -m:
  // the target comes from the map); genbil|genbic|gencon,GRID IN MAP writes
  // one (out is the map).
  std::string map;
  bool gen_map = false;
  bool map_esmf = false;                    // --map-layout esmf (default scrip)
  bool renormalise = false;                 // --renormalise: bil/bic maps by the valid weights too
  // remapnn|remapdis (-a nn|dis), gennn|gendis: the neighbour method, made as
  // a map of the grids' centres and applied as -m applies one (how unused);
  // also set for a map of either kind applied (no "area: mean" is added).
  std::optional<remap::map_kind> neighbour;
};

// What a command line asks for (subcommands such as griddes are dispatched
// before, see subcommands()).
struct command {
  enum kind { regrid, help, version } what = regrid;
  job j;
};
// parse_command_line: args without the program name. Throws job_error.
command parse_command_line(std::span<const std::string> args);
std::string help_text();
std::string version_text();

// make_sink: the output at path, a record file when the job asks for one
// (records_out), else NetCDF.
std::unique_ptr<field_sink> make_sink(const std::string& path, const job& j);

// import_command, export_command: "zolka-nc import --grid GRID IN.rec OUT.nc"
// and "zolka-nc export IN.nc OUT.rec [--density N]" (args after the command's
// name); the status, errors thrown as job_error.
int import_command(std::span<const std::string> args);
int export_command(std::span<const std::string> args);

// ---- Output planning ----------------------------------------------------------------

// One regridded quantity: a scalar variable, or a vector pair (u, v).
struct item {
  int in_u = -1, in_v = -1;     // input variables (in_v -1 for a scalar)
  int out_u = -1, out_v = -1;   // output variables
  int out_fu = -1, out_fv = -1; // their fractions (--frac), -1 when none
  value_rules ru, rv;
  ncio::ntype out_type = ncio::ntype::float_;
  double out_fill = 0;          // the output's missing value
};

// The output dataset and how each of its variables is filled.
struct output_plan {
  dataset out;
  // grid: a coordinate or bounds variable of a target that is not lat-lon,
  // its values in values.
  enum class role { copy, lat, lon, lat_bnds, lon_bnds, field, frac, grid };
  std::vector<role> roles;       // per output variable
  std::vector<int> source;       // per output variable: the input variable (copy), else -1
  std::vector<std::vector<double>> values;  // per output variable: the values of a grid variable, else empty
  std::vector<item> items;
  axes in_axes;                  // of the input
  int out_lat_dim = -1, out_lon_dim = -1;
  bool north_to_south = false;   // output row order
  std::vector<std::string> notes;  // for the error output (pairing, dropped variables)
};
// plan_output: the output of job j for input d with axes a, input grid g and
// target grid t. Throws job_error.
output_plan plan_output(const job& j, const dataset& d, const axes& a, const hgrid& g, const hgrid& t,
                        const std::string& file);

// The stages of plan_output, in the order it runs them; file names the input
// in messages, and notes collect what is decided (for the error output).
//
// refuse_or_leave_out: what the output cannot hold (what), refused (job_error)
// unless j.drop_unsupported, which leaves it out with a note.
void refuse_or_leave_out(const job& j, const std::string& file, const std::string& what,
                         std::vector<std::string>& notes);
// refuse_unsupported: what the input could not give (dataset::left_out), and
// the groups of an input for a record output.
void refuse_unsupported(const job& j, const dataset& d, const std::string& file, std::vector<std::string>& notes);
// field_choice: which input variables are regridded, and which of them are
// vector pairs.
struct field_choice {
  std::vector<bool> regrid;   // per input variable
  std::vector<int> partner;   // per input variable: the other member of its pair, -1 none
  std::vector<bool> is_u;     // the eastward member of a pair
};
// named_pairs: the pairs of --uv, both members regridded. choose_fields: the
// fields of --var, else every number variable on the horizontal grid (others
// there are refused or left out). pair_by_standard_name: eastward_X with northward_X
// (one alike named where several match) among the fields not yet paired,
// unless --uv none or area weighting.
field_choice named_pairs(const job& j, const dataset& d, const axes& a, const std::string& file);
void choose_fields(const job& j, const dataset& d, const axes& a, const std::string& file, field_choice& c,
                   std::vector<std::string>& notes);
void pair_by_standard_name(const job& j, const dataset& d, field_choice& c, std::vector<std::string>& notes);
// output_format: the format asked for (-f), else the input's, NetCDF-4
// classic for -z, NetCDF-4 for groups.
ncio::nc_format output_format(const job& j, const dataset& d, const std::string& file);
// output_grid: the output's dimensions (the horizontal ones of the target
// grid, a dimension of two bounds added when the input has none), its row
// order, and the names of its coordinate and bounds variables.
struct output_grid_names {
  int bnds_dim = -1;  // output_plan::out.dims
  std::string lat, lon, lat_bnds, lon_bnds;
};
output_grid_names output_grid(const job& j, const dataset& d, const axes& a, const hgrid& g, const hgrid& t,
                              output_plan& p);
// output_variables: the output's variables in input order, their attributes
// and roles: the coordinates and bounds replaced, the fields and their
// fractions (items), the variables copied; those along one horizontal axis
// dropped with a note, or refused or left out.
void output_variables(const job& j, const dataset& d, const axes& a, const hgrid& t, const std::string& file,
                      const field_choice& c, const output_grid_names& names, output_plan& p);
// file_attributes: the input's file attributes, Conventions naming CF
// (CF-1.8 or the input's later version), the history line first in history.
void file_attributes(const job& j, const dataset& d, dataset& o);
// settle_format: o.format: fmt, or without -f NetCDF-4 where o holds what fmt
// cannot; single strings as text; refuses what still does not fit.
void settle_format(const job& j, ncio::nc_format fmt, dataset& o, const std::string& file);

// ---- Maps between grids of other kinds ----------------------------------------------
//
// A map holds both grids, so a map run needs no grid reader for them: an
// input whose horizontal dimensions hold the map's source points is taken
// when its coordinates, where it has them, are the map's source centres; the
// output's grid is the map's target grid, written lat-lon, curvilinear (2-D
// latitude and longitude) or unstructured (one cell dimension).

// map_input: the input of a map run as the output's planning sees it.
struct map_input {
  // The horizontal dimensions: lat_dim, lon_dim; lat_dim -1 for one cell
  // dimension. A lat-lon input has the axes find_axes gives; another input
  // the last one or two dimensions of its fields, and no variables.
  axes a;
  // A lat-lon input's grid; for another, ncol (the last horizontal dimension's
  // length), nlat (the other's, or 1) and rows in the file's order.
  hgrid g;
  bool latlon = false;
  std::vector<bool> field;     // per input variable: a field on the map's source grid (not lat-lon)
  std::vector<bool> grid_var;  // per input variable: it describes the input grid (not copied)
};
// latlon_map_input: a lat-lon input (axes a, grid g) of a map run.
map_input latlon_map_input(const dataset& d, const axes& a, const hgrid& g);
// match_map_source: the input s of a map run that is not a lat-lon grid,
// against the map's source grid m: its horizontal dimensions are the last two
// of its fields with m's rows and columns (rank 2) or the last with m's cells
// (rank 1), else the last one holding every point of a rank-2 m or the last
// two holding those of a rank-1 m (points numbered alike, i + nx j); fields
// are the number variables on them (those named when named is not empty),
// but for the grid's coordinates (latitude and longitude found by the CF
// coordinates attribute, units or standard_name) and their bounds. Its
// coordinates, where it has them, match m's centres to 1e-5 degrees
// (longitudes modulo 360, any longitude at a pole). Throws job_error naming
// map and file: no variable of that size (with the sizes of both), a
// coordinate off the map's centre (the first such point).
map_input match_map_source(field_source& s, const remap::map_grid& m, std::span<const int> named,
                           const std::string& map, const std::string& file);

// map_output: the target grid of a map run: lat-lon (t), or the map's own
// grid m as curvilinear (rank 2) or unstructured (rank 1).
struct map_output {
  enum class kind { latlon, curvilinear, unstructured } what = kind::latlon;
  hgrid t;
  const remap::map_grid* m = nullptr;
};
// plan_map_output: the output of a map run whose input or target is not a
// lat-lon grid: the input's horizontal dimensions (and those only its grid
// variables use) replaced by the target's: lat and lon with bnds (lat-lon),
// y, x and nv4 (curvilinear; nv for other corner counts), ncells and nv
// (unstructured), names taken apart from the input's others; the target's
// coordinates (2-D or 1-D, with bounds where the map has corners) in place of
// the input's grid variables; fields as plan_output makes them, with CF
// coordinates naming the 2-D or 1-D coordinates; every other variable copied.
output_plan plan_map_output(const job& j, const dataset& d, const map_input& in, const map_output& t,
                            const std::string& file);

// ---- The stream's fields ----------------------------------------------------------------

// field_layout: how one field of variable v lies in its hyperslab.
struct field_layout {
  std::vector<size_t> count;     // the hyperslab of one field: 1 but along latitude and longitude
  bool lat_first = true;         // latitude comes before longitude among the dimensions
  std::vector<size_t> others;    // positions of the other dimensions
  bool leads_unlimited = false;  // the first dimension is unlimited (and not horizontal)
  placement place;               // the kernel field's values in the slab
};
field_layout layout_of(const dataset& in, const ds_var& v, const axes& a, const remap::kernel_grids& k,
                       const hgrid& g);
// plan_for: the remap plan of method m from grid g to grid t for the items
// of plan p (scalars, pairs) and valid_min. Throws job_error naming file when
// the method refuses the grids. The listing must be diverted (listing_capture) first.
remap::plan plan_for(method m, const hgrid& g, const hgrid& t, const output_plan& p, std::optional<double> valid_min,
                     const std::string& file);

// ---- The guard -------------------------------------------------------------------------

// supervised: body(argc, argv) run in a child process that this one watches
// (guard.cpp): a child that dies by a signal inside the NetCDF libraries
// (SIGSEGV, SIGABRT, ...) ends the program with one line naming the input
// open at the time as damaged, after its temporary files are removed, and
// status 1; INT, TERM, HUP and QUIT are passed on to the child, and end this
// process as they end the child. Without a child (fork fails) body runs here.
int supervised(int argc, char** argv, int (*body)(int, char**));
// ---- Runs -----------------------------------------------------------------------------

// A subcommand: "zolka-nc NAME ARGS...". Each returns the exit status and
// reports its errors by throwing (as run_job does); the table (run.cpp)
// holds griddes, import, export and plot (plot.h offers its entry).
struct subcommand {
  const char* name;
  int (*run)(std::span<const std::string> args);
};
std::span<const subcommand> subcommands();

// run_job: the whole regridding run; notes go to the error output.
void run_job(const job& j);
// stream_fields: every field of plan p (input grid g), read from src and
// written to sink on the calling thread, which makes every call on both, and
// regridded by rg on `threads` compute threads, each with buffers of its own,
// a field at a time or, for the last fields, in blocks of its output points
// (and of the input points they need); fields are written in the order read, and at most threads + 2
// of them are held at a time. The output is the same for any number of
// threads. A progress line goes to the error output when it is a terminal.
// A field whose memory (its stored values, the kernels' input and output, the
// slabs written) exceeds ncio::usable_memory() is refused, naming the file,
// the variable and the bytes, before anything is allocated for it.
void stream_fields(field_source& src, field_sink& sink, const output_plan& p, const hgrid& g, const remap::plan& rg,
                   int threads, const std::string& file);
// progress_line: "D of T fields, R fields/s, S s left" after D fields in seconds
// (the total time once all are done).
std::string progress_line(size_t done, size_t total, double seconds);
// griddes: the description of the grid of a NetCDF file (or a grid text).
std::string griddes(const std::string& file);
// main_entry: the program, arguments as given; returns the exit status.
int main_entry(int argc, char** argv);

}  // namespace zolka::ncdriver
