// Pictures drawn from known fields and read back from their PNG files: size,
// colours at chosen pixels, colour bar, arrows, determinism and errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "plot.h"
#include "png_read.h"
#include "support/files.h"

using namespace zolka;

namespace {

using plot_test::image;

image read_png(const std::string& path) {
  image im = plot_test::read_png(path);
  EXPECT_GT(im.w, 0) << path;
  return im;
}

uint32_t hex_of(const rgb& c) {
  auto b = [](double x) { return static_cast<uint32_t>(std::lround(x * 255.0)); };
  return (b(c.r) << 16) | (b(c.g) << 8) | b(c.b);
}
uint32_t entry(colour_map m, size_t k) { return hex_of(colour_table(m)[k]); }
uint32_t grey() { return hex_of(missing_colour); }

// Index of the table entry with this colour, or -1.
int64_t entry_of(colour_map m, uint32_t c) {
  for (size_t k = 0; k < 256; ++k) {
    if (entry(m, k) == c) return static_cast<int64_t>(k);
  }
  return -1;
}

std::vector<double> steps(double first, double step, int64_t n) {
  std::vector<double> a(static_cast<size_t>(n));
  for (int64_t k = 0; k < n; ++k) a[static_cast<size_t>(k)] = first + step * static_cast<double>(k);
  return a;
}

// A 2-degree global grid: 180 longitudes from 0, 91 latitudes pole to pole.
struct grid {
  std::vector<double> lon = steps(0.0, 2.0, 180);
  std::vector<double> lat = steps(-90.0, 2.0, 91);
  std::vector<double> field(double (*f)(double, double)) const {
    std::vector<double> g;
    for (double y : lat) {
      for (double x : lon) g.push_back(f(x, y));
    }
    return g;
  }
};

// Pixel centre of the point (lon, lat) in panel k.
struct where {
  int64_t x, y;
};
where pixel_at(const panel_layout& L, double lon, double lat, int64_t k = 0) {
  double fx = (lon - L.lon_w) / (L.lon_e - L.lon_w), fy = (L.lat_n - lat) / (L.lat_n - L.lat_s);
  return {k * panel_width + L.map_x + static_cast<int64_t>(fx * static_cast<double>(L.map_w)),
          L.map_y + static_cast<int64_t>(fy * static_cast<double>(L.map_h))};
}

}  // namespace

TEST(Draw, GradientInLongitudeSpansViridisAndTheColourBar) {
  test_support::temp_dir dir("zolka-plot");
  grid g;
  std::vector<double> u = g.field([](double x, double) { return 250.0 + x / 4.0; });
  map_panel p{g.lon, g.lat, u, {}, "tas, time step 1"};
  ASSERT_TRUE(value_range(u, p.lo, p.hi));
  EXPECT_EQ(p.lo, 250.0);
  EXPECT_EQ(p.hi, 250.0 + 358.0 / 4.0);
  draw_png(std::span(&p, 1), dir / "grad.png");
  image im = read_png(dir / "grad.png");
  ASSERT_EQ(im.w, panel_width);
  ASSERT_EQ(im.h, panel_height);

  panel_layout L = layout_of(g.lon, g.lat);
  EXPECT_EQ(L.lon_w, -1.0);
  EXPECT_EQ(L.lon_e, 359.0);
  EXPECT_EQ(L.lat_s, -90.0);
  EXPECT_EQ(L.lat_n, 90.0);
  EXPECT_EQ(L.map_w, 2 * L.map_h);  // one scale in both directions

  // Along a row, from the west edge to the east edge: viridis from its first
  // entry to its last, never going back.
  int64_t y = L.map_y + L.map_h / 2;
  EXPECT_EQ(im.pixel(L.map_x, y), entry(colour_map::viridis, 0));
  EXPECT_EQ(im.pixel(L.map_x + L.map_w - 1, y), entry(colour_map::viridis, 255));
  int64_t last = 0;
  for (int64_t x = L.map_x; x < L.map_x + L.map_w; ++x) {
    int64_t k = entry_of(colour_map::viridis, im.pixel(x, y));
    ASSERT_GE(k, last) << "x " << x;
    last = k;
  }
  // Every row is the same (the field does not vary in latitude), up to both poles.
  for (int64_t x : {L.map_x, L.map_x + L.map_w / 3, L.map_x + L.map_w - 1}) {
    EXPECT_EQ(im.pixel(x, L.map_y), im.pixel(x, y));
    EXPECT_EQ(im.pixel(x, L.map_y + L.map_h - 1), im.pixel(x, y));
  }
  // Just outside the map: the black frame.
  EXPECT_EQ(im.pixel(L.map_x - 1, y), 0u);
  EXPECT_EQ(im.pixel(L.map_x + L.map_w, y), 0u);

  // The colour bar covers the data range: its ends are the colours of the
  // field's least and greatest values, and it runs through every entry.
  int64_t by = L.bar_y + L.bar_h / 2;
  EXPECT_EQ(im.pixel(L.bar_x, by), im.pixel(L.map_x, y));
  EXPECT_EQ(im.pixel(L.bar_x + L.bar_w - 1, by), im.pixel(L.map_x + L.map_w - 1, y));
  int64_t last_k = 0;
  for (int64_t x = L.bar_x; x < L.bar_x + L.bar_w; ++x) {
    int64_t k = entry_of(colour_map::viridis, im.pixel(x, by));
    ASSERT_GE(k, last_k) << "x " << x;
    last_k = k;
  }
  // The value at a third of the range takes the bar's colour at a third of its width.
  where w = pixel_at(L, 120.0, 0.0);
  EXPECT_EQ(im.pixel(w.x, w.y), im.pixel(L.bar_x + L.bar_w / 3, by));
  // Text is drawn: the title row and the band of colour bar labels hold dark pixels.
  auto dark_in = [&](int64_t y0, int64_t y1) {
    int64_t n = 0;
    for (int64_t yy = y0; yy < y1; ++yy) {
      for (int64_t x = 0; x < im.w; ++x) n += (im.pixel(x, yy) & 0xFF) < 0x80;
    }
    return n;
  };
  EXPECT_GT(dark_in(8, 34), 50);
  EXPECT_GT(dark_in(L.bar_y + L.bar_h + 6, panel_height), 50);
}

TEST(Draw, MissingPatchIsGreyWhateverItsMark) {
  test_support::temp_dir dir("zolka-plot");
  grid g;
  // 1.0E38 over 60..100E, 10..30N; NaN over 200..240E, 30..10S.
  std::vector<double> u = g.field([](double x, double y) {
    if (x >= 60.0 && x <= 100.0 && y >= 10.0 && y <= 30.0) return 1.0E38;
    if (x >= 200.0 && x <= 240.0 && y >= -30.0 && y <= -10.0) return std::numeric_limits<double>::quiet_NaN();
    return std::cos(x * M_PI / 180.0) * std::cos(y * M_PI / 180.0);
  });
  map_panel p{g.lon, g.lat, u, {}, "mask"};
  ASSERT_TRUE(value_range(u, p.lo, p.hi));
  EXPECT_LE(p.hi, 1.0);  // the missing marks take no part in the range
  draw_png(std::span(&p, 1), dir / "mask.png");
  image im = read_png(dir / "mask.png");
  panel_layout L = layout_of(g.lon, g.lat);
  for (auto [x, y] : {std::pair{80.0, 20.0}, {62.0, 12.0}, {220.0, -20.0}, {238.0, -28.0}}) {
    where w = pixel_at(L, x, y);
    EXPECT_EQ(im.pixel(w.x, w.y), grey()) << x << " " << y;
  }
  for (auto [x, y] : {std::pair{80.0, 36.0}, {50.0, 20.0}, {150.0, 0.0}, {220.0, -36.0}}) {
    where w = pixel_at(L, x, y);
    EXPECT_GE(entry_of(colour_map::viridis, im.pixel(w.x, w.y)), 0) << x << " " << y;
  }
}

TEST(Draw, VectorPairShowsSpeedAndArrows) {
  test_support::temp_dir dir("zolka-plot");
  grid g;
  std::vector<double> u = g.field([](double, double) { return 3.0; });
  std::vector<double> v = g.field([](double, double y) { return y >= 0.0 ? 4.0 : -4.0; });
  map_panel p{g.lon, g.lat, u, v, "uas, vas"};
  std::vector<double> s = speed_of(u, v);
  ASSERT_TRUE(value_range(s, p.lo, p.hi));
  EXPECT_EQ(p.lo, 5.0);
  widen_range(p.lo, p.hi);
  EXPECT_LT(p.lo, 5.0);
  EXPECT_GT(p.hi, 5.0);
  draw_png(std::span(&p, 1), dir / "uv.png");
  image im = read_png(dir / "uv.png");
  panel_layout L = layout_of(g.lon, g.lat);
  uint32_t speed_colour = entry(colour_map::viridis, static_cast<size_t>(colour_index(0.5)));
  auto darkest = [&](int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    uint32_t m = 0xFF;
    for (int64_t y = y0; y <= y1; ++y) {
      for (int64_t x = x0; x <= x1; ++x) m = std::min(m, im.pixel(x, y) & 0xFF);
    }
    return m;
  };
  // Arrows are centred on a coarse sample of points that holds both poles, where
  // they are moved inside the map to show whole. Tails lie west of the points,
  // south where v is northward.
  for (double lat : {-90.0, 90.0}) {
    where w = pixel_at(L, 20.0, lat);
    int64_t y0 = lat < 0.0 ? L.map_y + L.map_h - 24 : L.map_y;
    EXPECT_LT(darkest(w.x - 12, y0, w.x + 12, y0 + 23), 0x60u) << lat;
  }
  where e = pixel_at(L, 20.0, 8.0);
  EXPECT_LT(darkest(e.x - 9, e.y + 4, e.x - 2, e.y + 14), 0x60u);
  // Far from any arrow, the colour of the speed.
  int64_t arrow = 0, field = 0;
  for (int64_t y = L.map_y; y < L.map_y + L.map_h; ++y) {
    for (int64_t x = L.map_x; x < L.map_x + L.map_w; ++x) {
      uint32_t c = im.pixel(x, y);
      if (c == speed_colour) ++field;
      else if (entry_of(colour_map::viridis, c) < 0) ++arrow;
    }
  }
  EXPECT_GT(arrow, 500);
  EXPECT_GT(field, 9 * (L.map_w * L.map_h) / 10);
  // At 20E, 50N (u east, v north) the head lies above and right of the point,
  // the tail below and left, and nothing is drawn below and right.
  where c = pixel_at(L, 20.0, 50.0);
  EXPECT_LT(darkest(c.x + 2, c.y - 14, c.x + 9, c.y - 4), 0x60u);
  EXPECT_LT(darkest(c.x - 9, c.y + 4, c.x - 2, c.y + 14), 0x60u);
  EXPECT_GT(darkest(c.x + 4, c.y + 8, c.x + 9, c.y + 14), 0x30u);
}

TEST(Draw, ThreePanelsSideBySideSameBytesEveryTime) {
  grid g;
  std::vector<double> a = g.field([](double x, double y) { return std::sin(x * M_PI / 90.0) + y / 90.0; });
  std::vector<double> b = a;
  for (double& x : b) x += 4.0 / 90.0;  // b(x, y) = a(x, y + 4)
  std::vector<double> d(a.size());
  for (size_t k = 0; k < a.size(); ++k) d[k] = b[k] - a[k];
  std::vector<map_panel> ps{{g.lon, g.lat, a, {}, "in", colour_map::viridis, -2.0, 2.0},
                            {g.lon, g.lat, b, {}, "out", colour_map::viridis, -2.0, 2.0},
                            {g.lon, g.lat, d, {}, "out - in", colour_map::diverging, -4.0 / 90.0, 4.0 / 90.0}};
  std::string png = png_bytes(ps);
  EXPECT_EQ(png, png_bytes(ps));
  test_support::temp_dir dir("zolka-plot");
  draw_png(ps, dir / "three.png");
  EXPECT_EQ(test_support::read_file(dir / "three.png"), png);
  image im = read_png(dir / "three.png");
  ASSERT_EQ(im.w, 3 * panel_width);
  ASSERT_EQ(im.h, panel_height);
  panel_layout L = layout_of(g.lon, g.lat);
  // The first two share one scale: the same value has the same colour in both.
  where w0 = pixel_at(L, 45.0, 20.0, 0), w1 = pixel_at(L, 45.0, 16.0, 1);
  EXPECT_EQ(im.pixel(w0.x, w0.y), im.pixel(w1.x, w1.y));
  // The difference panel: the top of its range everywhere, in the diverging map.
  where w2 = pixel_at(L, 100.0, -30.0, 2);
  EXPECT_EQ(im.pixel(w2.x, w2.y), entry(colour_map::diverging, 255));
  EXPECT_EQ(im.pixel(2 * panel_width + L.bar_x, L.bar_y + 2), entry(colour_map::diverging, 0));
}

TEST(Draw, ValuesOutsideAFixedRangeTakeTheEndColours) {
  grid g;
  std::vector<double> u = g.field([](double x, double) { return x; });
  map_panel p{g.lon, g.lat, u, {}, "x", colour_map::viridis, 100.0, 200.0};
  test_support::temp_dir dir("zolka-plot");
  draw_png(std::span(&p, 1), dir / "r.png");
  image im = read_png(dir / "r.png");
  panel_layout L = layout_of(g.lon, g.lat);
  for (auto [lon, k] : {std::pair{10.0, 0}, {98.0, 0}, {150.0, 128}, {202.0, 255}, {350.0, 255}}) {
    where w = pixel_at(L, lon, 0.0);
    EXPECT_EQ(im.pixel(w.x, w.y), entry(colour_map::viridis, static_cast<size_t>(k))) << lon;
  }
}

TEST(Draw, RegionalGridKeepsItsShapeAndCellEdges) {
  // 10..40E by 20 points of unequal spacing north of 60N: the map is the cells'
  // extent, clipped at the pole, with one scale in both directions.
  std::vector<double> lon = steps(10.0, 1.5, 21);
  std::vector<double> lat{61.0, 65.0, 71.0, 79.0, 89.0};
  std::vector<double> u(lon.size() * lat.size());
  for (size_t k = 0; k < u.size(); ++k) u[k] = static_cast<double>(k / lon.size());  // row number
  map_panel p{lon, lat, u, {}, "rows", colour_map::viridis, 0.0, 4.0};
  panel_layout L = layout_of(lon, lat);
  EXPECT_EQ(L.lon_w, 9.25);
  EXPECT_EQ(L.lon_e, 40.75);
  EXPECT_EQ(L.lat_s, 59.0);
  EXPECT_EQ(L.lat_n, 90.0);
  EXPECT_NEAR(static_cast<double>(L.map_w) / static_cast<double>(L.map_h), 31.5 / 31.0, 0.01);
  test_support::temp_dir dir("zolka-plot");
  draw_png(std::span(&p, 1), dir / "reg.png");
  image im = read_png(dir / "reg.png");
  // Row edges at 63, 68, 75 and 84N: colours change there and only there.
  for (auto [lat_at, row] : {std::pair{62.9, 0}, {63.2, 1}, {67.8, 1}, {68.2, 2}, {74.8, 2}, {75.2, 3}, {84.2, 4},
                             {89.9, 4}}) {
    where w = pixel_at(L, 25.0, lat_at);
    EXPECT_EQ(im.pixel(w.x, w.y), entry(colour_map::viridis, static_cast<size_t>(colour_index(row / 4.0))))
        << lat_at;
  }
}

TEST(Draw, RefusesPanelsItCannotDraw) {
  grid g;
  std::vector<double> u = g.field([](double, double) { return 1.0; });
  std::vector<double> short_u(u.begin(), u.end() - 1);
  std::vector<double> back_lon = g.lon;
  std::swap(back_lon[3], back_lon[4]);
  std::vector<double> south(g.lat.rbegin(), g.lat.rend());
  std::vector<double> beyond{89.0, 90.5};
  struct row {
    map_panel p;
    const char* why;
  } rows[] = {
      {{g.lon, g.lat, short_u, {}, "t"}, "the number of values is not longitudes times latitudes"},
      {{g.lon, g.lat, u, short_u, "t"}, "the two components differ in size"},
      {{back_lon, g.lat, u, {}, "t"}, "longitudes do not increase"},
      {{g.lon, south, u, {}, "t"}, "latitudes do not increase from south to north"},
      {{g.lon, beyond, std::span(u).first(360), {}, "t"}, "latitudes lie outside -90 to 90"},
      {{g.lon, g.lat, u, {}, "t", colour_map::viridis, 1.0, 1.0}, "the colour range is empty"},
      {{g.lon, g.lat, u, {}, "t", colour_map::viridis, 0.0, std::nan("")}, "the colour range is empty"},
      {{{}, g.lat, {}, {}, "t"}, "no longitudes or no latitudes"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(check_panel(r.p), r.why);
    EXPECT_THROW(png_bytes(std::span(&r.p, 1)), std::invalid_argument) << r.why;
  }
  map_panel ok{g.lon, g.lat, u, {}, "t"};
  EXPECT_EQ(check_panel(ok), "");
  try {
    draw_png(std::span(&ok, 1), "/nonexistent-dir/x.png");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "cannot write /nonexistent-dir/x.png: No such file or directory");
  }
}
