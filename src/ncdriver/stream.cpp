// The stream of fields: one I/O thread (the caller's) makes every call on the
// source and the sink, reading fields ahead into a ring of slots and writing
// them in the order read; compute threads decode, regrid and encode them, each
// with buffers of its own. Each output value is computed by one thread in the
// order the kernels fix, so the output does not depend on the number of
// threads. When fewer fields remain than threads, the threads share a field:
// first the input points the plan needs, decoded in blocks, then the plan's
// blocks of output points, regridded and encoded (for lat-lon grids, blocks
// of whole rows).
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <type_traits>

#include "base.h"
#include "ncdriver.h"

#if defined(__SSE2__) && !defined(ZOLKA_NO_SIMD)
#include <emmintrin.h>
#endif

namespace zolka::ncdriver {

using ncio::nc_slab;
using ncio::ntype;
using remap::kernel_grids;
using remap::run;

field_layout layout_of(const dataset& in, const ds_var& v, const axes& a, const kernel_grids& k, const hgrid& g) {
  field_layout s;
  size_t pos_lat = 0, pos_lon = 0;
  for (size_t q = 0; q < v.dims.size(); ++q) {
    const int dim = v.dims[q];
    if (dim == a.lat_dim || dim == a.lon_dim) {
      (dim == a.lat_dim ? pos_lat : pos_lon) = q;
      s.count.push_back(in.dims[static_cast<size_t>(dim)].len);
    } else {
      s.others.push_back(q);
      s.count.push_back(1);
    }
  }
  s.lat_first = pos_lat < pos_lon;
  s.leads_unlimited = !s.others.empty() && s.others[0] == 0 && in.dims[static_cast<size_t>(v.dims[0])].unlimited;

  placement& p = s.place;
  p.ilg = k.ilg;
  p.ilat = k.ilat;
  const size_t ncol = static_cast<size_t>(g.ncol), nlat = static_cast<size_t>(g.nlat);
  for (int64_t i = 0; i < k.ilg; ++i) {
    const size_t c = static_cast<size_t>(k.col_of[static_cast<size_t>(i)]);
    p.col.push_back(s.lat_first ? c : c * nlat);
  }
  for (int64_t j = 0; j < k.ilat; ++j) {
    const size_t r = g.north_to_south ? nlat - 1 - static_cast<size_t>(j) : static_cast<size_t>(j);
    p.row.push_back(s.lat_first ? r * ncol : r);
  }
  p.slab_count = ncol * nlat;
  return s;
}

std::string progress_line(size_t done, size_t total, double seconds) {
  char b[160];
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  const char* rf = rate < 10 ? "%.2f" : rate < 100 ? "%.1f" : "%.0f";
  char r[32];
  std::snprintf(r, sizeof r, rf, rate);
  if (done >= total) {
    std::snprintf(b, sizeof b, "%zu of %zu fields, %s fields/s, %.1f s", done, total, r, seconds);
  } else if (done == 0 || rate <= 0) {
    std::snprintf(b, sizeof b, "%zu of %zu fields", done, total);
  } else {
    const double left = static_cast<double>(total - done) / rate;
    if (left < 60) {
      std::snprintf(b, sizeof b, "%zu of %zu fields, %s fields/s, %.0f s left", done, total, r, std::ceil(left));
    } else {
      const long m = static_cast<long>(std::ceil(left / 60));
      std::snprintf(b, sizeof b, "%zu of %zu fields, %s fields/s, %ld min left", done, total, r, m);
    }
  }
  return b;
}

namespace {

// ---- The fields and their order ---------------------------------------------------

// What every stage needs to know of the run, fixed before the first field.
struct stream {
  const dataset* in = nullptr;
  const output_plan* plan = nullptr;
  const kernel_grids* k = nullptr;
  std::vector<std::pair<int64_t, int64_t>> rows_needed;  // the input rows the plan needs, as runs [first, end)
  std::string file;
  std::vector<field_layout> layouts;            // per item
  std::vector<std::vector<size_t>> counts_out;  // per item: the output slab of one field
  // Per item: the positions of the output variable's other dimensions, which
  // take the input's other indices in order, and whether its latitude comes
  // before its longitude (the output's horizontal dimensions may differ from
  // the input's, for a map onto a grid of another kind).
  std::vector<std::vector<size_t>> others_out;
  std::vector<bool> lat_first_out;
  size_t records = 1;                           // indices of the leading unlimited dimensions
  // Per item, its output variables u, fraction and v that the sink takes as
  // whole stored chunks, encoded by the compute threads (field_pool::store).
  const field_sink* sink = nullptr;
  std::vector<std::array<bool, 3>> stored;
};

stream make_stream(const dataset& in, const output_plan& p, const remap::plan& rg, const hgrid& g,
                   const std::string& file) {
  const axes& a = p.in_axes;
  const kernel_grids& k = rg.latlon();
  stream st;
  st.in = &in;
  st.plan = &p;
  st.k = &k;
  for (const run& r : remap::rows_of(rg.needed(), rg.in_row())) st.rows_needed.push_back({r.first, r.end});
  st.file = file;
  for (const item& it : p.items) {
    const ds_var& u = in.vars[static_cast<size_t>(it.in_u)];
    st.layouts.push_back(layout_of(in, u, a, k, g));
    const ds_var& o = p.out.vars[static_cast<size_t>(it.out_u)];
    std::vector<size_t> c, others;
    size_t pos_lat = 0, pos_lon = 0;
    for (size_t q = 0; q < o.dims.size(); ++q) {
      const int dim = o.dims[q];
      const bool h = dim == p.out_lat_dim || dim == p.out_lon_dim;
      c.push_back(h ? p.out.dims[static_cast<size_t>(dim)].len : 1);
      if (!h) others.push_back(q);
      if (dim == p.out_lat_dim) pos_lat = q;
      if (dim == p.out_lon_dim) pos_lon = q;
    }
    st.counts_out.push_back(c);
    st.others_out.push_back(others);
    st.lat_first_out.push_back(p.out_lat_dim < 0 || pos_lat < pos_lon);
    if (st.layouts.back().leads_unlimited)
      st.records = std::max(st.records, in.dims[static_cast<size_t>(u.dims[0])].len);
  }
  return st;
}

// One field of the stream: an item and the start of its hyperslab.
struct field_ref {
  size_t item = 0;
  std::vector<size_t> start;
};

// field_order: the fields in the order they are read and written, following
// the records of the file: for each index of a leading unlimited dimension,
// every item's fields of that record (items without one come with the first);
// within an item, every index of the other dimensions, the last fastest.
class field_order {
 public:
  explicit field_order(const stream& st) : st_(st) {}
  bool next(field_ref& f) {
    if (!(started_ && advance())) {
      started_ = false;
      if (!first_of_next_item()) return false;
    }
    f.item = item_;
    f.start = start_;
    return true;
  }

 private:
  // The next index of the current item's other dimensions; false after its last.
  bool advance() {
    const field_layout& l = st_.layouts[item_];
    for (size_t q = l.others.size(); q > lead_; --q) {
      const size_t pos = l.others[q - 1];
      if (++start_[pos] < len_[pos]) return true;
      start_[pos] = 0;
    }
    return false;
  }
  // The first field of the next item (and record) that has fields.
  bool first_of_next_item() {
    for (;;) {
      if (fresh_) {
        fresh_ = false;
      } else if (++item_ >= st_.plan->items.size()) {
        item_ = 0;
        if (++record_ >= st_.records) return false;
      }
      const field_layout& l = st_.layouts[item_];
      const ds_var& u = st_.in->vars[static_cast<size_t>(st_.plan->items[item_].in_u)];
      start_.assign(u.dims.size(), 0);
      len_.assign(u.dims.size(), 1);
      lead_ = 0;
      if (l.leads_unlimited) {
        if (record_ >= st_.in->dims[static_cast<size_t>(u.dims[0])].len) continue;
        start_[0] = record_;
        lead_ = 1;
      } else if (record_ > 0) {
        continue;
      }
      bool empty = false;
      for (size_t q = lead_; q < l.others.size(); ++q) {
        len_[l.others[q]] = st_.in->dims[static_cast<size_t>(u.dims[l.others[q]])].len;
        empty = empty || len_[l.others[q]] == 0;
      }
      if (empty) continue;
      started_ = true;
      return true;
    }
  }

  const stream& st_;
  size_t record_ = 0, item_ = 0, lead_ = 0;
  bool fresh_ = true, started_ = false;
  std::vector<size_t> start_, len_;
};

// ---- Encoding ---------------------------------------------------------------------

// A value that does not fit in the output's type: where it is in the slab.
struct overflow {
  size_t at = std::numeric_limits<size_t>::max();
  double value = 0;
  bool found() const { return at != std::numeric_limits<size_t>::max(); }
  void keep_first(const overflow& o) {
    if (o.at < at) *this = o;
  }
};

// size_out: the slab written for one output field, sized before the threads fill it.
void size_out(nc_slab& out, ntype t, size_t count) {
  out.type = t;
  out.count = count;
  out.reversed = false;
  const size_t n = count * ncio::type_size(t);
  if (out.bytes.size() < n) out.bytes.resize(n);
}

// encode_rows: the kernel rows j0..j1-1 of an output field (nlg1 values per
// row, south to north) into their places in the slab written (rows in the
// output's order), missing points as the fill value. Returns the first value,
// in slab order, that does not fit in F32 (none for F64 output).
// A value written as missing: the kernels' 1.0E38 (within its tolerance) or NaN.
inline bool missing_out(double v) { return is_missing(v) || v != v; }

// encode_row: one row of n values into o[0], o[stride], ...; true when a
// value not missing does not fit in F32 (F32 output only).
template <class T>
bool encode_row(const double* x, size_t n, T* o, size_t stride, T fill) {
  constexpr double top = std::numeric_limits<float>::max();
  size_t c = 0;
  bool bad = false;
#if defined(__SSE2__) && !defined(ZOLKA_NO_SIMD)
  if constexpr (std::is_same_v<T, float>) {
    if (stride == 1) {
      const __m128d sp = _mm_set1_pd(spval), tol = _mm_set1_pd(spvalt), sign = _mm_set1_pd(-0.0),
                    big = _mm_set1_pd(top);
      const __m128 f = _mm_set1_ps(fill);
      __m128d over = _mm_setzero_pd();
      for (; c + 2 <= n; c += 2) {
        const __m128d v = _mm_loadu_pd(x + c);
        const __m128d miss = _mm_or_pd(_mm_cmplt_pd(_mm_andnot_pd(sign, _mm_sub_pd(v, sp)), tol), _mm_cmpunord_pd(v, v));
        over = _mm_or_pd(over, _mm_andnot_pd(miss, _mm_cmpgt_pd(_mm_andnot_pd(sign, v), big)));
        // The two lanes' masks, as float lanes, choose between the value and the fill.
        const __m128 m = _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castpd_si128(miss), 0x08));
        const __m128 y = _mm_or_ps(_mm_and_ps(m, f), _mm_andnot_ps(m, _mm_cvtpd_ps(v)));
        _mm_storel_pi(reinterpret_cast<__m64*>(o + c), y);
      }
      bad = _mm_movemask_pd(over) != 0;
    }
  }
#endif
  for (; c < n; ++c) {
    const double v = x[c];
    const bool miss = missing_out(v);
    if constexpr (sizeof(T) == 4) bad = bad || (!miss && std::fabs(v) > top);
    o[c * stride] = miss ? fill : static_cast<T>(v);
  }
  return bad;
}

// encode_rows: the kernel rows j0..j1-1 of an output field (nlg1 values per
// row, south to north) into their places in the slab written (rows in the
// output's order), missing points as the fill value. Returns the first value,
// in slab order, that does not fit in F32 (none for F64 output).
template <class T>
overflow encode_as(std::span<const double> f, size_t nc, size_t nr, bool north_to_south, bool lat_first, double fill,
                   nc_slab& out, int64_t j0, int64_t j1) {
  overflow first;
  T* o = reinterpret_cast<T*>(out.bytes.data());
  for (int64_t jj = j0; jj < j1; ++jj) {
    const size_t j = static_cast<size_t>(jj);
    const size_t r = north_to_south ? nr - 1 - j : j;
    const double* x = f.data() + j * nc;
    if (encode_row<T>(x, nc, o + (lat_first ? r * nc : r), lat_first ? 1 : nr, static_cast<T>(fill))) {
      for (size_t c = 0; c < nc; ++c) {
        if (!missing_out(x[c]) && std::fabs(x[c]) > std::numeric_limits<float>::max()) {
          first.keep_first({lat_first ? r * nc + c : c * nr + r, x[c]});
          break;
        }
      }
    }
  }
  return first;
}

overflow encode_rows(std::span<const double> f, const kernel_grids& k, bool north_to_south, bool lat_first,
                     double fill, nc_slab& out, int64_t j0, int64_t j1) {
  const size_t nc = static_cast<size_t>(k.nlg1), nr = static_cast<size_t>(k.nlat);
  if (out.type == ntype::double_) return encode_as<double>(f, nc, nr, north_to_south, lat_first, fill, out, j0, j1);
  return encode_as<float>(f, nc, nr, north_to_south, lat_first, fill, out, j0, j1);
}

// ---- Slots and workers ----------------------------------------------------------------

// A field's buffers on the kernels' grids; a worker's own, sized at its first field.
struct field_buffers {
  std::vector<double> u, v, ul, vl, wl;
  void size(const remap::plan& rg, bool pairs, bool fractions) {
    if (!u.empty()) return;
    const size_t nin = static_cast<size_t>(rg.in_points()), nout = static_cast<size_t>(rg.out_points());
    u.resize(nin);
    ul.resize(nout);
    if (pairs) {
      v.resize(nin);
      vl.resize(nout);
    }
    if (fractions) wl.resize(nout);
  }
};

struct worker {
  remap::plan::work_ptr w;
  field_buffers b;
  ncio::h5_encoder enc;
};

// A field between reading and writing: the stored values read, the slabs to
// write, and, for a field the threads share, how far its parts have got.
struct slot {
  size_t seq = 0;
  field_ref f;
  std::vector<size_t> start_out;  // where the field goes in the output variables
  nc_slab raw_u, raw_v;
  nc_slab out_u, out_v, out_frac;
  bool done = false;
  std::exception_ptr error;
  // The stored values could not be decoded here (a damaged chunk): the
  // field is read again through the library and computed again.
  bool reread = false;
  std::string why;
  overflow over[3];  // u, its fraction, v: the order in which a serial run meets them
  ncio::h5_stored chunks[3];  // the slabs u, fraction, v as stored chunks, where the sink takes them
  // Shared fields.
  bool shared = false;
  int phase = -1;           // 0 decode input blocks, 1 regrid and encode output blocks, 2 stored chunks
  int parts = 0, next_part = 0, parts_done = 0;
  field_buffers* buffers = nullptr;  // the first worker's, which the parts fill
};

// The output variable and slab of component c (u, fraction, v) of a field.
int out_var(const item& it, int c) { return c == 0 ? it.out_u : c == 1 ? it.out_fu : it.out_v; }
const nc_slab& out_slab(const slot& s, int c) { return c == 0 ? s.out_u : c == 1 ? s.out_frac : s.out_v; }

// rows: the rows of a block of whole rows of n points.
std::pair<int64_t, int64_t> rows(run b, int64_t n) {
  if (n <= 0) return {0, 0};
  return {b.first / n, b.end / n};
}

class field_pool {
 public:
  field_pool(field_source& src, const stream& st, const remap::plan& rg, int threads, bool pairs, bool fractions)
      : src_(src), st_(st), rg_(rg), pairs_(pairs), fractions_(fractions), workers_(static_cast<size_t>(threads)) {
    for (worker& w : workers_) w.w = rg.make_work();
    try {
      for (worker& w : workers_) threads_.emplace_back([this, &w] { run(w); });
    } catch (...) {
      stop();
      throw;
    }
  }
  ~field_pool() { stop(); }
  // give: a field read, to be computed (I/O thread).
  void give(slot& s) {
    {
      std::lock_guard<std::mutex> lk(m_);
      ready_.push_back(&s);
    }
    work_cv_.notify_all();
  }
  // wait_done: until s is computed (I/O thread).
  void wait_done(slot& s) {
    std::unique_lock<std::mutex> lk(m_);
    done_cv_.wait(lk, [&] { return s.done; });
  }
  bool is_done(slot& s) {
    std::lock_guard<std::mutex> lk(m_);
    return s.done;
  }
  // offer_help: the source has values read ahead to work on, for threads
  // that have no field (I/O thread).
  void offer_help() {
    {
      std::lock_guard<std::mutex> lk(m_);
      help_ = true;
    }
    work_cv_.notify_one();
  }

 private:
  void stop() {
    {
      std::lock_guard<std::mutex> lk(m_);
      stop_ = true;
    }
    work_cv_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

  bool claimable() const {
    if (shared_) return shared_->next_part < shared_->parts;
    return !ready_.empty();
  }

  void run(worker& me) {
    // Named apart from the I/O thread for top and perf.
    ::pthread_setname_np(::pthread_self(), "zolka-compute");
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
      work_cv_.wait(lk, [&] { return stop_ || claimable() || help_; });
      if (stop_) return;
      if (!claimable()) {
        // Nothing to compute: help the source with what it read ahead.
        help_ = false;
        lk.unlock();
        while (src_.decode_ahead()) {
        }
        lk.lock();
        continue;
      }
      if (shared_) {
        slot& s = *shared_;
        const int q = s.next_part++, phase = s.phase;
        lk.unlock();
        part(me, s, phase, q);
        lk.lock();
        if (++s.parts_done == s.parts) next_phase(s);
        continue;
      }
      slot& s = *ready_.front();
      ready_.pop_front();
      if (s.shared) {
        me.b.size(rg_, pairs_, fractions_);
        s.buffers = &me.b;
        s.phase = -1;
        s.parts = s.next_part = s.parts_done = 0;
        shared_ = &s;
        // The stored values decoded first, by this thread alone.
        lk.unlock();
        const bool ready = finish(s);
        lk.lock();
        if (!ready) s.phase = 2;  // no phase left: done, to be read again
        next_phase(s);
        continue;
      }
      lk.unlock();
      whole(me, s);
      lk.lock();
      s.done = true;
      done_cv_.notify_all();
    }
  }

  // next_phase: a shared field's next phase, its parts the plan's blocks of
  // its input points (phase 0) or output points (phase 1), or its slabs
  // encoded as stored chunks (phase 2); after the last, the field is done
  // (lock held).
  void next_phase(slot& s) {
    for (;;) {
      if (++s.phase > 2) {
        shared_ = nullptr;
        s.done = true;
        done_cv_.notify_all();
        break;
      }
      const int64_t most = s.phase == 0 ? rg_.max_in_blocks() : rg_.max_blocks();
      s.parts = s.phase == 2 ? stored_count(s) : static_cast<int>(std::min<int64_t>(most, parts_per_phase()));
      s.next_part = s.parts_done = 0;
      if (s.parts > 0) break;
    }
    work_cv_.notify_all();
  }

  int parts_per_phase() const { return 4 * static_cast<int>(workers_.size()); }

  // finish: the stored values of a field that the source left to be decoded
  // (chunks), decoded; false when they cannot be, for the I/O thread to read
  // them again.
  static bool finish(slot& s) {
    s.reread = !field_source::finish_values(s.raw_u, s.why) || !field_source::finish_values(s.raw_v, s.why);
    return !s.reread;
  }

  // whole: one field by one worker, from stored values to the slabs written.
  void whole(worker& me, slot& s) {
    try {
      if (!finish(s)) return;
      me.b.size(rg_, pairs_, fractions_);
      decode_needed(s, me.b, rg_.in_block(0, 1));
      regrid_and_encode(me, me.b, s, rg_.block(0, 1));
      for (int q = 0, n = stored_count(s); q < n; ++q) store(me, s, q);
    } catch (...) {
      s.error = std::current_exception();
    }
  }

  // part: part q of a shared field's phase.
  void part(worker& me, slot& s, int phase, int q) {
    try {
      field_buffers& b = *s.buffers;
      if (phase == 0) {
        decode_needed(s, b, rg_.in_block(q, s.parts));
      } else if (phase == 1) {
        regrid_and_encode(me, b, s, rg_.block(q, s.parts));
      } else {
        store(me, s, q);
      }
    } catch (...) {
      std::lock_guard<std::mutex> lk(m_);
      if (!s.error) s.error = std::current_exception();
    }
  }

  // decode_needed: of the input points of block in (whole rows) of a field,
  // those the plan needs, into b.
  void decode_needed(const slot& s, field_buffers& b, remap::run in) {
    const item& it = st_.plan->items[s.f.item];
    const placement& pl = st_.layouts[s.f.item].place;
    const auto [j0, j1] = rows(in, rg_.in_row());
    decode_rows(it.ru, s.raw_u, pl, b.u, st_.rows_needed, j0, j1);
    if (it.in_v >= 0) decode_rows(it.rv, s.raw_v, pl, b.v, st_.rows_needed, j0, j1);
  }

  // regrid_and_encode: the output block out (whole rows) of a field decoded into b.
  void regrid_and_encode(worker& me, field_buffers& b, slot& s, remap::run out) {
    const item& it = st_.plan->items[s.f.item];
    const bool pair = it.in_v >= 0, lat_first = st_.lat_first_out[s.f.item];
    const bool n2s = st_.plan->north_to_south;
    rg_.apply(*me.w, b.u, pair ? std::span<const double>(b.v) : std::span<const double>(), b.ul, b.vl, b.wl, out);
    const auto [j0, j1] = rows(out, rg_.out_row());
    overflow o[3];
    o[0] = encode_rows(b.ul, *st_.k, n2s, lat_first, it.out_fill, s.out_u, j0, j1);
    if (it.out_fu >= 0) o[1] = encode_rows(b.wl, *st_.k, n2s, lat_first, it.out_fill, s.out_frac, j0, j1);
    if (pair) o[2] = encode_rows(b.vl, *st_.k, n2s, lat_first, it.out_fill, s.out_v, j0, j1);
    if (o[0].found() || o[1].found() || o[2].found()) {
      std::lock_guard<std::mutex> lk(m_);
      for (int c = 0; c < 3; ++c) s.over[c].keep_first(o[c]);
    }
  }

  // stored_count: the slabs of a field that go as stored chunks; store: the
  // q-th of them encoded (a field with a value too large for F32 is not
  // written, and is left as it is).
  int stored_count(const slot& s) const {
    const std::array<bool, 3>& c = st_.stored[s.f.item];
    return int(c[0]) + int(c[1]) + int(c[2]);
  }
  void store(worker& me, slot& s, int q) {
    const item& it = st_.plan->items[s.f.item];
    for (int c = 0; c < 3; ++c) {
      if (!st_.stored[s.f.item][static_cast<size_t>(c)] || q-- > 0) continue;
      if (!s.over[c].found()) st_.sink->encode_chunk(out_var(it, c), out_slab(s, c), me.enc, s.chunks[c]);
      return;
    }
  }

  field_source& src_;
  const stream& st_;
  const remap::plan& rg_;
  const bool pairs_, fractions_;
  std::vector<worker> workers_;
  std::vector<std::thread> threads_;
  std::mutex m_;
  std::condition_variable work_cv_, done_cv_;
  std::deque<slot*> ready_;
  slot* shared_ = nullptr;
  bool stop_ = false, help_ = false;
};

// ---- Reading and writing (the I/O thread) ---------------------------------------------

// bring_in: of stored values read in place from the input, the rows the
// kernels read, brought into memory here on the I/O thread.
// A page that cannot be brought in lies beyond the end of an input cut short
// by another process since it was opened.
void bring_in(const nc_slab& raw, const field_layout& l, const stream& st, const std::string& file) {
  if (!raw.mapped) return;
  const placement& p = l.place;
  bool ok = true;
  if (!l.lat_first || p.ilat == 0) {
    ok = ncio::populate_mapped(raw, 0, raw.count);
  } else {
    const size_t row = p.slab_count / static_cast<size_t>(p.ilat);
    for (const auto& [a, e] : st.rows_needed) {
      const size_t x = p.row[static_cast<size_t>(a)], y = p.row[static_cast<size_t>(e - 1)];
      ok = ok && ncio::populate_mapped(raw, std::min(x, y), std::max(x, y) - std::min(x, y) + row);
    }
  }
  if (!ok) throw job_error(file + ": cut short while being read (by another process)");
}

void read_field(field_source& src, const stream& st, slot& s) {
  const item& it = st.plan->items[s.f.item];
  const field_layout& l = st.layouts[s.f.item];
  const std::vector<size_t>& count = l.count;
  src.read_values(it.in_u, s.f.start, count, s.raw_u);
  bring_in(s.raw_u, l, st, st.file);
  if (it.in_v >= 0) {
    src.read_values(it.in_v, s.f.start, count, s.raw_v);
    bring_in(s.raw_v, l, st, st.file);
  }
  const std::vector<size_t>& others = st.others_out[s.f.item];
  s.start_out.assign(st.counts_out[s.f.item].size(), 0);
  for (size_t q = 0; q < others.size() && q < l.others.size(); ++q) s.start_out[others[q]] = s.f.start[l.others[q]];
  const size_t n = static_cast<size_t>(st.k->nlg1 * st.k->nlat);
  size_out(s.out_u, it.out_type, n);
  if (it.out_fu >= 0) size_out(s.out_frac, it.out_type, n);
  if (it.in_v >= 0) size_out(s.out_v, it.out_type, n);
}

// read_again: a field whose stored values could not be decoded, read through
// the library, to be computed again.
void read_again(field_source& src, const stream& st, slot& s) {
  const item& it = st.plan->items[s.f.item];
  const std::vector<size_t>& count = st.layouts[s.f.item].count;
  src.reread(it.in_u, s.f.start, count, s.raw_u, s.why);
  if (it.in_v >= 0) src.reread(it.in_v, s.f.start, count, s.raw_v, s.why);
  s.done = s.reread = false;
  s.error = nullptr;
  for (overflow& o : s.over) o = overflow{};
}

void write_field(field_sink& sink, const stream& st, const slot& s) {
  if (s.error) std::rethrow_exception(s.error);
  const item& it = st.plan->items[s.f.item];
  const int vars[3] = {it.in_u, it.in_u, it.in_v};
  for (int c = 0; c < 3; ++c) {
    if (!s.over[c].found()) continue;
    const std::string& name = st.in->vars[static_cast<size_t>(vars[c])].name;
    throw job_error(st.file + ": variable '" + name + "': value " + number_text(s.over[c].value) +
                    " does not fit in F32; use -b F64");
  }
  const std::vector<size_t>& count = st.counts_out[s.f.item];
  for (int c = 0; c < 3; ++c) {
    if (out_var(it, c) < 0) continue;
    if (st.stored[s.f.item][static_cast<size_t>(c)])
      sink.write_chunk(out_var(it, c), s.start_out, s.chunks[c]);
    else
      sink.write(out_var(it, c), s.start_out, count, out_slab(s, c));
  }
}

// The progress line on the error output, when that is a terminal: redrawn at
// most five times a second, finished with a newline (also when the run fails).
class progress {
 public:
  explicit progress(size_t total) : total_(total), on_(total > 0 && ::isatty(2) == 1) {}
  ~progress() {
    if (shown_) put("\n");
  }
  void update(size_t done) {
    if (!on_) return;
    const auto now = std::chrono::steady_clock::now();
    if (done < total_ && shown_ && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    const double s = std::chrono::duration<double>(now - start_).count();
    put("\rzolka-nc: " + progress_line(done, total_, s) + "\x1b[K");
    shown_ = true;
  }

 private:
  static void put(const std::string& t) {
    const ssize_t w = ::write(2, t.data(), t.size());
    (void)w;
  }
  size_t total_;
  bool on_, shown_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), last_;
};

void stream_all(field_source& src, field_sink& sink, const stream& st, const remap::plan& rg, size_t workers,
                size_t total, bool pairs, bool fractions) {
  // Slots: one per thread computing, one being read or waiting for a thread,
  // one finished and waiting for the fields before it to be written.
  std::vector<slot> slots(workers + 2);
  progress shown(total);
  field_pool pool(src, st, rg, static_cast<int>(workers), pairs, fractions);
  field_order order(st), later(st);
  size_t next_read = 0, next_write = 0;
  // The fields after those read, offered to the source to read ahead (what
  // it takes: chunks that many fields share), up to a bounded distance.
  constexpr size_t ahead_most = 256;
  size_t next_ahead = 0;
  field_ref a;
  bool have_a = false;
  auto read_ahead = [&] {
    while (next_ahead < total && next_ahead < next_read + ahead_most) {
      if (!have_a) have_a = later.next(a);
      if (!have_a) break;
      const item& it = st.plan->items[a.item];
      const std::vector<size_t>& count = st.layouts[a.item].count;
      if (!src.read_ahead(it.in_u, a.start, count)) break;
      if (it.in_v >= 0 && !src.read_ahead(it.in_v, a.start, count)) break;
      have_a = false;
      ++next_ahead;
    }
    if (src.ahead_waiting()) pool.offer_help();
  };
  while (next_write < total) {
    slot& w = slots[next_write % slots.size()];
    if (next_write < next_read && pool.is_done(w)) {
      if (w.reread) {
        read_again(src, st, w);
        pool.give(w);
        continue;
      }
      // Stored values read in place from the input give their memory back,
      // and chunks read for them go back to the source.
      ncio::release_mapped(w.raw_u);
      ncio::release_mapped(w.raw_v);
      src.release(w.raw_u);
      src.release(w.raw_v);
      write_field(sink, st, w);
      ++next_write;
      shown.update(next_write);
      continue;
    }
    if (next_read < total && next_read < next_write + slots.size()) {
      slot& s = slots[next_read % slots.size()];
      order.next(s.f);
      s.seq = next_read;
      s.done = s.reread = false;
      s.error = nullptr;
      for (overflow& o : s.over) o = overflow{};
      // The last fields, fewer than the threads, are shared by them.
      s.shared = workers > 1 && total - next_read < workers;
      read_field(src, st, s);
      pool.give(s);
      ++next_read;
      read_ahead();
      continue;
    }
    pool.wait_done(w);
  }
}

// field_bytes: the memory one field of item it takes while it is regridded:
// its stored values, the kernels' input and output and the slabs written
// (saturating: the sizes come from the input's header).
uint64_t field_bytes(const dataset& in, const item& it, const field_layout& l, const remap::plan& rg) {
  constexpr uint64_t top = std::numeric_limits<uint64_t>::max();
  auto mul = [](uint64_t a, uint64_t b) { return a != 0 && b > top / a ? top : a * b; };
  auto add = [](uint64_t a, uint64_t b) { return a > top - b ? top : a + b; };
  const int comps = it.in_v >= 0 ? 2 : 1;
  const uint64_t stored = mul(l.place.slab_count, ncio::type_size(in.vars[static_cast<size_t>(it.in_u)].type));
  const uint64_t in_values = mul(static_cast<uint64_t>(rg.in_points()), 8);
  const uint64_t out_values = mul(static_cast<uint64_t>(rg.out_points()), 8 + 8 + ncio::type_size(it.out_type));
  return mul(add(add(stored, in_values), out_values), static_cast<uint64_t>(comps));
}

}  // namespace

remap::plan plan_for(method m, const hgrid& g, const hgrid& t, const output_plan& p, std::optional<double> valid_min,
                     const std::string& file) {
  remap::plan_fields f;
  f.scalars = f.pairs = false;
  for (const item& it : p.items) (it.in_v >= 0 ? f.pairs : f.scalars) = true;
  f.valid_min = valid_min;
  try {
    return remap::plan(m, g, t, f);
  } catch (const remap::error& e) {
    throw job_error(file + ": " + e.what());
  }
}

void stream_fields(field_source& src, field_sink& sink, const output_plan& p, const hgrid& g, const remap::plan& rg,
                   int threads, const std::string& file) {
  const dataset& in = src.meta();
  stream st = make_stream(in, p, rg, g, file);
  st.sink = &sink;
  for (size_t n = 0; n < p.items.size(); ++n) {
    std::array<bool, 3>& c = st.stored.emplace_back();
    for (int k = 0; k < 3; ++k) {
      const int v = out_var(p.items[n], k);
      c[static_cast<size_t>(k)] = v >= 0 && sink.takes_chunks(v, st.counts_out[n]);
    }
  }
  const size_t workers = static_cast<size_t>(std::max(1, threads));
  for (size_t n = 0; n < p.items.size(); ++n) {
    src.prepare_reads(p.items[n].in_u, st.layouts[n].count, workers + 2);
    if (p.items[n].in_v >= 0) src.prepare_reads(p.items[n].in_v, st.layouts[n].count, workers + 2);
  }
  size_t total = 0;
  {
    field_order count(st);
    field_ref f;
    while (count.next(f)) ++total;
  }
  if (total == 0) return;
  bool pairs = false, fractions = false;
  for (const item& it : p.items) {
    pairs = pairs || it.in_v >= 0;
    fractions = fractions || it.out_fu >= 0;
  }
  fractions = fractions || rg.how() == method::conservative;
  // The sizes come from the input's header: a field that cannot fit in memory
  // is refused before anything is allocated for it.
  uint64_t most = 0;
  for (size_t n = 0; n < p.items.size(); ++n) {
    const item& it = p.items[n];
    const uint64_t need = field_bytes(in, it, st.layouts[n], rg), room = ncio::usable_memory();
    most = std::max(most, need);
    if (need > room) {
      throw job_error(file + ": variable '" + in.vars[static_cast<size_t>(it.in_u)].name + "': a field of " +
                      std::to_string(g.nlat) + " x " + std::to_string(g.ncol) + " values needs " + std::to_string(need) + " bytes of memory, more than the " +
                      std::to_string(room) + " bytes this program may use");
    }
  }
  try {
    stream_all(src, sink, st, rg, workers, total, pairs, fractions);
  } catch (const std::bad_alloc&) {
    throw job_error(file + ": out of memory regridding its fields (" + std::to_string(most) +
                    " bytes for each field, " + std::to_string(workers) + " threads; fewer with -P)");
  }
}

}  // namespace zolka::ncdriver
