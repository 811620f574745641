// Fixed-column number formats of the listing.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jobctl.h"

namespace zolka {

namespace {
std::string stars(int w) { return std::string(static_cast<size_t>(w), '*'); }

std::string right(const std::string& s, int w) {
  if (static_cast<int>(s.size()) > w) return stars(w);
  return std::string(static_cast<size_t>(w) - s.size(), ' ') + s;
}

// True when every digit of s is zero (the value rounds to zero as printed).
bool all_zero_digits(const char* s) {
  for (; *s; ++s)
    if (*s >= '1' && *s <= '9') return false;
  return true;
}
}  // namespace

std::string fmt_i(int64_t v, int w) { return right(std::to_string(v), w); }

std::string fmt_f(double v, int w, int d) {
  if (!std::isfinite(v)) return right(std::isnan(v) ? "NaN" : (v < 0 ? "-Infinity" : "Infinity"), w);
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", d, std::fabs(v));
  std::string s = buf;
  const bool neg = std::signbit(v) && !all_zero_digits(buf);
  if (neg) s = "-" + s;
  if (static_cast<int>(s.size()) > w) {
    // Drop the zero before the point when that makes it fit.
    const size_t z = neg ? 1 : 0;
    if (s.size() > z + 1 && s[z] == '0' && s[z + 1] == '.' && static_cast<int>(s.size()) - 1 <= w)
      s.erase(z, 1);
  }
  return right(s, w);
}

std::string fmt_e(double v, int w, int d) {
  if (!std::isfinite(v)) return right(std::isnan(v) ? "NaN" : (v < 0 ? "-Infinity" : "Infinity"), w);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*E", d, std::fabs(v));
  char* e = std::strchr(buf, 'E');
  std::string mant(buf, static_cast<size_t>(e - buf));
  long ex = std::strtol(e + 1, nullptr, 10);
  const bool neg = std::signbit(v) && !all_zero_digits(mant.c_str());
  std::string s = neg ? "-" + mant : mant;
  const char sign = ex < 0 ? '-' : '+';
  const long ax = std::labs(ex);
  char tail[16];
  if (ax <= 99)
    std::snprintf(tail, sizeof tail, "E%c%02ld", sign, ax);
  else if (ax <= 999)
    std::snprintf(tail, sizeof tail, "%c%03ld", sign, ax);
  else
    return stars(w);
  return right(s + tail, w);
}

std::string free_line(std::initializer_list<free_item> items) {
  std::string line = " ";
  for (const free_item& it : items) line += it.is_int ? fmt_i(it.num, 20) : std::string(it.text);
  return line;
}

void coord_block(std::string_view title, std::span<const double> v) {
  prt(title);
  std::string line;
  for (size_t i = 0; i < v.size(); ++i) {
    line += fmt_f(v[i], 10, 5);
    if ((i + 1) % 10 == 0) {
      prt(line);
      line.clear();
    }
  }
  // A partial last line, or the empty line that closes a multiple of ten.
  prt(line);
}

}  // namespace zolka
