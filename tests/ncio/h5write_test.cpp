// Whole chunks encoded without HDF5 and written beside netCDF-C: a file so
// written reads back through netCDF-C exactly as one written by nc_put_vara,
// over types, filters, levels, deflate libraries, unlimited dimensions and
// groups; what the chunk writer cannot write is refused, never written wrong.
#include <gtest/gtest.h>
#include <hdf5.h>
#include <netcdf.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "ncio.h"
#include "support/files.h"

using namespace zolka::ncio;
using test_support::temp_dir;

namespace {

void ok(int status, const char* what) {
  if (status != NC_NOERR) throw std::runtime_error(std::string(what) + ": " + nc_strerror(status));
}
#define NC(call) ok(call, #call)

struct write_case {
  const char* label;
  nc_type type;
  bool shuffle;
  int level;
  bool unlimited;  // the leading dimension unlimited, without a coordinate variable
  bool group;      // the variable in a group below the root
  h5_inflater lib;
};
void PrintTo(const write_case& c, std::ostream* os) { *os << c.label; }

std::vector<write_case> all_cases() {
  struct t {
    const char* name;
    nc_type type;
  };
  std::vector<write_case> v;
  static std::vector<std::string> labels;  // the labels outlive the cases
  labels.reserve(256);
  for (const t ty : {t{"float", NC_FLOAT}, t{"double", NC_DOUBLE}, t{"short", NC_SHORT}})
    for (const bool shuffle : {false, true})
      for (const int level : {1, 9})
        for (const int where : {0, 1, 2})  // fixed, unlimited, unlimited in a group
          for (const h5_inflater lib : {h5_inflater::libdeflate, h5_inflater::zlib}) {
            if (!h5_inflater_available(lib)) continue;
            labels.push_back(std::string(ty.name) + (shuffle ? "_shuffle" : "") + "_level" + std::to_string(level) +
                             (where == 0 ? "_fixed" : where == 1 ? "_unlimited" : "_group") + "_" +
                             h5_inflater_name(lib));
            v.push_back({labels.back().c_str(), ty.type, shuffle, level, where > 0, where == 2, lib});
          }
  return v;
}

constexpr size_t nt = 5, nz = 2, ny = 13, nx = 24;

size_t size_of(nc_type t) { return t == NC_DOUBLE ? 8 : t == NC_FLOAT ? 4 : 2; }

// Field (t, z): smooth values with noise, in the variable's type.
void field_values(nc_type t, size_t step, size_t lev, std::vector<unsigned char>& out) {
  const size_t n = ny * nx, e = size_of(t);
  out.resize(n * e);
  uint32_t s = static_cast<uint32_t>(step * 31 + lev) * 2654435761u + 7;
  for (size_t k = 0; k < n; ++k) {
    s = s * 1103515245u + 12345u;
    const double x = 30.0 * std::sin(static_cast<double>(k) * 0.05 + static_cast<double>(step)) +
                     static_cast<double>((s >> 16) % 64) * 0.01;
    unsigned char* p = out.data() + k * e;
    if (t == NC_FLOAT) {
      const float v = static_cast<float>(280.0 + x);
      std::memcpy(p, &v, 4);
    } else if (t == NC_DOUBLE) {
      const double v = 1.0e3 + x;
      std::memcpy(p, &v, 8);
    } else {
      const int16_t v = static_cast<int16_t>(x * 500.0);
      std::memcpy(p, &v, 2);
    }
  }
}

// A file of one variable x(t, lev, lat, lon), one field per chunk, a time
// coordinate on a second, shorter unlimited dimension beside (written by
// netCDF-C), and x's fields written by nc_put_vara or as stored chunks.
void write_file(const std::string& path, const write_case& c, bool chunks) {
  int nc = -1;
  NC(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc));
  NC(nc_set_fill(nc, NC_NOFILL, nullptr));
  int g = nc;
  if (c.group) NC(nc_def_grp(nc, "obs", &g));
  int dt, dz, dy, dx, ds;
  NC(nc_def_dim(g, "t", c.unlimited ? NC_UNLIMITED : nt, &dt));
  NC(nc_def_dim(g, "lev", nz, &dz));
  NC(nc_def_dim(g, "lat", ny, &dy));
  NC(nc_def_dim(g, "lon", nx, &dx));
  NC(nc_def_dim(g, "step", NC_UNLIMITED, &ds));
  int vs = -1, v = -1;
  NC(nc_def_var(g, "step", NC_DOUBLE, 1, &ds, &vs));
  const int dims[4] = {dt, dz, dy, dx};
  NC(nc_def_var(g, "x", c.type, 4, dims, &v));
  const size_t chunk[4] = {1, 1, ny, nx};
  NC(nc_def_var_chunking(g, v, NC_CHUNKED, chunk));
  NC(nc_def_var_deflate(g, v, c.shuffle, 1, c.level));
  NC(nc_enddef(nc));
  const double st[2] = {0, 1};
  const size_t s0 = 0, s2 = 2;
  NC(nc_put_vara_double(g, vs, &s0, &s2, st));

  h5_writer w;
  int id = -1;
  h5_pipeline p;
  std::vector<uint64_t> shape;
  if (chunks) {
    const h5_status o = h5_writer::open(path, w);
    ASSERT_TRUE(o) << o.note;
    const h5_status t = w.target(c.group ? "/obs" : "", "x", id, p, shape);
    ASSERT_TRUE(t) << t.note;
    EXPECT_EQ(p.elem_size, size_of(c.type));
    EXPECT_EQ(p.shuffle, c.shuffle);
    EXPECT_EQ(p.deflate, c.level);
    EXPECT_EQ(shape, (std::vector<uint64_t>{1, 1, ny, nx}));
  }
  h5_encoder enc(c.lib);
  h5_stored stored;
  std::vector<unsigned char> vals;
  for (size_t t = 0; t < nt; ++t)
    for (size_t z = 0; z < nz; ++z) {
      field_values(c.type, t, z, vals);
      const size_t start[4] = {t, z, 0, 0}, count[4] = {1, 1, ny, nx};
      if (!chunks) {
        NC(nc_put_vara(g, v, start, count, vals.data()));
        continue;
      }
      const h5_status e = enc.encode(p, vals, stored);
      ASSERT_TRUE(e) << e.note;
      const h5_status wr = w.write(id, start, stored.data());
      ASSERT_TRUE(wr) << wr.note;
    }
  w.close();  // before netCDF-C closes the file
  NC(nc_close(nc));
}

// What netCDF-C reads of a file: the lengths of its dimensions, x's filters
// and every value of both variables.
std::string read_back(const std::string& path, bool group) {
  int nc = -1;
  NC(nc_open(path.c_str(), NC_NOWRITE, &nc));
  int g = nc;
  if (group) NC(nc_inq_grp_ncid(nc, "obs", &g));
  std::string out;
  for (const char* d : {"t", "lev", "lat", "lon", "step"}) {
    int id = -1;
    size_t len = 0;
    NC(nc_inq_dimid(g, d, &id));
    NC(nc_inq_dimlen(g, id, &len));
    out += std::string(d) + "=" + std::to_string(len) + " ";
  }
  int v = -1, vs = -1, shuffle = 0, deflate = 0, level = 0;
  NC(nc_inq_varid(g, "x", &v));
  NC(nc_inq_varid(g, "step", &vs));
  NC(nc_inq_var_deflate(g, v, &shuffle, &deflate, &level));
  out += "shuffle=" + std::to_string(shuffle) + " level=" + std::to_string(level) + "\n";
  nc_type t = 0;
  NC(nc_inq_vartype(g, v, &t));
  for (const int var : {v, vs}) {
    int nd = 0, dims[4];
    NC(nc_inq_varndims(g, var, &nd));
    NC(nc_inq_vardimid(g, var, dims));
    size_t n = 1, count[4], start[4] = {0, 0, 0, 0};
    for (int k = 0; k < nd; ++k) {
      NC(nc_inq_dimlen(g, dims[k], &count[k]));
      n *= count[k];
    }
    std::vector<unsigned char> b(n * (var == v ? size_of(t) : 8));
    NC(nc_get_vara(g, var, start, count, b.data()));
    out.append(reinterpret_cast<const char*>(b.data()), b.size());
  }
  NC(nc_close(nc));
  return out;
}

// The extent HDF5 gives the dataset at path (netCDF-C's own for a bare dimension).
uint64_t extent_of(const std::string& file, const char* path) {
  const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  const hid_t d = H5Dopen2(f, path, H5P_DEFAULT);
  const hid_t s = H5Dget_space(d);
  hsize_t n = 0;
  H5Sget_simple_extent_dims(s, &n, nullptr);
  H5Sclose(s);
  H5Dclose(d);
  H5Fclose(f);
  return n;
}

class StoredChunks : public ::testing::TestWithParam<write_case> {};

TEST_P(StoredChunks, ReadBackAsNcPutVaraWroteThem) {
  const write_case& c = GetParam();
  temp_dir dir;
  const std::string lib = (dir.path / "lib.nc").string(), raw = (dir.path / "raw.nc").string();
  write_file(lib, c, false);
  write_file(raw, c, true);
  const std::string a = read_back(lib, c.group), b = read_back(raw, c.group);
  EXPECT_EQ(a.substr(0, a.find('\n')), b.substr(0, b.find('\n')));
  EXPECT_TRUE(a == b) << "the values differ";
  EXPECT_EQ(b.substr(0, b.find('\n')), std::string("t=5 lev=2 lat=13 lon=24 step=2 shuffle=") + (c.shuffle ? "1" : "0") +
                                           " level=" + std::to_string(c.level));
  // HDF5's datasets of the dimensions as netCDF-C leaves them (a bare
  // unlimited one stays empty), and the coordinate as written.
  const std::string g = c.group ? "/obs/" : "/";
  EXPECT_EQ(extent_of(raw, (g + "t").c_str()), extent_of(lib, (g + "t").c_str()));
  EXPECT_EQ(extent_of(raw, (g + "step").c_str()), 2u);
}

INSTANTIATE_TEST_SUITE_P(Cases, StoredChunks, ::testing::ValuesIn(all_cases()),
                         [](const auto& info) { return std::string(info.param.label); });

// Shuffle is unshuffle's inverse, over value sizes and lengths that leave
// bytes over; an encoder's chunk inflates to the shuffled values.
TEST(StoredChunks, ShuffleUndoneByUnshuffle) {
  for (const size_t e : {1u, 2u, 3u, 4u, 8u})
    for (const size_t n : {0u, 1u, 7u, 33u, 1000u}) {
      std::vector<unsigned char> in(n * e + (e > 1 ? e - 1 : 0)), mid(in.size()), back(in.size());
      for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<unsigned char>(i * 37 + i / 7);
      h5_shuffle(in, e, mid);
      h5_unshuffle(mid, e, back);
      EXPECT_EQ(back, in) << e << " x " << n;
      if (e == 4 && n == 33) {
        EXPECT_EQ(mid[1], in[4]);  // value 1's first byte follows value 0's
      }
    }
}

// What the writer refuses: datasets it cannot write whole chunks of, and
// chunks off the grid or beyond a fixed dimension.
TEST(StoredChunks, RefusedWhereTheWriterCannotWriteThem) {
  temp_dir dir;
  const std::string path = (dir.path / "r.nc").string();
  int nc = -1;
  NC(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc));
  int dy, dx;
  NC(nc_def_dim(nc, "lat", 4, &dy));
  NC(nc_def_dim(nc, "lon", 6, &dx));
  const int dims[2] = {dy, dx};
  const size_t chunk[2] = {2, 6};
  struct var {
    const char* name;
    const char* refusal;  // "" when taken
  };
  const var vars[] = {
      {"ok", ""},
      {"contiguous", "not chunked"},
      {"fletcher", "a filter the chunk writer does not apply (fletcher32)"},
      {"big_endian", "stored in the other byte order"},
      {"plain", ""},
  };
  for (const var& x : vars) {
    int v = -1;
    NC(nc_def_var(nc, x.name, NC_FLOAT, 2, dims, &v));
    const std::string n = x.name;
    if (n == "contiguous") {
      NC(nc_def_var_chunking(nc, v, NC_CONTIGUOUS, nullptr));
      continue;
    }
    NC(nc_def_var_chunking(nc, v, NC_CHUNKED, chunk));
    if (n == "plain") continue;
    NC(nc_def_var_deflate(nc, v, 1, 1, 2));
    if (n == "fletcher") NC(nc_def_var_fletcher32(nc, v, NC_FLETCHER32));
    if (n == "big_endian") NC(nc_def_var_endian(nc, v, NC_ENDIAN_BIG));
  }
  NC(nc_enddef(nc));
  h5_writer w;
  ASSERT_TRUE(h5_writer::open(path, w));
  int ok_id = -1;
  for (const var& x : vars) {
    int id = -1;
    h5_pipeline p;
    std::vector<uint64_t> shape;
    const h5_status s = w.target("", x.name, id, p, shape);
    EXPECT_EQ(s.note, x.refusal) << x.name;
    EXPECT_EQ(s.ok(), std::string(x.refusal).empty()) << x.name;
    if (s && std::string(x.name) == "ok") ok_id = id;
  }
  int id = -1;
  h5_pipeline p;
  std::vector<uint64_t> shape;
  EXPECT_EQ(w.target("/", "nothing", id, p, shape).code, h5_code::not_found);
  const unsigned char byte = 0;
  struct chunk_case {
    std::vector<size_t> origin;
    const char* refusal;
  };
  const chunk_case chunks[] = {
      {{1, 0}, "a chunk that does not start on the chunk grid"},
      {{4, 0}, "a chunk beyond the extent (4) of a fixed dimension"},
      {{0}, "a chunk of another rank"},
  };
  for (const chunk_case& k : chunks)
    EXPECT_EQ(w.write(ok_id, k.origin, std::span<const unsigned char>(&byte, 1)).note, k.refusal);
  w.close();
  NC(nc_close(nc));
}

}  // namespace
