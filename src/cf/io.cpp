// The NetCDF source and sink. The sink writes a temporary file beside the
// output and renames it into place only when it is complete; a run that fails
// or is interrupted removes it, so nothing partial is ever left.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "cf.h"

namespace zolka::cf {

// ---- Source ----------------------------------------------------------------

nc_source::nc_source(ncio::nc_file f) : file_(std::move(f)) {
  meta_ = read_dataset(file_);
  groups_ = group_handles(file_);
  for (size_t v = 0; v < meta_.vars.size(); ++v)
    varids_.push_back(*holder(static_cast<int>(v)).var_id(meta_.vars[v].name));
}

ncio::nc_file& nc_source::holder(int v) {
  const int g = meta_.vars[static_cast<size_t>(v)].group;
  return g < 0 ? file_ : groups_[static_cast<size_t>(g)];
}

nc_source::nc_source(const std::string& path) {
  guard_tell(guard_event::input_open, path);
  told_ = true;
  const header_watch bound;
  file_ = ncio::nc_file::open(path);
  try {
    meta_ = read_dataset(file_);
    groups_ = group_handles(file_);
    for (size_t v = 0; v < meta_.vars.size(); ++v)
      varids_.push_back(*holder(static_cast<int>(v)).var_id(meta_.vars[v].name));
  } catch (...) {
    // Closing a file whose metadata failed to read can crash the libraries
    // (they free what they half read of a damaged file): it stays open.
    file_.abandon();
    guard_tell(guard_event::input_closed, path);
    throw;
  }
}

nc_source::~nc_source() {
  const std::string path = file_.path();
  file_ = ncio::nc_file();  // closed while the watching parent still counts it open
  if (told_) guard_tell(guard_event::input_closed, path);
}

void nc_source::close() {
  const std::string path = file_.path();
  chunks_.close();
  file_.close();
  if (told_) guard_tell(guard_event::input_closed, path);
  told_ = false;
}

void nc_source::read(int v, std::span<const size_t> start, std::span<const size_t> count, ncio::nc_slab& out) {
  holder(v).read(varids_[static_cast<size_t>(v)], start, count, out);
}

void nc_source::library_note(int v, const std::string& why) {
  const size_t k = static_cast<size_t>(v);
  if (noted_.size() <= k) noted_.resize(k + 1, false);
  if (noted_[k]) return;
  noted_[k] = true;
  notes_.push_back(file_.path() + ": variable '" + meta_.var_path(v) + "' read through the netCDF library (" + why + ")");
}

void nc_source::read_values(int v, std::span<const size_t> start, std::span<const size_t> count,
                            ncio::nc_slab& out) {
  const size_t k = static_cast<size_t>(v);
  if (k >= by_chunks_.size() || by_chunks_[k] <= 0) {
    holder(v).read_values(varids_[k], start, count, out);
    return;
  }
  if (const ncio::h5_status st = chunks_.read(v, start, count, out); !st) {
    // This field through the library: the chunk path reads none of its values.
    chunks_.release(out);
    library_note(v, st.note);
    holder(v).read(varids_[k], start, count, out);
    return;
  }
  if (by_chunks_[k] == 1) return;
  // The first field of a variable whose chunks hold one field at most: the
  // library must read the same values. (For chunks shared by many fields
  // the library would inflate a whole chunk on this thread for one field.)
  if (chunks_.shares_chunks(v)) {
    by_chunks_[k] = 1;
    return;
  }
  std::string why;
  ncio::nc_slab lib;
  holder(v).read(varids_[k], start, count, lib);
  const bool decoded = finish_values(out, why);
  if (decoded && lib.type == out.type && lib.count == out.count && ncio::same_values(out, lib)) {
    by_chunks_[k] = 1;
    return;
  }
  chunks_.release(out);
  by_chunks_[k] = -1;
  library_note(v, decoded ? "its values read from the chunks differ from the library's" : why);
  out.type = lib.type;
  out.count = lib.count;
  out.reversed = false;
  out.mapped = out.view = nullptr;
  out.bytes.swap(lib.bytes);
}

void nc_source::prepare_reads(int v, std::span<const size_t> count, size_t in_flight) {
  const ncio::nc_format f = file_.format();
  // Only inputs opened from a path (the program's) have a file for HDF5.
  if (!told_ || (f != ncio::nc_format::netcdf4 && f != ncio::nc_format::netcdf4_classic)) {
    holder(v).fit_chunk_cache(varids_[static_cast<size_t>(v)], count);
    return;
  }
  struct library_cache {  // sized for the variables the library reads
    ncio::nc_file& h;
    int id;
    std::span<const size_t> count;
    const std::vector<signed char>& state;
    size_t k;
    ~library_cache() {
      if (state[k] < 0) h.fit_chunk_cache(id, count);
    }
  };
  const size_t k = static_cast<size_t>(v);
  if (by_chunks_.size() <= k) by_chunks_.resize(k + 1, 0);
  if (by_chunks_[k] != 0) return;
  by_chunks_[k] = -1;
  const library_cache cache{holder(v), varids_[k], count, by_chunks_, k};
  // HDF5 reads the file's metadata again here, under the same watch.
  const header_watch bound;
  if (!chunks_tried_) {
    chunks_tried_ = true;
    if (const ncio::h5_status st = chunks_.open(file_.path()); !st)
      notes_.push_back(file_.path() + ": read through the netCDF library (" + st.note + ")");
  }
  if (!chunks_.is_open()) return;
  const int g = meta_.vars[k].group;
  const std::string group = g < 0 ? std::string("/") : meta_.group_path(g);
  const ncio::h5_status st = chunks_.prepare(v, group, meta_.vars[k].name, count, in_flight);
  if (st) {
    by_chunks_[k] = 2;
  } else if (st.code != ncio::h5_code::elsewhere) {
    library_note(v, st.note);
  }
}

void nc_source::release(ncio::nc_slab& out) { chunks_.release(out); }

bool nc_source::read_ahead(int v, std::span<const size_t> start, std::span<const size_t> count) {
  const size_t k = static_cast<size_t>(v);
  if (k >= by_chunks_.size() || by_chunks_[k] <= 0) return true;
  return chunks_.read_ahead(v, start, count);
}

void nc_source::reread(int v, std::span<const size_t> start, std::span<const size_t> count, ncio::nc_slab& out,
                       const std::string& why) {
  chunks_.release(out);
  library_note(v, why);
  read(v, start, count, out);
}

bool field_source::finish_values(ncio::nc_slab& out, std::string& why) {
  const ncio::h5_status st = ncio::h5_finish(out);
  if (!st) why = st.note;
  return st.ok();
}

// ---- Temporary files beside the output ---------------------------------------------

namespace {

// The temporary files being written, for the signal handler: a few slots, each
// a name and a flag telling whether it is in use (a record output has its
// NetCDF file and the record file it is exported to at once).
constexpr int pending_slots = 4;
char pending[pending_slots][PATH_MAX + 1];
std::atomic<bool> pending_set[pending_slots];

void unlink_pending() {
  for (int k = 0; k < pending_slots; ++k) {
    if (pending_set[k].load()) ::unlink(pending[k]);
  }
}

extern "C" void remove_pending(int sig) {
  unlink_pending();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void put(const char* s) {
  const ssize_t w = ::write(2, s, std::strlen(s));
  (void)w;
}

// SIGBUS: a page of an input read in place from its mapping is gone, because
// another process has cut the file short while the run reads it. The run
// ends with the line naming the file (only async-signal-safe calls here).
extern "C" void input_cut_short(int sig, siginfo_t* info, void*) {
  unlink_pending();
  if (const char* file = info ? ncio::mapped_file_at(info->si_addr) : nullptr) {
    put("zolka-nc: ");
    put(file);
    put(": cut short while being read (by another process)\n");
    ::_exit(1);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

void catch_signals() {
  static bool caught = false;
  if (caught) return;
  caught = true;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGBUS}) {
    struct sigaction sa {};
    if (sig == SIGBUS) {
      sa.sa_sigaction = input_cut_short;
      sa.sa_flags = SA_SIGINFO;
    } else {
      sa.sa_handler = remove_pending;
    }
    sigemptyset(&sa.sa_mask);
    struct sigaction old {};
    // A signal the caller ignores stays ignored.
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &sa, nullptr);
  }
}

namespace {

// watch: the slot now holding path, -1 when none is free (the file is then
// still removed on every other way out).
int watch(const std::string& path) {
  if (path.size() > PATH_MAX) return -1;
  catch_signals();
  for (int k = 0; k < pending_slots; ++k) {
    if (pending_set[k].load()) continue;
    std::memcpy(pending[k], path.c_str(), path.size() + 1);
    pending_set[k].store(true);
    return k;
  }
  return -1;
}

void unwatch(int slot) {
  if (slot >= 0) pending_set[slot].store(false);
}

std::string errno_text() { return std::strerror(errno); }

}  // namespace

temp_beside::temp_beside(const std::string& path) : path_(path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string t = dir + "." + base + ".zolka-nc-XXXXXX";
  const int fd = ::mkstemp(t.data());
  if (fd < 0) throw error(path + ": cannot create a file beside it: " + errno_text());
  ::close(fd);
  name_ = t;
  slot_ = watch(name_);
  guard_tell(guard_event::temp_made, name_);
}

temp_beside::~temp_beside() {
  if (!name_.empty()) {
    // The watching parent forgets the name first: it never removes a file
    // that is no longer this run's.
    guard_tell(guard_event::temp_gone, name_);
    ::unlink(name_.c_str());
  }
  unwatch(slot_);
}

void temp_beside::place() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  guard_tell(guard_event::temp_gone, name_);
  if (::chmod(name_.c_str(), 0666 & ~mask) != 0 || ::rename(name_.c_str(), path_.c_str()) != 0) {
    const std::string why = errno_text();
    guard_tell(guard_event::temp_made, name_);
    throw error(path_ + ": " + why);
  }
  name_.clear();
  unwatch(slot_);
  slot_ = -1;
}

// ---- Sink ------------------------------------------------------------------------

nc_sink::nc_sink(std::string path) : path_(std::move(path)) {}

nc_sink::~nc_sink() { discard(); }

void nc_sink::discard() noexcept {
  if (write_failed_) {
    // HDF5 cannot close a file whose writes failed (it ends the process at
    // exit trying): the file is left open, its temporary name removed.
    if (h5_) h5_->abandon();
    h5_.reset();
    groups_.clear();
    file_.abandon();
    temp_.reset();
    return;
  }
  h5_.reset();  // before netCDF-C closes the file they share
  groups_.clear();
  if (file_.is_open()) file_ = ncio::nc_file();  // closes without reporting
  temp_.reset();
}

void nc_sink::define(const dataset& d) {
  temp_ = std::make_unique<temp_beside>(path_);
  // The name is ours; the library creates the file afresh.
  ::unlink(temp_->name().c_str());
  file_ = ncio::nc_file::create(temp_->name(), d.format, path_);

  const bool nc4 = d.format == ncio::nc_format::netcdf4 || d.format == ncio::nc_format::netcdf4_classic;
  groups_.clear();
  for (size_t g = 0; g < d.groups.size(); ++g) {
    ncio::nc_file& parent = holder(d.groups[g].parent);
    const int id = parent.def_group(d.groups[g].name);
    groups_.push_back(file_.in_group(id, d.group_path(static_cast<int>(g))));
  }
  std::vector<int> dimids;
  for (const ds_dim& dim : d.dims) dimids.push_back(holder(dim.group).def_dim(dim.name, dim.len, dim.unlimited));
  varids_.clear();
  var_group_.clear();
  for (const ds_var& v : d.vars) {
    ncio::nc_file& h = holder(v.group);
    std::vector<int> ids;
    for (int k : v.dims) ids.push_back(dimids[static_cast<size_t>(k)]);
    const int id = h.def_var(v.name, v.type, ids);
    varids_.push_back(id);
    var_group_.push_back(v.group);
    if (nc4 && !v.chunks.empty()) h.def_chunking(id, v.chunks);
    if (nc4 && (v.deflate > 0 || v.shuffle)) h.def_deflate(id, v.shuffle, v.deflate);
    for (const ds_attr& a : v.attrs) h.put_attr(id, a.name, a.value);
  }
  for (size_t g = 0; g < d.groups.size(); ++g) {
    for (const ds_attr& a : d.groups[g].attrs) groups_[g].put_attr(ncio::global, a.name, a.value);
  }
  for (const ds_attr& a : d.attrs) file_.put_attr(ncio::global, a.name, a.value);
  file_.end_define();
  open_chunk_writer(d);
}

void nc_sink::open_chunk_writer(const dataset& d) {
  h5_.reset();
  stored_.assign(d.vars.size(), stored_var{});
  var_names_.clear();
  for (size_t v = 0; v < d.vars.size(); ++v) var_names_.push_back(d.var_path(static_cast<int>(v)));
  if (d.format != ncio::nc_format::netcdf4 && d.format != ncio::nc_format::netcdf4_classic) return;
  // Chunked fields, deflated or not: a stored chunk made on a compute thread
  // is written as it is, without the library's chunk cache.
  auto wanted = [](const ds_var& v) { return !v.chunks.empty() && ncio::is_numeric(v.type); };
  if (std::none_of(d.vars.begin(), d.vars.end(), wanted)) return;
  // Where HDF5 will not write the chunks, netCDF-C writes the values.
  auto w = std::make_unique<ncio::h5_writer>();
  if (!ncio::h5_writer::open(temp_->name(), *w)) return;
  for (size_t v = 0; v < d.vars.size(); ++v) {
    const ds_var& x = d.vars[v];
    if (!wanted(x)) continue;
    stored_var s;
    if (!w->target(d.group_path(x.group), x.name, s.id, s.pipe, s.chunk) ||
        s.pipe.elem_size != ncio::type_size(x.type) || !std::equal(s.chunk.begin(), s.chunk.end(), x.chunks.begin(), x.chunks.end()))
      continue;
    stored_[v] = std::move(s);
  }
  h5_ = std::move(w);
}

bool nc_sink::takes_chunks(int v, std::span<const size_t> count) const {
  if (!h5_ || v < 0 || static_cast<size_t>(v) >= stored_.size()) return false;
  const stored_var& s = stored_[static_cast<size_t>(v)];
  return s.id >= 0 && std::equal(s.chunk.begin(), s.chunk.end(), count.begin(), count.end());
}

void nc_sink::encode_chunk(int v, const ncio::nc_slab& in, ncio::h5_encoder& e, ncio::h5_stored& out) const {
  const stored_var& s = stored_[static_cast<size_t>(v)];
  const size_t n = in.count * ncio::type_size(in.type);
  if (in.reversed || ncio::type_size(in.type) != s.pipe.elem_size || in.data() == nullptr)
    throw error(path_ + ": variable '" + var_names_[static_cast<size_t>(v)] + "': internal: a chunk of another type");
  if (const ncio::h5_status st = e.encode(s.pipe, std::span<const unsigned char>(in.data(), n), out); !st)
    throw error(path_ + ": variable '" + var_names_[static_cast<size_t>(v)] + "': " + st.note);
}

void nc_sink::write_chunk(int v, std::span<const size_t> start, const ncio::h5_stored& in) {
  const stored_var& s = stored_[static_cast<size_t>(v)];
  if (const ncio::h5_status st = h5_->write(s.id, start, in.data()); !st) {
    write_failed_ = true;
    throw error(path_ + ": variable '" + var_names_[static_cast<size_t>(v)] + "': " + st.note);
  }
}

void nc_sink::write(int v, std::span<const size_t> start, std::span<const size_t> count, const ncio::nc_slab& in) {
  holder(var_group_[static_cast<size_t>(v)]).write(varids_[static_cast<size_t>(v)], start, count, in);
}

void nc_sink::commit() {
  h5_.reset();  // before netCDF-C closes the file they share
  groups_.clear();
  try {
    file_.close();
  } catch (...) {
    write_failed_ = true;
    throw;
  }
  temp_->place();
  temp_.reset();
}

}  // namespace zolka::cf
