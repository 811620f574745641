// Value ranges, tick values and their labels.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base.h"
#include "plot.h"

namespace zolka {

bool is_absent(double x) { return !std::isfinite(x) || is_missing(x); }

bool value_range(std::span<const double> a, double& lo, double& hi) {
  bool any = false;
  double l = 0.0, h = 0.0;
  for (double x : a) {
    if (is_absent(x)) continue;
    // The first present value seeds both ends, so values from -9 to -4 are not stretched to 0.
    // With none present, lo and hi keep what the caller had.
    if (!any) {
      l = h = x;
      any = true;
    } else {
      l = std::min(l, x);
      h = std::max(h, x);
    }
  }
  if (any) {
    lo = l;
    hi = h;
  }
  return any;
}

void widen_range(double& lo, double& hi) {
  if (lo < hi) return;
  // The absolute value keeps d positive for a negative lo: -200 and -200 become -202 and -198.
  double d = lo == 0.0 ? 1.0 : 0.01 * std::fabs(lo);
  lo -= d;
  hi += d;
}

namespace {

// Tick numbers k with k * step in [lo, hi], allowing for rounding in lo / step.
void tick_count(double lo, double hi, double step, double& k0, double& k1) {
  // In doubles 0.3 / 0.1 falls just below 3; without the allowance, floor would drop the tick at
  // 0.3.
  k0 = std::ceil(lo / step - 1.0E-9);
  k1 = std::floor(hi / step + 1.0E-9);
}

}  // namespace

std::vector<double> nice_ticks(double lo, double hi, int64_t max_ticks) {
  std::vector<double> ticks;
  if (!(lo < hi) || !std::isfinite(hi - lo) || max_ticks < 1) return ticks;
  // The search starts a decade low and coarsens until the ticks fit: for 0 to 100 and at most 6,
  // steps 1, 2, 5 and 10 give too many, and 20 gives 0, 20, up to 100.
  int p = static_cast<int>(std::floor(std::log10((hi - lo) / static_cast<double>(max_ticks)))) - 1;
  for (;; ++p) {
    for (double m : {1.0, 2.0, 5.0}) {
      double step = m * std::pow(10.0, p);
      double k0 = 0.0, k1 = 0.0;
      tick_count(lo, hi, step, k0, k1);
      if (k1 - k0 + 1.0 <= static_cast<double>(max_ticks)) {
        // For lo = 0 the ceil yields negative zero, which is replaced by plain 0 here.
        for (double k = k0; k <= k1; k += 1.0) ticks.push_back(k == 0.0 ? 0.0 : k * step);
        return ticks;
      }
    }
  }
}

std::string tick_label(double value, double step) {
  char buf[64];
  step = std::fabs(step);
  if (std::fabs(value) < 1.0E-9 * step) value = 0.0;
  int sdig = step > 0.0 ? static_cast<int>(std::floor(std::log10(step) + 1.0E-9)) : 0;
  double big = std::max(std::fabs(value), step);
  if (big < 1.0E7 && sdig >= -6) {
    std::snprintf(buf, sizeof buf, "%.*f", std::max(0, -sdig), value);
  } else {
    int vdig = static_cast<int>(std::floor(std::log10(big)));
    // Enough decimals to tell neighbouring ticks apart: 2.5e8 with step 5e7 has exponents 8 and 7,
    // so one decimal, "2.5e+08".
    std::snprintf(buf, sizeof buf, "%.*e", std::clamp(vdig - sdig, 0, 16), value);
  }
  return buf;
}

std::string degree_label(double deg, bool is_lon) {
  double x = deg;
  if (is_lon) {
    // Longitudes are brought into (-180, 180]: 270 becomes -90 and is labelled 90W.
    x = std::fmod(x, 360.0);
    if (x > 180.0) x -= 360.0;
    if (x <= -180.0) x += 360.0;
  }
  double a = std::fabs(x);
  char buf[48];
  if (a == std::floor(a)) {
    std::snprintf(buf, sizeof buf, "%.0f", a);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f", a);
  }
  std::string s = buf;
  // The printed text is tested, not the number, so 0.04, which prints as 0.0, gets no letter
  // either.
  if (s == "0" || s == "0.0" || (is_lon && a == 180.0)) return s;
  if (is_lon) return s + (x > 0.0 ? "E" : "W");
  return s + (x > 0.0 ? "N" : "S");
}

}  // namespace zolka
