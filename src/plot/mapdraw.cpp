// Drawing map panels: cells by pixel, colour bar, axes, title and arrows, and
// the PNG of panels side by side.
//
// The map is filled pixel by pixel: the pixel's centre is looked up among the
// cell edges, so each pixel takes the value of the one cell it lies in, however
// many cells a pixel holds, and no seams appear between cells.
#include <cairo.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "base.h"
#include "plot.h"

namespace zolka {

namespace {

// Layout of a panel in pixels.
constexpr int64_t box_x = 70, box_y = 44, box_w = 880, box_h = 440;  // the map fits in here
// The 600 pixel bar is centred in the 1000 pixel panel: (1000 - 600) / 2 = 200. The map box ends
// at row 44 + 440 = 484 and its tick labels have their baseline 19 pixels lower, at 503, so the
// bar at 530 stays clear of them. Moving one of these numbers means checking the others.
constexpr int64_t bar_x = 200, bar_y = 530, bar_w = 600, bar_h = 16;
constexpr double title_size = 17.0, label_size = 12.0;
// Cairo's built-in font: the same glyphs on every machine, whatever is installed.
constexpr const char* font_family = "@cairo:sans-serif";
constexpr double arrow_spacing = 32.0;  // pixels between sampled arrows, at least

// Packs a colour as the 32-bit word of CAIRO_FORMAT_RGB24: red in bits 16 to 23, green in 8 to 15,
// blue in 0 to 7, the top byte unused. Components are clamped first, so none can spill into its
// neighbour; 0.6 becomes 153.
uint32_t pixel_of(const rgb& c) {
  auto byte = [](double x) { return static_cast<uint32_t>(std::lround(std::clamp(x, 0.0, 1.0) * 255.0)); };
  return (byte(c.r) << 16) | (byte(c.g) << 8) | byte(c.b);
}

// Index (0-based) of the cell of edges e holding x: e[k] <= x < e[k+1]; -1 outside.
int64_t cell_of(const std::vector<double>& e, double x) {
  // The comparisons are negated so that NaN also gives -1. The vector must not be empty, since
  // front and back are read at once.
  if (!(x >= e.front()) || !(x < e.back())) return -1;
  // The first edge above x closes the cell, hence the minus one. With edges 0, 10, 20, x = 10
  // finds the edge 20 at index 2 and gives cell 1, so a point on a shared edge belongs to the
  // upper cell.
  auto it = std::upper_bound(e.begin(), e.end(), x);
  return static_cast<int64_t>(it - e.begin()) - 1;
}

bool strictly_increasing(std::span<const double> a) {
  for (size_t k = 0; k < a.size(); ++k) {
    if (!std::isfinite(a[k])) return false;
    // Equal neighbours are refused too, as they would make differences of zero that later become
    // divisors.
    if (k > 0 && !(a[k - 1] < a[k])) return false;
  }
  return true;
}

// One deleter serves both pointer types; the overload is chosen by the type held.
struct cairo_deleter {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using cairo_ptr = std::unique_ptr<cairo_t, cairo_deleter>;
using surface_ptr = std::unique_ptr<cairo_surface_t, cairo_deleter>;

// Fixes every text setting that could vary: grey antialiasing, no hinting, and glyph advances left
// unrounded. It has to run before text_at, which measures with the font then set, and again
// whenever the size changes.
void set_font(cairo_t* cr, double size) {
  cairo_select_font_face(cr, font_family, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_font_options_t* fo = cairo_font_options_create();
  cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(cr, fo);
  cairo_font_options_destroy(fo);
}

// Text with its reference point at (x, baseline y): align 0 left, 0.5 centred, 1 right.
void text_at(cairo_t* cr, const std::string& s, double x, double y, double align) {
  cairo_text_extents_t ext;
  cairo_text_extents(cr, s.c_str(), &ext);
  // An advance of 30 centred on x = 500 starts the text at 485. Rounding puts each string on whole
  // pixels, so equal strings come out alike wherever they stand.
  cairo_move_to(cr, std::round(x - align * ext.x_advance), std::round(y));
  cairo_show_text(cr, s.c_str());
}

// Tick values for an axis in degrees: multiples of 1, 2, 5, 10, 20, 30, 60 or 90
// degrees, at most max_ticks; below 2 degrees of span, plain 1-2-5 steps.
std::vector<double> degree_ticks(double lo, double hi, int64_t max_ticks, double& step) {
  if (hi - lo >= 2.0) {
    for (double s : {1.0, 2.0, 5.0, 10.0, 20.0, 30.0, 60.0, 90.0}) {
      // Ticks are k * s for whole k from k0 to k1. The small tolerance keeps a tick that lies on
      // an end of the range when the division leaves it a hair outside.
      double k0 = std::ceil(lo / s - 1.0E-9), k1 = std::floor(hi / s + 1.0E-9);
      // The first step that fits wins. For -180 to 180 and at most 9 ticks, 30 degrees would give
      // 13, so 60 is taken with k from -3 to 3, which is 7 ticks. The last step is accepted
      // whatever its count, so the loop always returns.
      if (k1 - k0 + 1.0 <= static_cast<double>(max_ticks) || s == 90.0) {
        step = s;
        std::vector<double> t;
        for (double k = k0; k <= k1; k += 1.0) t.push_back(k * s);
        return t;
      }
    }
  }
  std::vector<double> t = nice_ticks(lo, hi, max_ticks);
  step = t.size() >= 2 ? t[1] - t[0] : hi - lo;
  return t;
}

// Draws one panel whose left edge is at pixel x0. The layout counts from the panel's own corner,
// so x0 is added to every horizontal position. Cells and bar are written into the image memory
// first, then Cairo draws frames, text and arrows over them. The panel must have passed
// check_panel: the divisions and indexing below rely on it.
void draw_panel(cairo_surface_t* surface, cairo_t* cr, const map_panel& p, int64_t x0) {
  const panel_layout L = layout_of(p.lon, p.lat);
  const int64_t nlon = static_cast<int64_t>(p.lon.size());
  const int64_t nlat = static_cast<int64_t>(p.lat.size());
  const std::vector<double> elon = lon_edges(p.lon), elat = lat_edges(p.lat);
  const bool vector = !p.v.empty();
  std::vector<double> speed;
  if (vector) speed = speed_of(p.u, p.v);
  // This span points into speed when there is a vector pair, so speed must stay alive and
  // unchanged while vals is used.
  std::span<const double> vals = vector ? std::span<const double>(speed) : p.u;
  std::span<const rgb, 256> table = colour_table(p.map);
  const uint32_t grey = pixel_of(missing_colour);
  auto colour_of_value = [&](double x) {
    // Absent values leave here, before 1.0E38 or NaN could reach the scaling. For the rest, the
    // range 0 to 10 maps 5 to 0.5, which is entry 128.
    if (is_absent(x)) return grey;
    return pixel_of(table[static_cast<size_t>(colour_index((x - p.lo) / (p.hi - p.lo)))]);
  };

  // Cells and colour bar, straight into the pixels.
  cairo_surface_flush(surface);
  // The flush above completes Cairo's pending drawing before the memory is touched directly;
  // cairo_surface_mark_dirty must follow the last write, before Cairo draws again.
  unsigned char* data = cairo_image_surface_get_data(surface);
  // Bytes from one row to the next, which Cairo chooses and which may exceed 4 times the width.
  const int64_t stride = cairo_image_surface_get_stride(surface);
  auto put = [&](int64_t x, int64_t y, uint32_t c) {
    std::memcpy(data + y * stride + 4 * x, &c, sizeof c);
  };
  // The cell column depends on px alone, so it is looked up once per pixel column and reused for
  // every row.
  std::vector<int64_t> col(static_cast<size_t>(L.map_w));
  for (int64_t px = 0; px < L.map_w; ++px) {
    // Half a pixel is added to take the centre: a map from -180 to 180 over 880 pixels has its
    // first centre at about -179.8.
    double x = L.lon_w + (static_cast<double>(px) + 0.5) * (L.lon_e - L.lon_w) / static_cast<double>(L.map_w);
    col[static_cast<size_t>(px)] = cell_of(elon, x);
  }
  for (int64_t py = 0; py < L.map_h; ++py) {
    // Pixel rows run down from the north while cell rows count up from the south, so the latitude
    // is measured from lat_n.
    double y = L.lat_n - (static_cast<double>(py) + 0.5) * (L.lat_n - L.lat_s) / static_cast<double>(L.map_h);
    int64_t j = cell_of(elat, y);
    for (int64_t px = 0; px < L.map_w; ++px) {
      int64_t i = col[static_cast<size_t>(px)];
      uint32_t c = (i < 0 || j < 0) ? grey : colour_of_value(vals[static_cast<size_t>(j * nlon + i)]);
      put(x0 + L.map_x + px, L.map_y + py, c);
    }
  }
  for (int64_t bx = 0; bx < L.bar_w; ++bx) {
    // The bar goes through the same colour_index as the cells, so a colour on the map and on the
    // bar stands for the same value.
    double t = (static_cast<double>(bx) + 0.5) / static_cast<double>(L.bar_w);
    uint32_t c = pixel_of(table[static_cast<size_t>(colour_index(t))]);
    for (int64_t by = 0; by < L.bar_h; ++by) put(x0 + L.bar_x + bx, L.bar_y + by, c);
  }
  cairo_surface_mark_dirty(surface);

  // Frames, ticks and labels.
  const double fx = static_cast<double>(x0);
  cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
  cairo_set_line_width(cr, 1.0);
  // A line one pixel wide fills whole pixels only when centred on a half coordinate. Half a pixel
  // outwards puts the frame on the pixels just outside the map, so it hides no cell.
  cairo_rectangle(cr, fx + static_cast<double>(L.map_x) - 0.5, static_cast<double>(L.map_y) - 0.5,
                  static_cast<double>(L.map_w) + 1.0, static_cast<double>(L.map_h) + 1.0);
  cairo_rectangle(cr, fx + static_cast<double>(L.bar_x) - 0.5, static_cast<double>(L.bar_y) - 0.5,
                  static_cast<double>(L.bar_w) + 1.0, static_cast<double>(L.bar_h) + 1.0);
  cairo_stroke(cr);
  set_font(cr, label_size);
  const double map_bottom = static_cast<double>(L.map_y + L.map_h);
  double step = 0.0;
  for (double t : degree_ticks(L.lon_w, L.lon_e, 9, step)) {
    // Rounded and then moved by half a pixel to keep the tick sharp. Longitude 0 on a map from
    // -180 to 180, 880 wide from pixel 70, lands at 510.5.
    double x = std::round(fx + static_cast<double>(L.map_x) +
                          (t - L.lon_w) / (L.lon_e - L.lon_w) * static_cast<double>(L.map_w)) + 0.5;
    cairo_move_to(cr, x, map_bottom + 0.5);
    cairo_line_to(cr, x, map_bottom + 5.5);
    cairo_stroke(cr);
    text_at(cr, degree_label(t, true), x, map_bottom + 19.0, 0.5);
  }
  for (double t : degree_ticks(L.lat_s, L.lat_n, 7, step)) {
    double y = std::round(static_cast<double>(L.map_y) +
                          (L.lat_n - t) / (L.lat_n - L.lat_s) * static_cast<double>(L.map_h)) + 0.5;
    double left = fx + static_cast<double>(L.map_x);
    cairo_move_to(cr, left - 0.5, y);
    cairo_line_to(cr, left - 5.5, y);
    cairo_stroke(cr);
    text_at(cr, degree_label(t, false), left - 8.0, y + 4.0, 1.0);
  }
  const double bar_bottom = static_cast<double>(L.bar_y + L.bar_h);
  std::vector<double> vt = nice_ticks(p.lo, p.hi, 7);
  // The step sets the decimals of the labels; with fewer than two ticks the width of the range
  // stands in for it.
  double vstep = vt.size() >= 2 ? vt[1] - vt[0] : p.hi - p.lo;
  for (double t : vt) {
    double x = std::round(fx + static_cast<double>(L.bar_x) +
                          std::clamp((t - p.lo) / (p.hi - p.lo), 0.0, 1.0) * static_cast<double>(L.bar_w)) + 0.5;
    cairo_move_to(cr, x, bar_bottom + 0.5);
    cairo_line_to(cr, x, bar_bottom + 5.5);
    cairo_stroke(cr);
    text_at(cr, tick_label(t, vstep), x, bar_bottom + 19.0, 0.5);
  }
  set_font(cr, title_size);
  text_at(cr, p.title, fx + static_cast<double>(panel_width) / 2.0, 29.0, 0.5);

  // Arrows on a coarse sample of points, the colour range's top as full length.
  if (!vector) return;
  // The larger end by magnitude, so a range of 0 to 20 gives the full arrow length at speed 20.
  const double ref = std::max(std::fabs(p.lo), std::fabs(p.hi));
  if (!(ref > 0.0)) return;
  auto stride_for = [](double cell_px) {
    // Points skipped per arrow so that arrows stand at least arrow_spacing apart: 360 columns on
    // 880 pixels are 2.44 pixels each, and 32 / 2.44 rounds up to 14. Wide cells give 1, an arrow
    // at every point.
    return std::max<int64_t>(1, static_cast<int64_t>(std::ceil(arrow_spacing / cell_px)));
  };
  const int64_t si = stride_for(static_cast<double>(L.map_w) / static_cast<double>(nlon));
  const int64_t sj = stride_for(static_cast<double>(L.map_h) / static_cast<double>(nlat));
  const double full = arrow_spacing * 0.9;
  // Rows from the southernmost, and the northernmost too, so both poles show;
  // columns from half a stride in.
  std::vector<int64_t> rows;
  for (int64_t j = 1; j <= nlat; j += sj) rows.push_back(j);
  if (rows.back() != nlat) {
    // With a stride of 14, a last sampled row 4 short of nlat is moved to nlat, since 4 < 7; one
    // 12 short stays and nlat is added after it. This avoids two crowded rows at the north.
    if (nlat - rows.back() < sj / 2) rows.back() = nlat;
    else rows.push_back(nlat);
  }
  // The clip, line width and cap set below end with cairo_restore. Without it the next panel,
  // drawn with the same context, would be clipped to this map.
  cairo_save(cr);
  cairo_rectangle(cr, fx + static_cast<double>(L.map_x), static_cast<double>(L.map_y), static_cast<double>(L.map_w),
                  static_cast<double>(L.map_h));
  cairo_clip(cr);
  cairo_set_line_width(cr, 1.2);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (int64_t j : rows) {
    for (int64_t i = 1 + si / 2; i <= nlon; i += si) {
      double lon = at1(p.lon, i), lat = at1(p.lat, j);
      // Longitudes past the clipped edge are skipped, so a column repeated 360 degrees on gets no
      // second arrow. The northern limit is inclusive to keep a point exactly at the pole.
      if (!(lon >= L.lon_w && lon < L.lon_e) || !(lat >= L.lat_s && lat <= L.lat_n)) continue;
      // i and j count from 1, while speed, u and v are indexed from 0.
      size_t k = static_cast<size_t>((j - 1) * nlon + i - 1);
      double s = speed[k];
      // A zero speed has no direction, and s is a divisor below.
      if (is_absent(s) || !(s > 0.0)) continue;
      double len = full * std::min(s / ref, 1.0);
      if (len < 1.0) continue;
      // Scales the unit direction to len; dy is negated because pixel rows grow downwards. With u
      // = 3, v = 4 and ref = 10, s is 5, len 14.4, dx 8.64 and dy -11.52.
      double dx = len * p.u[k] / s, dy = -len * p.v[k] / s;
      double x = fx + static_cast<double>(L.map_x) +
                 (lon - L.lon_w) / (L.lon_e - L.lon_w) * static_cast<double>(L.map_w);
      double y = static_cast<double>(L.map_y) + (L.lat_n - lat) / (L.lat_n - L.lat_s) * static_cast<double>(L.map_h);
      // An arrow on or near the map's edge is moved inside it, to show whole.
      double hx = std::fabs(dx) / 2.0 + 2.0, hy = std::fabs(dy) / 2.0 + 2.0;
      double left = fx + static_cast<double>(L.map_x), top = static_cast<double>(L.map_y);
      // The inner maximum keeps the upper bound from falling below the lower one on a map narrower
      // than the arrow, where std::clamp would be undefined.
      x = std::clamp(x, left + hx, std::max(left + hx, left + static_cast<double>(L.map_w) - hx));
      y = std::clamp(y, top + hy, std::max(top + hy, top + static_cast<double>(L.map_h) - hy));
      double xs = x - dx / 2.0, ys = y - dy / 2.0, xe = x + dx / 2.0, ye = y + dy / 2.0;
      // The head grows with the arrow up to 7 pixels, reached at a length of 20.
      double head = std::min(0.35 * len, 7.0);
      double a = std::atan2(dy, dx);
      cairo_move_to(cr, xs, ys);
      cairo_line_to(cr, xe, ye);
      cairo_move_to(cr, xe - head * std::cos(a - 0.45), ye - head * std::sin(a - 0.45));
      cairo_line_to(cr, xe, ye);
      cairo_line_to(cr, xe - head * std::cos(a + 0.45), ye - head * std::sin(a + 0.45));
      cairo_stroke(cr);
    }
  }
  cairo_restore(cr);
}

// Cairo calls this with successive pieces of the PNG; closure is the std::string that png_bytes
// passes in.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::vector<double> lon_edges(std::span<const double> lon) {
  const size_t n = lon.size();
  std::vector<double> e(n + 1);
  if (n == 0) return e;
  if (n == 1) {
    e[0] = lon[0] - 180.0;
    e[1] = lon[0] + 180.0;
    return e;
  }
  // The outer edges mirror the nearest inner ones: points 0, 90, 180, 270 give edges -45, 45, 135,
  // 225, 315.
  e[0] = lon[0] - (lon[1] - lon[0]) / 2.0;
  for (size_t k = 1; k < n; ++k) e[k] = (lon[k - 1] + lon[k]) / 2.0;
  e[n] = lon[n - 1] + (lon[n - 1] - lon[n - 2]) / 2.0;
  // Points 0 to 360 by 90 would end at edge 405, which is cut to 315 and so equals the edge before
  // it. The repeated column becomes a cell of no width that no pixel falls in.
  for (size_t k = 1; k <= n; ++k) e[k] = std::min(e[k], e[0] + 360.0);
  return e;
}

std::vector<double> lat_edges(std::span<const double> lat) {
  const size_t n = lat.size();
  std::vector<double> e(n + 1);
  if (n == 0) return e;
  if (n == 1) {
    e[0] = lat[0] - 0.5;
    e[1] = lat[0] + 0.5;
  } else {
    e[0] = lat[0] - (lat[1] - lat[0]) / 2.0;
    for (size_t k = 1; k < n; ++k) e[k] = (lat[k - 1] + lat[k]) / 2.0;
    e[n] = lat[n - 1] + (lat[n - 1] - lat[n - 2]) / 2.0;
  }
  // Rows at the poles become half cells: latitudes -90, 0, 90 give edges -90, -45, 45, 90.
  for (double& x : e) x = std::clamp(x, -90.0, 90.0);
  return e;
}

panel_layout layout_of(std::span<const double> lon, std::span<const double> lat) {
  panel_layout L{};
  std::vector<double> elon = lon_edges(lon), elat = lat_edges(lat);
  L.lon_w = elon.front();
  L.lon_e = elon.back();
  L.lat_s = elat.front();
  L.lat_n = elat.back();
  double span_lon = L.lon_e - L.lon_w, span_lat = L.lat_n - L.lat_s;
  // The tighter direction sets the scale. A region of 60 by 60 degrees gets min(14.67, 7.33)
  // pixels per degree, hence a map of 440 by 440, centred with map_x = 70 + 220 = 290. Both spans
  // must be above zero.
  double scale = std::min(static_cast<double>(box_w) / span_lon, static_cast<double>(box_h) / span_lat);
  L.map_w = std::clamp<int64_t>(std::lround(span_lon * scale), 1, box_w);
  L.map_h = std::clamp<int64_t>(std::lround(span_lat * scale), 1, box_h);
  L.map_x = box_x + (box_w - L.map_w) / 2;
  L.map_y = box_y + (box_h - L.map_h) / 2;
  L.bar_x = bar_x;
  L.bar_y = bar_y;
  L.bar_w = bar_w;
  L.bar_h = bar_h;
  return L;
}

std::vector<double> speed_of(std::span<const double> u, std::span<const double> v) {
  // Everything starts as absent, so a point is filled only when both components are present.
  std::vector<double> s(u.size(), spval);
  for (size_t k = 0; k < u.size() && k < v.size(); ++k) {
    if (!is_absent(u[k]) && !is_absent(v[k])) s[k] = std::hypot(u[k], v[k]);
  }
  return s;
}

std::string check_panel(const map_panel& p) {
  // Emptiness is tested first because the later checks read the first and last latitude.
  if (p.lon.empty() || p.lat.empty()) return "no longitudes or no latitudes";
  if (!strictly_increasing(p.lon)) return "longitudes do not increase";
  if (!strictly_increasing(p.lat)) return "latitudes do not increase from south to north";
  if (p.u.size() != p.lon.size() * p.lat.size()) return "the number of values is not longitudes times latitudes";
  if (!p.v.empty() && p.v.size() != p.u.size()) return "the two components differ in size";
  if (p.lat.front() < -90.0 || p.lat.back() > 90.0) return "latitudes lie outside -90 to 90";
  if (!std::isfinite(p.lo) || !std::isfinite(p.hi) || !(p.lo < p.hi)) return "the colour range is empty";
  // Two finite ends can still differ by more than a double holds, such as -1.0E308 and 1.0E308;
  // the colour scaling divides by this difference.
  if (!std::isfinite(p.hi - p.lo)) return "the colour range is too wide";
  return {};
}

std::string png_bytes(std::span<const map_panel> panels) {
  // All panels are checked before the surface is made, so one bad panel stops the whole picture.
  for (const map_panel& p : panels) {
    std::string why = check_panel(p);
    if (!why.empty()) throw std::invalid_argument("cannot draw " + p.title + ": " + why);
  }
  // An empty list still gives a valid picture: one blank white panel.
  const int64_t n = std::max<int64_t>(1, static_cast<int64_t>(panels.size()));
  surface_ptr surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(panel_width * n), static_cast<int>(panel_height)));
  // Cairo reports failure through the status of the surface it returns, not through a null
  // pointer.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error(std::string("cannot make the picture: ") +
                             cairo_status_to_string(cairo_surface_status(surface.get())));
  }
  cairo_ptr cr(cairo_create(surface.get()));
  cairo_set_source_rgb(cr.get(), 1.0, 1.0, 1.0);
  cairo_paint(cr.get());
  for (size_t k = 0; k < panels.size(); ++k) {
    draw_panel(surface.get(), cr.get(), panels[k], static_cast<int64_t>(k) * panel_width);
  }
  cairo_surface_flush(surface.get());
  std::string bytes;
  cairo_status_t st = cairo_surface_write_to_png_stream(surface.get(), append_bytes, &bytes);
  // A Cairo context keeps its first error and ignores later drawing, so one check at the end
  // covers every panel.
  if (st == CAIRO_STATUS_SUCCESS) st = cairo_status(cr.get());
  if (st != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error(std::string("cannot make the picture: ") + cairo_status_to_string(st));
  }
  return bytes;
}

void draw_png(std::span<const map_panel> panels, const std::string& path) {
  // Made before any file is opened, so a refused panel leaves the disk untouched.
  const std::string bytes = png_bytes(panels);
  // Written beside the file and renamed over it once complete, so that a failed
  // write leaves no partial picture and an existing one is replaced only whole.
  std::string temp;
  int fd = -1;
  for (int k = 0; fd < 0; ++k) {
    temp = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(k);
    // O_EXCL makes the open fail if the name exists, so another file is never overwritten; EEXIST
    // moves on to the next number, up to 100, and any other error ends the attempt at once.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || k >= 100)) {
      throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    }
  }
  size_t done = 0;
  int err = 0;
  while (done < bytes.size()) {
    // A write may take only part of the bytes, so the loop goes on from done.
    ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write that returns 0 sets no errno; it is turned into EIO so that the loop cannot spin.
      err = w < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(w);
  }
  // Closing can report a late write error, so it counts as a failure, but an earlier error is kept
  // as the reason.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  // The reason is held in err because unlink may change errno.
  if (err != 0) {
    ::unlink(temp.c_str());
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(err));
  }
}

}  // namespace zolka
