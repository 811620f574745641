// The file handle: opening, closing, inquiry, attributes, hyperslab reads and
// writes, definitions. Every netCDF-C status is checked here and turned into an
// nc_error naming the file and the variable.
#include <fcntl.h>
#include <limits.h>
#include <netcdf.h>
#include <netcdf_mem.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "ncio.h"

namespace zolka::ncio {

// ntype and nc_type are cast into each other below without a table, so each value must agree with
// the library's own. If one drifted, a variable would be read with the wrong size and no call
// would report it.
static_assert(static_cast<int>(ntype::byte_) == NC_BYTE && static_cast<int>(ntype::char_) == NC_CHAR &&
              static_cast<int>(ntype::short_) == NC_SHORT && static_cast<int>(ntype::int_) == NC_INT &&
              static_cast<int>(ntype::float_) == NC_FLOAT && static_cast<int>(ntype::double_) == NC_DOUBLE &&
              static_cast<int>(ntype::ubyte) == NC_UBYTE && static_cast<int>(ntype::ushort) == NC_USHORT &&
              static_cast<int>(ntype::uint) == NC_UINT && static_cast<int>(ntype::int64) == NC_INT64 &&
              static_cast<int>(ntype::uint64) == NC_UINT64 && static_cast<int>(ntype::string) == NC_STRING);
// global is passed to the library in place of a variable id. It is also negative, which fail()
// relies on to leave the variable's name out of a message.
static_assert(global == NC_GLOBAL);

namespace {

// A failed inquiry and a format not listed both end up as classic, along with the real classic
// format. open() looks at the result to decide whether direct reads may be set up.
nc_format format_of(int ncid) {
  int f = 0;
  if (nc_inq_format(ncid, &f) != NC_NOERR) return nc_format::classic;
  switch (f) {
    case NC_FORMAT_64BIT_OFFSET: return nc_format::offset64;
    case NC_FORMAT_CDF5: return nc_format::cdf5;
    case NC_FORMAT_NETCDF4: return nc_format::netcdf4;
    case NC_FORMAT_NETCDF4_CLASSIC: return nc_format::netcdf4_classic;
    default: return nc_format::classic;
  }
}

std::string errno_text(int e) { return std::strerror(e); }

// Largest header read when checking a classic file's size.
constexpr size_t max_header = size_t(64) << 20;

// truncation: "" when the classic file of size bytes (first bytes from get) is
// as long as its header implies, else the reason.
template <class Get>
std::string truncation(uint64_t size, Get get) {
  // The header's length is not known in advance, so 64 KiB are tried first and each further round
  // asks for four times as much, parsed again from the start: 64 KiB, 256 KiB, 1 MiB and so on to
  // max_header, six rounds at most.
  size_t want = static_cast<size_t>(std::min<uint64_t>(size, 65536));
  std::vector<unsigned char> head;
  for (;;) {
    // A failed or short read gives no verdict here; the library then opens the file and reports
    // what it finds.
    if (!get(want, head)) return "";
    const classic_extent e = classic_needed_size(head);
    // Anything without a classic signature, such as a netCDF-4 file, is left for the library to
    // judge.
    if (!e.classic) return "";
    // A classic header is checked whole before the library reads it: the
    // library sizes its tables by the header's counts before it checks them.
    if (e.damaged) return "not a NetCDF file (damaged header)";
    // Only a complete header yields a size to compare. A file longer than needed passes; one of
    // 900 bytes whose header needs 1000 gives "truncated: 900 bytes, its header needs 1000".
    if (e.header_complete) {
      if (e.needed <= size) return "";
      return "truncated: " + std::to_string(size) + " bytes, its header needs " + std::to_string(e.needed);
    }
    // The header is incomplete although the whole file is in hand, so more reading cannot help.
    // With the max_header test after it, this makes the loop end: past both, head is shorter than
    // size and max_header, and want grows.
    if (head.size() >= size) return "truncated: the header ends before its last entry";
    if (head.size() >= max_header) return "classic header longer than " + std::to_string(max_header) + " bytes";
    want = static_cast<size_t>(std::min<uint64_t>(size, std::min<uint64_t>(max_header, uint64_t(head.size()) * 4)));
  }
}

}  // namespace

// The files mapped into memory, for mapped_file_at (a signal handler): a few
// slots, each an address range and the file's name, published by its flag.
namespace {
// When the slots are all taken a mapping still works, but remember_mapping returns -1 and
// mapped_file_at cannot name its file.
constexpr int mapping_slots = 8;
// The path is a fixed array inside the slot, so the signal handler reads it without allocating or
// following a pointer that might have been freed.
struct mapping_slot {
  std::atomic<bool> used{false};
  const unsigned char* begin = nullptr;
  size_t size = 0;
  char path[PATH_MAX + 1] = {};
};
mapping_slot mappings[mapping_slots];
}  // namespace

// Fills the first free slot and sets used last, so that a handler interrupting it halfway sees
// either no slot or a complete one. A path longer than PATH_MAX is cut to fit and still
// terminated. The result goes to forget_mapping later.
int remember_mapping(const unsigned char* begin, size_t size, const std::string& path) {
  for (int k = 0; k < mapping_slots; ++k) {
    mapping_slot& m = mappings[k];
    if (m.used.load()) continue;
    m.begin = begin;
    m.size = size;
    const size_t n = std::min<size_t>(path.size(), PATH_MAX);
    std::memcpy(m.path, path.data(), n);
    m.path[n] = '\0';
    m.used.store(true);
    return k;
  }
  return -1;
}

// Accepts the -1 of a mapping that got no slot. It has to run before the munmap: afterwards the
// same addresses may belong to another mapping, which would be reported under this file's name.
void forget_mapping(int slot) {
  if (slot >= 0) mappings[slot].used.store(false);
}

// Addresses are compared as integers, and a - b < size avoids a sum that could wrap. With begin
// 0x1000 and size 0x200, 0x11ff is inside and 0x1200 is not. The returned text lies in the slot
// itself, so it holds until the slot is filled again.
const char* mapped_file_at(const void* address) {
  const auto a = reinterpret_cast<uintptr_t>(address);
  for (const mapping_slot& m : mappings) {
    if (!m.used.load()) continue;
    const auto b = reinterpret_cast<uintptr_t>(m.begin);
    if (a >= b && a - b < m.size) return m.path;
  }
  return nullptr;
}

// Directories are not told apart here; open() tests for them first and gives them a message of
// their own.
std::string not_regular(unsigned mode) {
  const char* what = S_ISFIFO(mode) ? "a FIFO" : S_ISCHR(mode) ? "a character device" : S_ISBLK(mode) ? "a block device"
                   : S_ISSOCK(mode) ? "a socket" : "of an unknown kind";
  return std::string("not a regular file (") + what + ")";
}

// A classic file opened from disk keeps a descriptor of its own and the
// header's offsets, so that read_values can read a field in one piece.
struct nc_file::direct {
  // Owned by this struct and closed by its destructor. It serves the mapping, the pread fallback
  // and the fstat in shrunk().
  int fd = -1;
  // Must not change after opening: it is the length given to mmap and munmap, the bound for direct
  // reads, and what shrunk() compares with.
  uint64_t size = 0;  // of the file when opened
  std::string path;
  // Indexed by variable id, since the library numbers a classic file's variables in header order.
  // state has one entry for each of layout.vars.
  classic_layout layout;
  // Per variable: 0 not read yet, 1 read directly, -1 read by the library.
  mutable std::vector<signed char> state;
  // The whole file mapped read-only, at the first read_values; fields are read
  // in place from it.
  mutable const unsigned char* map = nullptr;
  // Set before the attempt, so that a failed mmap is not repeated at each read; read_direct then
  // uses pread for good.
  mutable bool map_tried = false;
  mutable int mapped_slot = -1;
  // The slot is given up first, then the pages, then the descriptor. Slabs whose mapped pointer
  // came from this map must not be used after this.
  ~direct() {
    if (map) {
      forget_mapping(mapped_slot);
      ::munmap(const_cast<unsigned char*>(map), static_cast<size_t>(size));
    }
    if (fd >= 0) ::close(fd);
  }
  // An empty file is not mapped, because mmap refuses a length of zero. A null result is no error:
  // the caller reads through the descriptor instead.
  const unsigned char* mapping() const {
    if (!map_tried) {
      map_tried = true;
      void* m = size > 0 && size <= SIZE_MAX ? ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0)
                                               : MAP_FAILED;
      if (m != MAP_FAILED) {
        map = static_cast<const unsigned char*>(m);
        mapped_slot = remember_mapping(map, static_cast<size_t>(size), path);
      }
    }
    return map;
  }
  // shrunk: the reason to stop when the file is now shorter than when it was
  // opened (another process cut it short), else "".
  std::string shrunk() const {
    // A failing fstat counts as not shrunk, and so does a file that has grown, since the bytes the
    // header describes are still there.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) >= size) return "";
    return "cut short while being read (" + std::to_string(st.st_size) + " bytes, " + std::to_string(size) +
           " when opened)";
  }
};

namespace {

long page_size() {
  static const long p = ::sysconf(_SC_PAGESIZE);
  return p > 0 ? p : 4096;
}

// The whole pages within [from, from + n), or those that [from, from + n) touches.
void pages_within(const unsigned char* from, size_t n, bool touched, unsigned char*& a, size_t& len) {
  // Rounds outwards when touched, else inwards. With 4096-byte pages, from at 5000 and n = 10000
  // cover [5000, 15000): touched gives [4096, 16384), within gives [8192, 12288). A range inside
  // one page, such as [5000, 6000), has no whole page within it: hi falls below lo and len is 0.
  const uintptr_t ps = static_cast<uintptr_t>(page_size());
  uintptr_t lo = reinterpret_cast<uintptr_t>(from), hi = lo + n;
  lo = touched ? lo / ps * ps : (lo + ps - 1) / ps * ps;
  hi = touched ? (hi + ps - 1) / ps * ps : hi / ps * ps;
  a = reinterpret_cast<unsigned char*>(lo);
  len = hi > lo ? hi - lo : 0;
}

}  // namespace

// Brings the pages of values [first, first + n) into memory ahead of use, so that a file cut short
// shows up as a false result instead of a signal. first and n count values, not bytes, and n is
// clipped to the slab. A slab that is not mapped has nothing to do and gives true.
bool populate_mapped(const nc_slab& s, size_t first, size_t n) {
  if (!s.mapped || first >= s.count) return true;
  const size_t sz = type_size(s.type);
  unsigned char* a = nullptr;
  size_t len = 0;
  pages_within(s.mapped + first * sz, std::min(n, s.count - first) * sz, true, a, len);
  // EFAULT: a page lies beyond the end of the file, which has been cut short
  // (touching it would raise SIGBUS). Other failures (an older kernel) leave
  // the pages to be brought in by the first touch.
  return len == 0 || ::madvise(a, len, MADV_POPULATE_READ) == 0 || errno != EFAULT;
}

// Rounds inwards, so the pages at both ends, which may also hold a neighbouring field, are left
// alone. s.mapped stays valid: touching it later brings the values back from the file.
void release_mapped(const nc_slab& s) {
  if (!s.mapped) return;
  unsigned char* a = nullptr;
  size_t len = 0;
  pages_within(s.mapped, s.count * type_size(s.type), false, a, len);
  // The pages leave this process; they stay in the system's file cache, and
  // a part of a page shared with the next field is read again from there.
  if (len > 0) ::madvise(a, len, MADV_DONTNEED);
}

// The smallest of the machine's physical memory and the soft limits on address space and data.
// This is a ceiling, not what is free at the moment. A figure the system does not give is passed
// over; with none at all the result is the largest uint64_t, which is no limit.
uint64_t usable_memory() {
  uint64_t room = std::numeric_limits<uint64_t>::max();
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  if (pages > 0) room = uint64_t(pages) * static_cast<uint64_t>(page_size());
  for (int what : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit l {};
    if (::getrlimit(what, &l) == 0 && l.rlim_cur != RLIM_INFINITY) room = std::min<uint64_t>(room, l.rlim_cur);
  }
  return room;
}

// The library's text has the number first and build details after a space; just the first word is
// kept, or the whole text if it has no space.
std::string library_version() {
  std::string v = nc_inq_libvers();
  const size_t sp = v.find(' ');
  return sp == std::string::npos ? v : v.substr(0, sp);
}

// ---- opening and closing -------------------------------------------------------

nc_file nc_file::open(const std::string& path) {
  // Read the file's first bytes ourselves first: a classic file cut short opens
  // without an error in the library.
  // Not blocking: a FIFO would wait here for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw nc_error(path, "", errno_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved before close(), which may overwrite errno.
    const int e = errno;
    ::close(fd);
    throw nc_error(path, "", errno_text(e));
  }
  // The size in st is meaningful for a regular file, and the checks below depend on it; a pipe or
  // socket would not support pread either.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw nc_error(path, "", S_ISDIR(st.st_mode) ? "is a directory" : not_regular(st.st_mode));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string why;
  // Keeps the bytes of the last round, so that a header found complete by truncation() can be
  // parsed for its layout without reading it again.
  std::vector<unsigned char> last_head;
  {
    why = truncation(static_cast<uint64_t>(st.st_size), [&](size_t n, std::vector<unsigned char>& head) {
      head.resize(n);
      size_t got = 0;
      while (got < n) {
        const ssize_t r = ::pread(fd, head.data() + got, n - got, static_cast<off_t>(got));
        // A signal may interrupt the read; the same part is asked for again. Zero bytes or another
        // error ends the loop, and got < n then tells truncation() that the read failed.
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
      }
      head.resize(got);
      last_head = head;
      return got == n;
    });
  }
  // d takes over the descriptor before why is acted on, so that its destructor closes fd on each
  // throw below. The same happens at the return when d is not moved into the handle, as for a
  // netCDF-4 file.
  auto d = std::make_unique<direct>();
  d->fd = fd;
  d->size = static_cast<uint64_t>(st.st_size);
  d->path = path;
  if (!why.empty()) throw nc_error(path, "", why);
  int ncid = -1;
  const int status = nc_open(path.c_str(), NC_NOWRITE, &ncid);
  if (status != NC_NOERR) {
    std::string reason = nc_strerror(status);
    if (status == NC_ENOTNC) reason = "not a NetCDF file";
    throw nc_error(path, "", reason);
  }
  // Wrapped at once: from here on the destructor closes ncid if anything throws.
  nc_file file(ncid, path, format_of(ncid));
  const nc_format f = file.format();
  if (f == nc_format::classic || f == nc_format::offset64 || f == nc_format::cdf5) {
    // Without a usable layout direct_ stays empty, and read_values sends each read through the
    // library.
    if (auto l = classic_layout_of(last_head)) {
      d->layout = std::move(*l);
      d->state.assign(d->layout.vars.size(), 0);
      file.direct_ = std::move(d);
    }
  }
  return file;
}

// Applies the same size check as open(), on bytes already in memory. get cannot fail here, because
// truncation() never asks for more than bytes.size(). No direct part is set up, so reads go
// through the library.
nc_file nc_file::open_memory(const std::string& name, std::span<const unsigned char> bytes) {
  const std::string why = truncation(bytes.size(), [&](size_t n, std::vector<unsigned char>& head) {
    head.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    return true;
  });
  if (!why.empty()) throw nc_error(name, "", why);
  // truncation() has no objection to an empty buffer, as it holds no classic signature; it is
  // turned away here, before the library gets it.
  if (bytes.empty()) throw nc_error(name, "", "not a NetCDF file");
  int ncid = -1;
  // The library does not write to memory opened with NC_NOWRITE.
  const int status =
      nc_open_mem(name.c_str(), NC_NOWRITE, bytes.size(), const_cast<unsigned char*>(bytes.data()), &ncid);
  if (status != NC_NOERR) {
    std::string reason = nc_strerror(status);
    if (status == NC_ENOTNC) reason = "not a NetCDF file";
    throw nc_error(name, "", reason);
  }
  return nc_file(ncid, name, format_of(ncid));
}

// NC_NOCLOBBER makes an existing file an error instead of overwriting it. shown, when given, is
// the name used in messages, while disk_ keeps the real path, from which reason_of finds the file
// system to check.
nc_file nc_file::create(const std::string& path, nc_format f, const std::string& shown) {
  int mode = NC_NOCLOBBER;
  switch (f) {
    case nc_format::classic: break;
    case nc_format::offset64: mode |= NC_64BIT_OFFSET; break;
    case nc_format::cdf5: mode |= NC_64BIT_DATA; break;
    case nc_format::netcdf4: mode |= NC_NETCDF4; break;
    case nc_format::netcdf4_classic: mode |= NC_NETCDF4 | NC_CLASSIC_MODEL; break;
  }
  int ncid = -1;
  const int status = nc_create(path.c_str(), mode, &ncid);
  const std::string name = shown.empty() ? path : shown;
  if (status != NC_NOERR) throw nc_error(name, "", status > 0 ? errno_text(status) : nc_strerror(status));
  nc_file file(ncid, name, f);
  file.disk_ = path;
  int old = 0;
  // With filling off the library does not write fill values first, so values that are never
  // written have undefined contents: whoever defines a variable must write it whole. The call
  // comes after file is built, so a failure closes the new file.
  file.check(nc_set_fill(ncid, NC_NOFILL, &old), global);
  return file;
}

nc_file::nc_file() = default;
nc_file::nc_file(int ncid, std::string path, nc_format f) : ncid_(ncid), path_(std::move(path)), format_(f) {}

// Setting the source's id to -1 is what keeps its destructor from closing a file that now belongs
// to this handle.
nc_file::nc_file(nc_file&& o) noexcept
    : direct_(std::move(o.direct_)), ncid_(o.ncid_), path_(std::move(o.path_)), disk_(std::move(o.disk_)),
      format_(o.format_), owner_(o.owner_), prefix_(std::move(o.prefix_)) {
  o.ncid_ = -1;
}

// The file held so far is closed first, and its status is dropped because this may not throw; call
// close() beforehand if the outcome matters. The self test is needed: without it, assigning a
// handle to itself would close its file and lose the id.
nc_file& nc_file::operator=(nc_file&& o) noexcept {
  if (this != &o) {
    if (ncid_ >= 0 && owner_) nc_close(ncid_);
    direct_ = std::move(o.direct_);
    ncid_ = o.ncid_;
    path_ = std::move(o.path_);
    disk_ = std::move(o.disk_);
    format_ = o.format_;
    owner_ = o.owner_;
    prefix_ = std::move(o.prefix_);
    o.ncid_ = -1;
  }
  return *this;
}

// A failing nc_close goes unnoticed here. After writing, call close(), since the library may write
// buffered data only at that point.
nc_file::~nc_file() {
  if (ncid_ >= 0 && owner_) nc_close(ncid_);
}

namespace {
std::atomic<bool> some_abandoned{false};
}

// Lets go of the file without calling nc_close, so the library still holds it open; the flag
// records that for files_abandoned(). The direct part is released all the same, which ends any
// mapped slab taken from this handle.
void nc_file::abandon() noexcept {
  direct_.reset();
  if (ncid_ >= 0) some_abandoned.store(true);
  ncid_ = -1;
}

// Stays true once set: nothing resets the flag.
bool files_abandoned() { return some_abandoned.load(); }

void nc_file::close() {
  direct_.reset();
  // A group's handle borrows its id from the file's handle, so it just forgets it.
  if (!owner_) ncid_ = -1;
  if (ncid_ < 0) return;
  const int id = ncid_;
  // Cleared before nc_close, so that neither the destructor nor a second close() tries the same id
  // again when this one fails and throws.
  ncid_ = -1;
  const int status = nc_close(id);
  if (status == NC_NOERR) return;
  // The libraries may still hold a file they failed to close, and would
  // close it again at exit: the program ends without their exit handlers.
  some_abandoned.store(true);
  throw nc_error(path_, "", reason_of(status));
}

// Does not return. A negative varid, global included, leaves the variable's name empty. The name
// comes from var_name, which does not throw, so the reason given here is the one that gets out.
void nc_file::fail(int varid, const std::string& reason) const {
  throw nc_error(path_, varid >= 0 ? var_name(varid) : std::string(), reason);
}

std::string nc_file::reason_of(int status) const {
  // System errors come back as positive errno values.
  if (status > 0) return errno_text(status);
  // A write into a full file system comes back from HDF5 as a bare "HDF error";
  // say what happened when the output's file system has no room left.
  if (!disk_.empty()) {
    // The directory is the part before the last slash: "out/a.nc" gives "out", "/a.nc" gives "/",
    // and "a.nc" gives ".". disk_ is empty for files opened for reading, which skip this.
    std::string dir = disk_;
    const size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    // Less than 1 MiB available to ordinary users counts as full: 200 free blocks of 4096 bytes
    // are 819200, below 1048576. If statvfs fails, the library's own text is used.
    struct statvfs fs {};
    if (::statvfs(dir.c_str(), &fs) == 0 && uint64_t(fs.f_bavail) * fs.f_frsize < (uint64_t(1) << 20))
      return errno_text(ENOSPC);
  }
  return nc_strerror(status);
}

void nc_file::check(int status, int varid) const {
  if (status == NC_NOERR) return;
  fail(varid, reason_of(status));
}

// ---- inquiry -----------------------------------------------------------------

std::vector<nc_dim> nc_file::dims() const {
  int n = 0;
  check(nc_inq_ndims(ncid_, &n), global);
  std::vector<int> ids(static_cast<size_t>(n));
  // The last argument, 0, leaves out the dimensions of parent groups, so a group's handle lists
  // just its own.
  check(nc_inq_dimids(ncid_, &n, ids.data(), 0), global);
  int nunlim = 0;
  check(nc_inq_unlimdims(ncid_, &nunlim, nullptr), global);
  std::vector<int> unlim(static_cast<size_t>(nunlim));
  if (nunlim > 0) check(nc_inq_unlimdims(ncid_, &nunlim, unlim.data()), global);
  std::vector<nc_dim> out;
  for (int id : ids) {
    char name[NC_MAX_NAME + 1] = {};
    size_t len = 0;
    check(nc_inq_dim(ncid_, id, name, &len), global);
    out.push_back({id, name, len, std::find(unlim.begin(), unlim.end(), id) != unlim.end()});
  }
  // Sorted so that the result follows the ids, whatever order the library returned them in.
  std::sort(out.begin(), out.end(), [](const nc_dim& a, const nc_dim& b) { return a.id < b.id; });
  return out;
}

nc_var nc_file::var(int varid) const {
  char name[NC_MAX_NAME + 1] = {};
  nc_type t = 0;
  int ndims = 0, natts = 0;
  // Checked with global rather than varid: when the inquiry itself fails there may be no variable
  // to name.
  check(nc_inq_var(ncid_, varid, name, &t, &ndims, nullptr, &natts), global);
  nc_var v;
  v.id = varid;
  v.name = name;
  v.type = static_cast<ntype>(t);
  v.natts = natts;
  v.dimids.resize(static_cast<size_t>(ndims));
  if (ndims > 0) check(nc_inq_vardimid(ncid_, varid, v.dimids.data()), varid);
  return v;
}

std::vector<nc_var> nc_file::vars() const {
  int n = 0;
  check(nc_inq_nvars(ncid_, &n), global);
  std::vector<int> ids(static_cast<size_t>(n));
  if (n > 0) check(nc_inq_varids(ncid_, &n, ids.data()), global);
  std::vector<nc_var> out;
  for (int id : ids) out.push_back(var(id));
  return out;
}

std::optional<int> nc_file::var_id(std::string_view name) const {
  int id = -1;
  // The view may lack a terminating zero, so it is copied into a string for the C call. Any
  // failure counts as not found.
  if (nc_inq_varid(ncid_, std::string(name).c_str(), &id) != NC_NOERR) return std::nullopt;
  return id;
}

// Used while an error is being built, so it must not go through check(), which would call fail()
// and come back here. When the lookup fails it falls back on the number: id 3 under prefix
// "ocean/" gives "ocean/#3".
std::string nc_file::var_name(int varid) const {
  if (varid < 0 || ncid_ < 0) return "";
  char name[NC_MAX_NAME + 1] = {};
  if (nc_inq_varname(ncid_, varid, name) != NC_NOERR) return prefix_ + "#" + std::to_string(varid);
  return prefix_ + name;
}

std::vector<std::string> nc_file::attr_names(int varid) const {
  int n = 0;
  check(nc_inq_varnatts(ncid_, varid, &n), varid);
  std::vector<std::string> out;
  for (int k = 0; k < n; ++k) {
    char name[NC_MAX_NAME + 1] = {};
    check(nc_inq_attname(ncid_, varid, k, name), varid);
    out.emplace_back(name);
  }
  return out;
}

std::optional<ntype> nc_file::attr_type(int varid, std::string_view name) const {
  nc_type t = 0;
  size_t len = 0;
  if (nc_inq_att(ncid_, varid, std::string(name).c_str(), &t, &len) != NC_NOERR) return std::nullopt;
  return static_cast<ntype>(t);
}

// nullopt stands for any failed inquiry, the usual one being that the attribute does not exist.
// Text goes to v.text, strings to v.strings, and numbers to v.bytes as raw values in the machine's
// byte order.
std::optional<nc_value> nc_file::attr(int varid, std::string_view name_) const {
  const std::string name(name_);
  nc_type t = 0;
  size_t len = 0;
  if (nc_inq_att(ncid_, varid, name.c_str(), &t, &len) != NC_NOERR) return std::nullopt;
  nc_value v;
  v.type = static_cast<ntype>(t);
  if (type_size(v.type) == 0) fail(varid, "attribute '" + name + "' has a user-defined type");
  if (v.type == ntype::char_) {
    v.text.resize(len);
    if (len > 0) check(nc_get_att_text(ncid_, varid, name.c_str(), v.text.data()), varid);
    // Text attributes are often written with their terminating zero.
    while (!v.text.empty() && v.text.back() == '\0') v.text.pop_back();
  } else if (v.type == ntype::string) {
    std::vector<char*> p(len, nullptr);
    if (len > 0) {
      check(nc_get_att_string(ncid_, varid, name.c_str(), p.data()), varid);
      for (char* s : p) v.strings.emplace_back(s ? s : "");
      // The library allocated these strings; they are copied above and must be given back through
      // its own function.
      nc_free_string(len, p.data());
    }
  } else {
    v.bytes.resize(len * type_size(v.type));
    if (len > 0) check(nc_get_att(ncid_, varid, name.c_str(), v.bytes.data()), varid);
  }
  return v;
}

bool nc_file::has_groups() const {
  int n = 0;
  if (nc_inq_grps(ncid_, &n, nullptr) != NC_NOERR) return false;
  return n > 0;
}

std::vector<nc_group> nc_file::groups() const {
  std::vector<nc_group> out;
  // Other formats have no groups, so the library is not asked. The list holds direct children;
  // deeper levels are reached through in_group.
  if (format_ != nc_format::netcdf4) return out;
  int n = 0;
  check(nc_inq_grps(ncid_, &n, nullptr), global);
  std::vector<int> ids(static_cast<size_t>(n));
  if (n > 0) check(nc_inq_grps(ncid_, &n, ids.data()), global);
  for (int id : ids) {
    char name[NC_MAX_NAME + 1] = {};
    check(nc_inq_grpname(id, name), global);
    out.push_back({id, name});
  }
  return out;
}

// The result shares the file's id space but does not own the file, so the handle that does must
// stay open for as long as it is used. With path "a/b" the prefix is "a/b/", and messages name a
// variable "a/b/temp". It has no direct part.
nc_file nc_file::in_group(int id, const std::string& path) const {
  nc_file g(id, path_, format_);
  g.disk_ = disk_;
  g.owner_ = false;
  g.prefix_ = path.empty() ? std::string() : path + "/";
  return g;
}

std::optional<std::vector<size_t>> nc_file::chunks(int varid) const {
  if (format_ != nc_format::netcdf4 && format_ != nc_format::netcdf4_classic) return std::nullopt;
  int ndims = 0;
  check(nc_inq_varndims(ncid_, varid, &ndims), varid);
  // At least one element, so that the library gets a valid pointer even for a scalar; the vector
  // is cut back to ndims below.
  std::vector<size_t> c(static_cast<size_t>(std::max(ndims, 1)));
  int storage = 0;
  check(nc_inq_var_chunking(ncid_, varid, &storage, c.data()), varid);
  if (storage != NC_CHUNKED) return std::nullopt;
  c.resize(static_cast<size_t>(ndims));
  return c;
}

nc_file::filters nc_file::deflate(int varid) const {
  filters f;
  if (format_ != nc_format::netcdf4 && format_ != nc_format::netcdf4_classic) return f;
  int shuffle = 0, deflate = 0, level = 0;
  check(nc_inq_var_deflate(ncid_, varid, &shuffle, &deflate, &level), varid);
  f.shuffle = shuffle != 0;
  f.deflate = deflate != 0 ? level : 0;
  return f;
}

// Enlarges a variable's chunk cache to hold the chunks one slab of shape count touches, so that
// they are not read and unpacked again for each slab. It does nothing for a variable that is not
// chunked, has another rank, or has a user-defined type.
void nc_file::fit_chunk_cache(int varid, std::span<const size_t> count) {
  const auto c = chunks(varid);
  if (!c || c->size() != count.size()) return;
  nc_type t = 0;
  check(nc_inq_vartype(ncid_, varid, &t), varid);
  size_t tsize = type_size(static_cast<ntype>(t));
  if (tsize == 0) return;
  // Chunks one slab touches; slabs start at 0 or are one long along each dimension.
  size_t nchunks = 1, chunk_bytes = tsize;
  for (size_t d = 0; d < count.size(); ++d) {
    const size_t cl = std::max<size_t>((*c)[d], 1);
    // Rounded up, as a chunk touched in part is loaded whole. For 4-byte values, count 1 x 720 x
    // 1440 with chunks 1 x 360 x 720 gives 1 x 2 x 2 = 4 chunks of 1036800 bytes each, so want is
    // 4147200 unless max_chunk_cache is lower.
    nchunks *= (count[d] + cl - 1) / cl;
    chunk_bytes *= cl;
  }
  size_t want = std::min(nchunks * chunk_bytes, max_chunk_cache);
  size_t have = 0, nelems = 0;
  float preemption = 0;
  check(nc_get_var_chunk_cache(ncid_, varid, &have, &nelems, &preemption), varid);
  // The cache is never made smaller: if both its size and its slots suffice it is left alone, and
  // otherwise each keeps the larger of the old and new figures.
  if (want <= have && nchunks <= nelems) return;
  want = std::max(want, have);
  // More than two slots for each chunk, so that fewer chunks compete for the same slot of the
  // cache's hash table; 4 chunks ask for at least 9.
  nelems = std::max(nelems, 2 * nchunks + 1);
  // The library's preemption policy is kept: with chunks read in part
  // preempted last (1.0), its memory grew with every chunk read.
  check(nc_set_var_chunk_cache(ncid_, varid, want, nelems, preemption), varid);
}

// ---- reading -------------------------------------------------------------------

void nc_file::check_not_shrunk() const {
  // A classic file cut short since it was opened: the library would read
  // zeros past its new end, and its mapped pages there are gone (SIGBUS).
  if (!direct_) return;
  if (const std::string why = direct_->shrunk(); !why.empty()) fail(global, why);
}

// Reads through the library, which delivers values in the machine's byte order. out may be reused
// from slab to slab: its pointers into a mapping are cleared, and bytes grows but does not shrink,
// so out.count and not bytes.size() tells how much is valid.
void nc_file::read(int varid, std::span<const size_t> start, std::span<const size_t> count, nc_slab& out) const {
  check_not_shrunk();
  nc_type t = 0;
  check(nc_inq_vartype(ncid_, varid, &t), varid);
  out.type = static_cast<ntype>(t);
  out.reversed = false;
  out.mapped = out.view = nullptr;
  const size_t sz = type_size(out.type);
  if (sz == 0) fail(varid, "has a user-defined type");
  const size_t n = slab_size(varid, count, sz);
  out.count = n;
  if (out.type == ntype::string) {
    std::vector<char*> p(n, nullptr);
    if (n > 0) check(nc_get_vara(ncid_, varid, start.data(), count.data(), p.data()), varid);
    out.strings.assign(n, std::string());
    for (size_t i = 0; i < n; ++i) {
      if (p[i]) out.strings[i] = p[i];
    }
    if (n > 0) nc_free_string(n, p.data());
    return;
  }
  try {
    if (out.bytes.size() < n * sz) out.bytes.resize(n * sz);
  } catch (const std::bad_alloc&) {
    fail(varid, std::to_string(n) + " values need " + std::to_string(n * sz) + " bytes: out of memory");
  }
  if (n > 0) check(nc_get_vara(ncid_, varid, start.data(), count.data(), out.bytes.data()), varid);
}

size_t nc_file::slab_size(int varid, std::span<const size_t> count, size_t value_size) const {
  // The counts come from the file's header: their product is checked before
  // anything is allocated for it.
  size_t n = 1;
  // Once set it stays set, and n keeps its last good product while the loop goes on to collect the
  // whole shape for the message. With a 64-bit size_t, 2^40 x 2^40 is caught at the second count,
  // because 2^40 exceeds max / 2^40. The test for zero guards the division.
  bool over = false;
  std::string shape;
  for (size_t c : count) {
    over = over || (c != 0 && n > std::numeric_limits<size_t>::max() / c);
    n = over ? n : n * c;
    shape += (shape.empty() ? "" : " x ") + std::to_string(c);
  }
  over = over || (value_size != 0 && n > std::numeric_limits<size_t>::max() / value_size);
  if (over) fail(varid, "a slab of " + shape + " values is larger than any memory");
  const uint64_t bytes = uint64_t(n) * value_size, room = usable_memory();
  if (bytes > room)
    fail(varid, "a slab of " + shape + " values needs " + std::to_string(bytes) + " bytes, more than the " +
                    std::to_string(room) + " bytes of memory this program may use");
  return n;
}

namespace {

// Compares a, turned to the other byte order, with b, bit by bit: equal NaN patterns match, while
// 0.0 and -0.0 differ. The values are copied out with memcpy because a field in a mapped file need
// not be aligned for its type.
template <class U>
bool same_turned(const unsigned char* a, const unsigned char* b, size_t n) {
  bool same = true;
  for (size_t i = 0; i < n; ++i) {
    U x, y;
    std::memcpy(&x, a + i * sizeof(U), sizeof(U));
    std::memcpy(&y, b + i * sizeof(U), sizeof(U));
    if constexpr (sizeof(U) == 2) x = __builtin_bswap16(x);
    if constexpr (sizeof(U) == 4) x = __builtin_bswap32(x);
    if constexpr (sizeof(U) == 8) x = __builtin_bswap64(x);
    same = same & (x == y);
  }
  return same;
}

}  // namespace

// a may be in the file's byte order, b must be in the machine's. Size and count are taken from a
// alone, so the caller must have found both slabs equal in type and count first, as read_values
// does.
bool same_values(const nc_slab& a, const nc_slab& b) {
  const size_t sz = type_size(a.type), n = a.count;
  if (!a.reversed || sz == 1) return std::memcmp(a.data(), b.data(), n * sz) == 0;
  switch (sz) {
    case 2: return same_turned<uint16_t>(a.data(), b.data(), n);
    case 4: return same_turned<uint32_t>(a.data(), b.data(), n);
    case 8: return same_turned<uint64_t>(a.data(), b.data(), n);
    default: return false;
  }
}

void nc_file::read_values(int varid, std::span<const size_t> start, std::span<const size_t> count,
                          nc_slab& out) const {
  // The bounds tests come first, so that state is indexed only with a valid id. When read_direct
  // refuses a slab, state stays as it is, and a later slab of another shape may still be read
  // directly.
  if (!direct_ || varid < 0 || static_cast<size_t>(varid) >= direct_->state.size() ||
      direct_->state[static_cast<size_t>(varid)] < 0 || !read_direct(varid, start, count, out)) {
    read(varid, start, count, out);
    return;
  }
  if (direct_->state[static_cast<size_t>(varid)] == 1) return;
  // The first direct read of a variable: the library must read the same values.
  nc_slab lib;
  read(varid, start, count, lib);
  const bool same = lib.type == out.type && lib.count == out.count && same_values(out, lib);
  // One comparison settles the variable for the life of the handle: 1 skips the check from now on,
  // -1 sends each later read to the library. On a mismatch the library's values are the ones
  // returned.
  direct_->state[static_cast<size_t>(varid)] = same ? 1 : -1;
  if (!same) out = std::move(lib);
}

// read_direct: the slab read straight from the file when it lies in one piece
// there; false (out unchanged in meaning) when it does not or the read fails.
bool nc_file::read_direct(int varid, std::span<const size_t> start, std::span<const size_t> count,
                          nc_slab& out) const {
  const classic_layout& l = direct_->layout;
  const classic_layout::var& lv = l.vars[static_cast<size_t>(varid)];
  nc_type t = 0;
  int ndims = 0;
  if (nc_inq_vartype(ncid_, varid, &t) != NC_NOERR || nc_inq_varndims(ncid_, varid, &ndims) != NC_NOERR) return false;
  const ntype type = static_cast<ntype>(t);
  const size_t sz = type_size(type);
  if (!is_numeric(type) || sz == 0 || static_cast<size_t>(ndims) != start.size() || count.size() != start.size())
    return false;
  int dimids[NC_MAX_VAR_DIMS];
  if (ndims > NC_MAX_VAR_DIMS || nc_inq_vardimid(ncid_, varid, dimids) != NC_NOERR) return false;
  // The slab is in one piece when, after its first dimension longer than one,
  // it spans every other dimension whole; a record variable's slab must stay
  // within one record.
  const size_t first = lv.record ? 1 : 0;
  // Records of different variables alternate in the file, so two records of one variable are in
  // general not adjacent.
  if (lv.record && (ndims == 0 || count[0] != 1)) return false;
  uint64_t offset = 0, n = 1;
  bool spread = false;  // a dimension longer than one has been passed
  // Goes from the fastest dimension to the slowest, with n the number of values one step along d
  // skips. For shape 10 x 20 x 30, start {2, 5, 0} and count {1, 4, 30}: d = 2 is whole, d = 1
  // adds 5 * 30 = 150 and sets spread, d = 0 adds 2 * 600, so offset is 1350. A count of {2, 4,
  // 30} would be refused at d = 0.
  for (int d = ndims - 1; d >= 0; --d) {
    size_t len = 0;
    if (nc_inq_dimlen(ncid_, dimids[d], &len) != NC_NOERR) return false;
    const size_t k = static_cast<size_t>(d);
    // Written as a subtraction so that start + count cannot wrap. A slab outside the variable goes
    // to the library, which reports it.
    if (start[k] > len || count[k] > len - start[k]) return false;
    // The record dimension is checked against its length but kept out of offset, because stepping
    // along it moves by recsize and not by this variable's own values.
    if (k < first) continue;
    if (spread && count[k] != 1) return false;
    if (count[k] != len) spread = true;
    offset += start[k] * n;
    n *= len;
  }
  size_t total = 1;
  for (size_t c : count) total *= c;
  if (total == 0) return false;
  // Continuing the example with 8-byte values and begin at 1000: 1000 + 1350 * 8 = 11800. For a
  // record variable, record 3 with a recsize of 400 adds another 1200 bytes.
  uint64_t pos = lv.begin + offset * sz;
  if (lv.record) pos += start[0] * l.recsize;
  const size_t bytes = total * sz;
  check_not_shrunk();
  out.type = type;
  out.count = total;
  // Classic files store values big-endian, and they are handed on as they lie in the file;
  // reversed tells the user of the slab to turn them.
  out.reversed = std::endian::native == std::endian::little && sz > 1;
  // The slab must end within the size mapped; anything else falls through to pread, which comes up
  // short past the end of the file and returns false. A mapped slab copies nothing and lives only
  // as long as direct_.
  if (const unsigned char* m = direct_->mapping(); m && pos <= direct_->size && bytes <= direct_->size - pos) {
    out.mapped = m + pos;
    out.view = nullptr;
    return true;
  }
  out.mapped = out.view = nullptr;
  if (out.bytes.size() < bytes) out.bytes.resize(bytes);
  size_t got = 0;
  while (got < bytes) {
    const ssize_t r = ::pread(direct_->fd, out.bytes.data() + got, bytes - got, static_cast<off_t>(pos + got));
    if (r < 0 && errno == EINTR) continue;
    // out is partly overwritten by now, which does no harm: read_values then calls read(), which
    // sets all of its fields that matter again.
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

void nc_file::read_doubles(int varid, std::span<const size_t> start, std::span<const size_t> count,
                           std::span<double> out) const {
  size_t n = 1;
  for (size_t c : count) n *= c;
  // The library gets a bare pointer and would write past a short buffer. A longer one is accepted,
  // and only its first n values are set.
  if (out.size() < n) fail(varid, "internal: buffer too small");
  if (n > 0) check(nc_get_vara_double(ncid_, varid, start.data(), count.data(), out.data()), varid);
}

std::vector<double> nc_file::read_all_doubles(int varid) const {
  const nc_var v = var(varid);
  std::vector<size_t> start(v.dimids.size(), 0), count;
  for (int d : v.dimids) {
    size_t len = 0;
    check(nc_inq_dimlen(ncid_, d, &len), varid);
    count.push_back(len);
  }
  // slab_size checks the product before the allocation. A scalar has no counts, so the product
  // stays 1 and one value is read.
  std::vector<double> out(slab_size(varid, count, sizeof(double)));
  read_doubles(varid, start, count, out);
  return out;
}

// ---- defining ------------------------------------------------------------------

int nc_file::def_dim(const std::string& name, size_t len, bool unlimited) {
  int id = -1;
  // len is ignored for an unlimited dimension, which starts empty and grows as records are
  // written.
  const int status = nc_def_dim(ncid_, name.c_str(), unlimited ? NC_UNLIMITED : len, &id);
  if (status != NC_NOERR) fail(global, "dimension '" + prefix_ + name + "': " + nc_strerror(status));
  return id;
}

int nc_file::def_group(const std::string& name) {
  int id = -1;
  const int status = nc_def_grp(ncid_, name.c_str(), &id);
  if (status != NC_NOERR) fail(global, "group '" + prefix_ + name + "': " + nc_strerror(status));
  return id;
}

int nc_file::def_var(const std::string& name, ntype t, std::span<const int> dimids) {
  int id = -1;
  const int status =
      nc_def_var(ncid_, name.c_str(), static_cast<nc_type>(t), static_cast<int>(dimids.size()), dimids.data(), &id);
  // Thrown here rather than through fail(), which finds the name by id: a variable that could not
  // be defined has none.
  if (status != NC_NOERR) throw nc_error(path_, prefix_ + name, nc_strerror(status));
  return id;
}

void nc_file::put_attr(int varid, const std::string& name, const nc_value& v) {
  int status = NC_NOERR;
  if (v.type == ntype::char_) {
    status = nc_put_att_text(ncid_, varid, name.c_str(), v.text.size(), v.text.data());
  } else if (v.type == ntype::string) {
    std::vector<const char*> p;
    // The pointers refer to the strings inside v, so they are valid for the call below.
    for (const std::string& s : v.strings) p.push_back(s.c_str());
    status = nc_put_att_string(ncid_, varid, name.c_str(), p.size(), p.data());
  } else {
    status = nc_put_att(ncid_, varid, name.c_str(), static_cast<nc_type>(v.type), v.count(), v.bytes.data());
  }
  if (status != NC_NOERR) fail(varid, "attribute '" + name + "': " + nc_strerror(status));
}

void nc_file::def_chunking(int varid, std::span<const size_t> chunks) {
  // The library reads one length per dimension from this pointer, so chunks must have as many
  // entries as the variable has dimensions.
  check(nc_def_var_chunking(ncid_, varid, NC_CHUNKED, chunks.data()), varid);
}

void nc_file::def_deflate(int varid, bool shuffle, int level) {
  // Level 0 turns compression off, matching the 0 that deflate() reports; shuffle is set
  // independently of it.
  check(nc_def_var_deflate(ncid_, varid, shuffle ? 1 : 0, level > 0 ? 1 : 0, level), varid);
}

// Classic formats accept data only after define mode has ended, so this goes between the
// definitions and the first write.
void nc_file::end_define() { check(nc_enddef(ncid_), global); }

// ---- writing -------------------------------------------------------------------

void nc_file::write(int varid, std::span<const size_t> start, std::span<const size_t> count, const nc_slab& in) {
  // Values are taken from in.bytes or in.strings, in the machine's byte order. mapped, view and
  // reversed are not consulted, so a slab filled by a direct read has to be brought into that form
  // first.
  if (in.count == 0) return;
  if (in.type == ntype::string) {
    std::vector<const char*> p;
    for (size_t i = 0; i < in.count; ++i) p.push_back(in.strings[i].c_str());
    check(nc_put_vara(ncid_, varid, start.data(), count.data(), p.data()), varid);
    return;
  }
  check(nc_put_vara(ncid_, varid, start.data(), count.data(), in.bytes.data()), varid);
}

void nc_file::write_doubles(int varid, std::span<const size_t> start, std::span<const size_t> count,
                            std::span<const double> in) {
  if (in.empty()) return;
  // The library converts to the variable's type, and a value that does not fit it comes back as an
  // error status, which check() throws. in must hold as many values as the product of count.
  check(nc_put_vara_double(ncid_, varid, start.data(), count.data(), in.data()), varid);
}

void nc_file::write_floats(int varid, std::span<const size_t> start, std::span<const size_t> count,
                           std::span<const float> in) {
  if (in.empty()) return;
  check(nc_put_vara_float(ncid_, varid, start.data(), count.data(), in.data()), varid);
}

}  // namespace zolka::ncio
