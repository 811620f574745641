// Writing one record: markers and payload go out in one checked write, so that
// a record is either whole in the file or the write is reported as failed.
// When the file's byte order is not the host's, the caller's words are turned
// in place for the write and turned back before return, so nothing is copied
// and nothing is kept between calls.
#include <limits>

#include "jobctl.h"
#include "numfmt.h"
#include "recio.h"

namespace zolka {

namespace {
void put_marker(unsigned char* p, uint32_t v, bool big) {
  for (int k = 0; k < 4; ++k) p[big ? k : 3 - k] = static_cast<unsigned char>(v >> (24 - 8 * k));
}

// The 8 bytes of each word reversed, as reverse(w, 8) does, in a form the
// compiler turns into one byte-swap instruction a word.
void turn_words(std::span<int64_t> buf, int64_t length) {
  for (size_t k = 0; k < static_cast<size_t>(length); ++k) {
    const uint64_t u = static_cast<uint64_t>(buf[k]);
    buf[k] = static_cast<int64_t>((u >> 56) | ((u >> 40) & 0xFF00u) | ((u >> 24) & 0xFF0000u) |
                                  ((u >> 8) & 0xFF000000u) | ((u << 8) & 0xFF00000000u) |
                                  ((u << 24) & 0xFF0000000000u) | ((u << 40) & 0xFF000000000000u) | (u << 56));
  }
}
}  // namespace

void wrtbuf(int64_t nf, std::span<int64_t> buf, int64_t length, bool& ok) {
  ok = false;
  if (length < 0 || static_cast<size_t>(length) > buf.size() ||
      length > std::numeric_limits<int32_t>::max() / 8)
    return;
  const bool big = unit_big_endian(nf);
  const bool turn = big == lendian();
  const size_t payload = static_cast<size_t>(length) * 8;
  unsigned char head[4], tail[4];
  put_marker(head, static_cast<uint32_t>(payload), big);
  put_marker(tail, static_cast<uint32_t>(payload), big);
  const iovec parts[3] = {{head, 4}, {buf.data(), payload}, {tail, 4}};
  if (turn) turn_words(buf, length);
  ok = unit_writev(nf, parts);
  if (turn) turn_words(buf, length);
}

}  // namespace zolka
