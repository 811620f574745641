// Fuzz target of zolka-nc's input path: arbitrary bytes opened as a NetCDF
// file from memory, the horizontal axes found and the grid detected, then the
// first field of the first variable on that grid read, unpacked and regridded
// by the method the input's size picks, onto a small target grid. Refusals
// (the one-line errors of zolka-nc) are normal outcomes.
#include <cstdint>
#include <span>
#include <string>

#include "base.h"
#include "jobctl.h"
#include "ncdriver.h"

using namespace zolka;
using namespace zolka::ncdriver;

namespace {

// Largest grids and slabs tried: fuzz inputs can name huge dimensions.
constexpr int64_t max_points = int64_t(1) << 20;

void regrid_first_field(std::span<const unsigned char> bytes) {
  nc_source src(ncio::nc_file::open_memory("fuzz.nc", bytes));
  const dataset& d = src.meta();
  const axes a = find_axes(d, {}, src.name());
  const size_t nlat = d.dims[static_cast<size_t>(a.lat_dim)].len, nlon = d.dims[static_cast<size_t>(a.lon_dim)].len;
  if (nlat > static_cast<size_t>(max_points) || nlon > static_cast<size_t>(max_points) ||
      nlat * nlon > static_cast<size_t>(max_points))
    return;
  const hgrid g = grid_of(src, a);
  const method how = bytes.size() % 3 == 0 ? method::bilinear
                     : bytes.size() % 3 == 1 ? method::bicubic
                                             : method::conservative;
  const hgrid t = target_grid(how == method::bicubic ? "n4" : "r12x7");
  int field = -1;
  for (size_t v = 0; v < d.vars.size() && field < 0; ++v) {
    const ds_var& x = d.vars[v];
    bool lat = false, lon = false;
    for (int dim : x.dims) {
      lat = lat || dim == a.lat_dim;
      lon = lon || dim == a.lon_dim;
    }
    if (lat && lon && ncio::is_numeric(x.type)) field = static_cast<int>(v);
  }
  if (field < 0) return;
  const ds_var& x = d.vars[static_cast<size_t>(field)];
  for (int dim : x.dims) {
    if (d.dims[static_cast<size_t>(dim)].len == 0) return;  // no field stored
  }
  const value_rules r = rules_of(x, src.name());
  const remap::plan rg(how, g, t, {true, false, std::nullopt});
  const field_layout l = layout_of(d, x, a, rg.latlon(), g);
  std::vector<size_t> start(x.dims.size(), 0);
  ncio::nc_slab raw;
  src.read(field, start, l.count, raw);
  std::vector<double> u(static_cast<size_t>(rg.in_points())), ul(static_cast<size_t>(rg.out_points()));
  std::vector<double> vl, wl(static_cast<size_t>(rg.out_points()));
  decode_field(r, raw, l.place, u);
  const auto w = rg.make_work();
  rg.apply(*w, u, {}, ul, vl, wl);
  // Fractions of valid area lie in [0, 1], whatever the values.
  if (how == method::conservative) {
    for (double f : wl) {
      if (!(f >= 0.0 && f <= 1.0 + 1e-12)) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string listing;
  listing_capture(&listing);
  try {
    regrid_first_field(std::span<const unsigned char>(data, size));
  } catch (const std::exception&) {
    // A refusal: the error line zolka-nc would print.
  } catch (const run_ended&) {
    // A shared routine refused what it was given: zolka-nc reports it as one line too.
  }
  listing.clear();
  return 0;
}
