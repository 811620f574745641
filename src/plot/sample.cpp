// A field sampled bilinearly at the points of another grid, through remap's
// lat-lon sampling, for the difference panel of input against output.
#include <algorithm>
#include <cmath>

#include "base.h"
#include "jobctl.h"
#include "plot.h"
#include "remap.h"

namespace zolka {

void sample_bilinear(std::span<const double> lon, std::span<const double> lat, std::span<const double> u,
                     std::span<const double> v, std::span<const double> to_lon, std::span<const double> to_lat,
                     std::vector<double>& su, std::vector<double>& sv) {
  const int64_t ilg = static_cast<int64_t>(lon.size()), ilat = static_cast<int64_t>(lat.size());
  const int64_t nlg = static_cast<int64_t>(to_lon.size()), nlat = static_cast<int64_t>(to_lat.size());
  const bool pair = !v.empty();
  if (ilat < 2) throw plot_error("the input has one latitude: it cannot be sampled bilinearly");
  if (u.size() != lon.size() * lat.size() || (pair && v.size() != u.size()))
    throw plot_error("the input's values do not fit its grid");

  // Output longitudes within one turn from the first input longitude, as the
  // kernels expect; a regional input gives no value outside its longitudes.
  const std::vector<double> edges = lon_edges(lon);
  const bool global = ilg == 1 || edges.back() - edges.front() >= 360.0 - 1.0E-9;
  std::vector<double> dlon(to_lon.begin(), to_lon.end());
  std::vector<bool> outside(dlon.size(), false);
  for (size_t i = 0; i < dlon.size(); ++i) {
    double x = std::fmod(dlon[i] - lon.front(), 360.0);
    if (x < 0.0) x += 360.0;
    dlon[i] = lon.front() + x;
    outside[i] = !global && dlon[i] > lon.back();
  }
  // The kernels know 1.0E38 as missing; NaN is given to them as that.
  auto kernel_values = [](std::span<const double> a) {
    std::vector<double> k(a.begin(), a.end());
    for (double& x : k) {
      if (is_absent(x)) x = spval;
    }
    return k;
  };
  const std::vector<double> ug = kernel_values(u), vg = pair ? kernel_values(v) : std::vector<double>();

  su.assign(static_cast<size_t>(nlg * nlat), spval);
  sv.assign(pair ? su.size() : 0, spval);
  if (nlg == 0 || nlat == 0) return;
  std::vector<double> vl(su.size(), spval);
  // Points the kernels refuse are one error line.
  try {
    const listing_diverted quiet;
    remap::sample_latlon(remap::method::bilinear, lon, lat, ug, vg, dlon, to_lat, su, vl);
  } catch (const remap::error& e) {
    throw plot_error("the input cannot be sampled at the output points (" + e.routine() + " " +
                     std::to_string(e.code()) + ")");
  }
  if (pair) sv = vl;
  for (int64_t j = 0; j < nlat; ++j) {
    for (int64_t i = 0; i < nlg; ++i) {
      if (!outside[static_cast<size_t>(i)]) continue;
      su[static_cast<size_t>(j * nlg + i)] = spval;
      if (pair) sv[static_cast<size_t>(j * nlg + i)] = spval;
    }
  }
}

}  // namespace zolka
