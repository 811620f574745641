// The host byte order, found once by looking at the bytes of a known integer.
#include <cstring>

#include "numfmt.h"

namespace zolka {

bool lendian() {
  static const bool little = [] {
    const int32_t probe = 16909060;  // 0x01020304
    unsigned char b[4];
    std::memcpy(b, &probe, 4);
    return b[2] == 2;
  }();
  return little;
}

}  // namespace zolka
