// The machine-type values: how host integer words relate to file words and reals.
#include <bit>
#include <cstring>

#include "numfmt.h"

namespace zolka {

namespace {
machtyp_values values;

// Copy the real sqrt(2) through `words` host integer words into a second real.
bool real_survives_integer_copy() {
  const double x = std::bit_cast<double>(int64_t{0x3FF6A09E667F3BCD});
  int64_t word = 0;
  static_assert(sizeof word == sizeof x);
  std::memcpy(&word, &x, sizeof word);
  double y = 0;
  std::memcpy(&y, &word, sizeof y);
  return y == x;
}
}  // namespace

const machtyp_values& machtyp() { return values; }

void set_machtyp() {
  values.machine = me32o64(0);
  values.intsize = inteflt(0);
}

int64_t me32o64(int64_t /*idummy*/) { return real_survives_integer_copy() ? 1 : 2; }

int64_t inteflt(int64_t /*idummy*/) { return real_survives_integer_copy() ? 1 : 2; }

}  // namespace zolka
