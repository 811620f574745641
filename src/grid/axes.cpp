// One axis of a grid from its values: latitudes recognised as regular,
// Gaussian or irregular, longitudes as equally spaced or not, and the cell
// edges from bounds, from the spacing or from the Gaussian weights.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "geometry.h"
#include "gridform.h"

namespace zolka {

std::string number_text(double v, bool from_float) {
  char buf[64];
  const float f = static_cast<float>(v);
  // A float widened to double prints as the float it was.
  const auto r = from_float && static_cast<double>(f) == v ? std::to_chars(buf, buf + sizeof buf, f)
                                                           : std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace zolka

namespace zolka::gridform {

namespace {

// Messages count rows from 1, so index 0 reads as 1.
std::string idx(size_t k) { return std::to_string(k + 1); }

// A tolerance of a thousandth of the spacing w, as the grid recognition uses,
// but never finer than the rounding of float32 values of the size of mag.
constexpr double fine = 1.0 / 1000.0;
// With w = 1 and mag = 90 the spacing decides, giving 0.001. With w = 0.01 its thousandth, 1e-5,
// is finer than float32 can hold at 90, so the rounding term of about 4.3e-5 takes over.
double slack(double w, double mag) { return std::max(std::fabs(w) * fine, 8.0 * 0x1p-24 * std::fabs(mag)); }
double larger(double a, double b) { return std::max(std::fabs(a), std::fabs(b)); }

// What works instead of faulty bounds.
constexpr const char* without_bounds = "; without bounds the cells lie halfway between the points";

// Both axis setters call this before their order tests, so that a NaN or an infinity is reported
// as such and not as a break in the ordering.
void check_finite(const axis_in& a, const char* noun) {
  for (size_t k = 0; k < a.values.size(); ++k)
    if (!std::isfinite(a.values[k])) throw grid_error(a.what + ": " + noun + " " + idx(k) + " is not a number; every coordinate must be a finite number");
}

// Edges of n cells from (n, 2) bounds in file order; pts are the coordinate
// values in increasing order, row r of the bounds belonging to pts[r] (or to
// pts[n - 1 - r] when reversed). Cells must hold their point and meet.
std::vector<double> edges_from_bounds(std::span<const double> pts, const axis_in& a, bool reversed) {
  const size_t n = pts.size();
  if (a.bnds.size() != 2 * n)
    throw grid_error(a.bnds_what + ": holds " + std::to_string(a.bnds.size()) + " values, not " +
                     std::to_string(n) + " x 2" + without_bounds);
  std::vector<double> lo(n), hi(n);
  for (size_t j = 0; j < n; ++j) {
    // j runs in increasing coordinate order and r is the file row, so that messages name the cell
    // as the file counts it. With n = 4 and reversed, j = 0 reads row 3.
    const size_t r = reversed ? n - 1 - j : j;
    const double b0 = a.bnds[2 * r], b1 = a.bnds[2 * r + 1];
    if (!std::isfinite(b0) || !std::isfinite(b1)) throw grid_error(a.bnds_what + ": cell " + idx(r) + " is not a number" + without_bounds);
    // The two bounds of a cell may come in either order; from here on lo and hi are sorted.
    lo[j] = std::min(b0, b1);
    hi[j] = std::max(b0, b1);
    const double w = hi[j] - lo[j];
    if (!(w > 0)) throw grid_error(a.bnds_what + ": cell " + idx(r) + " has no extent (" + a.bnum(b0) + ", " + a.bnum(b1) + ")" +
                       without_bounds);
    if (pts[j] < lo[j] - slack(w, pts[j]) || pts[j] > hi[j] + slack(w, pts[j]))
      throw grid_error(a.bnds_what + ": cell " + idx(r) + " (" + a.bnum(b0) + ", " + a.bnum(b1) +
                       ") does not hold its coordinate " + a.num(pts[j]) + without_bounds);
    // Gaps and overlaps are both refused. The narrower of the two cells sets the tolerance, so a
    // wide neighbour cannot hide a gap that matters to a thin cell.
    if (j > 0 && std::fabs(hi[j - 1] - lo[j]) > slack(std::min(w, hi[j - 1] - lo[j - 1]), lo[j])) {
      // File row of the cell before j: when reversed, n - 1 - (j - 1) = n - j, which is larger
      // than r. The message therefore sorts the pair.
      const size_t r0 = reversed ? n - j : j - 1;
      throw grid_error(a.bnds_what + ": cells " + idx(std::min(r0, r)) + " and " + idx(std::max(r0, r)) +
                       " do not meet (" + a.bnum(hi[j - 1]) + " and " + a.bnum(lo[j]) + ")" + without_bounds);
    }
  }
  std::vector<double> edge(n + 1);
  // A shared edge takes the lower bound of the upper cell; a difference within the tolerance from
  // the upper bound of the cell below is dropped, so the result has n + 1 edges without gaps.
  for (size_t j = 0; j < n; ++j) edge[j] = lo[j];
  edge[n] = hi[n - 1];
  return edge;
}

// Edges halfway between points, half the outer spacing beyond the ends.
std::vector<double> midpoint_edges(std::span<const double> y) {
  const size_t n = y.size();
  std::vector<double> edge(n + 1);
  edge[0] = y[0] - (y[1] - y[0]) * 0.5;
  for (size_t j = 1; j < n; ++j) edge[j] = (y[j - 1] + y[j]) * 0.5;
  edge[n] = y[n - 1] + (y[n - 1] - y[n - 2]) * 0.5;
  return edge;
}

// Largest distance of y from the straight line through its ends.
double line_dev(std::span<const double> y, double step) {
  double dev = 0;
  for (size_t j = 0; j < y.size(); ++j)
    dev = std::max(dev, std::fabs(y[j] - (y[0] + static_cast<double>(j) * step)));
  return dev;
}

}  // namespace

std::string num(double v) { return number_text(v); }

// Adds add to the decimal that v prints as, in integers, so that the result is rounded once at the
// end. For v = -89.95 and add = 90, the digits 8995 with two decimals become -8995 + 9000 = 5,
// read back as 5e-2 = 0.05; plain double addition would leave about 0.04999999999999716.
double as_decimal(double v, int add) {
  if (!std::isfinite(v)) return v;
  char buf[400];
  const float f = static_cast<float>(v);
  // A value that is exactly a float is read by its shortest float digits, so a float32 89.95
  // widened to double counts as 89.95 and not as the longer double expansion.
  const bool single = std::isfinite(f) && static_cast<double>(f) == v;
  // Fixed notation keeps an exponent out of the text, because the loop below understands just a
  // sign, digits and a point.
  const auto r = single ? std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed)
                        : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return v + add;
  // Digits and the number of them after the point.
  std::string digits;
  // -1 means that no point has been seen; from the point on, frac counts the digits that follow. A
  // whole number ends with 0.
  int64_t frac = -1;
  bool neg = false;
  for (const char* p = buf; p != r.ptr; ++p) {
    if (*p == '-') neg = true;
    else if (*p == '.') frac = 0;
    else {
      digits += *p;
      if (frac >= 0) ++frac;
    }
  }
  if (frac < 0) frac = 0;
  // Leading zeros must not count towards the digit limit: 0.05 gives 005, which becomes 5. A
  // string of zeros becomes a single 0.
  const size_t lead = digits.find_first_not_of('0');
  digits = lead == std::string::npos ? "0" : digits.substr(lead);
  // These limits keep the integer sum inside int64_t: m stays below 1e17 and scale at most 1e15,
  // so adding 90 * scale contributes at most 9e16.
  if (digits.size() > 17 || frac > 15) return single ? std::strtod(buf, nullptr) + add : v + add;
  int64_t m = std::stoll(digits);
  if (neg) m = -m;
  int64_t scale = 1;
  for (int64_t k = 0; k < frac; ++k) scale *= 10;
  m += static_cast<int64_t>(add) * scale;
  const std::string text = std::to_string(m) + "e-" + std::to_string(frac);
  return std::strtod(text.c_str(), nullptr);
}

// z must hold at least as many values as y, in the same order.
double max_dev(std::span<const double> y, std::span<const double> z) {
  double dev = 0;
  for (size_t j = 0; j < y.size(); ++j) dev = std::max(dev, std::fabs(y[j] - z[j]));
  return dev;
}

namespace {
// The n Gaussian latitudes of lats and their edges from the weights, south to north.
void gaussian_grid(int64_t n, gauss_lats lats, std::vector<double>& lat, std::vector<double>& edge) {
  lat.assign(n, 0.0);
  edge.assign(n + 1, 0.0);
  if (lats == gauss_lats::exact) {
    std::vector<double> wt(n);
    exact_gaussian_latitudes(n, lat, wt);
    exact_gaussian_latitude_edges(n, wt, edge);
    return;
  }
  std::vector<double> sl(n), wl(n), cl(n), rad(n), wossl(n);
  // This call must come before the edges: it fills wl, from which they are built.
  gaussian_latitudes(n, sl, wl, cl, rad, wossl, lat);
  gaussian_latitude_edges(n, wl, edge);
}

// Stores the computed latitudes, not those of the file. dy is 0 because Gaussian rows have no
// common spacing, and gauss_n counts the rows of one hemisphere: 64 latitudes give 32.
void take_gaussian(hgrid& g, int64_t n, gauss_lats lats, std::vector<double> lat, std::vector<double> edge) {
  g.lat = std::move(lat);
  g.lath = std::move(edge);
  g.kind = grid_kind::gaussian;
  g.nlat = n;
  g.gauss_n = n / 2;
  g.dy = 0;
  g.record_lats = lats == gauss_lats::record;
  g.lat_bounds_source = "gaussian weights";
}

// Latitudes within this of the record program's are taken as those: they lie
// 1.03e-7 degrees from the exact roots, far beyond any rounding of a double.
constexpr double record_match = 1e-9;
}  // namespace

std::vector<double> gaussian_lats(int64_t n, gauss_lats lats) {
  std::vector<double> lat, edge;
  gaussian_grid(n, lats, lat, edge);
  return lat;
}

void set_gaussian_lat(hgrid& g, int64_t n, gauss_lats lats) {
  std::vector<double> lat, edge;
  gaussian_grid(n, lats, lat, edge);
  take_gaussian(g, n, lats, std::move(lat), std::move(edge));
}

// s is the distance of the end rows from the poles. With n = 180 and s = 0.5 the rows run from
// -89.5 to 89.5 with dy = 1; with n = 181 and s = 0 the end rows sit on the poles and their outer
// edges are clipped there.
void set_regular_lat(hgrid& g, int64_t n, double s) {
  g.lat.assign(n, 0.0);
  g.lath.assign(n + 1, 0.0);
  g.dy = regular_latitudes(n, s, g.lat);
  regular_latitude_edges(n, g.dy, g.lat, g.lath);
  g.kind = grid_kind::regular;
  g.nlat = n;
  g.gauss_n = 0;
  g.lat_bounds_source = "midpoints";
}

// m counts stored columns, including a repeated last one. It sets ncol but not nlon, which
// set_lon_axis fills with the distinct columns.
void set_regular_lon(hgrid& g, int64_t m, double d, double shift) {
  g.lon.assign(m, 0.0);
  g.lonh.assign(m + 1, 0.0);
  regular_longitudes(m, d, shift, g.lon);
  longitude_edges(m, d, g.lon, g.lonh);
  g.dx = d;
  g.ncol = m;
  g.lon_bounds_source = "midpoints";
}

// Checks the values, turns them south to north, then tries Gaussian, regular and irregular in that
// order. Bounds come last and replace the cell edges alone, so the kind and the latitudes do not
// depend on them.
void set_lat_axis(hgrid& g, const axis_in& a, bool says_gaussian, gauss_lats lats) {
  const std::span<const double> v = a.values;
  const int64_t n = static_cast<int64_t>(v.size());
  if (n < 2) throw grid_error(a.what + ": " + std::to_string(n) + " latitudes; at least 2 are needed for a grid");
  check_finite(a, "latitude");
  for (int64_t k = 0; k < n; ++k)
    if (std::fabs(v[k]) > 90.0) throw grid_error(a.what + ": latitude " + a.num(v[k]) + " lies beyond a pole; latitudes lie from -90 to 90 degrees");
  // The first pair fixes the direction and the loop holds the rest to it; a repeated value fails
  // in either direction.
  const bool ns = v[1] < v[0];
  for (int64_t k = 1; k < n; ++k)
    if (ns ? !(v[k] < v[k - 1]) : !(v[k] > v[k - 1]))
      throw grid_error(a.what + ": latitudes are not strictly monotonic (" + a.num(v[k - 1]) + " then " + a.num(v[k]) +
                       "); they must increase or decrease throughout");
  std::vector<double> y(v.begin(), v.end());
  if (ns) std::reverse(y.begin(), y.end());
  g.north_to_south = ns;

  const double step = (y[n - 1] - y[0]) / static_cast<double>(n - 1);
  const bool equal = line_dev(y, step) <= slack(step, larger(y[0], y[n - 1]));

  bool done = false;
  // Equally spaced rows are compared with the Gaussian ones only when the input claims to be
  // Gaussian. This matters for n = 2, where two points lie on a line whatever they are.
  if ((!equal || says_gaussian) && n % 2 == 0 && n < 10000) {
    std::vector<double> gl, ge;
    gaussian_grid(n, lats, gl, ge);
    // A five-hundredth of the spacing is far coarser than the 1.03e-7 degrees between the two
    // Gaussian forms, so record latitudes pass the exact test too and need the finer comparison
    // below.
    const double tol = std::fabs(v[0] - v[1]) / 500.0;
    const double dev = max_dev(y, gl);
    if (dev <= tol) {
      gauss_lats taken = lats;
      if (lats == gauss_lats::exact) {
        // The record program's latitudes as they are (an imported record file).
        std::vector<double> rl, re;
        gaussian_grid(n, gauss_lats::record, rl, re);
        // Float32 latitudes near the poles are rounded by up to about 4e-6 degrees, so they
        // normally miss this match and keep the exact latitudes.
        if (max_dev(y, rl) <= record_match) {
          gl = std::move(rl);
          ge = std::move(re);
          taken = gauss_lats::record;
        }
      }
      take_gaussian(g, n, taken, std::move(gl), std::move(ge));
      done = true;
    } else if (dev <= 10.0 * tol || says_gaussian) {
      // A near miss, up to a fiftieth of the spacing, or a false Gaussian claim is a warning and
      // not an error; done stays false and the rows go on to the regular or irregular branch.
      g.warnings.push_back(a.what + ": latitudes lie up to " + a.num(dev) + " degrees from the Gaussian latitudes of N" +
                           std::to_string(n / 2) + ", beyond the tolerance of " + a.num(tol) + ": taken as " +
                           (equal ? "regular" : "irregular"));
    }
  }
  if (!done && equal) {
    const double first = y[0], last = y[n - 1];
    // Opposite end values cancel, so -89.95 and 89.95 take the symmetric form with a shift of
    // 0.05, whichever end the file starts from.
    if (std::fabs(first + last) <= slack(step, first)) {
      // Symmetric about the equator: the record program's form, shifted from the
      // poles by 90 less the first value as written (the decimal it stands for).
      set_regular_lat(g, n, std::max(0.0, as_decimal(-std::fabs(v[0]), 90)));
    } else {
      // Both ends are read as decimals before the spacing is formed, so float32 noise does not
      // enter d. The rows are then rebuilt from f and d, and deviations within the tolerance
      // vanish.
      const double f = as_decimal(first), d = (as_decimal(last) - f) / static_cast<double>(n - 1);
      g.lat.assign(n, 0.0);
      g.lath.assign(n + 1, 0.0);
      for (int64_t j = 0; j < n; ++j) g.lat[j] = std::clamp(f + static_cast<double>(j) * d, -90.0, 90.0);
      regular_latitude_edges(n, d, g.lat, g.lath);
      g.kind = grid_kind::regular;
      g.nlat = n;
      g.gauss_n = 0;
      g.dy = d;
      g.lat_bounds_source = "midpoints";
    }
  } else if (!done) {
    g.lat = y;
    g.lath = midpoint_edges(y);
    // An end row nearer its pole than to its neighbour reaches the pole.
    if (y[0] + 90.0 < y[1] - y[0]) g.lath.front() = -90.0;
    // For rows ending 86, 88.5 the pole is 1.5 away and the neighbour 2.5, so the edge becomes 90
    // where the midpoint rule gave 89.75.
    if (90.0 - y[n - 1] < y[n - 1] - y[n - 2]) g.lath.back() = 90.0;
    g.lath.front() = std::max(-90.0, g.lath.front());
    g.lath.back() = std::min(90.0, g.lath.back());
    g.kind = grid_kind::irregular;
    g.nlat = n;
    g.gauss_n = 0;
    g.dy = 0;
    g.lat_bounds_source = "midpoints";
  }

  if (!a.bnds.empty()) {
    // The bounds are checked against the file's own values in y, since g.lat may by now hold
    // recomputed ones.
    std::vector<double> edge = edges_from_bounds(y, a, ns);
    const double tol0 = slack(edge[1] - edge[0], 90.0), tol1 = slack(edge[n] - edge[n - 1], 90.0);
    if (edge[0] < -90.0 - tol0 || edge[n] > 90.0 + tol1)
      throw grid_error(a.bnds_what + ": cells reach beyond a pole (" + a.bnum(edge[0]) + " to " + a.bnum(edge[n]) + ")" +
                       without_bounds);
    // An excess within the tolerance is cut back to the pole; a larger one was refused above.
    edge[0] = std::max(-90.0, edge[0]);
    edge[n] = std::min(90.0, edge[n]);
    g.lath = std::move(edge);
    g.lat_bounds_source = a.bnds_source;
  }
}

// Separates a repeated closing column, tests the spacing of the distinct ones, then lets bounds
// replace the edges. For unequal spacing the bounds also decide whether the grid is global.
void set_lon_axis(hgrid& g, const axis_in& a, bool must_be_global, double step_given) {
  const std::span<const double> v = a.values;
  const int64_t n = static_cast<int64_t>(v.size());
  if (n < 2 && !(n == 1 && step_given > 0))
    throw grid_error(a.what + ": " + std::to_string(n) + " longitudes; at least 2 are needed");
  check_finite(a, "longitude");
  for (int64_t k = 1; k < n; ++k)
    if (!(v[k] > v[k - 1]))
      throw grid_error(a.what + ": longitudes are not increasing (" + a.num(v[k - 1]) + " then " + a.num(v[k]) +
                       "); they must increase from any start, such as -180 or 0");
  const double span = v[n - 1] - v[0];
  int64_t m = n;
  // Columns 0, 90, 180, 270, 360 span one turn, so n = 5 gives m = 4. Spacing and coverage are
  // then judged on the four distinct columns.
  if (n >= 3 && std::fabs(span - 360.0) <= slack(span / static_cast<double>(n - 1), larger(v[0], v[n - 1]))) {
    m = n - 1;  // the last column repeats the first, 360 degrees on
  } else if (n >= 2 && span >= 360.0) {
    throw grid_error(a.what + ": longitudes span " + a.num(span) + " degrees, more than the globe; a grid holds one "
                     "turn (a last column 360 degrees on from the first is allowed)");
  }
  g.nlon = m;
  g.ncol = n;
  const std::span<const double> distinct = v.first(static_cast<size_t>(m));
  const double step = m >= 2 ? (v[m - 1] - v[0]) / static_cast<double>(m - 1) : step_given;
  const bool equal = m < 2 || line_dev(distinct, step) <= slack(step, larger(v[0], v[m - 1]));

  if (equal) {
    // Each column stands for one step, so the cover exceeds the distance between the end points: 0
    // to 359 in steps of 1 covers 360.
    const double cover = static_cast<double>(m) * (m >= 2 ? step : step_given);
    g.global = std::fabs(cover - 360.0) <= slack(step, 360.0);
    if (cover > 360.0 && !g.global)
      throw grid_error(a.what + ": longitudes cover " + a.num(cover) + " degrees, more than the globe; a grid holds "
                       "one turn");
    if (!g.global && must_be_global)
      throw grid_error(a.what + ": longitudes cover " + a.num(cover) + " degrees (" +
                       a.num(v[0]) + " to " + a.num(v[m - 1]) + " in steps of " + a.num(step) +
                       "), not the whole globe; regional grids are not supported yet, only global ones "
                       "(longitudes covering 360 degrees)");
    // On a global grid the spacing is taken as 360 / m, which drops the rounding in the file's
    // values and closes the circle. Otherwise a given step takes precedence over the measured one.
    const double d = g.global ? 360.0 / static_cast<double>(m) : (step_given > 0 ? step_given : step);
    // Passing n and not m keeps the repeated column, which lands 360 degrees after the first.
    set_regular_lon(g, n, d, as_decimal(v[0]));
  } else {
    if (a.bnds.empty() && must_be_global)
      throw grid_error(a.what + ": longitudes are not equally spaced (up to " + a.num(line_dev(distinct, step)) +
                       " degrees off) and there are no bounds to say whether they cover the globe; give them "
                       "bounds (a bounds attribute naming an (n, 2) variable) that cover 360 degrees");
    g.lon.assign(v.begin(), v.end());
    g.lonh = midpoint_edges(v);
    g.dx = 0;
    // Provisional: bounds that cover one turn set it to true below.
    g.global = false;
    g.lon_bounds_source = "midpoints";
  }

  if (!a.bnds.empty()) {
    std::vector<double> edge = edges_from_bounds(v, a, false);
    // Edge m closes the last distinct cell, so a repeated column does not add to the width.
    const double width = edge[m] - edge[0];
    double narrow = edge[1] - edge[0];
    for (int64_t i = 1; i < m; ++i) narrow = std::min(narrow, edge[i + 1] - edge[i]);
    const bool covers = std::fabs(width - 360.0) <= slack(narrow, 360.0);
    if (g.global && !covers)
      throw grid_error(a.bnds_what + ": cells cover " + a.bnum(width) + " degrees; the longitudes cover the globe" +
                       without_bounds);
    if (!covers && must_be_global)
      throw grid_error(a.bnds_what + ": cells cover " + a.bnum(width) +
                       " degrees, not the whole globe; regional grids are not supported yet, only global ones "
                       "(cells covering 360 degrees)");
    if (covers) {
      // One period exactly, so that the kernels' wrap-around meets the first cell.
      edge[m] = edge[0] + 360.0;
      // The repeated column is the first cell one turn later, so its right edge must follow that
      // cell's right edge.
      if (n > m) edge[n] = edge[1] + 360.0;
      g.global = true;
    }
    g.lonh = std::move(edge);
    g.lon_bounds_source = a.bnds_source;
  }
}

}  // namespace zolka::gridform

namespace zolka {

// Does nothing for grids that are not Gaussian or already hold the record latitudes, so a second
// call is harmless.
void use_record_latitudes(hgrid& g) {
  if (g.kind != grid_kind::gaussian || g.record_lats) return;
  std::vector<double> lat, edge;
  gridform::gaussian_grid(g.nlat, gauss_lats::record, lat, edge);
  g.lat = std::move(lat);
  // Edges that came from the file's bounds stay; those built from the weights are replaced
  // together with their latitudes.
  if (g.lat_bounds_source == "gaussian weights") g.lath = std::move(edge);
  g.record_lats = true;
}

}  // namespace zolka
