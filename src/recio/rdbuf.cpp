// Reading or passing over one record: a 4-byte length marker, the payload, the
// same marker again. No marker is trusted before it is checked against the file.
#include <cstdint>

#include "jobctl.h"
#include "numfmt.h"
#include "recio.h"

namespace zolka {

namespace {
enum class marker_read { ok, end, failed };

marker_read read_marker(int64_t nf, bool big, int64_t& bytes) {
  unsigned char b[4];
  const int64_t n = unit_read(nf, b, 4);
  if (n == 0) return marker_read::end;
  if (n != 4) return marker_read::failed;
  const uint32_t v = big ? (uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3])
                         : (uint32_t{b[3]} << 24 | uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0]);
  bytes = static_cast<int32_t>(v);
  return marker_read::ok;
}

// A leading marker is usable when it is a whole number of words and the
// payload and the trailing marker lie within the file.
bool payload_fits(int64_t nf, int64_t bytes) {
  return bytes >= 0 && bytes % 8 == 0 && unit_holds(nf, bytes + 4);
}

bool trailer_matches(int64_t nf, bool big, int64_t bytes) {
  int64_t trail = 0;
  return read_marker(nf, big, trail) == marker_read::ok && trail == bytes;
}

// The leading marker of the next record: true with its payload size in bytes
// when a usable record starts here; at the end of the file length becomes 0.
bool next_record(int64_t nf, bool big, int64_t& bytes, int64_t& length) {
  const marker_read m = read_marker(nf, big, bytes);
  if (m == marker_read::end) length = 0;
  return m == marker_read::ok && payload_fits(nf, bytes);
}
}  // namespace

void rdbuf(int64_t nf, std::span<int64_t> buf, int64_t& length, bool& ok) {
  ok = false;
  if (length < 0 || static_cast<size_t>(length) > buf.size()) return;
  const bool big = unit_big_endian(nf);
  int64_t bytes = 0;
  if (!next_record(nf, big, bytes, length)) return;
  const int64_t want = length * 8;
  if (bytes < want) return;
  if (unit_read(nf, buf.data(), want) != want) return;
  if (!unit_skip(nf, bytes - want) || !trailer_matches(nf, big, bytes)) return;
  if (big == lendian())
    for (int64_t k = 0; k < length; ++k) reverse(buf[static_cast<size_t>(k)], 8);
  ok = true;
}

void rdskip(int64_t nf, int64_t& length, bool& ok) {
  ok = false;
  const bool big = unit_big_endian(nf);
  int64_t bytes = 0;
  if (!next_record(nf, big, bytes, length)) return;
  if (!unit_skip(nf, bytes) || !trailer_matches(nf, big, bytes)) return;
  ok = true;
}

}  // namespace zolka
