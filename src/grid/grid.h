// Horizontal grids of zolka-nc: target grids named on the command line or in a
// grid description text, grids detected from a file's coordinate values, and
// the bounds and orderings the output side writes. Plain functions over values;
// no NetCDF. Regular latitudes and longitudes and their half-spacing edges are
// those the record program itself forms for the same grid. Gaussian latitudes
// are the exact Gauss-Legendre roots (edges from their weights) for NetCDF
// grids, and the record program's own for record files, so that both programs
// feed the kernels the same numbers bit for bit there.
#pragma once
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zolka {

// A grid that cannot be formed or recognised. The message is one line naming
// the culprit (grid text, file, variable) and the reason.
class grid_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// number_text: a number as messages print it, the shortest decimal that reads
// back as the same value: 127.44, not 127.44000244140625. from_float: the value
// was stored as a float (and widened), so its shortest float form is the
// number the file holds.
std::string number_text(double v, bool from_float = false);

// Which Gaussian latitudes a grid takes: the exact Gauss-Legendre roots (NetCDF
// grids), or the record program's, 1.03e-7 degrees nearer the equator (the grid
// of a record file, read or written).
enum class gauss_lats { exact, record };

// The latitudes of a grid: equally spaced, Gaussian, or neither (taken as they
// are, with bounds or midpoints; described as gridtype lonlat). Longitudes that
// are not equally spaced show as dx = 0.
enum class grid_kind { regular, gaussian, irregular };

// A horizontal grid as the kernels take it. Latitudes and their edges run south
// to north whatever the file's order; north_to_south tells the file's (or the
// target's) order. lonh(i), lonh(i+1) bound column i; lath(j), lath(j+1) bound row j.
struct hgrid {
  grid_kind kind = grid_kind::regular;
  int64_t nlon = 0;      // distinct longitudes (the kernels' ilg)
  int64_t ncol = 0;      // columns stored: nlon, or nlon + 1 when the last repeats the first 360 degrees on
  int64_t nlat = 0;
  int64_t gauss_n = 0;   // Gaussian: N, nlat = 2N; 0 otherwise
  bool record_lats = false;  // Gaussian on the record program's latitudes, not the exact roots
  double dx = 0;         // longitude spacing, 0 when not equally spaced
  double dy = 0;         // latitude spacing of a regular grid, 0 otherwise
  std::vector<double> lon;   // ncol values, increasing, any start
  std::vector<double> lat;   // nlat values, south to north
  std::vector<double> lonh;  // ncol + 1 edges, increasing
  std::vector<double> lath;  // nlat + 1 edges, south to north, within [-90, 90]
  bool north_to_south = false;  // latitude order of the file or of the target grid
  bool global = false;          // covers 360 degrees of longitude, hence cyclic
  // Where the edges came from: the bounds variable's name, "midpoints",
  // "gaussian weights" or "grid description".
  std::string lat_bounds_source;
  std::string lon_bounds_source;
  // Near misses worth a line on the error output (for example latitudes close
  // to, but not within the tolerance of, a Gaussian grid).
  std::vector<std::string> warnings;
};

// ---- Grids of any kind ------------------------------------------------------

// grid: a horizontal grid as a value, one of its kinds. Today the only kind is
// the latitude-longitude grid (hgrid); curvilinear and unstructured grids join
// the alternatives, each with the centres and corners of its cells and a shape
// of one dimension (unstructured) or two (rows of columns).
class grid {
 public:
  using alternatives = std::variant<hgrid>;
  grid(hgrid g) : v_(std::move(g)) {}  // implicit: a lat-lon grid is a grid
  const alternatives& value() const { return v_; }
  // latlon: the lat-lon grid, or nullptr for another kind.
  const hgrid* latlon() const { return std::get_if<hgrid>(&v_); }

 private:
  alternatives v_;
};

// The shape of a grid's cells: dims[0] rows of dims[1] columns (rank 2), or
// dims[0] cells in a list (rank 1). Cells are numbered row by row, the last
// dimension fastest.
struct grid_shape {
  int rank = 2;
  int64_t dims[2] = {0, 0};
};
// Cell centres and corners in degrees, cell by cell. Corners go anticlockwise
// seen from above, corners_per_cell of them per cell (a lat-lon cell: south-west,
// south-east, north-east, north-west).
struct grid_cells {
  int corners_per_cell = 4;
  std::vector<double> lon, lat;                // cell_count values each
  std::vector<double> corner_lon, corner_lat;  // cell_count * corners_per_cell each
};
// For a lat-lon grid: rows south to north, the distinct longitudes (nlon, a
// repeated last column left out) within a row; centres from lat and lon,
// corners from lath and lonh.
int64_t cell_count(const grid& g);
grid_shape shape(const grid& g);
grid_cells cells(const grid& g);

// ---- Target grids ------------------------------------------------------------

// target_grid: the grid a command line names. Built-in names: rNXxNY (regular
// global, longitudes 0, 360/NX, ...; NY odd: latitudes pole to pole, NY even:
// cell centres at half steps), nN and FN (Gaussian, 2N latitudes north to
// south, 4N longitudes from 0, the exact roots, edges from their weights),
// global_INC (round(360/INC) longitudes from -180 + INC/2 and round(180/INC)
// latitudes from -90 + INC/2, INC apart; global when INC divides 180), tNgrid
// and tlNgrid (the Gaussian grid of spectral truncation N, quadratic or linear:
// ceil((3N + 1)/2) or ceil((2N + 1)/2) latitudes rounded up to even, at least
// 2). A text starting with r, n or F and a digit, with global_, or of the form
// t[l]DIGIT...grid is a built-in name; any other is the path of a grid
// description file, read here with std::ifstream. The caller checks first
// whether the text names a NetCDF file (its grid comes from detect_grid); one
// given here is refused.
hgrid target_grid(std::string_view text);
// record_grid: the same grid on the record program's Gaussian latitudes and
// weight edges: the grid of a record file (--grid) and of a record output.
hgrid record_grid(std::string_view text);
// builtin_grid: a built-in name only; throws for anything else.
hgrid builtin_grid(std::string_view text, gauss_lats lats = gauss_lats::exact);
// parse_grid_description: a grid description text (key = value lines, # comments,
// lists over several lines): gridtype = lonlat | gaussian, xsize, ysize, xfirst,
// xinc, yfirst, yinc, xvals, yvals, xbounds, ybounds. name_for_errors names the
// file in messages; lats, which Gaussian latitudes a Gaussian grid takes.
hgrid parse_grid_description(std::string_view contents, std::string_view name_for_errors,
                             gauss_lats lats = gauss_lats::exact);
// use_record_latitudes: a Gaussian grid moved onto the record program's
// latitudes (and weight edges, unless its edges came from bounds); any other
// grid is left as it is. For a record output on a grid read from a file.
void use_record_latitudes(hgrid& g);

// ---- Detection from a file's coordinates ---------------------------------------

// The coordinate values of a file, in file order. Bounds are (n, 2) arrays,
// row by row; empty when the file has none.
struct grid_coords {
  std::span<const double> lon, lat;
  std::span<const double> lon_bnds, lat_bnds;
  std::string lon_name = "lon", lat_name = "lat";
  std::string lon_bnds_name, lat_bnds_name;
  std::string file;            // for messages
  bool says_gaussian = false;  // the file marks the grid Gaussian (CDI_grid_type)
  // Stored as floats: messages print these values as the floats they were.
  bool lon_float = false, lat_float = false, lon_bnds_float = false, lat_bnds_float = false;
};

// detect_grid: the grid of 1-D coordinates. Latitudes either order, longitudes
// increasing from any start and covering the globe (otherwise refused; a last
// column 360 degrees on from the first is kept as ncol = nlon + 1).
// Latitudes are Gaussian when not equally spaced (within step/1000), fewer than
// 10000, and each within (lat0 - lat1)/500 of the Gaussian latitudes, either
// order; they are then replaced by the exact roots, or by the record program's
// latitudes when they are those to 1e-9 degrees (a record file's import keeps
// the latitudes its values were computed on). An equally spaced axis gets the
// record program's regular values, its first value read as the decimal it
// stands for (a float32 -89.95 as -89.95). Irregular latitudes are kept as
// they are; irregular longitudes need bounds. Edges come from the bounds when
// given, else half a spacing each side (clipped at the poles), midpoints for
// irregular latitudes (an end row nearer its pole than to its neighbour
// reaching the pole), or the Gaussian weights. A near miss of the Gaussian
// test leaves a line in warnings.
hgrid detect_grid(const grid_coords& c);

// ---- Description and output helpers --------------------------------------------

// griddes_text: what was detected, one "key = value" line each, newline-ended:
// gridtype, gridsize, xsize, ysize, np (Gaussian), xfirst, then xinc or the
// list xvals, yfirst and yinc (regular), yfirst (Gaussian on the exact roots)
// or the list yvals (irregular, or Gaussian on the record program's
// latitudes), lat_order (north_to_south or south_to_north), cyclic (yes or
// no), lat_bounds and lon_bounds (where the edges came from). It reads back
// through parse_grid_description as the same coordinates.
std::string griddes_text(const hgrid& g);

// Latitude order of an output: the target's unless --lat-order says otherwise
// (keep = the input's order).
enum class lat_order { target, keep, sn, ns };
lat_order parse_lat_order(std::string_view text);  // "keep", "sn", "ns"; throws grid_error
bool output_north_to_south(lat_order o, const hgrid& input, const hgrid& target);

// Coordinates and bounds for writing, in the order asked for: latitudes (nlat),
// longitudes (ncol), and bounds as (n, 2) arrays row by row; for decreasing
// latitudes the bounds decrease too (north edge first).
std::vector<double> lat_values(const hgrid& g, bool north_to_south);
std::vector<double> lat_bnds_values(const hgrid& g, bool north_to_south);
std::vector<double> lon_values(const hgrid& g);
std::vector<double> lon_bnds_values(const hgrid& g);

// reverse_rows: turn a field of nlat rows of n values upside down, in place.
void reverse_rows(std::span<double> field, int64_t n, int64_t nlat);

}  // namespace zolka
