// Fields of a NetCDF-4 file read chunk by chunk for a stream: the I/O thread
// lists and reads the stored bytes of each field's chunks, the compute threads
// undo the filters and copy the parts (h5_finish). Chunks are shared by the
// fields in flight that need them, and their memory is reused.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "h5chunks.h"

namespace zolka::ncio {

// One chunk read for the fields in flight.
struct h5_chunk_data {
  int key = -1;
  const h5_var* v = nullptr;
  h5_chunk c;
  std::vector<unsigned char> raw;         // stored bytes read (grown only)
  const unsigned char* stored = nullptr;  // the stored bytes: raw's, or in place in the mapped file
  bool in_place = false;
  int refs = 0;  // slabs (and the variable's last field) holding it; I/O thread only
  bool ahead = false;  // read ahead of its fields, held by its variable until the first reads it (I/O thread)
  int pins = 0;        // compute threads decoding it ahead (under impl::ahead_m)
  bool planes_ok = false;  // each slab of it lies in one piece of it: it may stay in byte planes
  bool planes = false;     // decoded, but left in its byte planes (each slab unshuffles its part)
  // Decoded once, by the first compute thread that needs it.
  std::mutex m;
  bool decoded = false;
  h5_status status;
  std::vector<unsigned char> values;  // grown only
  std::span<const unsigned char> stored_span() const {
    return {stored, stored ? static_cast<size_t>(c.bytes) : size_t(0)};
  }
};

// The chunks of one slab, waiting for h5_finish.
struct h5_pending {
  bool active = false, finished = false;
  h5_reader::impl* owner = nullptr;
  const h5_var* v = nullptr;
  size_t rank = 0;
  std::array<size_t, h5_max_rank> start{}, count{};
  bool exact = false;  // one chunk, exactly the slab
  std::vector<h5_chunk_data*> chunks;
};

bool nc_slab::waiting() const { return pending && pending->active && !pending->finished; }

namespace {

h5_status refuse(h5_code c, std::string why) { return h5_status::fail(c, std::move(why)); }

long page() {
  static const long p = ::sysconf(_SC_PAGESIZE);
  return p > 0 ? p : 4096;
}

// The whole pages within [p, p + n) (inner), or every page it touches.
void page_range(const unsigned char* p, size_t n, bool inner, unsigned char*& a, size_t& len) {
  const uintptr_t ps = static_cast<uintptr_t>(page()), b = reinterpret_cast<uintptr_t>(p), e = b + n;
  const uintptr_t lo = inner ? (b + ps - 1) / ps * ps : b / ps * ps;
  const uintptr_t hi = inner ? e / ps * ps : (e + ps - 1) / ps * ps;
  a = reinterpret_cast<unsigned char*>(lo);
  len = hi > lo ? static_cast<size_t>(hi - lo) : 0;
}

// bring_in: the pages of a chunk read in place brought into memory, as a
// read would; a page that cannot be is beyond the end of a file cut short
// since it was opened. Any thread.
h5_status bring_in(const h5_chunk_data& cd) {
  if (!cd.in_place || !cd.stored) return {};
  unsigned char* a = nullptr;
  size_t len = 0;
  page_range(cd.stored, static_cast<size_t>(cd.c.bytes), false, a, len);
  if (len > 0 && ::madvise(a, len, MADV_POPULATE_READ) != 0 && errno == EFAULT)
    return refuse(h5_code::inconsistent, "cut short while being read (by another process)");
  return {};
}

// give_back: the whole pages of a part of the mapped file leave the process
// (they stay in the system's file cache); any thread.
void give_back(const unsigned char* p, size_t n) {
  unsigned char* a = nullptr;
  size_t len = 0;
  page_range(p, n, true, a, len);
  if (len > 0) ::madvise(a, len, MADV_DONTNEED);
}

// The chunk lies exactly over the slab (and so holds nothing else).
bool exactly(const h5_var& v, const h5_chunk& c, std::span<const size_t> start, std::span<const size_t> count) {
  for (size_t d = 0; d < v.rank(); ++d)
    if (c.origin[d] != start[d] || v.chunk[d] != count[d]) return false;
  return true;
}

// The slab lies within the chunk, in one piece of it: one index along every
// dimension before the first it spans, the chunk's whole length after.
bool within_one(const h5_var& v, const h5_chunk& c, std::span<const size_t> start, std::span<const size_t> count) {
  size_t k = 0;
  while (k < v.rank() && count[k] == 1) ++k;
  for (size_t d = 0; d < v.rank(); ++d) {
    if (start[d] < c.origin[d] || start[d] + count[d] > c.origin[d] + v.chunk[d]) return false;
    if (d > k && count[d] != v.chunk[d]) return false;
  }
  return true;
}

// The place of the slab's first value in the chunk, in values.
uint64_t offset_in(const h5_var& v, const h5_chunk& c, std::span<const size_t> start) {
  uint64_t at = 0;
  for (size_t d = 0; d < v.rank(); ++d) at = at * v.chunk[d] + (start[d] - c.origin[d]);
  return at;
}

}  // namespace

struct h5_reader::impl {
  h5_file f;
  struct var {
    const h5_var* v = nullptr;
    bool shared = false;                   // a chunk can hold values of more than one of its fields
    std::vector<h5_chunk_data*> last;      // the chunks of its last field read, kept for the next
    std::vector<h5_chunk_data*> ahead;     // chunks read ahead of their fields, at most depth
    size_t depth = 0;
    bool one_piece = false;  // each of its slabs lies in one piece of one chunk
  };
  std::vector<var> vars;  // by key
  std::vector<std::unique_ptr<h5_chunk_data>> all;
  std::vector<h5_chunk_data*> spare, live;
  std::vector<h5_chunk> list;
  std::vector<h5_chunk_data*> kept;
  // Buffers to inflate shared chunks into before their shuffle is undone
  // (compute threads).
  std::mutex scratch_m;
  std::vector<std::unique_ptr<std::vector<unsigned char>>> scratch;
  std::unique_ptr<std::vector<unsigned char>> take_scratch() {
    std::lock_guard<std::mutex> lk(scratch_m);
    if (scratch.empty()) return std::make_unique<std::vector<unsigned char>>();
    auto b = std::move(scratch.back());
    scratch.pop_back();
    return b;
  }
  void give_scratch(std::unique_ptr<std::vector<unsigned char>> b) {
    // One is kept: two decodes at once are rare (a field's and one ahead).
    std::lock_guard<std::mutex> lk(scratch_m);
    if (scratch.empty()) scratch.push_back(std::move(b));
  }

  // Chunks read ahead, for idle compute threads to decode (decode_ahead);
  // a chunk let go while one decodes it waits in orphans until it is done.
  std::mutex ahead_m;
  std::vector<h5_chunk_data*> to_decode, orphans;
  std::atomic<size_t> undecoded{0};

  void unref(h5_chunk_data* cd) {
    if (--cd->refs > 0) return;
    if (cd->in_place && cd->stored) give_back(cd->stored, static_cast<size_t>(cd->c.bytes));
    bool pinned = false;
    {
      std::lock_guard<std::mutex> lk(ahead_m);
      if (auto it = std::find(to_decode.begin(), to_decode.end(), cd); it != to_decode.end()) {
        to_decode.erase(it);
        --undecoded;
      }
      pinned = cd->pins > 0;
      if (pinned) orphans.push_back(cd);
    }
    cd->stored = nullptr;
    cd->in_place = false;
    live.erase(std::find(live.begin(), live.end(), cd));
    if (!pinned) spare.push_back(cd);
  }

  // reclaim: orphans no thread decodes any more, back to the spares.
  void reclaim() {
    std::lock_guard<std::mutex> lk(ahead_m);
    for (size_t k = orphans.size(); k-- > 0;) {
      if (orphans[k]->pins > 0) continue;
      spare.push_back(orphans[k]);
      orphans.erase(orphans.begin() + static_cast<std::ptrdiff_t>(k));
    }
  }

  h5_chunk_data* find(int key, uint64_t number) const {
    for (h5_chunk_data* cd : live)
      if (cd->key == key && cd->c.number == number) return cd;
    return nullptr;
  }

  // take: a chunk's stored bytes read for a slab (a new reference).
  h5_status take(int key, const h5_var& v, const h5_chunk& c, bool shared, h5_chunk_data*& out) {
    if (shared) {
      if (h5_chunk_data* cd = find(key, c.number)) {
        ++cd->refs;
        out = cd;
        return {};
      }
    }
    if (spare.empty()) reclaim();
    if (spare.empty()) {
      all.push_back(std::make_unique<h5_chunk_data>());
      spare.push_back(all.back().get());
    }
    h5_chunk_data* cd = spare.back();
    cd->key = key;
    cd->v = &v;
    cd->c = c;
    cd->stored = nullptr;
    cd->in_place = false;
    cd->decoded = false;
    cd->ahead = false;
    cd->planes = false;
    cd->planes_ok = static_cast<size_t>(key) < vars.size() && vars[static_cast<size_t>(key)].one_piece;
    cd->status = {};
    if (c.written()) {
      // Stored bytes whose address is known are read in place (mapping the
      // file's pages costs less than copying them); others through HDF5.
      const unsigned char* m = c.address != h5_no_address ? f.in_place(c.address, c.bytes) : nullptr;
      if (m) {
        // Read in place: the thread that decodes it brings its pages in
        // (bring_in), so that page-ins run in parallel too.
        cd->stored = m;
        cd->in_place = true;
      } else {
        // Sized once for the largest chunk, so that reads allocate nothing.
        if (cd->raw.size() < c.bytes) cd->raw.resize(static_cast<size_t>(std::max(c.bytes, v.chunk_bytes)));
        if (h5_status s = f.fetch(v, cd->c, cd->raw); !s) return s;
        cd->stored = cd->raw.data();
      }
    }
    spare.pop_back();
    cd->refs = 1;
    live.push_back(cd);
    out = cd;
    return {};
  }
};

h5_reader::h5_reader() : p_(std::make_unique<impl>()) {}
h5_reader::~h5_reader() = default;

h5_status h5_reader::open(const std::string& path, h5_open_options opt) {
  p_ = std::make_unique<impl>();
  return h5_file::open(path, p_->f, opt);
}

bool h5_reader::is_open() const { return p_->f.is_open(); }

void h5_reader::close() { p_ = std::make_unique<impl>(); }

bool h5_reader::prepared(int key) const {
  return key >= 0 && static_cast<size_t>(key) < p_->vars.size() && p_->vars[static_cast<size_t>(key)].v;
}

bool h5_reader::shares_chunks(int key) const { return prepared(key) && p_->vars[static_cast<size_t>(key)].shared; }

h5_status h5_reader::prepare(int key, std::string_view group_path, std::string_view name,
                             std::span<const size_t> count, size_t in_flight) {
  if (key < 0) return refuse(h5_code::unsupported, "a negative key");
  const h5_var* v = nullptr;
  if (h5_status s = p_->f.lookup(group_path, name, v); !s) return s;
  if (!v->decodable) return v->decodable;
  if (count.size() != v->rank()) return refuse(h5_code::unsupported, "slabs of another rank than the dataset's");
  for (size_t d = 0; d < count.size(); ++d)
    if (count[d] > v->shape[d] && v->shape[d] > 0) return refuse(h5_code::unsupported, "slabs beyond the dataset's extent");
  switch (v->layout) {
    case h5_layout::contiguous: {
      if (v->address == h5_no_address) return refuse(h5_code::elsewhere, "never written");
      // A slab lies in one piece when it is one index along every dimension
      // before the first it spans and whole along every one after.
      size_t k = 0;
      while (k < count.size() && count[k] == 1) ++k;
      for (size_t d = k + 1; d < count.size(); ++d)
        if (count[d] != v->shape[d]) return refuse(h5_code::elsewhere, "slabs across a contiguous dataset");
      if (!p_->f.in_place(v->address, v->bytes)) return refuse(h5_code::elsewhere, "the file cannot be mapped");
      break;
    }
    case h5_layout::chunked: {
      const uint64_t room = usable_memory() / 2;
      const uint64_t n = static_cast<uint64_t>(in_flight) + 2;
      if (v->chunk_bytes > room / n)
        return refuse(h5_code::unsupported, "chunks of " + std::to_string(v->chunk_bytes) + " bytes: " +
                                                std::to_string(n) + " of them would take more than half the memory");
      break;
    }
    default: return refuse(h5_code::elsewhere, "compact");
  }
  if (p_->vars.size() <= static_cast<size_t>(key)) p_->vars.resize(static_cast<size_t>(key) + 1);
  impl::var& s = p_->vars[static_cast<size_t>(key)];
  s.v = v;
  s.shared = false;
  if (v->layout == h5_layout::chunked)
    for (size_t d = 0; d < count.size(); ++d) s.shared = s.shared || (count[d] < v->shape[d] && v->chunk[d] > count[d]);
  // Chunks shared by many fields are read (and decoded) one ahead of their
  // fields, so that a thread decodes the next while the others regrid.
  s.depth = s.shared ? 1 : 0;
  // One index along every dimension before the first a slab spans, whole in
  // the chunk and the variable along that one and every one after.
  size_t k = 0;
  while (k < count.size() && count[k] == 1) ++k;
  s.one_piece = v->layout == h5_layout::chunked;
  for (size_t d = k; d < count.size(); ++d)
    s.one_piece = s.one_piece && count[d] == v->chunk[d] && count[d] == v->shape[d];
  return {};
}

h5_status h5_reader::read(int key, std::span<const size_t> start, std::span<const size_t> count, nc_slab& out) {
  if (!prepared(key)) return refuse(h5_code::unsupported, "not prepared");
  impl& p = *p_;
  impl::var& s = p.vars[static_cast<size_t>(key)];
  const h5_var& v = *s.v;
  const size_t r = v.rank();
  if (start.size() != r || count.size() != r) return refuse(h5_code::unsupported, "a slab of another rank");
  size_t total = 1;
  for (size_t d = 0; d < r; ++d) {
    if (start[d] > v.shape[d] || count[d] > v.shape[d] - start[d])
      return refuse(h5_code::unsupported, "a slab beyond the dataset's extent (" + std::to_string(v.shape[d]) +
                                              " along dimension " + std::to_string(d) + ")");
    total *= count[d];
  }
  release(out);
  out.type = v.type;
  out.count = total;
  out.strings.clear();
  out.mapped = out.view = nullptr;
  out.reversed = v.reversed;
  if (v.layout == h5_layout::contiguous) {
    uint64_t at = 0;
    for (size_t d = 0; d < r; ++d) at = at * v.shape[d] + start[d];
    out.mapped = p.f.in_place(v.address + at * v.elem_size, total * v.elem_size);
    if (!out.mapped && total > 0) return refuse(h5_code::inconsistent, "its values lie beyond the end of the file");
    return {};
  }
  if (h5_status st = p.f.chunks(v, start, count, p.list); !st) return st;
  if (total == 0) return {};
  // A chunk that is exactly the field and has no filter is the field.
  if (p.list.size() == 1 && exactly(v, p.list[0], start, count) && h5_plain(v, p.list[0]) &&
      p.list[0].address != h5_no_address && p.list[0].bytes == v.chunk_bytes) {
    if ((out.mapped = p.f.in_place(p.list[0].address, p.list[0].bytes))) return {};
  }
  if (!out.pending) out.pending = std::make_shared<h5_pending>();
  h5_pending& w = *out.pending;
  w.owner = p_.get();
  w.v = &v;
  w.rank = r;
  std::copy(start.begin(), start.end(), w.start.begin());
  std::copy(count.begin(), count.end(), w.count.begin());
  w.exact = p.list.size() == 1 && exactly(v, p.list[0], start, count);
  w.chunks.clear();
  w.active = true;
  w.finished = false;
  for (const h5_chunk& c : p.list) {
    h5_chunk_data* cd = nullptr;
    if (h5_status st = p.take(key, v, c, s.shared, cd); !st) {
      release(out);
      return st;
    }
    w.chunks.push_back(cd);
    if (cd->ahead) {
      // Read ahead for this field: the variable lets it go to the field.
      cd->ahead = false;
      s.ahead.erase(std::find(s.ahead.begin(), s.ahead.end(), cd));
      p.unref(cd);
    }
  }
  if (s.shared) {
    // The variable keeps this field's chunks for its next field.
    for (h5_chunk_data* cd : w.chunks) ++cd->refs;
    p.kept.swap(s.last);
    s.last.assign(w.chunks.begin(), w.chunks.end());
    for (h5_chunk_data* cd : p.kept) p.unref(cd);
    p.kept.clear();
  }
  return {};
}

void h5_reader::release(nc_slab& out) {
  if (!out.pending || !out.pending->active || out.pending->owner != p_.get()) return;
  h5_pending& w = *out.pending;
  for (h5_chunk_data* cd : w.chunks) p_->unref(cd);
  w.chunks.clear();
  w.active = false;
  out.view = nullptr;
}

namespace {

// decode_shared: a chunk that slabs share, decoded once, by the first thread
// that comes (the others wait for it); its status.
h5_status decode_shared(h5_reader::impl& owner, h5_chunk_data& cd, h5_decoder& d) {
  std::lock_guard<std::mutex> lk(cd.m);
  if (!cd.decoded) {
    const h5_var& v = *cd.v;
    if (h5_status s = bring_in(cd); !s) {
      cd.status = s;
      cd.decoded = true;
      return cd.status;
    }
    if (cd.values.size() < v.chunk_bytes) cd.values.resize(static_cast<size_t>(v.chunk_bytes));
    if (cd.planes_ok) {
      // Inflated only: each field undoes the shuffle of its own part.
      cd.status = d.decode(v, cd.c, cd.stored_span(), cd.values, nullptr, &cd.planes);
    } else {
      auto scratch = owner.take_scratch();
      cd.status = d.decode(v, cd.c, cd.stored_span(), cd.values, scratch.get());
      owner.give_scratch(std::move(scratch));
    }
    cd.decoded = true;
    // Its stored pages, read in place, are not needed again.
    if (cd.status && cd.in_place) give_back(cd.stored, static_cast<size_t>(cd.c.bytes));
  }
  return cd.status;
}

thread_local h5_decoder thread_decoder;

}  // namespace

bool h5_reader::decode_ahead() {
  impl& p = *p_;
  h5_chunk_data* cd = nullptr;
  {
    std::lock_guard<std::mutex> lk(p.ahead_m);
    if (p.to_decode.empty()) return false;
    cd = p.to_decode.front();
    p.to_decode.erase(p.to_decode.begin());
    --p.undecoded;
    ++cd->pins;
  }
  // A chunk that fails here fails again for the field that needs it, which
  // then goes its own way (read again through the library).
  decode_shared(p, *cd, thread_decoder);
  std::lock_guard<std::mutex> lk(p.ahead_m);
  --cd->pins;
  return true;
}

bool h5_reader::ahead_waiting() const { return p_->undecoded.load() > 0; }

bool h5_reader::read_ahead(int key, std::span<const size_t> start, std::span<const size_t> count) {
  if (!prepared(key)) return true;
  impl& p = *p_;
  impl::var& s = p.vars[static_cast<size_t>(key)];
  if (!s.shared || s.depth == 0) return true;
  const h5_var& v = *s.v;
  // A slab the chunk path does not read is left to read to refuse.
  if (!p.f.chunks(v, start, count, p.list)) return true;
  for (const h5_chunk& c : p.list) {
    if (p.find(key, c.number)) continue;
    if (s.ahead.size() >= s.depth) return false;
    h5_chunk_data* cd = nullptr;
    if (!p.take(key, v, c, true, cd)) return true;
    cd->ahead = true;
    s.ahead.push_back(cd);
    if (!h5_plain(v, c)) {
      std::lock_guard<std::mutex> lk(p.ahead_m);
      p.to_decode.push_back(cd);
      ++p.undecoded;
    }
  }
  return true;
}

size_t h5_reader::chunk_buffers() const { return p_->all.size(); }

h5_status h5_finish(nc_slab& out) {
  if (!out.waiting()) return {};
  h5_pending& w = *out.pending;
  const h5_var& v = *w.v;
  h5_decoder& d = thread_decoder;
  const std::span<const size_t> start(w.start.data(), w.rank), count(w.count.data(), w.rank);
  const size_t n = out.count * v.elem_size;
  // A slab that lies in one piece of its one chunk (a step of a chunk of
  // many) is a view of the chunk's values, copied nowhere.
  bool one_piece = w.chunks.size() == 1 && !w.exact && within_one(v, w.chunks[0]->c, start, count);
  // A chunk left in byte planes gives each slab its part unshuffled, into bytes.
  bool from_planes = false;
  if (one_piece && !h5_plain(v, w.chunks[0]->c) && w.chunks[0]->planes_ok) {
    if (h5_status st = decode_shared(*w.owner, *w.chunks[0], d); !st) return st;
    from_planes = w.chunks[0]->planes;
    one_piece = !from_planes;
  }
  // Sized here, on the thread that fills it (the first time its memory is touched).
  if (!one_piece && out.bytes.size() < n) out.bytes.resize(n);
  const std::span<unsigned char> slab(out.bytes.data(), one_piece ? 0 : n);
  for (h5_chunk_data* cd : w.chunks) {
    const std::span<const uint64_t> origin(cd->c.origin.data(), w.rank);
    const bool plain = h5_plain(v, cd->c);
    if (plain && cd->c.bytes != v.chunk_bytes)
      return refuse(h5_code::inconsistent, "a chunk stored without compression in " + std::to_string(cd->c.bytes) +
                                               " bytes, its shape holds " + std::to_string(v.chunk_bytes));
    // A chunk that is the field is brought in whole; of a chunk without
    // filters that other fields share, only this field's part is touched
    // (its pages fault in here; a file cut short ends the run by its signal).
    if (h5_status s = w.exact ? bring_in(*cd) : h5_status{}; !s) return s;
    if (w.exact) {
      if (plain) {
        std::memcpy(slab.data(), cd->stored, slab.size());
      } else if (h5_status s = d.decode(v, cd->c, cd->stored_span(), slab); !s) {
        return s;
      }
      continue;
    }
    const unsigned char* values = cd->stored;
    if (!plain) {
      if (h5_status st = decode_shared(*w.owner, *cd, d); !st) return st;
      values = cd->values.data();
    }
    if (one_piece) {
      out.view = values + offset_in(v, cd->c, start) * v.elem_size;
      continue;
    }
    if (from_planes) {
      h5_unshuffle_part(values + offset_in(v, cd->c, start), static_cast<size_t>(v.chunk_bytes / v.elem_size),
                        out.count, v.elem_size, slab.data());
      continue;
    }
    // (A chunk in byte planes serves only slabs in one piece of it.)
    if (cd->planes) return refuse(h5_code::unsupported, "a chunk left in byte planes for a slab across chunks");
    h5_copy_part(origin, v.chunk, v.elem_size, std::span<const unsigned char>(values, static_cast<size_t>(v.chunk_bytes)),
                 start, count, slab);
  }
  w.finished = true;
  return {};
}

}  // namespace zolka::ncio
