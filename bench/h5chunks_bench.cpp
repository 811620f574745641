// The chunk path of NetCDF-4 files on one 0.25-degree float field (1440 x
// 721, one field per chunk, shuffle and deflate at levels 1 and 4, as
// bench/nc writes them): decoding a chunk with each inflate library built in
// (and ISA-L's, when found, for comparison), encoding it (shuffle and
// deflate) with each deflate library, the unshuffle alone, reading the
// chunk raw (pread, HDF5's direct chunk read), a whole field on one thread
// beside netCDF-C's read of it, and the chunk look-ups of a variable of 1000
// chunks at its first and last field.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ncio.h"
#ifdef ZOLKA_BENCH_ISAL
#include <isa-l/igzip_lib.h>
#endif

using namespace zolka::ncio;

namespace {

constexpr size_t nx = 1440, ny = 721, nsteps = 8;
constexpr size_t small = 16, nsmall = 1000;

double noise(uint64_t t, uint64_t j, uint64_t i) {
  uint64_t x = (t * 0x9E3779B97F4A7C15ull) ^ (j * 0xC2B2AE3D27D4EB4Full) ^ (i * 0x165667B19E3779F9ull);
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB93C185CA7B5ull;
  x ^= x >> 33;
  return static_cast<double>(x >> 11) / 9007199254740992.0 - 0.5;
}

// The files, written once into a temporary folder removed at the end.
struct files {
  std::filesystem::path dir;
  std::map<int, std::string> field;  // by deflate level (0: none)
  std::string many;                  // 1000 chunks
  files() {
    std::string t = (std::filesystem::temp_directory_path() / "zolka-h5bench-XXXXXX").string();
    if (!::mkdtemp(t.data())) std::abort();
    dir = t;
    std::vector<float> v(nx * ny);
    for (const int level : {0, 1, 4}) {
      const std::string p = (dir / ("f" + std::to_string(level) + ".nc")).string();
      nc_file f = nc_file::create(p, nc_format::netcdf4);
      const int dt = f.def_dim("time", 0, true), dy = f.def_dim("lat", ny), dx = f.def_dim("lon", nx);
      const int vv = f.def_var("t2m", ntype::float_, std::vector<int>{dt, dy, dx});
      f.def_chunking(vv, std::vector<size_t>{1, ny, nx});
      if (level > 0) f.def_deflate(vv, true, level);
      f.end_define();
      for (size_t s = 0; s < nsteps; ++s) {
        for (size_t j = 0; j < ny; ++j) {
          const double cl = std::cos((90.0 - 0.25 * static_cast<double>(j)) * M_PI / 180.0);
          for (size_t i = 0; i < nx; ++i) {
            const double sl = std::sin(0.25 * static_cast<double>(i) * M_PI / 180.0);
            v[j * nx + i] = static_cast<float>(273.15 + 30.0 * cl + 5.0 * sl * cl + noise(s, j, i));
          }
        }
        f.write_floats(vv, std::vector<size_t>{s, 0, 0}, std::vector<size_t>{1, ny, nx}, v);
      }
      f.close();
      field[level] = p;
    }
    many = (dir / "many.nc").string();
    nc_file f = nc_file::create(many, nc_format::netcdf4);
    const int dt = f.def_dim("time", 0, true), dy = f.def_dim("y", small), dx = f.def_dim("x", small);
    const int vv = f.def_var("v", ntype::float_, std::vector<int>{dt, dy, dx});
    f.def_chunking(vv, std::vector<size_t>{1, small, small});
    f.def_deflate(vv, true, 1);
    f.end_define();
    std::vector<float> w(small * small);
    for (size_t s = 0; s < nsmall; ++s) {
      for (size_t k = 0; k < w.size(); ++k) w[k] = static_cast<float>(s + k);
      f.write_floats(vv, std::vector<size_t>{s, 0, 0}, std::vector<size_t>{1, small, small}, w);
    }
    f.close();
  }
  ~files() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};
const files& the_files() {
  static const files f;
  return f;
}

// One opened view of a file and its variable.
struct view {
  h5_file h;
  const h5_var* v = nullptr;
  view(const std::string& path, const char* name, uint64_t address_limit = 1024) {
    if (!h5_file::open(path, h, h5_open_options{address_limit}) || !h.lookup("/", name, v) || !v->decodable)
      std::abort();
  }
};

const std::vector<size_t> field_start{1, 0, 0}, field_count{1, ny, nx};

// The stored bytes of field 1 and its chunk.
struct stored {
  view w;
  h5_chunk c;
  std::vector<unsigned char> raw;
  explicit stored(int level) : w(the_files().field.at(level), "t2m") {
    std::vector<h5_chunk> list;
    if (!w.h.chunks(*w.v, field_start, field_count, list) || list.size() != 1) std::abort();
    c = list[0];
    if (!w.h.fetch(*w.v, c, raw)) std::abort();
  }
};

void BM_DecodeChunk(benchmark::State& st, h5_inflater inf, int level) {
  if (!h5_inflater_available(inf)) {
    st.SkipWithError("not built in");
    return;
  }
  stored s(level);
  h5_decoder dec(inf);
  std::vector<unsigned char> out(s.w.v->chunk_bytes);
  const std::span<const unsigned char> raw(s.raw.data(), s.c.bytes);
  for (auto _ : st) {
    if (!dec.decode(*s.w.v, s.c, raw, out)) std::abort();
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * out.size()));
  st.counters["stored_fraction"] = static_cast<double>(s.c.bytes) / static_cast<double>(out.size());
}
BENCHMARK_CAPTURE(BM_DecodeChunk, libdeflate_level1, h5_inflater::libdeflate, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeChunk, libdeflate_level4, h5_inflater::libdeflate, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeChunk, zlib_level1, h5_inflater::zlib, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeChunk, zlib_level4, h5_inflater::zlib, 4)->Unit(benchmark::kMillisecond);

#ifdef ZOLKA_BENCH_ISAL
// ISA-L's inflate with the same unshuffle, for the choice of library.
void BM_DecodeChunkIsal(benchmark::State& st, int level) {
  stored s(level);
  std::vector<unsigned char> tmp(s.w.v->chunk_bytes), out(tmp.size());
  auto state = std::make_unique<inflate_state>();
  for (auto _ : st) {
    isal_inflate_reset(state.get());
    state->next_in = s.raw.data();
    state->avail_in = static_cast<uint32_t>(s.c.bytes);
    state->next_out = tmp.data();
    state->avail_out = static_cast<uint32_t>(tmp.size());
    state->crc_flag = ISAL_ZLIB;
    if (isal_inflate(state.get()) != ISAL_DECOMP_OK || state->avail_out != 0) std::abort();
    h5_unshuffle(tmp, 4, out);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * out.size()));
}
BENCHMARK_CAPTURE(BM_DecodeChunkIsal, isal_level1, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeChunkIsal, isal_level4, 4)->Unit(benchmark::kMillisecond);
#endif

// Encoding the field as a stored chunk: shuffle, then deflate.
void BM_EncodeChunk(benchmark::State& st, h5_inflater lib, int level) {
  if (!h5_inflater_available(lib)) {
    st.SkipWithError("not built in");
    return;
  }
  stored s(0);
  h5_encoder enc(lib);
  h5_stored out;
  const std::span<const unsigned char> values(s.raw.data(), s.c.bytes);
  const h5_pipeline p{sizeof(float), true, level};
  for (auto _ : st) {
    if (!enc.encode(p, values, out)) std::abort();
    benchmark::DoNotOptimize(out.bytes.data());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * values.size()));
  st.counters["stored_fraction"] = static_cast<double>(out.size) / static_cast<double>(values.size());
}
BENCHMARK_CAPTURE(BM_EncodeChunk, libdeflate_level1, h5_inflater::libdeflate, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodeChunk, zlib_level1, h5_inflater::zlib, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodeChunk, libdeflate_level4, h5_inflater::libdeflate, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodeChunk, zlib_level4, h5_inflater::zlib, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodeChunk, shuffle_only, h5_inflater::zlib, 0)->Unit(benchmark::kMillisecond);

// The unshuffle of the field alone, and a plain loop beside it.
void BM_Unshuffle(benchmark::State& st, bool library) {
  std::vector<unsigned char> in(nx * ny * 4), out(in.size());
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<unsigned char>(i * 31);
  const size_t n = nx * ny;
  for (auto _ : st) {
    if (library) {
      h5_unshuffle(in, 4, out);
    } else {
      for (size_t k = 0; k < 4; ++k)
        for (size_t i = 0; i < n; ++i) out[i * 4 + k] = in[k * n + i];
    }
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * out.size()));
}
BENCHMARK_CAPTURE(BM_Unshuffle, library, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Unshuffle, plain_loop, false)->Unit(benchmark::kMillisecond);

// The stored bytes of one chunk (from the system's file cache): a pread at its
// address, or HDF5's direct chunk read (its look-up included).
void BM_ReadRaw(benchmark::State& st, int level, bool direct) {
  view w(the_files().field.at(level), "t2m", direct ? 0 : 1024);
  std::vector<h5_chunk> list;
  if (!w.h.chunks(*w.v, field_start, field_count, list)) std::abort();
  std::vector<unsigned char> raw;
  for (auto _ : st) {
    if (!w.h.fetch(*w.v, list[0], raw)) std::abort();
    benchmark::DoNotOptimize(raw.data());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * list[0].bytes));
}
BENCHMARK_CAPTURE(BM_ReadRaw, pread_level1, 1, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadRaw, hdf5_direct_level1, 1, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadRaw, pread_uncompressed, 0, false)->Unit(benchmark::kMillisecond);

// A whole field through the chunk path on one thread (look-up, read, decode,
// copy into the slab), and netCDF-C's read of it, the 8 fields in turn (more
// than netCDF-C's chunk cache of 16 MiB holds, as in a run that reads each
// field once).
void BM_Field(benchmark::State& st, int level, bool chunk_path) {
  const std::string& p = the_files().field.at(level);
  nc_slab out;
  std::vector<size_t> start = field_start;
  if (chunk_path) {
    view w(p, "t2m");
    h5_decoder dec;
    for (auto _ : st) {
      start[0] = (start[0] + 1) % nsteps;
      if (!read_slab(w.h, *w.v, start, field_count, out, dec)) std::abort();
      benchmark::DoNotOptimize(out.bytes.data());
    }
  } else {
    const nc_file f = nc_file::open(p);
    const int v = *f.var_id("t2m");
    for (auto _ : st) {
      start[0] = (start[0] + 1) % nsteps;
      f.read(v, start, field_count, out);
      benchmark::DoNotOptimize(out.bytes.data());
    }
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * nx * ny * 4));
}
BENCHMARK_CAPTURE(BM_Field, chunk_path_level1, 1, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Field, netcdf_level1, 1, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Field, chunk_path_level4, 4, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Field, netcdf_level4, 4, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Field, chunk_path_uncompressed, 0, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Field, netcdf_uncompressed, 0, false)->Unit(benchmark::kMillisecond);

// The chunk of one field of a variable of 1000 chunks: HDF5's address query
// costs in proportion to the chunks before it; the size query behind the
// direct read does not. "all": every chunk's address at once (an index).
void BM_ChunkLookup(benchmark::State& st, bool addresses, size_t step, bool all) {
  view w(the_files().many, "v", addresses ? 1024 : 0);
  const std::vector<size_t> start{all ? 0 : step, 0, 0}, count{all ? nsmall : 1, small, small};
  std::vector<h5_chunk> list;
  for (auto _ : st) {
    if (!w.h.chunks(*w.v, start, count, list)) std::abort();
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK_CAPTURE(BM_ChunkLookup, address_first, true, 0, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ChunkLookup, address_last, true, nsmall - 1, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ChunkLookup, address_all_1000, true, 0, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ChunkLookup, size_first, false, 0, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ChunkLookup, size_last, false, nsmall - 1, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ChunkLookup, size_all_1000, false, 0, true)->Unit(benchmark::kMicrosecond);

}  // namespace
