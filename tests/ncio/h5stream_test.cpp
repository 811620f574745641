// Fields of a NetCDF-4 file read chunk by chunk as a stream reads them: many
// fields in flight, read on one thread and finished on others in any order,
// their chunks shared and pooled, every slab netCDF-C's byte for byte; what
// the reader refuses, and damaged chunks that fail to finish.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <bit>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "h5chunks.h"
#include "support/files.h"
#include "support/nc4.h"

using namespace zolka::ncio;
using test_support::library_bytes;
using test_support::native;
using test_support::nc4_filters;
using test_support::nc4_type;
using test_support::nc4_var;
using test_support::temp_dir;

namespace {

// The file of every case: dimensions time (unlimited), step, lev, lat, lon
// and a fixed steps7, and one variable per chunk shape.
constexpr size_t nt = 7, nsteps = 4, nz = 3, ny = 20, nx = 24;
const std::vector<test_support::nc4_dim> dims = {{"time", nt, true}, {"step", nsteps}, {"lev", nz},
                                                 {"lat", ny},        {"lon", nx},     {"steps7", nt}};
struct shape {
  nc4_var var;
  bool levels;           // fields (1, 1, lat, lon), else (1, lat, lon)
  bool shared;           // a chunk holds values of more than one field
  size_t per_field;      // chunks a field touches
};
const shape shapes[] = {
    {{"one_field", {0, 3, 4}, {1, ny, nx}}, false, false, 1},
    {{"steps3", {0, 3, 4}, {3, ny, nx}}, false, true, 1},  // the last chunk holds one step of three
    {{"tiles", {0, 3, 4}, {1, 8, 10}}, false, false, 9},   // edge chunks stick out
    {{"levels", {1, 2, 3, 4}, {1, 2, ny, nx}}, true, true, 1},
    // Steps 0 to 2 written: the chunk of steps 2 and 3 half fill, the later ones never written.
    {{"unwritten", {5, 3, 4}, {2, 10, 12}, 3}, false, true, 4},
};

std::vector<nc4_var> vars_of() {
  std::vector<nc4_var> v;
  for (const shape& s : shapes) v.push_back(s.var);
  return v;
}

const nc4_filters filter_table[] = {
    {"none"}, {"shuffle", true}, {"deflate1", false, 1}, {"deflate1_shuffle", true, 1}, {"deflate9_shuffle", true, 9},
};
const nc4_type type_table[] = {{"float", NC_FLOAT}, {"double", NC_DOUBLE}, {"short", NC_SHORT}, {"float_be", NC_FLOAT, true}};

// One field to read: the variable (its key is its place in shapes) and its slab.
struct field {
  int key = 0;
  std::vector<size_t> start, count;
  size_t index = 0;  // in the order read
};
std::vector<size_t> field_count(const shape& s) {
  return s.levels ? std::vector<size_t>{1, 1, ny, nx} : std::vector<size_t>{1, ny, nx};
}
// Every field of every variable in the order of a stream: a record at a
// time, the variables in turn within it (a variable's levels together).
std::vector<field> stream_order() {
  std::vector<field> out;
  for (size_t t = 0; t < nt; ++t)
    for (size_t k = 0; k < std::size(shapes); ++k) {
      const shape& s = shapes[k];
      if (!s.levels) {
        out.push_back({static_cast<int>(k), {t, 0, 0}, field_count(s), out.size()});
      } else if (t < nsteps) {
        for (size_t z = 0; z < nz; ++z) out.push_back({static_cast<int>(k), {t, z, 0, 0}, field_count(s), out.size()});
      }
    }
  return out;
}

// A slab in flight, and what became of it.
struct flight {
  field f;
  nc_slab slab;
  bool waiting = false, done = false;
  h5_status read, finished;
};

// Compute threads finishing slabs (h5_finish), the newest given first.
class finishers {
 public:
  explicit finishers(int n) {
    for (int k = 0; k < n; ++k) threads_.emplace_back([this] { run(); });
  }
  ~finishers() {
    {
      std::lock_guard<std::mutex> lk(m_);
      stop_ = true;
    }
    cv_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  void give(flight& f) {
    {
      std::lock_guard<std::mutex> lk(m_);
      todo_.push_back(&f);
    }
    cv_.notify_all();
  }
  void wait(flight& f) {
    std::unique_lock<std::mutex> lk(m_);
    done_cv_.wait(lk, [&] { return f.done; });
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
      cv_.wait(lk, [&] { return stop_ || !todo_.empty(); });
      if (todo_.empty()) return;
      flight* f = todo_.back();
      todo_.pop_back();
      lk.unlock();
      const h5_status st = h5_finish(f->slab);
      lk.lock();
      f->finished = st;
      f->done = true;
      done_cv_.notify_all();
    }
  }
  std::mutex m_;
  std::condition_variable cv_, done_cv_;
  std::deque<flight*> todo_;
  std::vector<std::thread> threads_;
  bool stop_ = false;
};

// fly: every field of order read on this thread with at most in_flight
// between read and release, in a ring of reused slabs as a stream keeps
// them, finished by three threads meanwhile; check sees each one once
// finished, before its release.
void fly(h5_reader& r, const std::vector<field>& order, size_t in_flight, const std::function<void(const flight&)>& check) {
  std::vector<flight> ring(in_flight);
  finishers pool(3);
  size_t next_read = 0, next_done = 0;
  while (next_done < order.size()) {
    if (next_read < order.size() && next_read < next_done + in_flight) {
      flight& f = ring[next_read % in_flight];
      f.f = order[next_read];
      f.done = false;
      f.finished = {};
      f.read = r.read(f.f.key, f.f.start, f.f.count, f.slab);
      f.waiting = f.slab.waiting();
      if (f.read) {
        pool.give(f);
      } else {
        f.done = true;
      }
      ++next_read;
      continue;
    }
    flight& f = ring[next_done % in_flight];
    pool.wait(f);
    check(f);
    r.release(f.slab);
    ++next_done;
  }
}

struct reader_case {
  nc4_filters f;
  nc4_type t;
};
void PrintTo(const reader_case& c, std::ostream* os) { *os << c.f.label << "_" << c.t.label; }
std::vector<reader_case> reader_cases() {
  std::vector<reader_case> v;
  for (const nc4_filters& f : filter_table)
    for (const nc4_type& t : type_table) v.push_back({f, t});
  return v;
}

class ChunkReader : public ::testing::TestWithParam<reader_case> {};

TEST_P(ChunkReader, EverySlabIsTheLibrarysWithManyInFlight) {
  const reader_case c = GetParam();
  temp_dir d;
  const std::string p = d / "c.nc";
  test_support::write_chunked(p, dims, vars_of(), c.f, c.t);
  int nc = -1;
  NC(nc_open(p.c_str(), NC_NOWRITE, &nc));
  std::vector<int> varids;
  for (const shape& s : shapes) {
    int id = -1;
    NC(nc_inq_varid(nc, s.var.name, &id));
    varids.push_back(id);
  }
  const std::vector<field> order = stream_order();
  std::vector<std::vector<unsigned char>> want;
  for (const field& f : order) want.push_back(library_bytes(nc, varids[static_cast<size_t>(f.key)], c.t.t, f.start, f.count));
  const size_t in_flight = 5;
  // The most chunks held at once: those of the fields in flight, and each
  // sharing variable's last field's, kept for its next.
  size_t most = 0, kept = 0;
  for (const shape& s : shapes) {
    most = std::max(most, s.per_field);
    if (s.shared) kept += s.per_field;
  }
  most = most * in_flight + kept;
  // Chunk addresses known (pread or in place), and HDF5's direct chunk reads.
  for (const uint64_t limit : {uint64_t(1024), uint64_t(0)}) {
    SCOPED_TRACE(limit > 0 ? "addresses" : "direct reads");
    h5_reader r;
    ASSERT_TRUE(r.open(p, h5_open_options{limit}));
    for (size_t k = 0; k < std::size(shapes); ++k) {
      const h5_status st = r.prepare(static_cast<int>(k), "/", shapes[k].var.name, field_count(shapes[k]), in_flight);
      ASSERT_TRUE(st) << shapes[k].var.name << ": " << st.note;
      EXPECT_EQ(r.shares_chunks(static_cast<int>(k)), shapes[k].shared) << shapes[k].var.name;
    }
    // Twice through the file: the chunks released the first time serve the second.
    for (int pass = 0; pass < 2; ++pass) {
      size_t seen = 0;
      fly(r, order, in_flight, [&](const flight& f) {
        EXPECT_EQ(f.f.index, seen++);
        const shape& s = shapes[static_cast<size_t>(f.f.key)];
        ASSERT_TRUE(f.read) << s.var.name << ": " << f.read.note;
        ASSERT_TRUE(f.finished) << s.var.name << ": " << f.finished.note;
        // A chunk that is exactly the field and unfiltered is the field, in place.
        const bool in_place = std::string(s.var.name) == "one_field" && !c.f.shuffle && c.f.deflate == 0 && limit > 0;
        EXPECT_EQ(f.slab.mapped != nullptr, in_place) << s.var.name;
        EXPECT_EQ(f.waiting, !in_place) << s.var.name;
        EXPECT_EQ(f.slab.reversed, c.t.big_endian == (std::endian::native == std::endian::little));
        EXPECT_EQ(native(f.slab), want[f.f.index]) << s.var.name << " at " << f.f.start[0] << "," << f.f.start[1];
      });
      EXPECT_EQ(seen, order.size());
      EXPECT_LE(r.chunk_buffers(), most) << "pass " << pass;
    }
  }
  NC(nc_close(nc));
}

INSTANTIATE_TEST_SUITE_P(FiltersTypes, ChunkReader, ::testing::ValuesIn(reader_cases()),
                         [](const ::testing::TestParamInfo<reader_case>& i) {
                           return std::string(i.param.f.label) + "_" + i.param.t.label;
                         });

// What prepare leaves to the library, and why.
TEST(ChunkReader, PrepareRefusesWhatItDoesNotRead) {
  temp_dir d;
  const nc4_type flt{"float", NC_FLOAT};
  const std::vector<test_support::nc4_dim> d3 = {{"time", 4}, {"lat", ny}, {"lon", nx}};
  const std::vector<size_t> field{1, ny, nx};
  const nc4_var plain{"v", {0, 1, 2}, {1, ny, nx}};
  struct refusal {
    const char* label;
    nc4_filters f;
    int storage;
    std::vector<size_t> count;
    size_t in_flight;
    const char* name;
    h5_code code;
    const char* says;
  };
  const refusal table[] = {
      {"fletcher32", {"f", true, 1, true}, NC_CHUNKED, field, 4, "v", h5_code::unsupported, "fletcher32"},
      {"nbit", {"n", false, 0, false, 5}, NC_CHUNKED, field, 4, "v", h5_code::unsupported, "nbit"},
      {"chunks_beyond_memory", {"d", true, 1}, NC_CHUNKED, field, SIZE_MAX / 2, "v", h5_code::unsupported,
       "more than half the memory"},
      {"another_rank", {"d", true, 1}, NC_CHUNKED, {ny, nx}, 4, "v", h5_code::unsupported, "rank"},
      {"beyond_the_extent", {"d", true, 1}, NC_CHUNKED, {1, ny + 1, nx}, 4, "v", h5_code::unsupported, "extent"},
      {"no_such_variable", {"d", true, 1}, NC_CHUNKED, field, 4, "w", h5_code::not_found, ""},
      {"across_contiguous", {"c"}, NC_CONTIGUOUS, {1, ny, nx / 2}, 4, "v", h5_code::elsewhere, "contiguous"},
      {"compact", {"c"}, NC_COMPACT, {1, 2, 3}, 4, "v", h5_code::elsewhere, "compact"},
  };
  for (const refusal& t : table) {
    nc4_var v = plain;
    v.storage = t.storage;
    const std::string p = d / (std::string(t.label) + ".nc");
    test_support::write_chunked(p, t.storage == NC_COMPACT ? std::vector<test_support::nc4_dim>{{"time", 2}, {"lat", 2}, {"lon", 3}} : d3,
                                {v}, t.f, flt);
    h5_reader r;
    ASSERT_TRUE(r.open(p)) << t.label;
    const h5_status st = r.prepare(0, "/", t.name, t.count, t.in_flight);
    EXPECT_EQ(st.code, t.code) << t.label << ": " << st.note;
    EXPECT_NE(st.note.find(t.says), std::string::npos) << t.label << ": " << st.note;
    EXPECT_FALSE(r.prepared(0)) << t.label;
    nc_slab out;
    EXPECT_FALSE(r.read(0, std::vector<size_t>(t.count.size(), 0), t.count, out)) << t.label;
  }
}

// A contiguous variable: whole fields, or several rows of one, in place from the mapped file.
TEST(ChunkReader, ContiguousSlabsInPlace) {
  temp_dir d;
  const std::string p = d / "c.nc";
  nc4_var v{"v", {0, 1, 2}, {}};
  v.storage = NC_CONTIGUOUS;
  test_support::write_chunked(p, {{"time", 4}, {"lat", ny}, {"lon", nx}}, {v}, {"none"}, {"double", NC_DOUBLE, true});
  int nc = -1, id = -1;
  NC(nc_open(p.c_str(), NC_NOWRITE, &nc));
  NC(nc_inq_varid(nc, "v", &id));
  h5_reader r;
  ASSERT_TRUE(r.open(p));
  for (const std::vector<size_t>& count : {std::vector<size_t>{1, ny, nx}, std::vector<size_t>{1, 5, nx}}) {
    ASSERT_TRUE(r.prepare(0, "", "v", count, 3));
    EXPECT_FALSE(r.shares_chunks(0));
    for (size_t t = 0; t < 4; ++t) {
      const std::vector<size_t> start{t, count[1] == ny ? size_t(0) : size_t(7), 0};
      nc_slab out;
      ASSERT_TRUE(r.read(0, start, count, out));
      EXPECT_NE(out.mapped, nullptr);
      EXPECT_FALSE(out.waiting());
      EXPECT_TRUE(h5_finish(out));
      EXPECT_EQ(native(out), library_bytes(nc, id, NC_DOUBLE, start, count)) << t;
      r.release(out);
    }
  }
  NC(nc_close(nc));
}

// A damaged compressed chunk: its fields fail to finish as inconsistent (a
// shared chunk for every field it holds), never with other values; the
// fields around it are read as before.
TEST(ChunkReader, DamagedChunksFailToFinish) {
  temp_dir d;
  const std::string good = d / "good.nc", p = d / "damaged.nc";
  const std::vector<nc4_var> vars = {shapes[0].var, shapes[1].var, shapes[2].var};
  test_support::write_chunked(good, dims, vars, {"deflate1_shuffle", true, 1}, {"float", NC_FLOAT});
  std::filesystem::copy_file(good, p);
  // one_field at step 3, steps3 at steps 3 to 5, the tile of tiles at step 5 holding rows 8-15, columns 10-19.
  const auto one = test_support::chunks_of(p, "one_field", {3, 0, 0}, {1, ny, nx});
  const auto three = test_support::chunks_of(p, "steps3", {4, 0, 0}, {1, ny, nx});
  const auto tile = test_support::chunks_of(p, "tiles", {5, 9, 11}, {1, 1, 1});
  ASSERT_EQ(one.size(), 1u);
  ASSERT_EQ(three.size(), 1u);
  ASSERT_EQ(tile.size(), 1u);
  for (const auto* c : {&one[0], &three[0], &tile[0]}) test_support::damage(p, *c);
  auto damaged = [](const field& f) {
    const size_t t = f.start[0];
    return (f.key == 0 && t == 3) || (f.key == 1 && t >= 3 && t <= 5) || (f.key == 2 && t == 5);
  };
  int nc = -1;
  NC(nc_open(good.c_str(), NC_NOWRITE, &nc));
  std::vector<field> order;
  for (const field& f : stream_order())
    if (f.key < 3) order.push_back(f);
  for (const uint64_t limit : {uint64_t(1024), uint64_t(0)}) {
    SCOPED_TRACE(limit > 0 ? "addresses" : "direct reads");
    h5_reader r;
    ASSERT_TRUE(r.open(p, h5_open_options{limit}));
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(r.prepare(k, "/", vars[static_cast<size_t>(k)].name, std::vector<size_t>{1, ny, nx}, 4));
    size_t failed = 0;
    fly(r, order, 4, [&](const flight& f) {
      ASSERT_TRUE(f.read) << f.read.note;  // the stored bytes are read as they are
      if (damaged(f.f)) {
        EXPECT_EQ(f.finished.code, h5_code::inconsistent) << f.f.key << " at " << f.f.start[0] << ": " << f.finished.note;
        EXPECT_FALSE(f.finished.note.empty());
        ++failed;
        return;
      }
      ASSERT_TRUE(f.finished) << f.finished.note;
      int id = -1;
      NC(nc_inq_varid(nc, vars[static_cast<size_t>(f.f.key)].name, &id));
      EXPECT_EQ(native(f.slab), library_bytes(nc, id, NC_FLOAT, f.f.start, f.f.count)) << f.f.key << " at " << f.f.start[0];
    });
    EXPECT_EQ(failed, 5u);
  }
  NC(nc_close(nc));
}

}  // namespace
