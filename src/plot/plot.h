// Pictures of fields: latitude-longitude maps drawn with Cairo into PNG files.
//
// A field is given as plain values: longitudes lon(1..nlon) increasing from any
// start, latitudes lat(1..nlat) from south to north, and nlon * nlat values row
// by row, longitude fastest, row 1 southernmost. Missing values (1.0E38, or NaN)
// are drawn grey. Every point is drawn as a cell whose edges lie halfway between
// neighbouring points (the outer edges half a step out), clipped to the map:
// latitudes to [-90, 90], longitudes to 360 degrees from the first edge.
//
// Output is deterministic: the same values give the same PNG bytes. Text uses
// Cairo's built-in font, so pictures do not depend on the fonts installed.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zolka {

// ---- Colour maps ----------------------------------------------------------------

struct rgb {
  double r, g, b;  // each in [0, 1]
};

enum class colour_map {
  viridis,    // perceptually uniform, dark blue-violet to yellow
  diverging,  // blue through white to red; entries 127 and 128 are the white
};

// colour_table: the 256 entries of a colour map, low values first.
std::span<const rgb, 256> colour_table(colour_map m);
// colour_index: entry for t in [0, 1] (t * 256 rounded down; clamped at both ends).
int64_t colour_index(double t);
// The colour of missing values.
constexpr rgb missing_colour{0.6, 0.6, 0.6};

// ---- Ranges and ticks -----------------------------------------------------------

// is_absent: 1.0E38 (within its tolerance), NaN or infinite: not drawn as a value.
bool is_absent(double x);
// value_range: least and greatest value that is not absent; false (lo, hi
// untouched) when every value is absent.
bool value_range(std::span<const double> a, double& lo, double& hi);
// widen_range: a range with lo < hi for colouring: lo == hi becomes lo - d, hi + d
// with d one percent of |lo| (or 1 when lo is 0).
void widen_range(double& lo, double& hi);
// nice_ticks: values k * step in [lo, hi] with step 1, 2 or 5 times a power of
// ten, at most max_ticks of them (at least two when lo < hi and max_ticks >= 5).
std::vector<double> nice_ticks(double lo, double hi, int64_t max_ticks);
// tick_label: a tick value printed with as many decimals as the step needs.
std::string tick_label(double value, double step);
// degree_label: a longitude ("0", "60E", "180", "60W") or latitude ("30S", "0",
// "30N") in whole degrees, with a decimal when needed.
std::string degree_label(double deg, bool is_lon);

// ---- Panels ---------------------------------------------------------------------

// One map: a field (u), or the speed of a vector pair (u, v) with arrows on a
// coarse sample of points when v is not empty. Colours run from lo (entry 0) to
// hi (entry 255); values outside take the end colours.
struct map_panel {
  std::span<const double> lon;  // nlon values, increasing
  std::span<const double> lat;  // nlat values, south to north
  std::span<const double> u;    // nlon * nlat values
  std::span<const double> v;    // empty, or nlon * nlat values: the second component
  std::string title;
  colour_map map = colour_map::viridis;
  double lo = 0.0;
  double hi = 1.0;
};

constexpr int64_t panel_width = 1000;   // pixels of one panel, across
constexpr int64_t panel_height = 600;   // and down

// Where a panel draws, in pixels from its top left corner (x right, y down), and
// the longitudes and latitudes at the map's edges.
struct panel_layout {
  int64_t map_x, map_y, map_w, map_h;  // the map
  int64_t bar_x, bar_y, bar_w, bar_h;  // the colour bar, lo at its left
  double lon_w, lon_e, lat_s, lat_n;   // the map's edges in degrees
};

// lon_edges, lat_edges: the nlon + 1 (nlat + 1) cell edges of a panel's
// points, halfway between them, clipped to the map (a single longitude spans
// 360 degrees, a single latitude 1 degree).
std::vector<double> lon_edges(std::span<const double> lon);
std::vector<double> lat_edges(std::span<const double> lat);
// layout_of: the layout of a panel; the map keeps one scale in both directions.
panel_layout layout_of(std::span<const double> lon, std::span<const double> lat);

// speed_of: sqrt(u^2 + v^2) point by point; 1.0E38 where u or v is absent.
std::vector<double> speed_of(std::span<const double> u, std::span<const double> v);

// check_panel: empty when the panel can be drawn, else the reason (sizes,
// coordinates that do not increase, lo >= hi).
std::string check_panel(const map_panel& p);

// png_bytes: the PNG file of the panels side by side (panel_width * n by
// panel_height pixels), as bytes. Throws std::invalid_argument for a panel
// check_panel refuses.
std::string png_bytes(std::span<const map_panel> panels);
// draw_png: png_bytes written to the file path (through a temporary file beside
// it, renamed when complete); std::runtime_error when it cannot be written.
void draw_png(std::span<const map_panel> panels, const std::string& path);

// plot_error: a refusal of the command line or of a file; what() is one line
// naming the culprit and the reason, without the program's name.
class plot_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- Input against output -------------------------------------------------------

// sample_bilinear: the field u (and v with it, a vector pair, when v is not
// empty) given at the points lon x lat, sampled at the points to_lon x to_lat
// into su (and sv; empty for a scalar) by the regridding kernels' bilinear plan:
// pole rows beyond the outermost latitudes, the wrap cell across 360 degrees.
// Points outside the longitudes of an input that is not global are 1.0E38, as
// are points whose bilinear stencil holds a missing value. Throws plot_error
// for fewer than two input latitudes or values that do not fit the grid.
void sample_bilinear(std::span<const double> lon, std::span<const double> lat, std::span<const double> u,
                     std::span<const double> v, std::span<const double> to_lon, std::span<const double> to_lat,
                     std::vector<double>& su, std::vector<double>& sv);

// ---- The plot command ------------------------------------------------------------

// What `zolka-nc plot` is asked: one file (a map of one field) or two (input,
// output and their difference side by side).
struct plot_options {
  std::vector<std::string> files;  // one or two
  std::string var;                 // --var; empty: the first field
  std::string u_name, v_name;      // --uv U,V
  int64_t time = 1, level = 1, record = 1;  // --time, --level, --record, from 1
  bool time_given = false, level_given = false, record_given = false;
  std::vector<std::string> grids;  // --grid: once, for every record file; twice, one per file
  std::optional<double> lo, hi;    // --range MIN,MAX
  std::string out;                 // -o
};
// parse_plot_args: the arguments after "plot" ("--opt VALUE" or "--opt=VALUE";
// the last of a repeated option counts, --grid excepted). Throws plot_error.
plot_options parse_plot_args(std::span<const std::string_view> args);
// plot_usage: the command's usage lines.
std::string plot_usage();

// A field read for drawing: longitudes increasing, latitudes south to north,
// values row by row from the south, missing values 1.0E38.
struct plot_field {
  std::vector<double> lon, lat;
  std::vector<double> u, v;  // v: the second component of a pair, else empty
  std::string name;          // the variable ("tas"), the pair ("uas, vas"), or the record label's name
  std::string when;          // "time step S", or empty for a field without time
};

enum class file_format { netcdf, records };
// format_of: NetCDF (classic, 64-bit offset, CDF-5 or HDF5 signature in the
// first bytes) or, for anything else, a record file. Throws plot_error for a
// file that cannot be opened or is empty.
file_format format_of(const std::string& path);

// read_plot_field: the field of path that o asks for. NetCDF: --var (or --uv),
// else the first variable on the latitude-longitude grid in file order, at
// --time and --level; "time step S" with S the time coordinate's value (the
// count K without one). Record file: field --record among those named --var
// (or --uv's U and V; all fields when neither is given; text records left
// out), on the grid grid_text, a cyclic column dropped; "time step S" with S the
// label's step. Throws plot_error (a variable, record, time step or level that
// does not exist, a record that does not fit the grid), grid_error and the
// NetCDF layer's errors, each one line naming the file.
plot_field read_plot_field(const std::string& path, const plot_options& o, const std::string& grid_text);

// plot_command: `zolka-nc plot ARGS`: draws the picture; an error is one line
// "zolka-nc: ..." on the error output. Returns the exit status (0, or 1 on error).
int plot_command(std::span<const std::string_view> args);
// plot_subcommand: the same, as an entry of zolka-nc's subcommand table.
int plot_subcommand(std::span<const std::string> args);

}  // namespace zolka
