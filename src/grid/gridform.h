// Inside the grid library: forming one axis of a grid from its values, shared by the
// detection of a file's grid and the grid description texts.
#pragma once
#include <span>
#include <string>
#include <vector>

#include "grid.h"

namespace zolka::gridform {

// One axis as given: values in file order, optional (n, 2) bounds in file
// order, and the names messages use.
struct axis_in {
  std::span<const double> values;
  std::span<const double> bnds;  // empty when there are none
  std::string what;              // e.g. "file 'a.nc', variable 'lat'"
  std::string bnds_what;         // e.g. "file 'a.nc', variable 'lat_bnds'"
  std::string bnds_source;       // lat_bounds_source / lon_bounds_source when bnds are used
  bool from_float = false;       // values stored as floats (for messages)
  bool bnds_from_float = false;  // bounds stored as floats
  std::string num(double v) const { return number_text(v, from_float); }
  std::string bnum(double v) const { return number_text(v, bnds_from_float); }
};

// set_lat_axis: nlat, lat, lath, kind, gauss_n, dy, north_to_south,
// lat_bounds_source and warnings of g from the latitudes of a. Gaussian when
// says_gaussian or not equally spaced, and within tolerance of the Gaussian
// latitudes of lats; exact ones give way to the record program's when a holds those.
void set_lat_axis(hgrid& g, const axis_in& a, bool says_gaussian, gauss_lats lats);
// set_gaussian_lat: n Gaussian latitudes of lats and their edges from the
// weights, south to north.
void set_gaussian_lat(hgrid& g, int64_t n, gauss_lats lats);
// set_lon_axis: nlon, ncol, lon, lonh, dx, global and lon_bounds_source of g.
// must_be_global refuses a grid short of 360 degrees and irregular longitudes
// without bounds; step, when not 0, is the spacing of a regional axis.
void set_lon_axis(hgrid& g, const axis_in& a, bool must_be_global, double step);
// set_regular_lon: m columns from shift in steps of d, edges half a step each side.
void set_regular_lon(hgrid& g, int64_t m, double d, double shift);
// set_regular_lat: n symmetric regular latitudes from -90 + s, with their edges.
void set_regular_lat(hgrid& g, int64_t n, double s);

// gaussian_lats: n Gaussian latitudes of lats, south to north.
std::vector<double> gaussian_lats(int64_t n, gauss_lats lats);
// Largest distance between y and z, element by element.
double max_dev(std::span<const double> y, std::span<const double> z);
// The shortest text that reads back as v (number_text of a double).
std::string num(double v);
// The decimal a coordinate stands for: a value that is exactly a float is read
// as the float's shortest decimal, any other as its own; plus add, in decimal.
double as_decimal(double v, int add = 0);

}  // namespace zolka::gridform
