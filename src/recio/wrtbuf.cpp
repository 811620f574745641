// Writing one record: markers and payload written with one checked write (the
// words from the caller's buffer, or from an image when their bytes must be
// turned), so that a record is either whole in the file or the write is
// reported as failed. Nothing is held back after return.
#include <cstring>
#include <limits>
#include <vector>

#include "jobctl.h"
#include "packing.h"
#include "recio.h"

namespace zolka {

namespace {
void put_marker(unsigned char* p, uint32_t v, bool big) {
  for (int k = 0; k < 4; ++k) p[big ? k : 3 - k] = static_cast<unsigned char>(v >> (24 - 8 * k));
}
}  // namespace

void wrtbuf(int64_t nf, std::span<const int64_t> buf, int64_t length, bool& ok) {
  ok = false;
  if (length < 0 || static_cast<size_t>(length) > buf.size() ||
      length > std::numeric_limits<int32_t>::max() / 8)
    return;
  const bool big = unit_big_endian(nf);
  const bool swap = big == lendian();
  const size_t payload = static_cast<size_t>(length) * 8;
  if (!swap) {
    // The words are written as they stand, between their markers.
    unsigned char head[4], tail[4];
    put_marker(head, static_cast<uint32_t>(payload), big);
    put_marker(tail, static_cast<uint32_t>(payload), big);
    const iovec parts[3] = {{head, 4}, {const_cast<int64_t*>(buf.data()), payload}, {tail, 4}};
    ok = unit_writev(nf, parts);
    return;
  }
  // One record image with the words in the file's byte order, grown to the
  // largest record of the run.
  static std::vector<unsigned char> image;
  if (image.size() < payload + 8) image.resize(payload + 8);
  unsigned char* p = image.data();
  put_marker(p, static_cast<uint32_t>(payload), big);
  for (size_t k = 0; k < static_cast<size_t>(length); ++k) {
    int64_t w = buf[k];
    reverse(w, 8);
    std::memcpy(p + 4 + 8 * k, &w, 8);
  }
  put_marker(p + 4 + payload, static_cast<uint32_t>(payload), big);
  ok = unit_write(nf, p, static_cast<int64_t>(payload + 8));
}

}  // namespace zolka
