// The byte order of each record unit, from the environment: F_UFMTENDIAN
// ("big" or "little") for every unit, FORT_CONVERTnn ("BIG_ENDIAN" or
// "LITTLE_ENDIAN") for unit nn alone, which wins. Other values are ignored;
// little-endian is the default. Read once per unit.
#include <cstdlib>
#include <string>
#include <string_view>

#include "recio.h"

namespace zolka {

namespace {
struct unit_order {
  int64_t unit;
  bool big;
};
constexpr int table_size = 32;
unit_order known[table_size];
int used = 0;

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    char x = a[k], y = b[k];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// The order a variable selects: 1 big, 0 little, -1 neither (unset or another value).
int order_of(const char* var, std::string_view big, std::string_view little) {
  const char* v = std::getenv(var);
  if (!v) return -1;
  if (same_letters(v, big)) return 1;
  if (same_letters(v, little)) return 0;
  return -1;
}
}  // namespace

bool unit_big_endian(int64_t u) {
  for (int k = 0; k < used; ++k)
    if (known[k].unit == u) return known[k].big;
  bool big = false;
  const int all = order_of("F_UFMTENDIAN", "big", "little");
  if (all >= 0) big = all == 1;
  const std::string var = "FORT_CONVERT" + std::to_string(u);
  const int one = order_of(var.c_str(), "BIG_ENDIAN", "LITTLE_ENDIAN");
  if (one >= 0) big = one == 1;
  if (used < table_size) known[used++] = {u, big};
  return big;
}

void forget_byte_orders() { used = 0; }

}  // namespace zolka
