// The chunk path of NetCDF-4 files: an HDF5 view of the file that finds a
// variable's storage and the chunks a hyperslab needs and reads them raw, and
// the decoding of those chunks (inflate, unshuffle) and the copy of their part
// into a slab, which run on any thread without HDF5.
//
// Calls that touch HDF5 (h5_file::open, lookup, chunks, fetch) belong to the
// one thread that makes the netCDF-C calls; read_raw, h5_decoder and
// h5_copy_part may run on any thread. Nothing here throws for a file that
// the chunk path cannot take: the result says why (h5_status), so that the
// caller reads the values through netCDF-C instead, with a note.
//
// Values come out as the file stores them: in its byte order, with
// h5_var::reversed telling that it is the reverse of the machine's (as
// nc_slab::reversed, which read_slab sets), so that the decoders of classic
// values take them unchanged.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ncio.h"

namespace zolka::ncio {

// ---- Results -----------------------------------------------------------------

enum class h5_code {
  ok,
  not_hdf5,      // not an HDF5 file, or HDF5 would not open it
  not_found,     // no such group or dataset
  unsupported,   // a filter, type, layout or slab the chunk path does not read
  inconsistent,  // the file contradicts itself: a chunk outside the file, an inflate of the wrong size
  elsewhere,     // readable, but the netCDF library reads it as well (compact, never written, ...)
};
struct h5_status {
  h5_code code = h5_code::ok;
  std::string note;  // one line, for the caller's note ("" when ok)
  bool ok() const { return code == h5_code::ok; }
  explicit operator bool() const { return ok(); }
  static h5_status fail(h5_code c, std::string note) { return {c, std::move(note)}; }
};

// ---- Storage -----------------------------------------------------------------

constexpr size_t h5_max_rank = 8;                  // more dimensions: unsupported
constexpr uint64_t h5_no_address = UINT64_MAX;     // never written (or not known)

enum class h5_layout { contiguous, chunked, compact, other };

// One filter of a chunked dataset's pipeline, in the order applied on writing.
struct h5_filter {
  int id = 0;  // HDF5's number: 1 deflate, 2 shuffle, 3 fletcher32, 4 szip, 5 nbit, 6 scaleoffset, 32015 zstd, ...
  std::string name;
  std::vector<unsigned> params;
  bool optional = false;  // a chunk the filter failed on is stored without it (its bit in the chunk's mask)
};
// filter_name: "deflate", "shuffle", ...; "filter N" for others.
std::string h5_filter_name(int id);

struct h5_var {
  std::string path;  // of the dataset, "/group/name"
  h5_layout layout = h5_layout::other;
  std::vector<uint64_t> shape;  // current extent (a record dimension: this dataset's records)
  ntype type = ntype::double_;  // the numeric type it holds (when decodable)
  size_t elem_size = 0;
  bool big_endian = false;
  bool reversed = false;  // stored in the reverse of the machine's byte order

  // contiguous: where the values lie (h5_no_address when never written), and their bytes.
  uint64_t address = h5_no_address;
  uint64_t bytes = 0;
  // compact: the values, as stored.
  std::vector<unsigned char> compact;

  // chunked: the chunk shape and its bytes, the pipeline (shuffle and deflate
  // are read here; anything else makes the variable unsupported), and the
  // chunks written.
  std::vector<uint64_t> chunk;
  uint64_t chunk_bytes = 0;
  std::vector<h5_filter> filters;
  bool shuffle = false;
  int deflate = -1;  // level, -1 without
  uint64_t nchunks = 0;
  // chunk addresses known (h5_chunk::address, read_raw on any thread): looking
  // one up costs HDF5 1.10 time in proportion to the chunks before it, so only
  // variables of at most h5_open_options::address_limit chunks get them; the
  // others are read with fetch (HDF5's direct chunk read, on the I/O thread).
  bool addresses = false;
  // One value in the file's order for chunks never written (HDF5's fill
  // value); empty when the file asks for none to be written (then such a
  // chunk is refused and the library decides).
  std::vector<unsigned char> fill;

  // decodable: whether the chunk path reads it, else why not.
  h5_status decodable;

  int64_t dataset = -1;  // HDF5's id (I/O thread only)
  size_t rank() const { return shape.size(); }
};

// One chunk a slab needs.
struct h5_chunk {
  std::array<uint64_t, h5_max_rank> origin{};  // index of its first value along each dimension
  uint64_t number = 0;                         // its place in C order over the variable's chunks (a key to share it)
  uint64_t address = h5_no_address;            // in the file, when known (h5_var::addresses)
  uint64_t bytes = 0;                          // stored bytes; 0 when never written (the fill value)
  uint32_t filter_mask = 0;                    // bit i: filter i was not applied (known once fetched)
  bool written() const { return bytes > 0; }
};

struct h5_open_options {
  uint64_t address_limit = 1024;  // h5_var::addresses up to this many chunks
};

// ---- The HDF5 view (I/O thread) ---------------------------------------------

class h5_file {
 public:
  // open: read-only, beside a netCDF-C handle on the same file if any (HDF5
  // shares its open file between the two). HDF5's error printing is off
  // during every call here.
  static h5_status open(const std::string& path, h5_file& out, h5_open_options opt = {});

  h5_file();
  h5_file(h5_file&& o) noexcept;
  h5_file& operator=(h5_file&& o) noexcept;
  h5_file(const h5_file&) = delete;
  h5_file& operator=(const h5_file&) = delete;
  ~h5_file();
  void close();
  bool is_open() const;
  uint64_t size() const;  // of the file when opened

  // lookup: the variable name of the group at group_path ("" or "/" for the
  // root, "/a/b" below it); its storage described. netCDF-C's name for a
  // variable named after a dimension it does not use is found too. The
  // pointer stays valid while the file is open.
  h5_status lookup(std::string_view group_path, std::string_view name, const h5_var*& out);

  // chunks: the chunks that the slab (start, count) touches, in C order of
  // their coordinates; the slab must lie within the variable's extent.
  // Refused for a variable that is not decodable or a chunk that is not sound.
  h5_status chunks(const h5_var& v, std::span<const size_t> start, std::span<const size_t> count,
                   std::vector<h5_chunk>& out) const;

  // fetch: the stored bytes of c into raw (resized to c.bytes; grows only),
  // and its filter mask into c: with read_raw where the address is known,
  // else through HDF5.
  h5_status fetch(const h5_var& v, h5_chunk& c, std::vector<unsigned char>& raw) const;
  // read_raw: the stored bytes of a chunk whose address is known, into out
  // (at least c.bytes long), with one pread; any thread.
  h5_status read_raw(const h5_chunk& c, std::span<unsigned char> out) const;
  // in_place: the bytes at address of the file mapped into memory (a chunk's
  // stored bytes, a contiguous variable's values); nullptr when they lie
  // beyond the file or it cannot be mapped. Valid while the file is open; any thread.
  const unsigned char* in_place(uint64_t address, uint64_t bytes) const;

 private:
  struct impl;
  std::unique_ptr<impl> p_;
};

// ---- Decoding (any thread, no HDF5) -----------------------------------------

// The inflate libraries built in: libdeflate when found at build time
// (fastest here), zlib always.
enum class h5_inflater { libdeflate, zlib };
bool h5_inflater_available(h5_inflater i);
h5_inflater h5_default_inflater();
const char* h5_inflater_name(h5_inflater i);

// h5_decoder: one per thread. Its state and buffers are made at the first
// chunk and grown only when a larger one comes, so that decoding allocates
// nothing per chunk.
class h5_decoder {
 public:
  explicit h5_decoder(h5_inflater i = h5_default_inflater());
  ~h5_decoder();
  h5_decoder(h5_decoder&& o) noexcept;
  h5_decoder& operator=(h5_decoder&& o) noexcept;
  h5_decoder(const h5_decoder&) = delete;
  h5_decoder& operator=(const h5_decoder&) = delete;
  h5_inflater inflater() const { return inflater_; }

  // decode: the chunk's values (v.chunk_bytes, its whole chunk shape) into
  // out from its stored bytes raw, the filters not in c.filter_mask undone
  // last to first. A chunk never written becomes the fill value. An inflate
  // that fails or does not give exactly the chunk's bytes is inconsistent.
  // Shuffled chunks are inflated into scratch (grown only) when given, else
  // into the decoder's own buffer.
  // With left_shuffled, an inflated chunk of values of more than one byte
  // is left in its byte planes (h5_unshuffle_part undoes it), and
  // *left_shuffled says whether it was.
  h5_status decode(const h5_var& v, const h5_chunk& c, std::span<const unsigned char> raw,
                   std::span<unsigned char> out, std::vector<unsigned char>* scratch = nullptr,
                   bool* left_shuffled = nullptr);

  // Buffers for read_slab and the caller's own use (grown only).
  std::vector<unsigned char> raw, values;

 private:
  h5_inflater inflater_;
  struct state;
  std::unique_ptr<state> s_;
  std::vector<unsigned char> tmp_;
};

// h5_plain: no filter applies to the chunk: its stored bytes are its values
// (a chunk of a variable without filters, or one its optional filters left).
bool h5_plain(const h5_var& v, const h5_chunk& c);

// unshuffle: HDF5's shuffle undone: byte k of value i is in[k * n + i] for n
// = in.size() / elem_size values; bytes past n * elem_size are copied as they are.
void h5_unshuffle(std::span<const unsigned char> in, size_t elem_size, std::span<unsigned char> out);
// h5_unshuffle_part: values i < n of byte planes that lie stride bytes
// apart (planes + k * stride + i is byte k of value i) into out.
void h5_unshuffle_part(const unsigned char* planes, size_t stride, size_t n, size_t elem_size, unsigned char* out);

// h5_copy_part: the values of the slab (start, count) that lie in the
// chunk at origin of shape extent (a decoded chunk, or a whole contiguous
// variable at origin 0), from values (in C order over extent) to their place
// in slab (C order over count). Parts of the chunk beyond the slab, or
// beyond the variable, are left out. False (nothing copied) when the ranks
// differ or a span is shorter than its shape.
bool h5_copy_part(std::span<const uint64_t> origin, std::span<const uint64_t> extent, size_t elem_size,
                  std::span<const unsigned char> values, std::span<const size_t> start,
                  std::span<const size_t> count, std::span<unsigned char> slab);

// read_slab: every step on the calling thread (the I/O thread): the slab's
// values into out (type, count, bytes; out.reversed as the file's order;
// out.mapped left null), for any layout.
h5_status read_slab(const h5_file& f, const h5_var& v, std::span<const size_t> start,
                    std::span<const size_t> count, nc_slab& out, h5_decoder& d);

// ---- Fields read chunk by chunk (a stream's source) ---------------------------

// h5_reader: the fields of a NetCDF-4 file read through the chunk path, for a
// stream with one I/O thread and many compute threads. On the I/O thread,
// read lists a field's chunks and reads their stored bytes (pread, or in
// place from the mapped file for chunks without filters), once for all the
// fields in flight that share a chunk (chunks of several steps or levels, a
// variable's last field's chunks kept for its next); a chunk that is exactly
// the field and has no filter is the field, read in place (nc_slab::mapped),
// as a classic variable is. The compute threads then decode the slab
// (h5_finish): a chunk that is exactly the field is decoded into the slab,
// a chunk shared by fields is decoded once, by the first thread that needs
// it, and each field copies its part. release, on the I/O thread once the
// field is written, gives the chunks back; the memory of chunks no field
// holds is reused, so that a run allocates only while more chunks are in
// flight than before.
class h5_reader {
 public:
  h5_reader();
  ~h5_reader();
  h5_reader(const h5_reader&) = delete;
  h5_reader& operator=(const h5_reader&) = delete;

  // open: the HDF5 view of the file at path (I/O thread).
  h5_status open(const std::string& path, h5_open_options opt = {});
  bool is_open() const;
  void close();  // every slab read from it released or no longer used

  // prepare: variable name of the group at group_path, about to be read in
  // slabs of shape count, under key (the caller's number for it), with at
  // most in_flight fields of it between read and release. Refused (then the
  // caller reads it through netCDF-C) when the chunk path cannot read it
  // (h5_var::decodable), when it is compact or never written, when its
  // slabs do not lie in one piece of a contiguous variable (those three
  // h5_code::elsewhere), or when
  // in_flight + 2 of its chunks would take more than half of usable_memory().
  h5_status prepare(int key, std::string_view group_path, std::string_view name, std::span<const size_t> count,
                    size_t in_flight);
  bool prepared(int key) const;
  // shares_chunks: a chunk of the prepared variable holds values of more than one of its slabs.
  bool shares_chunks(int key) const;

  // read: the slab (start, count) of a prepared variable into out: in place,
  // or waiting for h5_finish (out.waiting()). A refusal here (a chunk
  // outside the file, a file cut short) ends the field; nothing is half read.
  h5_status read(int key, std::span<const size_t> start, std::span<const size_t> count, nc_slab& out);
  // release: the chunks of a slab read gives back (I/O thread); nothing for
  // another slab. The pages of chunks read in place leave the process.
  void release(nc_slab& out);
  // chunk_buffers: the chunks' buffers made so far (the most chunks held at once).
  size_t chunk_buffers() const;

  // read_ahead: the chunks of a slab to be read later, read now when they
  // hold values of more than one slab (prepared variables that share
  // chunks; nothing for others), at most one chunk ahead of the slabs read:
  // false when that many are ahead already (ask again after the next read).
  // decode_ahead (any thread): one chunk read ahead decoded, if any waits
  // (ahead_waiting); false when none did.
  bool read_ahead(int key, std::span<const size_t> start, std::span<const size_t> count);
  bool decode_ahead();
  bool ahead_waiting() const;

  struct impl;

 private:
  std::unique_ptr<impl> p_;
};

// h5_finish: the values of a slab that h5_reader::read left waiting decoded
// into out.bytes, on the calling thread (any; each slab on one thread at a
// time), with a decoder of the thread's own; nothing for another slab. A
// chunk that does not decode (an inflate of the wrong size) is inconsistent.
h5_status h5_finish(nc_slab& out);

// ---- Encoding and writing whole chunks --------------------------------------
//
// The other way: one chunk's values (in the machine's byte order, as the
// slabs written hold them) turned into the bytes HDF5 stores for it, shuffled
// and then deflated as a zlib stream (HDF5's deflate filter), on any thread
// without HDF5; and those bytes written into a dataset of a file that
// netCDF-C is writing, with HDF5's direct chunk write, on the I/O thread.

// The deflate libraries: the inflate side's (libdeflate when built in, which
// is the faster at level 1 here; zlib always). Both write streams that every
// reader inflates, and each gives the same bytes for the same values.
h5_inflater h5_default_deflater();

// The pipeline of a chunk written whole: netCDF-C's shuffle and deflate.
struct h5_pipeline {
  size_t elem_size = 0;
  bool shuffle = false;
  int deflate = 0;  // level 1 to 9; 0 without
};

// h5_stored: one chunk as it is stored. Its buffer grows only.
struct h5_stored {
  std::vector<unsigned char> bytes;
  size_t size = 0;
  std::span<const unsigned char> data() const { return {bytes.data(), size}; }
};

// h5_encoder: one per thread; its state and buffers are made at the first
// chunk and grown only, so that encoding allocates nothing per chunk.
class h5_encoder {
 public:
  explicit h5_encoder(h5_inflater i = h5_default_deflater());
  ~h5_encoder();
  h5_encoder(h5_encoder&& o) noexcept;
  h5_encoder& operator=(h5_encoder&& o) noexcept;
  h5_encoder(const h5_encoder&) = delete;
  h5_encoder& operator=(const h5_encoder&) = delete;
  h5_inflater deflater() const { return deflater_; }

  // encode: the chunk's values (a whole number of p.elem_size) into out,
  // shuffled when p.shuffle, then deflated at p.deflate when above 0.
  h5_status encode(const h5_pipeline& p, std::span<const unsigned char> values, h5_stored& out);

 private:
  h5_inflater deflater_;
  struct state;
  std::unique_ptr<state> s_;
  std::vector<unsigned char> tmp_;
};

// h5_shuffle: HDF5's shuffle, the inverse of h5_unshuffle: byte k of value i
// goes to out[k * n + i]; bytes past n * elem_size are copied as they are.
void h5_shuffle(std::span<const unsigned char> in, size_t elem_size, std::span<unsigned char> out);

// h5_writer: the HDF5 side of a NetCDF-4 file that netCDF-C has created and
// ended define mode on, opened beside netCDF-C's handle: HDF5 shares the one
// open file between the two (netCDF-C opens it with HDF5's weak close degree;
// this takes whatever the first opening chose), so that both see the same
// datasets, extents and free space. Close it before netCDF-C closes the file.
// I/O thread only; HDF5's error printing is off during every call here.
class h5_writer {
 public:
  static h5_status open(const std::string& path, h5_writer& out);

  h5_writer();
  h5_writer(h5_writer&& o) noexcept;
  h5_writer& operator=(h5_writer&& o) noexcept;
  h5_writer(const h5_writer&) = delete;
  h5_writer& operator=(const h5_writer&) = delete;
  ~h5_writer();
  void close();
  // abandon: forgotten without closing, after a write failed (HDF5 cannot
  // close a file whose writes failed; the program then ends without the
  // libraries' exit handlers, as after nc_file::abandon).
  void abandon() noexcept;
  bool is_open() const;

  // target: the dataset of the variable name in the group at group_path (""
  // or "/" the root), when its chunks can be written whole: chunked, numbers
  // in the machine's byte order, filtered by deflate, shuffle or both in
  // netCDF-C's order and nothing else. Its number for write, its pipeline
  // and chunk shape.
  h5_status target(std::string_view group_path, std::string_view name, int& id, h5_pipeline& p,
                   std::vector<uint64_t>& chunk);
  // write: the stored chunk whose first value is at origin (a multiple of the
  // chunk shape along every dimension) into dataset id. A chunk beyond the
  // extent along an unlimited dimension extends the dataset to its end; along
  // a fixed one it is refused.
  h5_status write(int id, std::span<const size_t> origin, std::span<const unsigned char> stored);

 private:
  struct impl;
  std::unique_ptr<impl> p_;
};

}  // namespace zolka::ncio
