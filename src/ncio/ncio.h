// NetCDF layer: the only code that calls netCDF-C. One handle type owns an
// open file (read-only, from memory, or being created), answers questions
// about its dimensions, variables and attributes, reads and writes hyperslabs
// in the variable's own type, and turns every library error into one
// exception naming the file, the variable and the reason.
//
// netCDF-C is not thread-safe: every call on every handle must come from one
// thread. Values read keep the variable's type, so that fill values can be
// compared before any unpacking.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zolka::ncio {

// ---- Errors ------------------------------------------------------------------

// nc_error: what() is one line, "FILE: variable 'VAR': REASON" (the variable
// part left out when none is concerned).
class nc_error : public std::runtime_error {
 public:
  nc_error(std::string file, std::string var, std::string reason);
  const std::string& file() const { return file_; }
  const std::string& var() const { return var_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string file_, var_, reason_;
};

// ---- Types and values --------------------------------------------------------

// The external types, numbered as netCDF-C numbers them. Any other number is a
// user-defined type (compound, enum, vlen, opaque), which this layer does not read.
enum class ntype : int {
  byte_ = 1, char_ = 2, short_ = 3, int_ = 4, float_ = 5, double_ = 6,
  ubyte = 7, ushort = 8, uint = 9, int64 = 10, uint64 = 11, string = 12
};
// type_size: bytes of one value (a pointer for strings); 0 for a user-defined type.
size_t type_size(ntype t);
// type_name: "short", "float", ...; "user-defined" for others.
const char* type_name(ntype t);
bool is_numeric(ntype t);
// classic_type: one of the six types of the classic formats.
bool classic_type(ntype t);

// nc_value: an attribute's values, or any list of values of one type. Numbers
// are held as the type's bytes in native order, so that a copy is exact;
// characters as one text; strings as a list.
struct nc_value {
  ntype type = ntype::char_;
  std::vector<unsigned char> bytes;  // numeric types: count * type_size(type) bytes
  std::string text;                  // char_
  std::vector<std::string> strings;  // string

  size_t count() const;
  // number(i): value i as a double (numeric types only; nullopt otherwise or out of range).
  std::optional<double> number(size_t i = 0) const;
  std::vector<double> numbers() const;
  // as_text: the text of a char_ value, or the strings of a string value joined by
  // newlines; nullopt for numbers.
  std::optional<std::string> as_text() const;

  static nc_value of_text(std::string s);
  static nc_value of_strings(std::vector<std::string> s);
  // of_numbers: the values converted to type t (numeric), each as a C cast would.
  static nc_value of_numbers(ntype t, std::span<const double> v);
  static nc_value of_number(ntype t, double v) { return of_numbers(t, std::span<const double>(&v, 1)); }
};

struct h5_pending;  // h5chunks.h: the chunks of a slab still to be decoded

// nc_slab: values of a hyperslab in the variable's own type (strings as a list).
// Reused from read to read: its storage only grows.
struct nc_slab {
  ntype type = ntype::double_;
  size_t count = 0;
  std::vector<unsigned char> bytes;
  std::vector<std::string> strings;
  // The bytes of each value in the reverse of the machine's order: left so by
  // nc_file::read_values only, for a reader that turns them as it goes.
  bool reversed = false;
  // Set by nc_file::read_values when the values are read in place from the
  // file mapped into memory (bytes is then not used): where they start. Valid
  // while the file is open.
  const unsigned char* mapped = nullptr;
  // Set by h5_finish when the values lie in one piece of a decoded chunk
  // that other slabs share: where they start (valid until the slab is
  // released). Never given back to the system as mapped values are.
  const unsigned char* view = nullptr;
  const unsigned char* data() const { return mapped ? mapped : view ? view : bytes.data(); }
  // Set by h5_reader::read when the values are still to be decoded from
  // chunks read for them (h5_finish, on any thread, sizes bytes and fills
  // it). Made once per slab, reused.
  std::shared_ptr<h5_pending> pending;
  bool waiting() const;  // values still to be decoded (h5_finish)
};
// same_values: the values of a (in either byte order) are those of b (in the machine's).
bool same_values(const nc_slab& a, const nc_slab& b);
// populate_mapped: the memory pages of values first..first+n-1 of a mapped
// slab brought in now, as a read would (else the first touch of each page
// does); nothing for another slab. release_mapped: the pages of a mapped slab
// given back once its values are used (they stay in the system's file cache).
// Any thread.
// populate_mapped returns false when the pages cannot be brought in because
// the file has been cut short since it was mapped.
bool populate_mapped(const nc_slab& s, size_t first, size_t n);
void release_mapped(const nc_slab& s);
// number_at: element i of a numeric slab as a double.
double number_at(const nc_slab& s, size_t i);

// ---- Files -------------------------------------------------------------------

enum class nc_format { classic, offset64, cdf5, netcdf4, netcdf4_classic };
// format_name: "nc", "nc2", "nc5", "nc4", "nc4c" (the option values of -f).
const char* format_name(nc_format f);
// The formats that can hold every type and string values.
inline bool format_extended(nc_format f) { return f == nc_format::netcdf4; }

constexpr int global = -1;  // the variable id of file attributes

struct nc_dim {
  int id = 0;
  std::string name;
  size_t len = 0;
  bool unlimited = false;
};
struct nc_group {
  int id = 0;  // the group's ncid
  std::string name;
};
struct nc_var {
  int id = 0;
  std::string name;
  ntype type = ntype::double_;
  std::vector<int> dimids;
  int natts = 0;
};

class nc_file {
 public:
  // open: read-only. Anything but a regular file (a directory, a FIFO, a
  // device) is refused at once, and so is a classic file shorter than its
  // header implies. Every read of a classic file first checks that the file
  // has not been cut short since it was opened.
  static nc_file open(const std::string& path);
  // open_memory: read-only from bytes that must outlive the handle; name is for messages.
  static nc_file open_memory(const std::string& name, std::span<const unsigned char> bytes);
  // create: a new file in format f, refused when the path exists; fill values
  // are not pre-written (every value is written by the caller). Messages name
  // the file shown (a temporary file is named after the file it will become).
  static nc_file create(const std::string& path, nc_format f, const std::string& shown = "");

  nc_file();
  nc_file(nc_file&& o) noexcept;
  nc_file& operator=(nc_file&& o) noexcept;
  nc_file(const nc_file&) = delete;
  nc_file& operator=(const nc_file&) = delete;
  ~nc_file();  // closes without reporting (after an error); close() reports

  // close: flush and close; errors (a full disk) are thrown.
  void close();
  // abandon: the handle forgotten without closing the file, for a file whose
  // metadata failed to read: the libraries may crash freeing what they half
  // read of a damaged file. Its memory stays until the program ends, which
  // must then end without the libraries' exit handlers (they close every
  // file still open): see files_abandoned.
  void abandon() noexcept;
  bool is_open() const { return ncid_ >= 0; }
  const std::string& path() const { return path_; }
  nc_format format() const { return format_; }

  // ---- inquiry
  std::vector<nc_dim> dims() const;
  std::vector<nc_var> vars() const;
  nc_var var(int varid) const;
  std::optional<int> var_id(std::string_view name) const;
  std::string var_name(int varid) const;  // "" for global
  std::vector<std::string> attr_names(int varid) const;
  // attr: nullopt when absent; thrown for a user-defined attribute type.
  std::optional<nc_value> attr(int varid, std::string_view name) const;
  std::optional<ntype> attr_type(int varid, std::string_view name) const;
  bool has_groups() const;
  // groups: the groups directly below this handle's group (NetCDF-4), in the
  // library's order.
  std::vector<nc_group> groups() const;
  // in_group: a handle on the group id (from groups() or def_group) of this
  // file, for every call but close, which does nothing; it does not own the
  // file, which must stay open while it is used. Messages name its variables
  // and dimensions by their path (path "a/b" gives "a/b/VAR").
  nc_file in_group(int id, const std::string& path) const;
  // chunks: the chunk lengths of a chunked NetCDF-4 variable; nullopt when
  // contiguous or in a classic file.
  std::optional<std::vector<size_t>> chunks(int varid) const;
  // deflate: a NetCDF-4 variable's shuffle and deflate level (0 without);
  // neither in a classic file.
  struct filters {
    bool shuffle = false;
    int deflate = 0;
  };
  filters deflate(int varid) const;
  // fit_chunk_cache: make the variable's chunk cache hold every chunk that a
  // hyperslab of the shape count touches (slabs that start at 0 or are one
  // long along each dimension), so that reading the next slab along a dimension
  // chunked by more than one finds its chunks in the cache. The cache is
  // made no larger than max_chunk_cache; beyond it, chunks are read again.
  void fit_chunk_cache(int varid, std::span<const size_t> count);
  static constexpr size_t max_chunk_cache = size_t(1) << 30;

  // ---- reading
  void read(int varid, std::span<const size_t> start, std::span<const size_t> count, nc_slab& out) const;
  // read_values: as read, for numeric variables; but a slab that lies in one
  // piece in a classic file (one record, or one field of a fixed variable) is
  // read in place from the file mapped into memory (out.mapped; or, where it
  // cannot be mapped, with one system call into out), its values left in the
  // file's big-endian byte order (out.reversed on a little-endian machine).
  // The first such read of each variable is checked against the library's;
  // where they differ, or the slab is not in one piece, the library reads it.
  void read_values(int varid, std::span<const size_t> start, std::span<const size_t> count, nc_slab& out) const;
  // read_doubles: values converted to double by the library (numeric variables).
  void read_doubles(int varid, std::span<const size_t> start, std::span<const size_t> count,
                    std::span<double> out) const;
  std::vector<double> read_all_doubles(int varid) const;

  // ---- defining (define mode until end_define)
  int def_dim(const std::string& name, size_t len, bool unlimited = false);
  // def_group: a new group below this handle's group (NetCDF-4); its id.
  int def_group(const std::string& name);
  int def_var(const std::string& name, ntype t, std::span<const int> dimids);
  void put_attr(int varid, const std::string& name, const nc_value& v);
  void def_chunking(int varid, std::span<const size_t> chunks);
  // def_deflate: shuffle, and deflate at level (1 to 9; 0 without).
  void def_deflate(int varid, bool shuffle, int level);
  void end_define();

  // ---- writing
  void write(int varid, std::span<const size_t> start, std::span<const size_t> count, const nc_slab& in);
  void write_doubles(int varid, std::span<const size_t> start, std::span<const size_t> count,
                     std::span<const double> in);
  void write_floats(int varid, std::span<const size_t> start, std::span<const size_t> count,
                    std::span<const float> in);

  // fail: throw an nc_error about this file (var < 0 or global: no variable part).
  [[noreturn]] void fail(int varid, const std::string& reason) const;

 private:
  nc_file(int ncid, std::string path, nc_format f);
  void check(int status, int varid) const;
  void check_not_shrunk() const;
  // slab_size: the values of a slab of shape count; refused (before anything
  // is allocated) when its bytes overflow or exceed usable_memory().
  size_t slab_size(int varid, std::span<const size_t> count, size_t value_size) const;
  std::string reason_of(int status) const;
  struct direct;  // a classic file's own descriptor and layout, for read_values
  bool read_direct(int varid, std::span<const size_t> start, std::span<const size_t> count, nc_slab& out) const;
  std::unique_ptr<direct> direct_;
  int ncid_ = -1;
  std::string path_;  // the name in messages
  std::string disk_;  // the file written, for a file being created
  nc_format format_ = nc_format::classic;
  bool owner_ = true;   // false for a handle on a group (in_group)
  std::string prefix_;  // "a/b/" for a handle on group a/b, before names in messages
};

// files_abandoned: some file has been abandoned (nc_file::abandon).
bool files_abandoned();
// usable_memory: the bytes of memory this process may use at most: the
// machine's physical memory, or less where a resource limit says so.
uint64_t usable_memory();
// not_regular: why an input that is neither a regular file nor a directory is
// refused, e.g. "not a regular file (a FIFO)"; mode is stat's st_mode.
std::string not_regular(unsigned mode);
// mapped_file_at: the name of the input file mapped into memory at address,
// or null; async-signal-safe (for a SIGBUS handler).
const char* mapped_file_at(const void* address);
// remember_mapping: an input mapped into memory, for mapped_file_at; the slot
// (or -1 when none is free) for forget_mapping, before it is unmapped.
int remember_mapping(const unsigned char* begin, size_t size, const std::string& path);
void forget_mapping(int slot);

// library_version: netCDF-C's version text, e.g. "4.9.0".
std::string library_version();

// ---- Truncated classic files -------------------------------------------------

// classic_extent: what the first bytes head of a file say about its size. A
// classic (CDF-1, CDF-2 or CDF-5) header lists every variable with its offset,
// so the least size of the whole file follows from it. Reads only within head.
struct classic_extent {
  bool classic = false;          // head starts with a classic magic number
  bool damaged = false;          // the header names a type or a dimension that does not exist
  bool header_complete = false;  // the whole header lies within head
  uint64_t needed = 0;           // with header_complete: the least size of the file
};
classic_extent classic_needed_size(std::span<const unsigned char> head);

// classic_layout_of: where the values of each variable of a classic file begin
// (variables in the header's order, which numbers them), whether they are
// record variables, and the bytes of one record (not padded when there is one
// record variable); nullopt unless head holds a whole, sound header.
struct classic_layout {
  struct var {
    uint64_t begin = 0;
    bool record = false;
  };
  std::vector<var> vars;
  uint64_t recsize = 0;
};
std::optional<classic_layout> classic_layout_of(std::span<const unsigned char> head);

}  // namespace zolka::ncio

// The chunk path of NetCDF-4 files (HDF5 chunk queries, raw reads, decoding).
#include "h5chunks.h"
