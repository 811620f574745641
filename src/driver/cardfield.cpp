// Numeric fields of the control cards, read in fixed columns.
//
// A field is the columns c..c+w-1 of the card; columns past the end of a short
// card are blanks. Blanks anywhere in a field are ignored and an all-blank field
// reads 0. Integers: an optional sign and digits. Reals: an optional sign,
// digits with or without a decimal point (at least one digit), and an optional
// exponent: E or D in either case, an optional sign, digits. Anything else, and
// a value that does not fit in 64 bits, is malformed.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "driver.h"

namespace zolka {

namespace {

// The field with its blanks removed; fields are at most a card wide.
std::string packed_field(std::string_view card, int64_t c, int64_t w) {
  std::string f;
  for (int64_t k = c; k < c + w; ++k) {
    if (k < 1 || k > static_cast<int64_t>(card.size())) continue;
    const char ch = card[static_cast<size_t>(k - 1)];
    if (ch != ' ') f.push_back(ch);
  }
  return f;
}

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

// Skip a run of digits from position p; returns how many there were.
size_t digits(const std::string& f, size_t& p) {
  const size_t p0 = p;
  while (p < f.size() && is_digit(f[p])) ++p;
  return p - p0;
}

}  // namespace

bool card_int(std::string_view card, int64_t c, int64_t w, int64_t& v) {
  const std::string f = packed_field(card, c, w);
  if (f.empty()) {
    v = 0;
    return true;
  }
  size_t p = 0;
  if (f[p] == '+' || f[p] == '-') ++p;
  const size_t start = f[0] == '+' ? 1 : 0;  // from_chars takes a minus, not a plus
  if (digits(f, p) == 0 || p != f.size()) return false;
  int64_t r = 0;
  const auto res = std::from_chars(f.data() + start, f.data() + f.size(), r);
  if (res.ec != std::errc() || res.ptr != f.data() + f.size()) return false;
  v = r;
  return true;
}

bool card_real(std::string_view card, int64_t c, int64_t w, double& v) {
  std::string f = packed_field(card, c, w);
  if (f.empty()) {
    v = 0;
    return true;
  }
  size_t p = 0;
  if (f[p] == '+' || f[p] == '-') ++p;
  size_t nd = digits(f, p);
  if (p < f.size() && f[p] == '.') {
    ++p;
    nd += digits(f, p);
  }
  if (nd == 0) return false;
  if (p < f.size()) {
    const char e = f[p];
    if (e != 'E' && e != 'e' && e != 'D' && e != 'd') return false;
    f[p] = 'E';
    ++p;
    if (p < f.size() && (f[p] == '+' || f[p] == '-')) ++p;
    if (digits(f, p) == 0 || p != f.size()) return false;
  }
  // The text is now one strtod reads whole in the C locale.
  char* end = nullptr;
  const double r = std::strtod(f.c_str(), &end);
  if (end != f.c_str() + f.size() || std::isinf(r)) return false;
  v = r;
  return true;
}

}  // namespace zolka
