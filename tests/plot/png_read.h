// Reading a PNG back through Cairo, for checks of its pixels.
#pragma once
#include <cairo.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace plot_test {

// A picture read back; pixel(x, y) as 0xRRGGBB. w and h are 0 when it could not be read.
struct image {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  uint32_t pixel(int64_t x, int64_t y) const { return px[static_cast<size_t>(y * w + x)] & 0xFFFFFFu; }
};

inline image read_png(const std::string& path) {
  image im;
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    im.w = cairo_image_surface_get_width(s);
    im.h = cairo_image_surface_get_height(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < im.h; ++y) {
      for (int x = 0; x < im.w; ++x) {
        uint32_t v;
        std::memcpy(&v, data + y * stride + 4 * x, sizeof v);
        im.px.push_back(v);
      }
    }
  }
  cairo_surface_destroy(s);
  return im;
}

}  // namespace plot_test
