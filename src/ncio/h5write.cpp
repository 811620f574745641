// Chunks encoded without HDF5 (shuffle, then deflate: libdeflate or zlib) on
// any thread, and written whole into a file netCDF-C is writing, through
// HDF5's direct chunk write on the I/O thread.
#include <hdf5.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>

#include "h5calls.h"
#include "h5chunks.h"
#ifdef ZOLKA_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace zolka::ncio {

// Turns the values of a chunk into the bytes HDF5 would store for it, and puts such bytes into
// datasets of an existing file. An h5_encoder shuffles, then deflates, and keeps its scratch
// buffer and compressor state from chunk to chunk, so one encoder can serve only one thread at a
// time. An h5_writer opens the file, looks datasets up and writes to them. The two meet in
// h5_pipeline: target() fills it from the dataset's own filters, encode() follows it, and write()
// passes the result on under the id target() gave.
h5_inflater h5_default_deflater() { return h5_default_inflater(); }

// ---- Encoding ------------------------------------------------------------------

namespace {

// Byte k of element i goes to k * n + i, so equal-ranked bytes lie together. With E = 2 and n = 3,
// a0 a1 b0 b1 c0 c1 becomes a0 b0 c0 a1 b1 c1. E is a template parameter to give the inner loop a
// constant bound. The two buffers must not overlap.
template <size_t E>
void shuffle_fixed(const unsigned char* in, size_t n, unsigned char* out) {
  for (size_t i = 0; i < n; ++i)
    for (size_t k = 0; k < E; ++k) out[k * n + i] = in[i * E + k];
}

}  // namespace

void h5_shuffle(std::span<const unsigned char> in, size_t elem_size, std::span<unsigned char> out) {
  const size_t size = std::min(in.size(), out.size());
  const size_t n = elem_size > 0 ? size / elem_size : 0;
  // Leaves before memcpy, which may not be given the null pointers an empty span can hold.
  if (size == 0) return;
  if (elem_size <= 1 || n <= 1) {  // HDF5 leaves these as they are
    std::memcpy(out.data(), in.data(), size);
    return;
  }
  const unsigned char* src = in.data();
  unsigned char* dst = out.data();
  switch (elem_size) {
    case 2: shuffle_fixed<2>(src, n, dst); break;
    case 4: shuffle_fixed<4>(src, n, dst); break;
    case 8: shuffle_fixed<8>(src, n, dst); break;
    default:
      for (size_t i = 0; i < n; ++i)
        for (size_t k = 0; k < elem_size; ++k) dst[k * n + i] = src[i * elem_size + k];
  }
  // Bytes after the last whole element are copied unshuffled: with size 10 and elem_size 4, n is
  // 2, done is 8 and the last 2 bytes go over as they are.
  const size_t done = n * elem_size;
  if (size > done) std::memcpy(dst + done, src + done, size - done);
}

// The deflate library's state, one per level used, made at its first chunk.
struct h5_encoder::state {
  // Indexed by level, and set only once deflateInit has succeeded, so that the destructor ends no
  // stream that was never set up.
  std::array<bool, 10> zlib_ready{};
  std::array<z_stream, 10> z{};
#ifdef ZOLKA_HAVE_LIBDEFLATE
  std::array<libdeflate_compressor*, 10> ld{};
#endif
  state() = default;
  // A copy would free the same compressors twice. A z_stream must also stay at its address,
  // because zlib's inner state points back to it; the encoder holds this struct by pointer, so
  // moving an encoder leaves the streams in place.
  state(const state&) = delete;
  state& operator=(const state&) = delete;
  ~state() {
    for (size_t l = 0; l < z.size(); ++l)
      if (zlib_ready[l]) deflateEnd(&z[l]);
#ifdef ZOLKA_HAVE_LIBDEFLATE
    for (libdeflate_compressor* c : ld)
      if (c) libdeflate_free_compressor(c);
#endif
  }

  // deflate: in as one zlib stream (what HDF5's deflate filter stores) into out.
  h5_status deflate(h5_inflater which, int level, std::span<const unsigned char> in, h5_stored& out) {
    // The level is used as an index unchecked here; encode() has already limited it to 0..9.
    const size_t l = static_cast<size_t>(level);
#ifdef ZOLKA_HAVE_LIBDEFLATE
    if (which == h5_inflater::libdeflate) {
      if (!ld[l]) ld[l] = libdeflate_alloc_compressor(level);
      if (!ld[l]) return h5_status::fail(h5_code::unsupported, "libdeflate cannot be set up");
      const size_t bound = libdeflate_zlib_compress_bound(ld[l], in.size());
      // The buffer only grows, so after a large chunk it stays longer than later results. The
      // length to write is out.size, not bytes.size().
      if (out.bytes.size() < bound) out.bytes.resize(bound);
      out.size = libdeflate_zlib_compress(ld[l], in.data(), in.size(), out.bytes.data(), out.bytes.size());
      if (out.size == 0) return h5_status::fail(h5_code::inconsistent, "libdeflate could not deflate a chunk");
      return {};
    }
#else
    (void)which;
#endif
    // zlib counts its input in a uInt, so a larger size would be cut silently by the cast below.
    if (in.size() > UINT_MAX) return h5_status::fail(h5_code::unsupported, "a chunk of 4 GiB or more");
    z_stream& s = z[l];
    // The first chunk at a level pays for zlib's allocations; later ones only reset the stream,
    // which keeps its memory and level.
    if (!zlib_ready[l]) {
      s = z_stream{};
      if (deflateInit(&s, level) != Z_OK) return h5_status::fail(h5_code::unsupported, "zlib cannot be set up");
      zlib_ready[l] = true;
    } else if (deflateReset(&s) != Z_OK) {
      return h5_status::fail(h5_code::unsupported, "zlib cannot be set up");
    }
    const size_t bound = deflateBound(&s, static_cast<uLong>(in.size()));
    // The bound exceeds the input size, so an input just under the limit can pass the first check
    // and still fail this one.
    if (bound > UINT_MAX) return h5_status::fail(h5_code::unsupported, "a chunk of 4 GiB or more");
    if (out.bytes.size() < bound) out.bytes.resize(bound);
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = out.bytes.data();
    // The room offered is bound, not the buffer's possibly larger size, because the size is worked
    // out from it below: with bound 1000 and 400 bytes left over, out.size is 600.
    s.avail_out = static_cast<uInt>(bound);
    // With deflateBound's room a single Z_FINISH call completes the stream, so any other result is
    // a failure, not a request to call again.
    if (::deflate(&s, Z_FINISH) != Z_STREAM_END)
      return h5_status::fail(h5_code::inconsistent, "zlib could not deflate a chunk");
    out.size = bound - s.avail_out;
    return {};
  }
};

h5_encoder::h5_encoder(h5_inflater i) : deflater_(h5_inflater_available(i) ? i : h5_inflater::zlib) {}
h5_encoder::~h5_encoder() = default;
h5_encoder::h5_encoder(h5_encoder&& o) noexcept = default;
h5_encoder& h5_encoder::operator=(h5_encoder&& o) noexcept = default;

h5_status h5_encoder::encode(const h5_pipeline& p, std::span<const unsigned char> values, h5_stored& out) {
  if (p.elem_size == 0 || values.size() % p.elem_size != 0)
    return h5_status::fail(h5_code::unsupported, "values that are not a whole number of their size");
  if (p.deflate < 0 || p.deflate > 9)
    return h5_status::fail(h5_code::unsupported, "deflate level " + std::to_string(p.deflate));
  const size_t n = values.size();
  std::span<const unsigned char> data = values;
  if (p.shuffle) {
    // Straight into the result when nothing follows.
    std::vector<unsigned char>& to = p.deflate > 0 ? tmp_ : out.bytes;
    if (to.size() < n) to.resize(n);
    h5_shuffle(values, p.elem_size, std::span<unsigned char>(to.data(), n));
    data = std::span<const unsigned char>(to.data(), n);
  }
  if (p.deflate > 0) {
    if (!s_) s_ = std::make_unique<state>();
    return s_->deflate(deflater_, p.deflate, data, out);
  }
  if (!p.shuffle) {
    if (out.bytes.size() < n) out.bytes.resize(n);
    if (n > 0) std::memcpy(out.bytes.data(), values.data(), n);
  }
  out.size = n;
  return {};
}

// ---- Writing ---------------------------------------------------------------------

namespace {

using h5calls::hdf5_says;
using h5calls::hid;
using h5calls::quiet;

// write_failure: why a write failed: the system's reason where HDF5 gives
// one ("No space left on device"), else HDF5's own words.
std::string write_failure() {
  // Takes the text between the quotes after the mark: "error message = 'No space left on device'"
  // gives "No space left on device". Without the mark or a closing quote, the general message is
  // used.
  const std::string s = h5calls::innermost_error();
  const std::string mark = "error message = '";
  if (const size_t a = s.find(mark); a != std::string::npos) {
    const size_t b = s.find('\'', a + mark.size());
    if (b != std::string::npos) return s.substr(a + mark.size(), b - a - mark.size());
  }
  return "a chunk cannot be written" + (s.empty() ? std::string() : " (HDF5: " + s + ")");
}


h5_status unsupported(const std::string& why) { return h5_status::fail(h5_code::unsupported, why); }

// Makes an absolute prefix that ends in a slash: "" gives "/", and "a/b" gives "/a/b/".
std::string group_prefix(std::string_view group_path) {
  std::string g(group_path);
  if (g.empty() || g.front() != '/') g.insert(g.begin(), '/');
  if (g.back() != '/') g += '/';
  return g;
}

}  // namespace

struct h5_writer::impl {
  struct target {
    hid_t dataset = H5I_INVALID_HID;
    size_t rank = 0;
    std::array<hsize_t, h5_max_rank> extent{}, max{}, chunk{};
  };
  hid_t file = H5I_INVALID_HID;
  std::vector<target> targets;
  // Datasets are closed before the file, because under HDF5's default close degree a file stays
  // open while objects in it are.
  ~impl() {
    quiet q;
    for (const target& t : targets)
      if (t.dataset >= 0) H5Dclose(t.dataset);
    if (file >= 0) H5Fclose(file);
  }
};

h5_writer::h5_writer() = default;
h5_writer::h5_writer(h5_writer&& o) noexcept = default;
h5_writer& h5_writer::operator=(h5_writer&& o) noexcept = default;
h5_writer::~h5_writer() = default;
void h5_writer::close() { p_.reset(); }
// Drops the pointer without running the destructor, so the HDF5 handles stay open and the memory
// is not freed.
void h5_writer::abandon() noexcept { (void)p_.release(); }
bool h5_writer::is_open() const { return p_ != nullptr; }

h5_status h5_writer::open(const std::string& path, h5_writer& out) {
  // Whatever out held is closed first, and p_ is set only on success, so a failed open leaves out
  // closed.
  out.close();
  auto p = std::make_unique<impl>();
  quiet q;
  // The close degree left to the first opening (netCDF-C's): HDF5 shares an
  // open file only between openings that agree on it.
  hid fapl(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
  if (fapl.bad() || H5Pset_fclose_degree(fapl, H5F_CLOSE_DEFAULT) < 0)
    return h5_status::fail(h5_code::not_hdf5, "HDF5 cannot be set up" + hdf5_says());
  p->file = H5Fopen(path.c_str(), H5F_ACC_RDWR, fapl);
  if (p->file < 0) return h5_status::fail(h5_code::not_hdf5, "HDF5 does not open it" + hdf5_says());
  out.p_ = std::move(p);
  return {};
}

h5_status h5_writer::target(std::string_view group_path, std::string_view name, int& id, h5_pipeline& pipe,
                            std::vector<uint64_t>& chunk) {
  id = -1;
  if (!p_) return h5_status::fail(h5_code::not_found, "the HDF5 side is not open");
  quiet q;
  const std::string group = group_prefix(group_path);
  impl::target t;
  // netCDF-C's name for a variable named after a dimension it is not the coordinate of.
  for (const std::string& candidate : {group + "_nc4_non_coord_" + std::string(name), group + std::string(name)}) {
    if (H5Lexists(p_->file, candidate.c_str(), H5P_DEFAULT) <= 0) continue;
    t.dataset = H5Dopen2(p_->file, candidate.c_str(), H5P_DEFAULT);
    if (t.dataset >= 0) break;
  }
  H5Eclear2(H5E_DEFAULT);
  if (t.dataset < 0) return h5_status::fail(h5_code::not_found, "no dataset " + group + std::string(name));
  // Kept open from here, so that the object closes it on every way out.
  p_->targets.push_back(t);
  impl::target& k = p_->targets.back();

  hid dtype(H5Dget_type(k.dataset), H5Tclose);
  hid space(H5Dget_space(k.dataset), H5Sclose);
  hid dcpl(H5Dget_create_plist(k.dataset), H5Pclose);
  if (dtype.bad() || space.bad() || dcpl.bad()) return unsupported("its type, shape or layout cannot be read" + hdf5_says());
  const H5T_class_t cls = H5Tget_class(dtype);
  if (cls != H5T_INTEGER && cls != H5T_FLOAT) return unsupported("not a number type");
  const bool big = H5Tget_order(dtype) == H5T_ORDER_BE;
  pipe.elem_size = H5Tget_size(dtype);
  // A direct chunk write skips HDF5's type conversion, so the values in memory must already have
  // the file's byte order. Single bytes have none.
  if (pipe.elem_size > 1 && big != (std::endian::native == std::endian::big))
    return unsupported("stored in the other byte order");
  const int rank = H5Sget_simple_extent_ndims(space);
  if (rank <= 0 || static_cast<size_t>(rank) > h5_max_rank) return unsupported("a scalar, or too many dimensions");
  k.rank = static_cast<size_t>(rank);
  H5Sget_simple_extent_dims(space, k.extent.data(), k.max.data());
  if (H5Pget_layout(dcpl) != H5D_CHUNKED) return unsupported("not chunked");
  if (H5Pget_chunk(dcpl, rank, k.chunk.data()) != rank) return unsupported("its chunk shape cannot be read" + hdf5_says());
  const int nf = H5Pget_nfilters(dcpl);
  pipe.shuffle = false;
  pipe.deflate = 0;
  bool deflated = false;
  // Accepts no filter, shuffle, deflate, or shuffle then deflate, the one order encode() applies.
  // A shuffle after deflate, a repeated filter or any other filter is refused.
  for (int i = 0; i < nf; ++i) {
    unsigned flags = 0, config = 0, params[8] = {0};
    size_t np = 8;
    const H5Z_filter_t f = H5Pget_filter2(dcpl, static_cast<unsigned>(i), &flags, &np, params, 0, nullptr, &config);
    if (f == H5Z_FILTER_SHUFFLE && !pipe.shuffle && !deflated) {
      pipe.shuffle = true;
    } else if (f == H5Z_FILTER_DEFLATE && !deflated) {
      deflated = true;
      pipe.deflate = np > 0 ? static_cast<int>(params[0]) : 0;
    } else {
      return unsupported("a filter the chunk writer does not apply (" + h5_filter_name(static_cast<int>(f)) + ")");
    }
  }
  if (pipe.deflate < 0 || pipe.deflate > 9) return unsupported("deflate level " + std::to_string(pipe.deflate));
  chunk.assign(k.chunk.begin(), k.chunk.begin() + rank);
  // The id is an index rather than a pointer, so it stays good when later calls make the vector
  // move its elements.
  id = static_cast<int>(p_->targets.size() - 1);
  return {};
}

h5_status h5_writer::write(int id, std::span<const size_t> origin, std::span<const unsigned char> stored) {
  if (!p_ || id < 0 || static_cast<size_t>(id) >= p_->targets.size()) return unsupported("no such dataset");
  impl::target& t = p_->targets[static_cast<size_t>(id)];
  if (origin.size() != t.rank) return unsupported("a chunk of another rank");
  quiet q;
  // Starts as a copy of the current extent, so dimensions that need no growth keep their length
  // when the dataset is extended.
  std::array<hsize_t, h5_max_rank> offset{}, extent = t.extent;
  bool grow = false;
  for (size_t d = 0; d < t.rank; ++d) {
    offset[d] = origin[d];
    if (origin[d] % t.chunk[d] != 0) return unsupported("a chunk that does not start on the chunk grid");
    const hsize_t end = origin[d] + t.chunk[d];
    if (end <= t.extent[d]) continue;
    if (t.max[d] != H5S_UNLIMITED)
      return unsupported("a chunk beyond the extent (" + std::to_string(t.extent[d]) + ") of a fixed dimension");
    extent[d] = end;
    grow = true;
  }
  if (grow) {
    // The extent must grow before the write, because HDF5 refuses a chunk that lies outside it.
    // The new extent is remembered only once HDF5 has accepted it.
    if (H5Dset_extent(t.dataset, extent.data()) < 0)
      return h5_status::fail(h5_code::inconsistent, "the dataset cannot be extended" + hdf5_says());
    t.extent = extent;
  }
  // The filter mask 0 says that no filter was skipped. HDF5 stores the bytes without checking
  // them, so they must be encoded with the pipeline target() reported for this dataset, or they
  // cannot be read back.
  if (H5Dwrite_chunk(t.dataset, H5P_DEFAULT, 0, offset.data(), stored.size(), stored.data()) < 0)
    return h5_status::fail(h5_code::inconsistent, write_failure());
  return {};
}

}  // namespace zolka::ncio
