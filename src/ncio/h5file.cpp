// The HDF5 view of a NetCDF-4 file: every HDF5 call of the chunk path is here,
// made on the I/O thread with HDF5's error printing off. The file's own
// descriptor and mapping serve the reads that need no HDF5 (read_raw,
// in_place), on any thread.
#include <fcntl.h>
#include <hdf5.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <map>

#include "h5calls.h"
#include "h5chunks.h"

namespace zolka::ncio {
namespace {

using h5calls::hdf5_says;
using h5calls::hid;
using h5calls::quiet;


// An unsupported status marks data that this path does not read, an inconsistent one data that
// HDF5 cannot read or that contradicts the file's size.
h5_status unsupported(const std::string& why) { return h5_status::fail(h5_code::unsupported, why); }
h5_status inconsistent(const std::string& why) { return h5_status::fail(h5_code::inconsistent, why); }

// Within the file: [address, address + bytes) ends at or before size.
bool within(uint64_t address, uint64_t bytes, uint64_t size) {
  // The subtraction cannot wrap because address <= size is tested first, whereas address + bytes
  // could overflow. With size 100 and address 90, 10 bytes pass and 11 fail.
  return address != h5_no_address && address <= size && bytes <= size - address;
}

// The numeric type of an HDF5 atomic type, as netCDF-C maps them.
bool numeric_type(hid_t t, ntype& out, std::string& why) {
  const H5T_class_t cls = H5Tget_class(t);
  const size_t size = H5Tget_size(t);
  if (cls == H5T_INTEGER) {
    // Values are handled as whole bytes, so each bit must count: a 12-bit integer kept in 2 bytes
    // has precision 12, not 16, and is refused.
    if (H5Tget_precision(t) != 8 * size || H5Tget_offset(t) != 0) {
      why = "an integer type with padding bits";
      return false;
    }
    const bool sign = H5Tget_sign(t) == H5T_SGN_2;
    switch (size) {
      case 1: out = sign ? ntype::byte_ : ntype::ubyte; return true;
      case 2: out = sign ? ntype::short_ : ntype::ushort; return true;
      case 4: out = sign ? ntype::int_ : ntype::uint; return true;
      case 8: out = sign ? ntype::int64 : ntype::uint64; return true;
      default: break;
    }
    why = "an integer of " + std::to_string(size) + " bytes";
    return false;
  }
  if (cls == H5T_FLOAT) {
    // H5Tequal answers positive for equal, 0 for different and negative on failure, so "> 0" takes
    // a failed comparison as no match. Both byte orders pass here; describe records which one it
    // is.
    const bool ieee = (size == 4 && (H5Tequal(t, H5T_IEEE_F32LE) > 0 || H5Tequal(t, H5T_IEEE_F32BE) > 0)) ||
                      (size == 8 && (H5Tequal(t, H5T_IEEE_F64LE) > 0 || H5Tequal(t, H5T_IEEE_F64BE) > 0));
    if (ieee) {
      out = size == 4 ? ntype::float_ : ntype::double_;
      return true;
    }
    why = "a floating-point type that is not IEEE single or double";
    return false;
  }
  why = cls == H5T_STRING ? "characters or strings" : "a type that is not a plain number";
  return false;
}

// The filter pipeline; the chunk path reads shuffle and deflate, in the order
// netCDF-C writes them (shuffle, then deflate), each at most once.
h5_status read_filters(hid_t dcpl, h5_var& v) {
  // Two passes: the first collects the whole pipeline into v.filters, the second judges it, so
  // that a refusal over the order can name every filter and not just those met so far.
  const int n = H5Pget_nfilters(dcpl);
  if (n < 0) return inconsistent("its filter pipeline cannot be read" + hdf5_says());
  h5_status ok;
  for (int i = 0; i < n; ++i) {
    unsigned flags = 0, config = 0;
    // nparams goes in as the room available and comes back as the number of parameters the filter
    // has, which can be more than 16.
    size_t nparams = 16;
    std::vector<unsigned> params(nparams);
    char name[64] = {0};
    const H5Z_filter_t id = H5Pget_filter2(dcpl, static_cast<unsigned>(i), &flags, &nparams, params.data(),
                                           sizeof name, name, &config);
    if (id < 0) return inconsistent("its filter pipeline cannot be read" + hdf5_says());
    if (nparams > params.size()) {  // more parameters than asked for: ask again for all
      params.resize(nparams);
      H5Pget_filter_by_id2(dcpl, id, &flags, &nparams, params.data(), 0, nullptr, &config);
    }
    params.resize(std::min(nparams, params.size()));
    h5_filter f;
    f.id = static_cast<int>(id);
    f.name = h5_filter_name(f.id);
    f.params = std::move(params);
    f.optional = (flags & H5Z_FLAG_OPTIONAL) != 0;
    v.filters.push_back(std::move(f));
  }
  // v.shuffle and v.deflate record how far the accepted order has come, a negative v.deflate
  // meaning no deflate yet. With deflate then shuffle, the second step finds deflate already set
  // and falls to the refusal over order; a repeated filter ends there too. The first refusal stops
  // the loop.
  for (size_t i = 0; i < v.filters.size() && ok; ++i) {
    const h5_filter& f = v.filters[i];
    if (f.id == H5Z_FILTER_SHUFFLE && !v.shuffle && v.deflate < 0) {
      if (f.params.empty() || f.params[0] == 0) ok = inconsistent("a shuffle filter without its value size");
      v.shuffle = true;
    } else if (f.id == H5Z_FILTER_DEFLATE && v.deflate < 0) {
      // A missing level becomes 0 rather than staying negative, so that a second deflate is still
      // noticed.
      v.deflate = f.params.empty() ? 0 : static_cast<int>(f.params[0]);
    } else if (f.id == H5Z_FILTER_SHUFFLE || f.id == H5Z_FILTER_DEFLATE) {
      ok = unsupported("filters in the order " + [&] {
        std::string s;
        for (const h5_filter& g : v.filters) s += (s.empty() ? "" : ", ") + g.name;
        return s;
      }() + " (the chunk path reads shuffle, then deflate)");
    } else {
      ok = unsupported("the " + f.name + " filter");
    }
  }
  return ok;
}

// The value written for storage never written, in the dataset's own type;
// left empty when the file asks for none (reads of such storage are then
// left to the library).
void read_fill(hid_t dcpl, hid_t dtype, h5_var& v) {
  H5D_fill_time_t when = H5D_FILL_TIME_IFSET;
  H5D_fill_value_t status = H5D_FILL_VALUE_UNDEFINED;
  if (H5Pget_fill_time(dcpl, &when) < 0 || H5Pfill_value_defined(dcpl, &status) < 0) return;
  // Only a fill value set by the user is taken. On each early return v.fill stays empty, and
  // chunks and fetch then refuse a chunk that was never written.
  if (when == H5D_FILL_TIME_NEVER || status != H5D_FILL_VALUE_USER_DEFINED) return;
  // v.elem_size must be set before this call, as it sizes the buffer HDF5 writes one value of
  // dtype into.
  std::vector<unsigned char> fill(v.elem_size);
  if (H5Pget_fill_value(dcpl, dtype, fill.data()) < 0) return;
  v.fill = std::move(fill);
}

}  // namespace

std::string h5_filter_name(int id) {
  switch (id) {
    case H5Z_FILTER_DEFLATE: return "deflate";
    case H5Z_FILTER_SHUFFLE: return "shuffle";
    case H5Z_FILTER_FLETCHER32: return "fletcher32";
    case H5Z_FILTER_SZIP: return "szip";
    case H5Z_FILTER_NBIT: return "nbit";
    case H5Z_FILTER_SCALEOFFSET: return "scaleoffset";
    case 307: return "bzip2";
    case 32001: return "blosc";
    case 32004: return "lz4";
    case 32015: return "zstd";
    default: return "filter " + std::to_string(id);
  }
}

// Owns the HDF5 file, the descriptor, the mapping and the open datasets. The initial values mean
// "not held", so the destructor can clean up after an open that failed at any step.
struct h5_file::impl {
  hid_t file = H5I_INVALID_HID;
  int fd = -1;
  // Taken once at opening and not refreshed; the bounds checks and the length of the mapping rest
  // on it.
  uint64_t size = 0;
  const unsigned char* map = nullptr;
  h5_open_options opt;
  // Keyed by the path asked for, not the one found. The h5_var objects live on the heap and stay
  // until the file is closed, so pointers given out by lookup survive later insertions.
  std::map<std::string, std::unique_ptr<h5_var>, std::less<>> vars;
  int mapped_slot = -1;

  ~impl() {
    {
      quiet q;
      // Datasets are closed before the file, since under the default close degree an open dataset
      // can keep the file open inside HDF5.
      for (auto& [path, v] : vars)
        if (v->dataset >= 0) H5Dclose(v->dataset);
      if (file >= 0) H5Fclose(file);
    }
    if (map) {
      forget_mapping(mapped_slot);
      ::munmap(const_cast<unsigned char*>(map), static_cast<size_t>(size));
    }
    if (fd >= 0) ::close(fd);
  }
  h5_status describe(const std::string& path, h5_var& v) const;
};

h5_file::h5_file() = default;
h5_file::h5_file(h5_file&& o) noexcept = default;
h5_file& h5_file::operator=(h5_file&& o) noexcept = default;
h5_file::~h5_file() = default;
// Runs the destructor of impl, so pointers obtained from lookup or in_place must not be used
// afterwards.
void h5_file::close() { p_.reset(); }
bool h5_file::is_open() const { return p_ != nullptr; }
uint64_t h5_file::size() const { return p_ ? p_->size : 0; }

// out is closed first and filled only at the very end: a failed open leaves it closed, and the
// partly built impl releases what it had acquired.
h5_status h5_file::open(const std::string& path, h5_file& out, h5_open_options opt) {
  out.close();
  auto p = std::make_unique<impl>();
  p->opt = opt;
  p->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (p->fd < 0) return h5_status::fail(h5_code::not_hdf5, std::string("cannot be opened: ") + std::strerror(errno));
  struct stat st{};
  if (::fstat(p->fd, &st) != 0 || !S_ISREG(st.st_mode))
    return h5_status::fail(h5_code::not_hdf5, "not a regular file");
  p->size = static_cast<uint64_t>(st.st_size);
  quiet q;
  // netCDF-C may hold the same file open: HDF5 then shares it, which asks for
  // the same close degree as the first opening (whatever it was).
  hid fapl(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
  if (fapl.bad() || H5Pset_fclose_degree(fapl, H5F_CLOSE_DEFAULT) < 0)
    return h5_status::fail(h5_code::not_hdf5, "HDF5 cannot be set up" + hdf5_says());
  p->file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, fapl);
  if (p->file < 0) return h5_status::fail(h5_code::not_hdf5, "HDF5 does not open it" + hdf5_says());
  // mmap refuses a length of 0, so an empty file is not mapped. A failed mapping is no error
  // either: in_place then returns null, and read_raw still works through the descriptor.
  if (p->size > 0 && p->size <= SIZE_MAX) {
    void* m = ::mmap(nullptr, static_cast<size_t>(p->size), PROT_READ, MAP_SHARED, p->fd, 0);
    if (m != MAP_FAILED) {
      p->map = static_cast<const unsigned char*>(m);
      p->mapped_slot = remember_mapping(p->map, static_cast<size_t>(p->size), path);
    }
  }
  out.p_ = std::move(p);
  return {};
}

// Success means the dataset was found, not that it can be read: the caller must check decodable.
// Later lookups of the same path return the same object without touching HDF5.
h5_status h5_file::lookup(std::string_view group_path, std::string_view name, const h5_var*& out) {
  out = nullptr;
  if (!p_) return h5_status::fail(h5_code::not_found, "the HDF5 view is not open");
  std::string group(group_path);
  // Brings the group to the form "/a/b/": an empty path gives "/", and "ocean" gives "/ocean/", so
  // that the name can simply be appended.
  if (group.empty() || group.front() != '/') group.insert(group.begin(), '/');
  if (group.back() != '/') group += '/';
  const std::string path = group + std::string(name);
  if (auto it = p_->vars.find(path); it != p_->vars.end()) {
    out = it->second.get();
    return {};
  }
  quiet q;
  // netCDF-C stores a variable named after a dimension that it is not the
  // coordinate of under another name (the dimension's scale holds the name).
  auto v = std::make_unique<h5_var>();
  // The prefixed name is tried first, because the plain name may exist too and then be the
  // dimension's scale instead of the variable.
  for (const std::string& candidate : {group + "_nc4_non_coord_" + std::string(name), path}) {
    if (H5Lexists(p_->file, candidate.c_str(), H5P_DEFAULT) <= 0) continue;
    v->dataset = H5Dopen2(p_->file, candidate.c_str(), H5P_DEFAULT);
    if (v->dataset >= 0) {
      v->path = candidate;
      break;
    }
  }
  H5Eclear2(H5E_DEFAULT);
  if (v->dataset < 0) return h5_status::fail(h5_code::not_found, "no dataset " + path);
  const std::string found = v->path;
  // A refusal is kept in the variable instead of being returned, so a dataset that cannot be
  // decoded is cached with its reason and not examined again.
  v->decodable = p_->describe(found, *v);
  out = v.get();
  p_->vars.emplace(path, std::move(v));
  return {};
}

// Fills v step by step and returns at the first refusal, so later fields may be unset unless
// decodable holds. The hid wrappers close their handles on every return.
h5_status h5_file::impl::describe(const std::string& path, h5_var& v) const {
  (void)path;
  hid dtype(H5Dget_type(v.dataset), H5Tclose);
  hid space(H5Dget_space(v.dataset), H5Sclose);
  hid dcpl(H5Dget_create_plist(v.dataset), H5Pclose);
  if (dtype.bad() || space.bad() || dcpl.bad()) return inconsistent("its type, shape or layout cannot be read" + hdf5_says());

  std::string why;
  if (!numeric_type(dtype, v.type, why)) return unsupported("it holds " + why);
  v.elem_size = H5Tget_size(dtype);
  const H5T_order_t order = H5Tget_order(dtype);
  v.big_endian = order == H5T_ORDER_BE;
  const bool native_big = std::endian::native == std::endian::big;
  // Single bytes have no order, so they are not marked. Big-endian 2-byte values on a
  // little-endian machine are.
  v.reversed = v.elem_size > 1 && v.big_endian != native_big;

  const int rank = H5Sget_simple_extent_ndims(space);
  if (rank < 0) return inconsistent("its shape cannot be read" + hdf5_says());
  if (rank == 0) return unsupported("a scalar");
  if (static_cast<size_t>(rank) > h5_max_rank) return unsupported(std::to_string(rank) + " dimensions");
  std::vector<hsize_t> dims(static_cast<size_t>(rank));
  H5Sget_simple_extent_dims(space, dims.data(), nullptr);
  v.shape.assign(dims.begin(), dims.end());
  uint64_t total = v.elem_size;
  // The product sticks at UINT64_MAX instead of wrapping, so an absurd shape fails the size checks
  // below rather than passing as a small one. For 4-byte values of shape 10 by 20 it is 800.
  for (uint64_t n : v.shape) total = (n != 0 && total > UINT64_MAX / n) ? UINT64_MAX : total * n;
  read_fill(dcpl, dtype, v);

  switch (H5Pget_layout(dcpl)) {
    case H5D_CONTIGUOUS: {
      v.layout = h5_layout::contiguous;
      if (H5Pget_external_count(dcpl) > 0) return unsupported("values in external files");
      const haddr_t a = H5Dget_offset(v.dataset);
      H5Eclear2(H5E_DEFAULT);
      v.bytes = total;
      // An undefined offset is no failure here: no storage has been allocated yet, so v.address is
      // not set and there is no range to check.
      if (a == HADDR_UNDEF) return {};  // never written: the fill value
      v.address = a;
      if (!within(v.address, v.bytes, size))
        return inconsistent("its values (" + std::to_string(v.bytes) + " bytes at " + std::to_string(v.address) +
                            ") lie beyond the end of the file (" + std::to_string(size) + " bytes)");
      return {};
    }
    case H5D_COMPACT: {
      v.layout = h5_layout::compact;
      // HDF5 keeps compact values in the object header, where a message holds at most 64 KiB. The
      // test also bounds the allocation that follows.
      if (total > (uint64_t(1) << 16)) return inconsistent("a compact dataset of " + std::to_string(total) + " bytes");
      v.compact.resize(static_cast<size_t>(total));
      // Reading into a copy of the file's own type makes HDF5 convert nothing: the bytes keep the
      // file's order, which v.reversed describes.
      hid mem(H5Tcopy(dtype), H5Tclose);
      if (mem.bad() || H5Dread(v.dataset, mem, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.compact.data()) < 0)
        return inconsistent("its values cannot be read" + hdf5_says());
      return {};
    }
    case H5D_CHUNKED: break;
    default: return unsupported("a virtual or unknown layout");
  }

  v.layout = h5_layout::chunked;
  std::vector<hsize_t> chunk(static_cast<size_t>(rank));
  if (H5Pget_chunk(dcpl, rank, chunk.data()) != rank) return inconsistent("its chunk shape cannot be read" + hdf5_says());
  v.chunk.assign(chunk.begin(), chunk.end());
  v.chunk_bytes = v.elem_size;
  // Dividing the limit avoids overflow: 4-byte values with n = 2^30 give 4 > 4, false, so exactly
  // 4 GiB passes, and one value more fails. Refusing 0 first protects this division and those in
  // chunks.
  for (uint64_t n : v.chunk) {
    if (n == 0) return inconsistent("a chunk length of 0");
    if (v.chunk_bytes > (uint64_t(1) << 32) / n) return inconsistent("chunks of more than 4 GiB");
    v.chunk_bytes *= n;
  }
  unsigned opts = 0;
  if (H5Pget_chunk_opts(dcpl, &opts) >= 0 && (opts & H5D_CHUNK_DONT_FILTER_PARTIAL_CHUNKS))
    return unsupported("edge chunks stored without filters");
  H5Eclear2(H5E_DEFAULT);
  if (h5_status s = read_filters(dcpl, v); !s) return s;
  hsize_t n = 0;
  // HDF5 1.10.8 counts no chunks for H5S_ALL: the dataset's own space is given.
  if (H5Dget_num_chunks(v.dataset, space, &n) < 0) return inconsistent("its chunks cannot be counted" + hdf5_says());
  v.nchunks = n;
  // Decides how chunks asks about each chunk: by address and size up to the limit, by size alone
  // above it.
  v.addresses = n <= opt.address_limit;
  return {};
}

h5_status h5_file::chunks(const h5_var& v, std::span<const size_t> start, std::span<const size_t> count,
                          std::vector<h5_chunk>& out) const {
  out.clear();
  if (!v.decodable) return v.decodable;
  if (v.layout != h5_layout::chunked) return unsupported("not chunked");
  const size_t r = v.rank();
  if (start.size() != r || count.size() != r) return unsupported("a slab of another rank");
  std::array<uint64_t, h5_max_rank> lo{}, hi{}, grid{};
  for (size_t d = 0; d < r; ++d) {
    if (start[d] > v.shape[d] || count[d] > v.shape[d] - start[d])
      return unsupported("a slab beyond the dataset's extent (" + std::to_string(v.shape[d]) + " along dimension " +
                         std::to_string(d) + ")");
    // An empty slab touches no chunk. Leaving here also keeps the "- 1" below from wrapping when
    // start is 0.
    if (count[d] == 0) return {};
    // First and last chunk touched, and chunks along the dimension, rounded up. Length 100, chunks
    // of 30, start 25 and count 40 give lo 0, hi 64 / 30 = 2 and grid 129 / 30 = 4.
    lo[d] = start[d] / v.chunk[d];
    hi[d] = (start[d] + count[d] - 1) / v.chunk[d];
    grid[d] = (v.shape[d] + v.chunk[d] - 1) / v.chunk[d];
  }
  quiet q;
  std::array<uint64_t, h5_max_rank> at = lo;
  std::array<hsize_t, h5_max_rank> offset{};
  for (;;) {
    h5_chunk c;
    for (size_t d = 0; d < r; ++d) {
      c.origin[d] = at[d] * v.chunk[d];
      offset[d] = c.origin[d];
      // Row-major number of the chunk in the whole grid: index (2, 3) in a grid of 4 by 5 gives 2
      // * 5 + 3 = 13.
      c.number = c.number * grid[d] + at[d];
    }
    if (v.addresses) {
      unsigned mask = 0;
      haddr_t a = HADDR_UNDEF;
      hsize_t bytes = 0;
      if (H5Dget_chunk_info_by_coord(v.dataset, offset.data(), &mask, &a, &bytes) < 0)
        return inconsistent("its chunk index cannot be read" + hdf5_says());
      if (a != HADDR_UNDEF) {
        c.address = a;
        c.bytes = bytes;
        c.filter_mask = mask;
        // An address with no bytes contradicts itself, so it is refused like a range outside the
        // file.
        if (bytes == 0 || !within(c.address, c.bytes, p_->size))
          return inconsistent("chunk " + std::to_string(c.number) + " (" + std::to_string(bytes) + " bytes at " +
                              std::to_string(a) + ") lies beyond the end of the file (" + std::to_string(p_->size) +
                              " bytes)");
      }
    } else {
      hsize_t bytes = 0;
      if (H5Dget_chunk_storage_size(v.dataset, offset.data(), &bytes) < 0) {
        // HDF5 1.10.8 fails this way for a chunk never written too: the
        // address query (slower) tells the two apart.
        H5Eclear2(H5E_DEFAULT);
        unsigned mask = 0;
        haddr_t a = HADDR_UNDEF;
        // Only a successful query with an undefined address proves the chunk was never written; a
        // real address means the size query truly failed.
        if (H5Dget_chunk_info_by_coord(v.dataset, offset.data(), &mask, &a, &bytes) < 0 || a != HADDR_UNDEF)
          return inconsistent("its chunk index cannot be read" + hdf5_says());
        bytes = 0;
      }
      c.bytes = bytes;
      // With no address known, the file's size is the only bound to hold the chunk against; fetch
      // later sizes its buffer from this number.
      if (bytes > p_->size)
        return inconsistent("chunk " + std::to_string(c.number) + " of " + std::to_string(bytes) +
                            " bytes, more than the file holds");
    }
    if (!c.written() && v.fill.empty())
      return unsupported("a chunk never written, of a variable without a fill value");
    out.push_back(c);
    // Steps like an odometer, last dimension fastest: from lo (0, 1) to hi (1, 2) it visits (0,
    // 1), (0, 2), (1, 1), (1, 2). When the first dimension wraps too, the list is complete. The
    // rank is at least 1, as describe refuses scalars.
    size_t d = r;
    while (d > 0) {
      --d;
      if (at[d] < hi[d]) {
        ++at[d];
        break;
      }
      at[d] = lo[d];
      if (d == 0) return {};
    }
  }
}

h5_status h5_file::read_raw(const h5_chunk& c, std::span<unsigned char> out) const {
  if (!p_) return unsupported("the HDF5 view is not open");
  if (c.address == h5_no_address) return unsupported("a chunk whose address is not known");
  if (out.size() < c.bytes) return unsupported("a buffer shorter than the chunk");
  if (!within(c.address, c.bytes, p_->size)) return inconsistent("a chunk beyond the end of the file");
  uint64_t done = 0;
  // pread may return fewer bytes than asked, so the loop goes on from done. It takes an explicit
  // offset and leaves the descriptor's position alone, so threads can read at once.
  while (done < c.bytes) {
    const ssize_t n = ::pread(p_->fd, out.data() + done, static_cast<size_t>(c.bytes - done),
                              static_cast<off_t>(c.address + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return inconsistent(std::string("a chunk cannot be read: ") + std::strerror(errno));
    // The bounds check used the size at opening, so the end can still come early; without this
    // return the loop would never finish.
    if (n == 0) return inconsistent("the file ends inside a chunk (cut since it was opened?)");
    done += static_cast<uint64_t>(n);
  }
  return {};
}

// Changes c as well as raw: a read through HDF5 sets the filter mask, and a chunk found to be
// never written gets 0 bytes. raw only grows, so it may be longer than the chunk.
h5_status h5_file::fetch(const h5_var& v, h5_chunk& c, std::vector<unsigned char>& raw) const {
  if (!p_) return unsupported("the HDF5 view is not open");
  if (raw.size() < c.bytes) raw.resize(static_cast<size_t>(c.bytes));
  if (!c.written()) return {};
  if (c.address != h5_no_address) return read_raw(c, std::span<unsigned char>(raw.data(), static_cast<size_t>(c.bytes)));
  quiet q;
  std::array<hsize_t, h5_max_rank> offset{};
  for (size_t d = 0; d < v.rank(); ++d) offset[d] = c.origin[d];
  uint32_t mask = 0;
  // Gives the stored bytes with the filters still applied, and in mask the filters skipped for
  // this chunk. The call is not told the buffer's length, so raw must already hold c.bytes.
  if (H5Dread_chunk(v.dataset, H5P_DEFAULT, offset.data(), &mask, raw.data()) < 0) {
    // Without filters HDF5 gives a chunk never written its full size in
    // chunks (it stores no sizes): the address query tells it apart.
    const std::string says = hdf5_says();
    // The error text was saved above because this second query replaces what HDF5 has on its error
    // stack.
    unsigned m = 0;
    haddr_t a = 0;
    hsize_t bytes = 0;
    if (!v.filters.empty() || H5Dget_chunk_info_by_coord(v.dataset, offset.data(), &m, &a, &bytes) < 0 ||
        a != HADDR_UNDEF)
      return inconsistent("chunk " + std::to_string(c.number) + " cannot be read" + says);
    if (v.fill.empty()) return unsupported("a chunk never written, of a variable without a fill value");
    // The same mark chunks gives a chunk never written when it knows only sizes.
    c.bytes = 0;
    return {};
  }
  c.filter_mask = mask;
  return {};
}

// Null means the caller must read another way or refuse. The pointer is valid only while the file
// stays open.
const unsigned char* h5_file::in_place(uint64_t address, uint64_t bytes) const {
  if (!p_ || !p_->map || !within(address, bytes, p_->size)) return nullptr;
  return p_->map + address;
}

}  // namespace zolka::ncio
