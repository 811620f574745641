// The grid of a file from its 1-D coordinate values and bounds.
#include "gridform.h"

namespace zolka {

namespace {
// An empty file name leaves out the file part, so a message then begins at the variable, as in
// "variable 'lat'".
std::string culprit(const std::string& file, const std::string& var) {
  std::string s = file.empty() ? "" : "file '" + file + "', ";
  return s + "variable '" + var + "'";
}
}  // namespace

hgrid detect_grid(const grid_coords& c) {
  hgrid g;
  gridform::axis_in lat{c.lat, c.lat_bnds, culprit(c.file, c.lat_name), culprit(c.file, c.lat_bnds_name),
                        c.lat_bnds_name, c.lat_float, c.lat_bnds_float};
  gridform::axis_in lon{c.lon, c.lon_bnds, culprit(c.file, c.lon_name), culprit(c.file, c.lon_bnds_name),
                        c.lon_bnds_name, c.lon_float, c.lon_bnds_float};
  // The step of 0 says that no spacing is known beforehand: the values themselves have to show it.
  gridform::set_lon_axis(g, lon, true, 0.0);
  gridform::set_lat_axis(g, lat, c.says_gaussian, gauss_lats::exact);
  return g;
}

}  // namespace zolka
