// The size a classic file must have, from its header. netCDF-C opens a classic
// file that was cut short and returns zeros for the values past its end, so the
// header is read here once more: every variable's offset and shape give the
// end of its data, and the file must reach the last of these ends. The same
// offsets let a field that lies in one piece be read straight from the file.
#include <limits>

#include "ncio.h"

namespace zolka::ncio {
namespace {

constexpr uint64_t huge = std::numeric_limits<uint64_t>::max();

uint64_t add_sat(uint64_t a, uint64_t b) { return a > huge - b ? huge : a + b; }
uint64_t mul_sat(uint64_t a, uint64_t b) { return (a != 0 && b > huge / a) ? huge : a * b; }
uint64_t pad4(uint64_t n) { return n > huge - 3 ? huge : (n + 3) / 4 * 4; }

// Big-endian reader over the header bytes; any read past the end sets short_.
struct reader {
  std::span<const unsigned char> b;
  size_t pos = 0;
  bool short_ = false;

  uint64_t word(int n) {
    if (short_ || b.size() - pos < static_cast<size_t>(n)) {
      short_ = true;
      return 0;
    }
    uint64_t v = 0;
    for (int k = 0; k < n; ++k) v = (v << 8) | b[pos + static_cast<size_t>(k)];
    pos += static_cast<size_t>(n);
    return v;
  }
  void skip(uint64_t n) {
    if (short_ || n > b.size() - pos) {
      short_ = true;
      return;
    }
    pos += static_cast<size_t>(n);
  }
  // remaining() bounds every count read from the header, so that no loop runs
  // longer than the bytes can describe.
  uint64_t remaining() const { return short_ ? 0 : b.size() - pos; }
};

uint64_t external_size(uint64_t t) {
  switch (t) {
    case 1: case 2: case 7: return 1;   // byte, char, ubyte
    case 3: case 8: return 2;           // short, ushort
    case 4: case 5: case 9: return 4;   // int, float, uint
    case 6: case 10: case 11: return 8; // double, int64, uint64
    default: return 0;
  }
}

}  // namespace

namespace {

// parse: the extent of the file whose header starts head, and where each
// variable's values begin (when layout is given).
classic_extent parse(std::span<const unsigned char> head, classic_layout* layout) {
  classic_extent e;
  if (head.size() < 4 || head[0] != 'C' || head[1] != 'D' || head[2] != 'F') return e;
  const int version = head[3];
  if (version != 1 && version != 2 && version != 5) return e;
  e.classic = true;
  const int nn = version == 5 ? 8 : 4;      // width of counts and lengths
  const int off = version == 1 ? 4 : 8;     // width of offsets
  reader r{head, 4};

  const uint64_t numrecs = r.word(nn);
  const bool streaming = (nn == 4 && numrecs == 0xFFFFFFFFu) || (nn == 8 && numrecs == huge);

  // A name longer than the library's NC_MAX_NAME (256) overruns the buffers
  // every caller of nc_inq_* gives it (netCDF-C copies the name without a
  // bound): such a header is damaged (one that runs past the bytes read is
  // cut short, as any other entry).
  auto name = [&] {
    const uint64_t n = r.word(nn);
    if (!r.short_ && n > 256 && n <= r.remaining()) {
      e.damaged = true;
      r.short_ = true;
      return;
    }
    r.skip(pad4(n));
  };
  // A list starts with its tag, or with zero and a count of zero when absent.
  auto list_tag = [&](uint64_t want, uint64_t& n) {
    const uint64_t tag = r.word(4);
    n = r.word(nn);
    if (r.short_) return false;
    if (tag == 0 && n == 0) return false;
    if (tag != want) {
      e.damaged = true;
      r.short_ = true;
      return false;
    }
    return true;
  };
  auto attributes = [&] {
    uint64_t n = 0;
    if (!list_tag(0x0C, n)) return;
    for (uint64_t k = 0; k < n && !r.short_; ++k) {
      name();
      const uint64_t t = r.word(4);
      const uint64_t len = r.word(nn);
      const uint64_t sz = external_size(t);
      if (sz == 0) {  // no such type: the library refuses the file
        e.damaged = true;
        r.short_ = true;
        return;
      }
      r.skip(pad4(mul_sat(len, sz)));
    }
  };

  // Dimensions.
  std::vector<uint64_t> dimlen;
  {
    uint64_t n = 0;
    const bool present = list_tag(0x0A, n);
    if (e.damaged) return e;
    if (present && n > r.remaining()) return e;  // cannot be a complete header here
    for (uint64_t k = 0; present && k < n && !r.short_; ++k) {
      name();
      dimlen.push_back(r.word(nn));
    }
  }
  attributes();

  // Variables: the end of each one's data.
  uint64_t needed = r.pos;
  uint64_t recsize = 0, nrecvars = 0, last_rec_size = 0;
  struct recvar {
    uint64_t begin, size;
  };
  std::vector<recvar> recvars;
  {
    uint64_t n = 0;
    const bool present = list_tag(0x0B, n);
    if (e.damaged) return e;
    if (present && n > r.remaining()) return e;
    for (uint64_t k = 0; present && k < n && !r.short_; ++k) {
      name();
      const uint64_t ndims = r.word(nn);
      if (ndims > r.remaining()) return e;
      bool record = false;
      uint64_t elems = 1;
      for (uint64_t d = 0; d < ndims && !r.short_; ++d) {
        const uint64_t id = r.word(nn);
        if (r.short_) break;
        if (id >= dimlen.size()) {
          e.damaged = true;
          return e;
        }
        if (dimlen[id] == 0) {
          if (d == 0) record = true;
        } else {
          elems = mul_sat(elems, dimlen[id]);
        }
      }
      attributes();
      const uint64_t t = r.word(4);
      r.word(nn);  // vsize: recomputed below (it is clipped for very large variables)
      const uint64_t begin = r.word(off);
      const uint64_t size = mul_sat(elems, external_size(t));
      if (r.short_) break;
      if (external_size(t) == 0) {
        e.damaged = true;
        return e;
      }
      if (layout) layout->vars.push_back({begin, record});
      if (record) {
        recvars.push_back({begin, size});
        recsize = add_sat(recsize, pad4(size));
        last_rec_size = size;
        ++nrecvars;
      } else if (size > 0) {
        needed = std::max(needed, add_sat(begin, size));
      }
    }
  }
  if (e.damaged) return e;
  if (r.short_) return e;
  e.header_complete = true;
  needed = std::max<uint64_t>(needed, r.pos);
  // A single record variable's records are not padded.
  if (nrecvars == 1) recsize = last_rec_size;
  if (!streaming && numrecs > 0) {
    for (const recvar& v : recvars) {
      if (v.size == 0) continue;
      needed = std::max(needed, add_sat(add_sat(v.begin, mul_sat(numrecs - 1, recsize)), v.size));
    }
  }
  e.needed = needed;
  if (layout) layout->recsize = recsize;
  return e;
}

}  // namespace

classic_extent classic_needed_size(std::span<const unsigned char> head) { return parse(head, nullptr); }

std::optional<classic_layout> classic_layout_of(std::span<const unsigned char> head) {
  classic_layout l;
  const classic_extent e = parse(head, &l);
  if (!e.classic || e.damaged || !e.header_complete) return std::nullopt;
  return l;
}

}  // namespace zolka::ncio
