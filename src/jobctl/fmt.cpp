// Fixed-column number formats of the listing.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jobctl.h"

namespace zolka {

namespace {
std::string stars(int w) { return std::string(static_cast<size_t>(w), '*'); }

// s right-aligned in w columns, or w asterisks when it does not fit.
std::string right(const std::string& s, int w) {
  if (w <= 0) return std::string();
  if (s.size() > static_cast<size_t>(w)) return stars(w);
  return std::string(static_cast<size_t>(w) - s.size(), ' ') + s;
}

std::string nonfinite(double v) { return std::isnan(v) ? "NaN" : (v < 0 ? "-Infinity" : "Infinity"); }

// printf's "%.*f" (fixed) or "%.*E" (scientific) of v with d decimals:
// std::to_chars is defined to give printf's digits, and does so without
// printf's arbitrary-precision arithmetic.
std::string printed(std::chars_format form, int d, double v) {
  char small[64];
  std::string s;
  auto r = std::to_chars(small, small + sizeof small, v, form, d);
  if (r.ec == std::errc()) {
    s.assign(small, r.ptr);
  } else {
    // Up to 309 digits before the point, d after it, and an exponent.
    s.resize(static_cast<size_t>(d) + 330);
    r = std::to_chars(s.data(), s.data() + s.size(), v, form, d);
    s.resize(static_cast<size_t>(r.ptr - s.data()));
  }
  if (form == std::chars_format::scientific)
    for (char& c : s)
      if (c == 'e') c = 'E';
  return s;
}

// True when every digit of s is zero (the value rounds to zero as printed).
bool all_zero_digits(const std::string& s) {
  for (char c : s)
    if (c >= '1' && c <= '9') return false;
  return true;
}
}  // namespace

std::string fmt_i(int64_t v, int w) { return right(std::to_string(v), w); }

std::string fmt_f(double v, int w, int d) {
  if (!std::isfinite(v)) return right(nonfinite(v), w);
  if (d < 0) d = 0;
  std::string s = printed(std::chars_format::fixed, d, std::fabs(v));
  if (d == 0) s += '.';  // fixed point always shows its point
  // A value that rounds to zero at this precision is written without a sign.
  const bool neg = std::signbit(v) && !all_zero_digits(s);
  if (neg) s.insert(0, 1, '-');
  // Drop the zero before the point only when that is the way to fit.
  const size_t z = neg ? 1 : 0;
  if (w > 0 && s.size() == static_cast<size_t>(w) + 1 && s[z] == '0' && s[z + 1] == '.') s.erase(z, 1);
  return right(s, w);
}

std::string fmt_e(double v, int w, int d) {
  if (!std::isfinite(v)) return right(nonfinite(v), w);
  if (d < 0) d = 0;
  const std::string p = printed(std::chars_format::scientific, d, std::fabs(v));
  const size_t e = p.find('E');
  std::string mant = p.substr(0, e);
  if (d == 0) mant += '.';
  const long ex = std::strtol(p.c_str() + e + 1, nullptr, 10);
  const bool neg = std::signbit(v) && !all_zero_digits(mant);
  const char sign = ex < 0 ? '-' : '+';
  const long ax = std::labs(ex);
  // Two-digit exponents as E+dd; three digits take the place of the E.
  char tail[32];
  if (ax <= 99)
    std::snprintf(tail, sizeof tail, "E%c%02ld", sign, ax);
  else
    std::snprintf(tail, sizeof tail, "%c%03ld", sign, ax);
  return right((neg ? "-" : "") + mant + tail, w);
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
