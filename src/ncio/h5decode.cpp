// Chunks decoded without HDF5: inflate (libdeflate, or zlib), unshuffle, and
// the copy of a chunk's part into a slab. Any thread; nothing is allocated
// per chunk once a decoder's buffers fit the largest chunk seen.
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "h5chunks.h"
#ifdef ZOLKA_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif
#if !defined(ZOLKA_NO_SIMD) && defined(__SSE2__)
#include <emmintrin.h>
// Set only when the compiler targets SSE2 and ZOLKA_NO_SIMD is not defined; without it
// h5_unshuffle_part does every value in its plain loop, with the same result.
#define ZOLKA_H5_SSE2 1
#endif

namespace zolka::ncio {

// The libdeflate enumerator exists in every build, so a caller may name it where it is not built
// in; this is the test that tells, and zlib is the one that always passes.
bool h5_inflater_available(h5_inflater i) {
#ifdef ZOLKA_HAVE_LIBDEFLATE
  if (i == h5_inflater::libdeflate) return true;
#endif
  return i == h5_inflater::zlib;
}
h5_inflater h5_default_inflater() {
  return h5_inflater_available(h5_inflater::libdeflate) ? h5_inflater::libdeflate : h5_inflater::zlib;
}
const char* h5_inflater_name(h5_inflater i) { return i == h5_inflater::libdeflate ? "libdeflate" : "zlib"; }

// The inflate library's state, made once per decoder.
struct h5_decoder::state {
  // True once inflateInit has succeeded on z: from then on the destructor owes an inflateEnd, and
  // later chunks need only inflateReset.
  bool zlib_ready = false;
  z_stream z{};
#ifdef ZOLKA_HAVE_LIBDEFLATE
  // Allocated at the first chunk inflated with libdeflate and kept for the next ones; null until
  // then.
  libdeflate_decompressor* ld = nullptr;
#endif
  ~state() {
    if (zlib_ready) inflateEnd(&z);
#ifdef ZOLKA_HAVE_LIBDEFLATE
    if (ld) libdeflate_free_decompressor(ld);
#endif
  }

  // inflate: a zlib stream (HDF5's deflate filter writes one) into exactly out.size() bytes.
  h5_status inflate(h5_inflater which, std::span<const unsigned char> in, std::span<unsigned char> out) {
#ifdef ZOLKA_HAVE_LIBDEFLATE
    if (which == h5_inflater::libdeflate) {
      if (!ld) ld = libdeflate_alloc_decompressor();
      if (!ld) return h5_status::fail(h5_code::unsupported, "libdeflate cannot be set up");
      // Because a place for the actual size is passed, libdeflate reports success even when the
      // stream ends early. Success alone therefore does not prove a full chunk, and got has to be
      // compared with out.size().
      size_t got = 0;
      const libdeflate_result r = libdeflate_zlib_decompress(ld, in.data(), in.size(), out.data(), out.size(), &got);
      if (r == LIBDEFLATE_SUCCESS && got == out.size()) return {};
      if (r == LIBDEFLATE_SUCCESS || r == LIBDEFLATE_SHORT_OUTPUT)
        return h5_status::fail(h5_code::inconsistent, "a chunk inflates to fewer bytes than its shape holds");
      if (r == LIBDEFLATE_INSUFFICIENT_SPACE)
        return h5_status::fail(h5_code::inconsistent, "a chunk inflates to more bytes than its shape holds");
      return h5_status::fail(h5_code::inconsistent, "a chunk's deflate stream is damaged");
    }
#else
    (void)which;
#endif
    // zlib counts its input and output in uInt, so larger sizes would be cut by the casts below.
    // The libdeflate branch has returned by now and takes size_t, so this limit is zlib's alone.
    if (in.size() > UINT_MAX || out.size() > UINT_MAX)
      return h5_status::fail(h5_code::unsupported, "a chunk of 4 GiB or more");
    // The first chunk pays for inflateInit; later ones reset the same stream, which keeps its
    // memory and forgets the previous chunk, including one that ended in an error.
    if (!zlib_ready) {
      z = z_stream{};
      if (inflateInit(&z) != Z_OK) return h5_status::fail(h5_code::unsupported, "zlib cannot be set up");
      zlib_ready = true;
    } else if (inflateReset(&z) != Z_OK) {
      return h5_status::fail(h5_code::unsupported, "zlib cannot be set up");
    }
    // The cast is there for zlib's pointer type; inflate only reads the input.
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // The whole input and the whole output are at hand, so one call with Z_FINISH must reach the
    // end of the stream. The :: is needed, since this method's own name hides zlib's function.
    const int r = ::inflate(&z, Z_FINISH);
    if (r == Z_STREAM_END && z.avail_out == 0) return {};
    if (r == Z_STREAM_END)
      return h5_status::fail(h5_code::inconsistent, "a chunk inflates to fewer bytes than its shape holds");
    // Output full without the end of the stream. Z_BUF_ERROR with room left in the output means
    // that the input ran out instead, and falls through to the damaged stream below.
    if (r == Z_BUF_ERROR && z.avail_out == 0)
      return h5_status::fail(h5_code::inconsistent, "a chunk inflates to more bytes than its shape holds");
    return h5_status::fail(h5_code::inconsistent, "a chunk's deflate stream is damaged");
  }
};

// An inflater that is not built in is replaced by zlib, so inflater() names the one really used.
h5_decoder::h5_decoder(h5_inflater i) : inflater_(h5_inflater_available(i) ? i : h5_inflater::zlib) {}
// Defaulted here and not in the header, because unique_ptr needs the complete state type to
// destroy it.
h5_decoder::~h5_decoder() = default;
// The object moved from keeps its inflater_ but loses s_; decode makes a new state when it finds
// none.
h5_decoder::h5_decoder(h5_decoder&& o) noexcept = default;
h5_decoder& h5_decoder::operator=(h5_decoder&& o) noexcept = default;

namespace {

// The filters that apply to the chunk (those of the pipeline its mask leaves).
bool applies(const h5_var& v, const h5_chunk& c, int id) {
  // A mask bit stands for a position in the pipeline, not for a filter id. With the filters
  // {shuffle, deflate} and mask 2, bit 1 is set: deflate was skipped, shuffle still applies.
  // Positions from 32 on have no bit, and shifting by them would be undefined, so they count as
  // applied.
  for (size_t i = 0; i < v.filters.size(); ++i)
    if (v.filters[i].id == id) return i >= 32 || (c.filter_mask & (uint32_t(1) << i)) == 0;
  return false;
}
constexpr int filter_deflate = 1, filter_shuffle = 2;

// The element size the bytes were shuffled with is the filter's own first parameter; the
// variable's elem_size stands in only when the filter carries none.
size_t shuffle_size(const h5_var& v) {
  for (const h5_filter& f : v.filters)
    if (f.id == filter_shuffle && !f.params.empty()) return f.params[0];
  return v.elem_size;
}

#ifdef ZOLKA_H5_SSE2
// n values of 4 (or 8) bytes from their byte planes, 16 values at a time; the
// rest by the plain loop. Same bytes as the plain loop.
size_t unshuffle4_sse2(const unsigned char* in, size_t stride, size_t n, unsigned char* out) {
  size_t i = 0;
  // Stops while 16 whole values remain, so that no load reaches past the n bytes of a plane. For n
  // = 20 it does values 0 to 15 and returns 16; the caller's plain loop does the last 4. Loads and
  // stores are the unaligned kind, as planes may start anywhere.
  for (; i + 16 <= n; i += 16) {
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + stride + i));
    const __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * stride + i));
    const __m128i b3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * stride + i));
    // First round: bytes 0 and 1 of each value side by side, and bytes 2 and 3 likewise; lo holds
    // values 0 to 7 of the 16, hi values 8 to 15.
    const __m128i lo01 = _mm_unpacklo_epi8(b0, b1), hi01 = _mm_unpackhi_epi8(b0, b1);
    const __m128i lo23 = _mm_unpacklo_epi8(b2, b3), hi23 = _mm_unpackhi_epi8(b2, b3);
    __m128i* o = reinterpret_cast<__m128i*>(out + 4 * i);
    // Second round: the 16-bit pairs interleaved give whole values of 4 bytes, four to a register,
    // so the four stores hold values 0-3, 4-7, 8-11 and 12-15 in order.
    _mm_storeu_si128(o + 0, _mm_unpacklo_epi16(lo01, lo23));
    _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(lo01, lo23));
    _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(hi01, hi23));
    _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(hi01, hi23));
  }
  return i;
}
// The same scheme as for 4 bytes with one more round, since eight planes take three interleavings
// (8, 16, then 32 bits). It too returns the number of values done, a multiple of 16.
size_t unshuffle8_sse2(const unsigned char* in, size_t stride, size_t n, unsigned char* out) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i b[8];
    for (int k = 0; k < 8; ++k) b[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + size_t(k) * stride + i));
    // Pairs of planes, then fours, then all eight interleaved.
    __m128i p[8], q[8];
    for (int k = 0; k < 4; ++k) {
      p[2 * k] = _mm_unpacklo_epi8(b[2 * k], b[2 * k + 1]);
      p[2 * k + 1] = _mm_unpackhi_epi8(b[2 * k], b[2 * k + 1]);
    }
    // p0,p1: planes 0-1 (values 0-7, 8-15); p2,p3: planes 2-3; p4,p5: 4-5; p6,p7: 6-7.
    q[0] = _mm_unpacklo_epi16(p[0], p[2]);  // planes 0-3, values 0-3
    q[1] = _mm_unpackhi_epi16(p[0], p[2]);  // values 4-7
    q[2] = _mm_unpacklo_epi16(p[1], p[3]);  // values 8-11
    q[3] = _mm_unpackhi_epi16(p[1], p[3]);  // values 12-15
    q[4] = _mm_unpacklo_epi16(p[4], p[6]);  // planes 4-7, values 0-3
    q[5] = _mm_unpackhi_epi16(p[4], p[6]);
    q[6] = _mm_unpacklo_epi16(p[5], p[7]);
    q[7] = _mm_unpackhi_epi16(p[5], p[7]);
    __m128i* o = reinterpret_cast<__m128i*>(out + 8 * i);
    for (int k = 0; k < 4; ++k) {
      // q[k] has bytes 0-3 and q[k + 4] bytes 4-7 of the same four values, 4k to 4k + 3. A
      // register holds two whole values, so k = 1 writes values 4 and 5 at o + 2, then 6 and 7 at
      // o + 3.
      _mm_storeu_si128(o + 2 * k, _mm_unpacklo_epi32(q[k], q[k + 4]));
      _mm_storeu_si128(o + 2 * k + 1, _mm_unpackhi_epi32(q[k], q[k + 4]));
    }
  }
  return i;
}
#endif

}  // namespace

// stride is apart from n so that a piece of a chunk can be undone: with planes of 100 bytes,
// values 10 to 19 are planes + 10, stride 100, n 10. Source and destination must not overlap.
void h5_unshuffle_part(const unsigned char* planes, size_t stride, size_t n, size_t elem_size, unsigned char* out) {
  // Values already done by the SSE2 loops; the plain loop goes on from there, or from 0 for other
  // element sizes.
  size_t i0 = 0;
#ifdef ZOLKA_H5_SSE2
  if (elem_size == 4) i0 = unshuffle4_sse2(planes, stride, n, out);
  if (elem_size == 8) i0 = unshuffle8_sse2(planes, stride, n, out);
#endif
  // One plane at a time: for 2-byte values, planes a0 a1 a2 b0 b1 b2 come out as a0 b0 a1 b1 a2
  // b2.
  for (size_t k = 0; k < elem_size; ++k) {
    const unsigned char* plane = planes + k * stride;
    for (size_t i = i0; i < n; ++i) out[i * elem_size + k] = plane[i];
  }
}

void h5_unshuffle(std::span<const unsigned char> in, size_t elem_size, std::span<unsigned char> out) {
  const size_t size = std::min(in.size(), out.size());
  // An element size of 0 would divide by zero; it gives n = 0 and ends in the plain copy below.
  const size_t n = elem_size > 0 ? size / elem_size : 0;
  if (size == 0) return;
  if (elem_size <= 1 || n <= 1) {  // HDF5 leaves these as they are
    std::memcpy(out.data(), in.data(), size);
    return;
  }
  const unsigned char* src = in.data();
  unsigned char* dst = out.data();
  h5_unshuffle_part(src, n, n, elem_size, dst);
  const size_t done = n * elem_size;
  // Bytes that make no whole value were never shuffled: of 10 bytes with elem_size 4, n is 2, 8
  // bytes are unshuffled and the last 2 copied.
  if (size > done) std::memcpy(dst + done, src + done, size - done);
}

// A chunk never written is not plain: it has no stored bytes to use as values, and decode has to
// supply the fill value.
bool h5_plain(const h5_var& v, const h5_chunk& c) {
  return c.written() && !applies(v, c, filter_deflate) && !applies(v, c, filter_shuffle);
}

h5_status h5_decoder::decode(const h5_var& v, const h5_chunk& c, std::span<const unsigned char> raw,
                             std::span<unsigned char> out, std::vector<unsigned char>* scratch,
                             bool* left_shuffled) {
  // Cleared before any return, so the caller reads true only when planes really were left in out.
  if (left_shuffled) *left_shuffled = false;
  if (!v.decodable) return v.decodable;
  if (v.layout != h5_layout::chunked) return h5_status::fail(h5_code::unsupported, "not chunked");
  const size_t n = static_cast<size_t>(v.chunk_bytes);
  if (out.size() < n) return h5_status::fail(h5_code::unsupported, "a buffer shorter than the chunk");
  // The caller's buffer may be longer than the chunk, but inflate takes the span's size as the
  // exact size expected, so it is cut here.
  out = out.first(n);
  // Comes before the check of raw's length: for such a chunk raw is not looked at.
  if (!c.written()) {
    if (v.fill.empty()) return h5_status::fail(h5_code::unsupported, "a chunk never written, without a fill value");
    const size_t e = v.fill.size();
    for (size_t i = 0; i + e <= n; i += e) std::memcpy(out.data() + i, v.fill.data(), e);
    return {};
  }
  if (raw.size() != c.bytes) return h5_status::fail(h5_code::unsupported, "raw bytes of another length than the chunk's");
  const bool inflate = applies(v, c, filter_deflate), shuffle = applies(v, c, filter_shuffle);
  std::span<const unsigned char> data = raw;
  if (inflate) {
    if (!s_) s_ = std::make_unique<state>();
    std::span<unsigned char> to = out;
    // Left in its byte planes when the caller undoes the shuffle itself.
    const bool keep = shuffle && left_shuffled && shuffle_size(v) == v.elem_size && v.elem_size > 1 &&
                      n / v.elem_size > 1 && n % v.elem_size == 0;
    // The planes may stay only if the caller can undo them with v.elem_size and a stride of n /
    // v.elem_size: the shuffle used that same size and no odd bytes trail. With a single byte per
    // value or a single value there is nothing to undo, so the usual path serves.
    if (keep) {
      if (h5_status st = s_->inflate(inflater_, raw, out); !st) return st;
      *left_shuffled = true;
      return {};
    }
    // Unshuffling cannot be done in place, so the planes go to a second buffer and only the values
    // to out. Without shuffle the inflate writes straight into out.
    if (shuffle) {
      std::vector<unsigned char>& t = scratch ? *scratch : tmp_;
      // The buffer may be larger from an earlier chunk, hence the span of just n bytes, taken
      // after the resize that can move the data.
      if (t.size() < n) t.resize(n);
      to = std::span<unsigned char>(t.data(), n);
    }
    if (h5_status st = s_->inflate(inflater_, raw, to); !st) return st;
    data = to;
  } else if (raw.size() != n) {
    return h5_status::fail(h5_code::inconsistent, "a chunk stored without compression in " + std::to_string(raw.size()) +
                                                      " bytes, its shape holds " + std::to_string(n));
  }
  // Shuffle was applied before deflate on writing, so it is undone last. When only deflate
  // applied, data already is out and nothing is left to copy.
  if (shuffle)
    h5_unshuffle(data, shuffle_size(v), out);
  else if (data.data() != out.data())
    std::memcpy(out.data(), data.data(), n);
  return {};
}

bool h5_copy_part(std::span<const uint64_t> origin, std::span<const uint64_t> extent, size_t elem_size,
                  std::span<const unsigned char> values, std::span<const size_t> start, std::span<const size_t> count,
                  std::span<unsigned char> slab) {
  const size_t r = extent.size();
  if (r == 0 || r > h5_max_rank || origin.size() != r || start.size() != r || count.size() != r) return false;
  uint64_t chunk_n = 1, slab_n = 1;
  std::array<uint64_t, h5_max_rank> lo{}, n{};
  for (size_t d = 0; d < r; ++d) {
    chunk_n *= extent[d];
    slab_n *= count[d];
    // The common part along each dimension, in the variable's indices: origin 4 and extent 4
    // against start 6 and count 5 give lo = 6, hi = min(11, 8) = 8 and n = 2.
    lo[d] = std::max<uint64_t>(start[d], origin[d]);
    const uint64_t hi = std::min<uint64_t>(start[d] + count[d], origin[d] + extent[d]);
    // An empty common part is a success with nothing copied, and returns before the spans' lengths
    // are checked; a count of 0 ends here too.
    if (hi <= lo[d]) return true;  // nothing in common
    n[d] = hi - lo[d];
  }
  // Compares in whole values, so elem_size must not be 0.
  if (values.size() / elem_size < chunk_n || slab.size() / elem_size < slab_n) return false;
  // Strides of both (in values), and the offsets of the common part's first value.
  std::array<uint64_t, h5_max_rank> cs{}, ss{};
  uint64_t src = 0, dst = 0;
  // C order: the last dimension has stride 1 and each outer one the product of those inside it.
  // For extent {3, 4}, cs is {4, 1}, and a common part that begins at (1, 2) in the chunk has src
  // = 6.
  for (size_t d = r; d-- > 0;) {
    cs[d] = d + 1 < r ? cs[d + 1] * extent[d + 1] : 1;
    ss[d] = d + 1 < r ? ss[d + 1] * count[d + 1] : 1;
    src += (lo[d] - origin[d]) * cs[d];
    dst += (lo[d] - start[d]) * ss[d];
  }
  // Inner dimensions whole in both make one run with the next outer one.
  size_t inner = r - 1;
  uint64_t run = n[inner];
  // Two neighbouring rows are adjacent in memory only if the row is whole in the chunk and in the
  // slab alike. With extent {10, 4}, count {5, 4} and n = {5, 4}, inner drops to 0 and one run of
  // 20 values does it all.
  while (inner > 0 && n[inner] == extent[inner] && n[inner] == count[inner]) {
    --inner;
    run *= n[inner];
  }
  const size_t run_bytes = static_cast<size_t>(run) * elem_size;
  // A counter over the dimensions outside the run, turned like an odometer: the innermost of them
  // moves fastest, and one that reaches its n goes back to 0 and carries outward.
  std::array<uint64_t, h5_max_rank> at{};
  for (;;) {
    uint64_t s = src, t = dst;
    for (size_t d = 0; d < inner; ++d) {
      s += at[d] * cs[d];
      t += at[d] * ss[d];
    }
    std::memcpy(slab.data() + t * elem_size, values.data() + s * elem_size, run_bytes);
    size_t d = inner;
    for (;;) {
      // The carry has gone past the outermost dimension, so all runs are copied. With inner 0 this
      // happens right after the first one.
      if (d == 0) return true;
      --d;
      if (++at[d] < n[d]) break;
      at[d] = 0;
    }
  }
}

h5_status read_slab(const h5_file& f, const h5_var& v, std::span<const size_t> start, std::span<const size_t> count,
                    nc_slab& out, h5_decoder& d) {
  if (!v.decodable) return v.decodable;
  const size_t r = v.rank();
  if (start.size() != r || count.size() != r) return h5_status::fail(h5_code::unsupported, "a slab of another rank");
  size_t total = 1;
  for (size_t k = 0; k < r; ++k) {
    // Written with a subtraction so that a huge start plus count cannot wrap around; the first
    // test keeps the subtraction itself from going below 0.
    if (start[k] > v.shape[k] || count[k] > v.shape[k] - start[k])
      return h5_status::fail(h5_code::unsupported, "a slab beyond the dataset's extent");
    total *= count[k];
  }
  out.type = v.type;
  out.count = total;
  out.strings.clear();
  // The values will lie in out.bytes, so pointers left from an earlier use of the slab must not
  // remain.
  out.mapped = out.view = nullptr;
  out.reversed = v.reversed;
  out.bytes.resize(total * v.elem_size);
  if (total == 0) return {};
  const std::span<unsigned char> slab(out.bytes);
  // Compact and contiguous values are copied as if the whole variable were one chunk at the
  // origin.
  const std::array<uint64_t, h5_max_rank> zero{};
  const std::span<const uint64_t> origin0(zero.data(), r);

  if (v.layout == h5_layout::compact)
    return h5_copy_part(origin0, v.shape, v.elem_size, v.compact, start, count, slab)
               ? h5_status{}
               : h5_status::fail(h5_code::inconsistent, "compact values shorter than the shape");
  if (v.layout == h5_layout::contiguous) {
    if (v.address == h5_no_address) {
      if (v.fill.empty()) return h5_status::fail(h5_code::unsupported, "values never written, without a fill value");
      for (size_t i = 0; i < total; ++i) std::memcpy(slab.data() + i * v.elem_size, v.fill.data(), v.elem_size);
      return {};
    }
    const unsigned char* m = f.in_place(v.address, v.bytes);
    if (!m) return h5_status::fail(h5_code::unsupported, "the file cannot be mapped");
    h5_copy_part(origin0, v.shape, v.elem_size, std::span<const unsigned char>(m, static_cast<size_t>(v.bytes)), start,
                 count, slab);
    return {};
  }

  std::vector<h5_chunk> list;
  if (h5_status s = f.chunks(v, start, count, list); !s) return s;
  // Grown only, so it may be longer than this variable's chunk; the span below keeps to
  // chunk_bytes.
  if (d.values.size() < v.chunk_bytes) d.values.resize(static_cast<size_t>(v.chunk_bytes));
  const std::span<unsigned char> values(d.values.data(), static_cast<size_t>(v.chunk_bytes));
  for (h5_chunk& c : list) {
    const std::span<const uint64_t> origin(c.origin.data(), r);
    // The mapped file is preferred, as it saves a copy; without an address or a mapping the bytes
    // go through d.raw.
    const unsigned char* stored = c.written() && c.address != h5_no_address ? f.in_place(c.address, c.bytes) : nullptr;
    if (!stored) {
      // fetch also puts the filter mask into c, so h5_plain and decode have to come after it.
      if (h5_status s = f.fetch(v, c, d.raw); !s) return s;
      stored = d.raw.data();
    }
    const std::span<const unsigned char> raw(stored, static_cast<size_t>(c.bytes));
    if (h5_plain(v, c)) {
      // Read in place: the stored bytes are the values.
      if (raw.size() != v.chunk_bytes)
        return h5_status::fail(h5_code::inconsistent, "a chunk stored without compression in " +
                                                          std::to_string(raw.size()) + " bytes, its shape holds " +
                                                          std::to_string(v.chunk_bytes));
      h5_copy_part(origin, v.chunk, v.elem_size, raw, start, count, slab);
      continue;
    }
    // Without left_shuffled the values come back fully unshuffled, as h5_copy_part needs them.
    // d.values is apart from d.raw, so input and output do not overlap.
    if (h5_status s = d.decode(v, c, raw, values); !s) return s;
    h5_copy_part(origin, v.chunk, v.elem_size, values, start, count, slab);
  }
  return {};
}

}  // namespace zolka::ncio
