// Byte reversal of one word (8 bytes, or the low 4 bytes).
#include <unistd.h>

#include "jobctl.h"
#include "numfmt.h"

namespace zolka {

void reverse(int64_t& ix, int64_t nbytes) {
  uint64_t u = static_cast<uint64_t>(ix);
  uint64_t r = 0;
  if (nbytes == 8) {
    for (int k = 0; k < 8; ++k) r = (r << 8) | ((u >> (8 * k)) & 0xFF);
  } else if (nbytes == 4) {
    for (int k = 0; k < 4; ++k) r = (r << 8) | ((u >> (8 * k)) & 0xFF);
  } else {
    // The run stops with a text of its own and a normal status.
    static const char text[] = "REVERSE CALLED WITH INVALID NBYTES\n";
    ssize_t w = ::write(2, text, sizeof text - 1);
    (void)w;
    throw run_ended{"", 0, false};
  }
  ix = static_cast<int64_t>(r);
}

}  // namespace zolka
