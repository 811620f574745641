// The byte order of each record unit, from the environment: F_UFMTENDIAN
// ("big" or "little") for every unit, FORT_CONVERTnn ("BIG_ENDIAN" or
// "LITTLE_ENDIAN") for unit nn alone, which wins. Other values are ignored;
// little-endian is the default. The environment is read at every use: two
// lookups a record, nothing kept between calls.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "recio.h"

namespace zolka {

namespace {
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
  bool big = false;
  const int all = order_of("F_UFMTENDIAN", "big", "little");
  if (all >= 0) big = all == 1;
  char var[40];
  std::snprintf(var, sizeof var, "FORT_CONVERT%lld", static_cast<long long>(u));
  const int one = order_of(var, "BIG_ENDIAN", "LITTLE_ENDIAN");
  if (one >= 0) big = one == 1;
  return big;
}

}  // namespace zolka
