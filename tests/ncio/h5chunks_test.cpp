// The chunk path of NetCDF-4 files: every field read from the raw chunks is
// netCDF-C's, byte for byte, over filters, chunk shapes and types; filters it
// does not read and damaged files are refusals, never wrong values.
#include <gtest/gtest.h>
#include <netcdf.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "ncio.h"
#include "support/files.h"
#include "support/nc4.h"

using namespace zolka::ncio;
using test_support::temp_dir;

namespace {

using filters = test_support::nc4_filters;
using vtype = test_support::nc4_type;
using test_support::library_bytes;
using test_support::make_values;
using test_support::native;
using test_support::nc_size;

// Positional fields: label, shuffle, deflate level, fletcher32, nbit, and last whether the chunk
// path must refuse the filter. The refused branch of EveryFieldIsTheLibrarysBytes looks for
// "fletcher32" when that flag is set and for "nbit" otherwise, so another refused filter needs its
// own name there. Labels become part of test names.
const filters filter_table[] = {
    {"none"},
    {"shuffle", true},
    {"deflate1", false, 1},
    {"deflate1_shuffle", true, 1},
    {"deflate9_shuffle", true, 9},
    {"fletcher32", true, 1, true, 0, true},
    {"nbit", false, 0, false, 5, true},
};

// The third field stores the values big-endian. float_be is thus the row whose bytes must be
// turned on a little-endian machine, while the others are the ones to turn on a big-endian one.
const vtype type_table[] = {
    {"float", NC_FLOAT}, {"double", NC_DOUBLE}, {"short", NC_SHORT}, {"byte", NC_BYTE},
    {"ubyte", NC_UBYTE}, {"int64", NC_INT64},   {"float_be", NC_FLOAT, true},
};

struct file_case {
  filters f;
  vtype t;
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of file_case. Without it a failure would show the raw bytes of the struct.
void PrintTo(const file_case& c, std::ostream* os) { *os << c.f.label << "_" << c.t.label; }
// The full product of both tables: 7 filters by 7 types make 49 cases, each with a file of its own
// holding all the shapes.
std::vector<file_case> all_cases() {
  std::vector<file_case> v;
  for (const filters& f : filter_table)
    for (const vtype& t : type_table) v.push_back({f, t});
  return v;
}

// The variables of every test file, one per chunk shape.
constexpr size_t nt = 25, nz = 3, ny = 104, nx = 108, nsteps_levels = 4;
// The chunk has one extent per dimension, so its length must match the rank that dims_of gives for
// the same levels flag: four with levels, three without.
struct shape {
  const char* name;
  bool levels;  // (step, lev, lat, lon), else (time, lat, lon)
  std::vector<size_t> chunk;
};
// With nt = 25 the second chunk of steps24 holds step 24 alone. A field of 104 by 108 in tiles of
// 100 by 100 takes four chunks, the edge ones holding 4 rows or 8 columns of real values. With nz
// = 3, level 2 sits alone in the second chunk of levels.
const shape shape_table[] = {
    {"one_field", false, {1, ny, nx}},           // one field per chunk
    {"steps24", false, {24, ny, nx}},            // 24 steps per chunk, the last sticking out
    {"tiles", false, {1, 100, 100}},             // a part of the grid, edge chunks sticking out
    {"levels", true, {1, 2, ny, nx}},            // chunks across levels, the last sticking out
};

// Must agree with the dimension lists in write_case, which name the same extents by index; the
// slabs are laid out from what this returns.
std::vector<size_t> dims_of(const shape& s) {
  return s.levels ? std::vector<size_t>{nsteps_levels, nz, ny, nx} : std::vector<size_t>{nt, ny, nx};
}

// The numbers 0 to 4 given to each variable are places in the dimension list passed to
// write_chunked: time, step, lev, lat, lon. Reordering that list without changing them would give
// the variables other shapes than dims_of says.
void write_case(const std::string& path, const file_case& c) {
  std::vector<test_support::nc4_var> vars;
  for (const shape& s : shape_table)
    vars.push_back({s.name, s.levels ? std::vector<int>{1, 2, 3, 4} : std::vector<int>{0, 3, 4}, s.chunk});
  test_support::write_chunked(path, {{"time", nt, true}, {"step", nsteps_levels}, {"lev", nz}, {"lat", ny}, {"lon", nx}},
                              vars, c.f, c.t);
}

// Every field of each variable, and slabs across chunk edges and several steps.
std::vector<std::pair<std::vector<size_t>, std::vector<size_t>>> slabs_of(const shape& s) {
  // Pairs of start and count. Single fields come first because the refused filters are tried on
  // the front slab alone.
  std::vector<std::pair<std::vector<size_t>, std::vector<size_t>>> out;
  const std::vector<size_t> d = dims_of(s);
  if (s.levels) {
    for (size_t t = 0; t < d[0]; ++t)
      for (size_t z = 0; z < nz; ++z) out.push_back({{t, z, 0, 0}, {1, 1, ny, nx}});
    // Steps 1 and 2, levels 1 and 2, rows 95 to 103, columns 3 to 103. Level 1 ends the first
    // chunk and level 2 opens the next, so with one step per chunk the slab gathers parts of four
    // chunks.
    out.push_back({{1, 1, 95, 3}, {2, 2, 9, 101}});
  } else {
    for (size_t t = 0; t < d[0]; ++t) out.push_back({{t, 0, 0}, {1, ny, nx}});
    out.push_back({{20, 0, 0}, {5, ny, nx}});       // steps across a chunk of 24
    // Rows 97 to 103 and columns 95 to 107 cross 100 both ways, so four tiles meet in this slab.
    // It also ends at the last row and column, where the tiles run on past the grid.
    out.push_back({{3, 97, 95}, {1, 7, 13}});       // rows and columns across tile edges
    out.push_back({{0, 0, 0}, {nt, ny, nx}});       // the whole variable
  }
  return out;
}

class ChunkPath : public ::testing::TestWithParam<file_case> {};

TEST_P(ChunkPath, EveryFieldIsTheLibrarysBytes) {
  const file_case c = GetParam();
  temp_dir d;
  const std::string p = d / "c.nc";
  write_case(p, c);
  int nc = -1;
  NC(nc_open(p.c_str(), NC_NOWRITE, &nc));
  // Chunk addresses from HDF5's index (in place, pread), and HDF5's direct chunk reads.
  h5_file views[2];
  // A limit of 0 leaves the view without chunk addresses and sends it to the direct reads; the
  // check of v->addresses below relies on this. Both views stay open beside the netCDF handle for
  // the whole test.
  const uint64_t limits[2] = {1024, 0};
  for (int m = 0; m < 2; ++m) {
    const h5_status opened = h5_file::open(p, views[m], h5_open_options{limits[m]});
    ASSERT_TRUE(opened) << opened.note;
  }
  for (const shape& s : shape_table) {
    int varid = -1;
    NC(nc_inq_varid(nc, s.name, &varid));
    const auto slabs = slabs_of(s);
    std::vector<std::vector<unsigned char>> want;
    // The library's answer is read once per shape and serves both views and both inflaters, so a
    // difference between two ways of reading shows as a difference from the same bytes.
    for (const auto& [start, count] : slabs) want.push_back(library_bytes(nc, varid, c.t.t, start, count));
    for (int m = 0; m < 2; ++m) {
      h5_file& h = views[m];
      const h5_var* v = nullptr;
      ASSERT_TRUE(h.lookup("/", s.name, v));
      ASSERT_EQ(v->layout, h5_layout::chunked);
      EXPECT_EQ(v->chunk, std::vector<uint64_t>(s.chunk.begin(), s.chunk.end()));
      EXPECT_EQ(v->elem_size, nc_size(c.t.t));
      // Reversed means that the file's byte order is not this machine's. On a little-endian
      // machine the first part is true for float_be; on a big-endian one it is true for the rest,
      // where the size test still keeps one-byte types out, as they have no order.
      EXPECT_EQ(v->reversed, c.t.big_endian == (std::endian::native == std::endian::little) && v->elem_size > 1);
      nc_slab got;
      // A refused filter does not fail the lookup: layout, chunk and type are still known, and
      // decodable carries the reason. Reading a slab and listing chunks must then both fail, so a
      // caller who skips decodable still gets no values.
      if (c.f.refused) {
        EXPECT_EQ(v->decodable.code, h5_code::unsupported);
        EXPECT_NE(v->decodable.note.find(c.f.fletcher32 ? "fletcher32" : "nbit"), std::string::npos) << v->decodable.note;
        h5_decoder dec;
        const auto& [start, count] = slabs.front();
        EXPECT_EQ(read_slab(h, *v, start, count, got, dec).code, h5_code::unsupported);
        std::vector<h5_chunk> list;
        EXPECT_FALSE(h.chunks(*v, start, count, list));
        continue;  // the library read it above
      }
      ASSERT_TRUE(v->decodable) << v->decodable.note;
      EXPECT_EQ(v->addresses, limits[m] > 0);
      EXPECT_EQ(v->shuffle, c.f.shuffle);
      EXPECT_EQ(v->deflate, c.f.deflate > 0 ? c.f.deflate : -1);
      for (const h5_inflater inf : {h5_inflater::libdeflate, h5_inflater::zlib}) {
        if (!h5_inflater_available(inf)) continue;
        // One decoder and one slab object serve all the slabs in turn. Sizes go up and down
        // between them, from the whole variable back to a single field when the second inflater
        // starts, so leftovers of an earlier read would show in the comparison.
        h5_decoder dec(inf);
        for (size_t k = 0; k < slabs.size(); ++k) {
          const auto& [start, count] = slabs[k];
          const h5_status st = read_slab(h, *v, start, count, got, dec);
          ASSERT_TRUE(st) << s.name << " " << h5_inflater_name(inf) << ": " << st.note;
          ASSERT_EQ(native(got), want[k]) << s.name << " at " << start[0] << "," << start[1] << " with "
                                          << h5_inflater_name(inf) << (m == 0 ? ", addresses" : ", direct reads");
        }
      }
    }
  }
  NC(nc_close(nc));
}

INSTANTIATE_TEST_SUITE_P(FiltersShapesTypes, ChunkPath, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<file_case>& i) {
                           // GoogleTest wants parameter names that are unique and made of letters,
                           // digits and underscores, which limits what the labels of both tables
                           // may hold. A case reads for instance deflate1_shuffle_float_be.
                           return std::string(i.param.f.label) + "_" + i.param.t.label;
                         });

// A one-variable file for the tests below.
std::string one_var_file(const temp_dir& d, const std::string& name, int storage, bool shuffle, int deflate,
                         size_t steps_written = 6, bool fill = true) {
  // The variable is always float, 6 steps of 30 by 40, with one step per chunk when chunked. Chunk
  // number and step are therefore the same, which the damage tests use to pick a chunk.
  const std::string p = d / name;
  int nc = -1, dt, dy, dx, v;
  NC(nc_create(p.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc));
  NC(nc_def_dim(nc, "time", 6, &dt));
  NC(nc_def_dim(nc, "lat", 30, &dy));
  NC(nc_def_dim(nc, "lon", 40, &dx));
  const int dims[3] = {dt, dy, dx};
  NC(nc_def_var(nc, "v", NC_FLOAT, 3, dims, &v));
  const size_t chunk[3] = {1, 30, 40};
  NC(nc_def_var_chunking(nc, v, storage, storage == NC_CHUNKED ? chunk : nullptr));
  // Shuffle is set only together with deflate: a caller passing shuffle with level 0 gets an
  // unfiltered variable.
  if (deflate > 0) NC(nc_def_var_deflate(nc, v, shuffle, 1, deflate));
  if (!fill) NC(nc_def_var_fill(nc, v, NC_NOFILL, nullptr));
  NC(nc_enddef(nc));
  std::vector<unsigned char> vals;
  // Steps from steps_written on are never put, so in a chunked file their chunks are not stored.
  // The values of step t start at number t * 1200, 3600 for step 3, so no step is written from the
  // same numbers as another.
  for (size_t t = 0; t < steps_written; ++t) {
    make_values(NC_FLOAT, t * 1200, 1200, vals);
    const size_t start[3] = {t, 0, 0}, count[3] = {1, 30, 40};
    NC(nc_put_vara(nc, v, start, count, vals.data()));
  }
  NC(nc_close(nc));
  return p;
}

// Reads all six steps through both kinds of view and compares them with netCDF-C, unwritten steps
// included. A failed ASSERT leaves this function but not the test that called it, so what names
// the file in each message.
void expect_library_values(const std::string& p, const std::string& what) {
  int nc = -1, v = -1;
  NC(nc_open(p.c_str(), NC_NOWRITE, &nc));
  NC(nc_inq_varid(nc, "v", &v));
  for (const uint64_t limit : {uint64_t(1024), uint64_t(0)}) {
    h5_file h;
    ASSERT_TRUE(h5_file::open(p, h, h5_open_options{limit})) << what;
    const h5_var* var = nullptr;
    ASSERT_TRUE(h.lookup("", "v", var)) << what;
    ASSERT_TRUE(var->decodable) << what << ": " << var->decodable.note;
    h5_decoder dec;
    nc_slab got;
    for (size_t t = 0; t < 6; ++t) {
      const std::vector<size_t> start{t, 0, 0}, count{1, 30, 40};
      const h5_status st = read_slab(h, *var, start, count, got, dec);
      ASSERT_TRUE(st) << what << ": " << st.note;
      EXPECT_EQ(native(got), library_bytes(nc, v, NC_FLOAT, start, count)) << what << ", step " << t;
    }
  }
  NC(nc_close(nc));
}

TEST(ChunkPathStorage, ContiguousCompactAndChunksNeverWritten) {
  temp_dir d;
  const std::string contiguous = one_var_file(d, "contiguous.nc", NC_CONTIGUOUS, false, 0);
  expect_library_values(contiguous, "contiguous");
  {
    h5_file h;
    ASSERT_TRUE(h5_file::open(contiguous, h));
    const h5_var* v = nullptr;
    ASSERT_TRUE(h.lookup("/", "v", v));
    EXPECT_EQ(v->layout, h5_layout::contiguous);
    // 28800 bytes, the whole variable in one piece. That makes one address and one length enough
    // to find it in the mapped file.
    EXPECT_EQ(v->bytes, 6u * 30 * 40 * 4);
    EXPECT_NE(h.in_place(v->address, v->bytes), nullptr);
    EXPECT_EQ(h.in_place(v->address, h.size()), nullptr);  // beyond the end
  }
  expect_library_values(one_var_file(d, "compact.nc", NC_COMPACT, false, 0, 6), "compact");
  // Steps 4 and 5 never written: their chunks hold the fill value.
  expect_library_values(one_var_file(d, "unwritten.nc", NC_CHUNKED, true, 1, 4), "chunks never written");
  expect_library_values(one_var_file(d, "unwritten_plain.nc", NC_CHUNKED, false, 0, 4), "chunks never written, unfiltered");
  // Without a fill value such chunks are the library's to read.
  const std::string nofill = one_var_file(d, "nofill.nc", NC_CHUNKED, true, 1, 4, false);
  // The refusal belongs to the slab and not to the variable: step 3 was written and reads normally
  // from the same view, while step 4 has neither a stored chunk nor a fill value to stand for it.
  h5_file h;
  ASSERT_TRUE(h5_file::open(nofill, h));
  const h5_var* v = nullptr;
  ASSERT_TRUE(h.lookup("/", "v", v));
  h5_decoder dec;
  nc_slab got;
  EXPECT_TRUE(read_slab(h, *v, std::vector<size_t>{3, 0, 0}, std::vector<size_t>{1, 30, 40}, got, dec));
  EXPECT_EQ(read_slab(h, *v, std::vector<size_t>{4, 0, 0}, std::vector<size_t>{1, 30, 40}, got, dec).code,
            h5_code::unsupported);
}

TEST(ChunkPathStorage, GroupsNamesAndFilesThatAreNotHdf5) {
  temp_dir d;
  const std::string p = d / "g.nc";
  int nc = -1, g = -1, dy, dx, v, w;
  NC(nc_create(p.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc));
  NC(nc_def_dim(nc, "lat", 3, &dy));
  NC(nc_def_dim(nc, "lon", 4, &dx));
  NC(nc_def_grp(nc, "inner", &g));
  const int dims[2] = {dy, dx};
  NC(nc_def_var(g, "v", NC_SHORT, 2, dims, &v));
  // Named after a dimension without being its coordinate (the dimension's scale
  // and the variable are one dataset here).
  NC(nc_def_var(nc, "lat", NC_DOUBLE, 2, dims, &w));
  NC(nc_enddef(nc));
  const short sv[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  double dv[12];
  for (int i = 0; i < 12; ++i) dv[i] = 0.5 * i;
  NC(nc_put_var_short(g, v, sv));
  NC(nc_put_var_double(nc, w, dv));
  NC(nc_close(nc));

  h5_file h;
  ASSERT_TRUE(h5_file::open(p, h));
  const h5_var* var = nullptr;
  ASSERT_TRUE(h.lookup("/inner", "v", var));
  EXPECT_EQ(var->path, "/inner/v");
  EXPECT_EQ(var->type, ntype::short_);
  h5_decoder dec;
  nc_slab got;
  // Rows 1 and 2, columns 1 to 3 of the 3 by 4 values. The first is sv[1 * 4 + 1] = 6 and the
  // sixth sv[2 * 4 + 3] = 12, so a slab that ignored the row length would give other numbers.
  ASSERT_TRUE(read_slab(h, *var, std::vector<size_t>{1, 1}, std::vector<size_t>{2, 3}, got, dec));
  EXPECT_EQ(number_at(got, 0), 6.0);
  EXPECT_EQ(number_at(got, 5), 12.0);
  ASSERT_TRUE(h.lookup("/", "lat", var));
  EXPECT_EQ(var->path, "/lat");
  EXPECT_EQ(var->shape, (std::vector<uint64_t>{3, 4}));
  ASSERT_TRUE(read_slab(h, *var, std::vector<size_t>{2, 0}, std::vector<size_t>{1, 4}, got, dec));
  // Row 2, column 3 is dv[11] = 0.5 * 11.
  EXPECT_EQ(number_at(got, 3), 5.5);
  // Failed lookups go to a pointer of their own: it must still be null afterwards, and var goes on
  // naming lat for the slab below, whose row 3 is one past the last.
  const h5_var* none = nullptr;
  EXPECT_EQ(h.lookup("/", "missing", none).code, h5_code::not_found);
  EXPECT_EQ(h.lookup("/nowhere", "v", none).code, h5_code::not_found);
  EXPECT_EQ(none, nullptr);
  // A slab beyond the variable.
  EXPECT_EQ(read_slab(h, *var, std::vector<size_t>{3, 0}, std::vector<size_t>{1, 4}, got, dec).code,
            h5_code::unsupported);

  // A classic file is not one HDF5 opens.
  const std::string classic = d / "classic.nc";
  // Without NC_NETCDF4 the library writes its classic format. Such a file and one that does not
  // exist give the same code, so a caller cannot tell them apart by it.
  NC(nc_create(classic.c_str(), NC_CLOBBER, &nc));
  NC(nc_close(nc));
  h5_file hc;
  EXPECT_EQ(h5_file::open(classic, hc).code, h5_code::not_hdf5);
  EXPECT_EQ(h5_file::open(d / "absent.nc", hc).code, h5_code::not_hdf5);
}

// A record variable written for fewer records than the file has: the records
// past its own end are netCDF-C's fill values, left to the library.
TEST(ChunkPathStorage, RecordsPastTheDatasetsEnd) {
  temp_dir d;
  const std::string p = d / "records.nc";
  int nc = -1, dt, dx, a, b;
  NC(nc_create(p.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc));
  NC(nc_def_dim(nc, "time", NC_UNLIMITED, &dt));
  NC(nc_def_dim(nc, "x", 5, &dx));
  const int dims[2] = {dt, dx};
  NC(nc_def_var(nc, "a", NC_INT, 2, dims, &a));
  NC(nc_def_var(nc, "b", NC_INT, 2, dims, &b));
  NC(nc_enddef(nc));
  const int row[5] = {1, 2, 3, 4, 5};
  for (size_t t = 0; t < 6; ++t) {
    const size_t start[2] = {t, 0}, count[2] = {1, 5};
    NC(nc_put_vara_int(nc, a, start, count, row));
    // Variable b stops after three records while a carries the time dimension on to six.
    if (t < 3) NC(nc_put_vara_int(nc, b, start, count, row));
  }
  NC(nc_close(nc));
  h5_file h;
  ASSERT_TRUE(h5_file::open(p, h));
  const h5_var* v = nullptr;
  ASSERT_TRUE(h.lookup("/", "b", v));
  // The view reports the extent of the stored dataset, 3, where the netCDF dimension is 6 long.
  // Record 2 is the last one it can read, and record 4 is refused although it is valid to
  // netCDF-C.
  EXPECT_EQ(v->shape, (std::vector<uint64_t>{3, 5}));
  h5_decoder dec;
  nc_slab got;
  EXPECT_TRUE(read_slab(h, *v, std::vector<size_t>{2, 0}, std::vector<size_t>{1, 5}, got, dec));
  EXPECT_EQ(read_slab(h, *v, std::vector<size_t>{4, 0}, std::vector<size_t>{1, 5}, got, dec).code, h5_code::unsupported);
}

// netCDF-C and the HDF5 view hold the same file at once, opened and closed in either order.
TEST(ChunkPathStorage, OpenBesideNetcdfInEitherOrder) {
  temp_dir d;
  const std::string p = one_var_file(d, "both.nc", NC_CHUNKED, true, 1);
  for (int order = 0; order < 2; ++order) {
    int nc = -1, v = -1;
    h5_file h;
    if (order == 0) NC(nc_open(p.c_str(), NC_NOWRITE, &nc));
    ASSERT_TRUE(h5_file::open(p, h));
    if (order == 1) NC(nc_open(p.c_str(), NC_NOWRITE, &nc));
    NC(nc_inq_varid(nc, "v", &v));
    const h5_var* var = nullptr;
    ASSERT_TRUE(h.lookup("/", "v", var));
    h5_decoder dec;
    nc_slab got;
    const std::vector<size_t> start{2, 0, 0}, count{1, 30, 40};
    ASSERT_TRUE(read_slab(h, *var, start, count, got, dec));
    EXPECT_EQ(native(got), library_bytes(nc, v, NC_FLOAT, start, count));
    // One closes; the other reads on.
    if (order == 0) {
      // The slab came from a shuffled and deflated chunk, so its values were decoded into memory
      // and have to outlive the view they were read from.
      h.close();
      EXPECT_EQ(native(got), library_bytes(nc, v, NC_FLOAT, start, count));
      NC(nc_close(nc));
    } else {
      // The view, its variable pointer and the decoder must keep working once netCDF-C has let go
      // of the file. The second read goes into a new slab so that nothing from the first can pass
      // for it.
      NC(nc_close(nc));
      nc_slab again;
      ASSERT_TRUE(read_slab(h, *var, start, count, again, dec));
      EXPECT_EQ(native(again), native(got));
    }
  }
}

TEST(ChunkPathDamage, FlippedDeflateBytesAndCutFilesAreRefused) {
  temp_dir d;
  const std::string p = one_var_file(d, "good.nc", NC_CHUNKED, true, 1);
  // Address and stored length are taken from the good file. They hold for the copies made below
  // too, since these are the same byte for byte.
  h5_chunk target;
  {
    h5_file h;
    ASSERT_TRUE(h5_file::open(p, h));
    const h5_var* v = nullptr;
    ASSERT_TRUE(h.lookup("/", "v", v));
    std::vector<h5_chunk> list;
    ASSERT_TRUE(h.chunks(*v, std::vector<size_t>{3, 0, 0}, std::vector<size_t>{1, 30, 40}, list));
    ASSERT_EQ(list.size(), 1u);
    target = list[0];
    EXPECT_EQ(target.number, 3u);
  }
  const std::string flipped = d / "flipped.nc";
  std::filesystem::copy_file(p, flipped);
  test_support::damage(flipped, target);
  for (const uint64_t limit : {uint64_t(1024), uint64_t(0)}) {
    for (const h5_inflater inf : {h5_inflater::libdeflate, h5_inflater::zlib}) {
      if (!h5_inflater_available(inf)) continue;
      h5_file h;
      ASSERT_TRUE(h5_file::open(flipped, h, h5_open_options{limit}));
      const h5_var* v = nullptr;
      ASSERT_TRUE(h.lookup("/", "v", v));
      h5_decoder dec(inf);
      nc_slab got;
      // Step 2 lies in an undamaged chunk and must still read, so damage is confined to the slabs
      // that touch it. Step 3 is then read into the same slab object, which still holds good
      // values: the status has to report the failure.
      EXPECT_TRUE(read_slab(h, *v, std::vector<size_t>{2, 0, 0}, std::vector<size_t>{1, 30, 40}, got, dec));
      const h5_status st = read_slab(h, *v, std::vector<size_t>{3, 0, 0}, std::vector<size_t>{1, 30, 40}, got, dec);
      EXPECT_EQ(st.code, h5_code::inconsistent) << h5_inflater_name(inf) << ": " << st.note;
    }
  }
  // Cut after the view was opened: the raw read finds the end of the file.
  {
    const std::string later = d / "later.nc";
    test_support::write_file(later, test_support::read_file(p));
    h5_file h;
    ASSERT_TRUE(h5_file::open(later, h));
    // The file now ends halfway through the chunk the view already knows. The buffer has the
    // chunk's full length, so a short read must come back as inconsistent and not as a partly
    // filled success.
    std::filesystem::resize_file(later, target.address + target.bytes / 2);
    std::vector<unsigned char> raw(target.bytes);
    EXPECT_EQ(h.read_raw(target, raw).code, h5_code::inconsistent);
  }
  // Cut within the values, and within the metadata: HDF5 refuses to open it
  // (its superblock tells the file's length), or the chunks are refused.
  const std::string whole = test_support::read_file(p);
  // Four cuts: the last 100 bytes gone, ten bytes into the chunk of step 3, a third of the file,
  // and its first 600 bytes.
  for (const size_t keep : {whole.size() - 100, static_cast<size_t>(target.address + 10), whole.size() / 3, size_t(600)}) {
    const std::string cut = d / "cut.nc";
    std::filesystem::remove(cut);
    test_support::write_file(cut, whole.substr(0, keep));
    h5_file h;
    const h5_status opened = h5_file::open(cut, h);
    if (!opened) {
      EXPECT_EQ(opened.code, h5_code::not_hdf5) << keep;
      continue;
    }
    const h5_var* v = nullptr;
    if (!h.lookup("/", "v", v)) continue;
    h5_decoder dec;
    nc_slab got;
    // If the cut file opens and the variable is found, no step may succeed, not even one whose
    // chunk lies wholly before the cut.
    for (size_t t = 0; t < 6; ++t)
      EXPECT_NE(read_slab(h, *v, std::vector<size_t>{t, 0, 0}, std::vector<size_t>{1, 30, 40}, got, dec).code,
                h5_code::ok) << "cut at " << keep << ", step " << t;
  }
}

// The decoder's own checks, on chunks made here.
TEST(ChunkPathDamage, InflatesOfTheWrongSizeAndChunksOutsideTheFile) {
  // A variable described by hand, with no file behind it: 10 by 10 floats in one chunk of 400
  // bytes. The deflate level and the filter list have to tell the same story, as do shape, element
  // size and chunk_bytes.
  h5_var v;
  v.layout = h5_layout::chunked;
  v.type = ntype::float_;
  v.elem_size = 4;
  v.shape = {10, 10};
  v.chunk = {10, 10};
  v.chunk_bytes = 400;
  v.deflate = 1;
  v.filters = {h5_filter{1, "deflate", {1}, true}};
  std::vector<unsigned char> out(400);
  // Valid zlib streams that inflate to 99 and 101 floats where the chunk holds 100. Nothing in the
  // stream itself is wrong, so the decoder has to compare the inflated length with chunk_bytes.
  for (const size_t made : {size_t(396), size_t(404)}) {
    std::vector<unsigned char> plain(made, 7), packed(compressBound(made));
    uLongf n = packed.size();
    ASSERT_EQ(compress2(packed.data(), &n, plain.data(), made, 1), Z_OK);
    h5_chunk c;
    c.bytes = n;
    for (const h5_inflater inf : {h5_inflater::libdeflate, h5_inflater::zlib}) {
      if (!h5_inflater_available(inf)) continue;
      h5_decoder dec(inf);
      const h5_status st = dec.decode(v, c, std::span<const unsigned char>(packed.data(), n), out);
      EXPECT_EQ(st.code, h5_code::inconsistent) << made << " " << h5_inflater_name(inf);
      // Cut short.
      c.bytes = n / 2;
      EXPECT_EQ(dec.decode(v, c, std::span<const unsigned char>(packed.data(), n / 2), out).code, h5_code::inconsistent);
      // Restored for the next inflater, which starts again from the full stream.
      c.bytes = n;
    }
  }
  // Its deflate skipped by the chunk's mask: the stored bytes must be the values, no more, no fewer.
  h5_chunk skipped;
  // In HDF5 a set bit in a chunk's mask means that the filter at that place in the pipeline was
  // not applied. Bit 0 is the deflate here, so the stored bytes are taken as they are and must be
  // exactly 400.
  skipped.filter_mask = 1;
  skipped.bytes = 399;
  std::vector<unsigned char> raw(399);
  h5_decoder dec;
  EXPECT_EQ(dec.decode(v, skipped, raw, out).code, h5_code::inconsistent);
  raw.resize(400, 3);
  skipped.bytes = 400;
  EXPECT_TRUE(dec.decode(v, skipped, raw, out));
  EXPECT_EQ(out, raw);
  // Plain is a property of the chunk together with its variable: this one counts as unfiltered
  // although the variable has a deflate.
  EXPECT_TRUE(h5_plain(v, skipped));

  temp_dir d;
  const std::string p = one_var_file(d, "f.nc", NC_CHUNKED, true, 1);
  h5_file h;
  ASSERT_TRUE(h5_file::open(p, h));
  h5_chunk beyond;
  // Starts inside the file and ends 10 bytes past it.
  beyond.address = h.size() - 10;
  beyond.bytes = 20;
  std::vector<unsigned char> buf(20);
  EXPECT_EQ(h.read_raw(beyond, buf).code, h5_code::inconsistent);
  // Address plus length wraps round to 14 in 64 bits, which would look like a place inside the
  // file. The bounds check must not rest on that sum.
  beyond.address = UINT64_MAX - 5;
  EXPECT_EQ(h.read_raw(beyond, buf).code, h5_code::inconsistent);
  // No address at all is a different answer from a wrong one: unsupported, not inconsistent.
  beyond.address = h5_no_address;
  EXPECT_EQ(h.read_raw(beyond, buf).code, h5_code::unsupported);
  beyond.address = 0;
  EXPECT_TRUE(h.read_raw(beyond, buf));
  // Bytes 1 to 3 of the HDF5 signature, which shows that a read at address 0 is valid and really
  // fills the buffer.
  EXPECT_EQ(std::string(buf.begin() + 1, buf.begin() + 4), "HDF");
}

// The byte transpose gives HDF5's layout back for every value size, with
// bytes past the last whole value left as they are.
TEST(ChunkPathDecode, UnshuffleUndoesShuffle) {
  for (size_t e = 1; e <= 9; ++e) {
    // No values, one value, counts on either side of 16, and a long run; extra then adds the
    // longest tail that is still less than one value.
    for (const size_t n : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(1000)}) {
      for (const size_t extra : {size_t(0), e > 1 ? e - 1 : size_t(0)}) {
        std::vector<unsigned char> values(n * e + extra), shuffled(values.size()), back(values.size());
        // The i / 7 term keeps the pattern from repeating every 256 bytes, so bytes moved by such
        // a distance are noticed.
        for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<unsigned char>(i * 37 + i / 7);
        // Byte k of value i goes to place i of the k-th run of n bytes. With e = 4 and n = 2, byte
        // 2 of value 1 moves from offset 6 to 2 * 2 + 1 = 5.
        for (size_t i = 0; i < n; ++i)
          for (size_t k = 0; k < e; ++k) shuffled[k * n + i] = values[i * e + k];
        for (size_t i = n * e; i < values.size(); ++i) shuffled[i] = values[i];
        // For one-byte values, or at most one value, the transpose moves nothing: with e = 4 and n
        // = 1 byte k goes to k * 1 + 0. The expected input is then the values themselves.
        if (e == 1 || n <= 1) shuffled = values;
        h5_unshuffle(shuffled, e, back);
        EXPECT_EQ(back, values) << "value size " << e << ", " << n << " values, " << extra << " more bytes";
      }
    }
  }
}

}  // namespace
