// The NetCDF layer: attributes as values in every type, errors naming file and
// variable, and classic files cut short refused (from disk and from memory).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "ncio.h"
#include "support/files.h"

using namespace zolka::ncio;
using test_support::read_file;
using test_support::temp_dir;
using test_support::write_file;

namespace {

// A file with a fixed variable, a record variable of n records and, optionally,
// a second record variable.
void write_small(const std::string& path, nc_format fmt, size_t nrec, bool second_rec, ntype t = ntype::short_) {
  nc_file f = nc_file::create(path, fmt);
  // time is the record dimension: it starts at length 0 and grows as the loop below writes record
  // after record, so nrec alone decides how many records the file holds.
  const int dt = f.def_dim("time", 0, true), dx = f.def_dim("x", 3);
  const int fixed = f.def_var("fixed", ntype::double_, std::vector<int>{dx});
  const int rec = f.def_var("rec", t, std::vector<int>{dt, dx});
  // -1 stands for no second record variable, and the loop tests for it before writing. With rec2
  // present, the classic formats pad each variable's share of a record to four bytes. Three shorts
  // then take 8 bytes instead of 6, and the single byte of rec2 takes 4.
  const int rec2 = second_rec ? f.def_var("rec2", ntype::byte_, std::vector<int>{dt}) : -1;
  f.end_define();
  const std::vector<size_t> s0{0}, c3{3};
  f.write_doubles(fixed, s0, c3, std::vector<double>{1, 2, 3});
  for (size_t r = 0; r < nrec; ++r) {
    const std::vector<size_t> s{r, 0}, c{1, 3};
    f.write_doubles(rec, s, c, std::vector<double>{1, 2, 3});
    if (rec2 >= 0) f.write_doubles(rec2, std::vector<size_t>{r}, std::vector<size_t>{1}, std::vector<double>{7});
  }
  f.close();
}

TEST(NcAttributes, EveryTypeReadsBackAsWritten) {
  temp_dir d;
  const std::string p = d / "a.nc";
  // Each of these fits a signed byte, the narrowest type in the first loop, so one list serves
  // every signed and floating type without saturating.
  const std::vector<double> vals{-3, 0, 100};
  {
    nc_file f = nc_file::create(p, nc_format::netcdf4);
    const int v = f.def_var("v", ntype::float_, std::vector<int>{});
    for (ntype t : {ntype::byte_, ntype::short_, ntype::int_, ntype::float_, ntype::double_, ntype::int64})
      f.put_attr(v, std::string("n_") + type_name(t), nc_value::of_numbers(t, vals));
    // Unsigned types get a list of their own because -3 has no place in them. 200 lies above 127,
    // so a ubyte read as a signed byte would come back as -56 and be noticed.
    for (ntype t : {ntype::ubyte, ntype::ushort, ntype::uint, ntype::uint64})
      f.put_attr(v, std::string("n_") + type_name(t), nc_value::of_numbers(t, std::vector<double>{0, 7, 200}));
    f.put_attr(v, "text", nc_value::of_text("degrees_north"));
    // The empty string in the middle shows that an element of no length keeps its place in the
    // array.
    f.put_attr(global, "strs", nc_value::of_strings({"one", "", "three"}));
    f.end_define();
    f.close();
  }
  // Reading goes through a fresh handle after the writer has closed, so the values come from the
  // file and not from the writer's state.
  const nc_file f = nc_file::open(p);
  const int v = *f.var_id("v");
  for (ntype t : {ntype::byte_, ntype::short_, ntype::int_, ntype::float_, ntype::double_, ntype::int64}) {
    const auto a = f.attr(v, std::string("n_") + type_name(t));
    ASSERT_TRUE(a) << type_name(t);
    EXPECT_EQ(a->type, t);
    EXPECT_EQ(a->numbers(), vals) << type_name(t);
    EXPECT_FALSE(a->as_text());
  }
  EXPECT_EQ(f.attr(v, "n_ubyte")->numbers(), (std::vector<double>{0, 7, 200}));
  EXPECT_EQ(f.attr(v, "n_uint64")->type, ntype::uint64);
  EXPECT_EQ(*f.attr(v, "text")->as_text(), "degrees_north");
  const auto s = f.attr(global, "strs");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->type, ntype::string);
  EXPECT_EQ(s->strings, (std::vector<std::string>{"one", "", "three"}));
  EXPECT_FALSE(f.attr(v, "absent"));
  EXPECT_FALSE(f.attr(global, "absent"));
  // An attribute of strings has no number to give: the result is empty, just as as_text() is empty
  // for the numeric attributes above.
  EXPECT_FALSE(s->number());
}

TEST(NcAttributes, NumbersOutOfRangeSaturate) {
  // A conversion that C leaves undefined gives the type's extreme instead.
  const nc_value v = nc_value::of_numbers(ntype::short_, std::vector<double>{1e9, -1e9, NAN});
  // 1e9 and -1e9 stop at the limits of a 16-bit integer. NaN has no nearer end, so it becomes 0.
  EXPECT_EQ(v.numbers(), (std::vector<double>{32767, -32768, 0}));
  // Floats differ from integers here: 1e300 is far above the largest finite float, about 3.4e38,
  // and turns into infinity rather than that largest value.
  const nc_value f = nc_value::of_number(ntype::float_, 1e300);
  EXPECT_TRUE(std::isinf(*f.number()));
}

TEST(NcErrors, OneLineNamingFileVariableAndReason) {
  temp_dir d;
  write_file(d / "text.nc", "this is not a NetCDF file\n");
  try {
    nc_file::open(d / "text.nc");
    FAIL();
  } catch (const nc_error& e) {
    EXPECT_EQ(std::string(e.what()), d / "text.nc" + ": not a NetCDF file");
  }
  try {
    nc_file::open(d / "missing.nc");
    FAIL();
  } catch (const nc_error& e) {
    EXPECT_EQ(std::string(e.what()), d / "missing.nc" + ": No such file or directory");
  }
  write_small(d / "s.nc", nc_format::classic, 2, false);
  const nc_file f = nc_file::open(d / "s.nc");
  nc_slab slab;
  const std::vector<size_t> start{5, 0}, count{1, 3};  // beyond the two records
  try {
    f.read(*f.var_id("rec"), start, count, slab);
    FAIL();
  } catch (const nc_error& e) {
    EXPECT_EQ(e.file(), d / "s.nc");
    EXPECT_EQ(e.var(), "rec");
    // rfind with position 0 can match only at the start, so this is a prefix test. The library's
    // own wording after "NetCDF: " is left open.
    EXPECT_EQ(std::string(e.what()).rfind(d / "s.nc" + ": variable 'rec': NetCDF: ", 0), 0u) << e.what();
    EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
  }
}

TEST(NcErrors, CreateRefusesAnExistingFile) {
  temp_dir d;
  write_file(d / "x.nc", "keep");
  EXPECT_THROW(nc_file::create(d / "x.nc", nc_format::classic), nc_error);
  // The refusal must come before the existing file is touched; a create that emptied it first and
  // then failed would still throw, but would lose "keep".
  EXPECT_EQ(read_file(d / "x.nc"), "keep");
}

// Every classic flavour, with one record variable (records not padded) and
// with two: the whole file opens, any shorter cut of it is refused with the
// sizes, whether read from disk or from memory.
struct cut_case {
  nc_format fmt;
  bool second_rec;
  ntype t;
};
// The instantiation below adds the prefix Formats, so these cases run as the suite
// Formats/TruncatedClassic. The plain TESTs named TruncatedClassic form a separate suite and do
// not use this fixture.
class TruncatedClassic : public ::testing::TestWithParam<cut_case> {};

TEST_P(TruncatedClassic, ShortFileRefused) {
  const cut_case c = GetParam();
  temp_dir d;
  const std::string p = d / "full.nc";
  write_small(p, c.fmt, 3, c.second_rec, c.t);
  const std::string bytes = read_file(p);
  const auto e = classic_needed_size(std::span<const unsigned char>(
      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(e.classic && e.header_complete);
  // The data end where the header says; at most the padding of the last record follows.
  EXPECT_LE(e.needed, bytes.size());
  // Three is the widest gap four-byte padding can leave: a last record that ends with the one byte
  // of rec2 has three bytes of filling after it.
  EXPECT_GE(e.needed + 3, bytes.size());
  EXPECT_NO_THROW(nc_file::open(p));
  EXPECT_NO_THROW(nc_file::open_memory("mem.nc", std::span<const unsigned char>(
                                                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())));
  // Cuts are measured from the end of the data, not from the file size, because losing only the
  // final padding loses no value and need not be refused.
  const size_t n = static_cast<size_t>(e.needed);
  // n - 1 lacks a single byte of data. 40 ends inside the header in each of these formats, and 6
  // keeps the four magic bytes but breaks off within the record count.
  for (size_t cut : {n - 1, n - 4, n / 2, size_t(40), size_t(6)}) {
    const std::string q = d / ("cut" + std::to_string(cut) + ".nc");
    write_file(q, bytes.substr(0, cut));
    try {
      nc_file::open(q);
      // ADD_FAILURE records the failure and goes on, so one cut that opens does not hide the
      // results of the others.
      ADD_FAILURE() << "cut at " << cut << " opened";
    } catch (const nc_error& err) {
      EXPECT_NE(err.reason().find("truncated"), std::string::npos) << cut << ": " << err.what();
    }
    // The span passed on does not own its bytes, so the shortened copy needs a name that outlives
    // the call.
    const std::string part = bytes.substr(0, cut);
    EXPECT_THROW(nc_file::open_memory("mem.nc", std::span<const unsigned char>(
                                                    reinterpret_cast<const unsigned char*>(part.data()), part.size())),
                 nc_error)
        << cut;
  }
}

// The cases with one record variable catch a parser that pads regardless: it would count 8 bytes
// for each record of three shorts where the file has 6. The byte case does the same with 3 and 4.
INSTANTIATE_TEST_SUITE_P(Formats, TruncatedClassic,
                         ::testing::Values(cut_case{nc_format::classic, false, ntype::short_},
                                           cut_case{nc_format::classic, true, ntype::short_},
                                           cut_case{nc_format::offset64, false, ntype::byte_},
                                           cut_case{nc_format::offset64, true, ntype::double_},
                                           cut_case{nc_format::cdf5, true, ntype::ushort}));

TEST(TruncatedClassic, HeaderParserStaysWithinItsBytes) {
  // Counts far beyond the bytes, and a header cut anywhere: never read past
  // the end, never a complete header.
  temp_dir d;
  write_small(d / "f.nc", nc_format::classic, 2, true);
  const std::string bytes = read_file(d / "f.nc");
  const auto e = classic_needed_size(std::span<const unsigned char>(
      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    const auto c = classic_needed_size(std::span<const unsigned char>(
        reinterpret_cast<const unsigned char*>(bytes.data()), cut));
    // Once the cut lies past the header, the answer must equal that for the whole file: the needed
    // size follows from the header alone, however much of the data is there.
    if (c.header_complete) {
      EXPECT_EQ(c.needed, e.needed) << cut;
    }
  }
  std::string huge = bytes;
  // Bytes 12 to 15 follow the magic, the record count and the dimension list's tag, four bytes
  // each. All ones make the count 4294967295, which the remaining bytes cannot supply, so the
  // parse must stop incomplete.
  for (size_t k = 12; k < 16; ++k) huge[k] = '\xff';  // number of dimensions
  const auto h = classic_needed_size(std::span<const unsigned char>(
      reinterpret_cast<const unsigned char*>(huge.data()), huge.size()));
  EXPECT_FALSE(h.header_complete);
}

// A damaged header is refused before the library reads it: the library sizes
// its tables by the header's counts before checking them (found by fuzzing).
TEST(TruncatedClassic, DamagedHeaderRefusedBeforeTheLibrary) {
  temp_dir d;
  write_small(d / "f.nc", nc_format::classic, 1, false);
  const std::string bytes = read_file(d / "f.nc");
  const size_t name = bytes.find("fixed");
  ASSERT_NE(name, std::string::npos);
  struct damage {
    size_t at;
    std::string word;
    const char* reason;
    size_t grow = 0;  // bytes added at the end (so that a long name fits)
  };
  // The variable's type (after its padded name, one dimension id and an empty
  // attribute list), and the length of its name: past NC_MAX_NAME (the
  // library would copy it over the caller's buffer), and past the file.
  for (const damage& x : {damage{name + 8 + 4 + 4 + 8, std::string("\0\0\0\x63", 4), "not a NetCDF file (damaged header)"},
                          damage{name - 4, std::string("\0\0\x01\x01", 4), "not a NetCDF file (damaged header)", 1024},
                          damage{name - 4, std::string("\x7f\xff\xff\xf0", 4),
                                 "truncated: the header ends before its last entry"}}) {
    std::string b = bytes;
    b.replace(x.at, 4, x.word);
    b.append(x.grow, '\0');
    write_file(d / "bad.nc", b);
    try {
      nc_file::open(d / "bad.nc");
      ADD_FAILURE() << x.reason;
    } catch (const nc_error& e) {
      EXPECT_EQ(e.reason(), x.reason);
    }
  }
}

TEST(NcChunks, ChunkedVariableReportsItsChunks) {
  temp_dir d;
  const std::string p = d / "c.nc";
  {
    nc_file f = nc_file::create(p, nc_format::netcdf4);
    const int dt = f.def_dim("t", 10), dy = f.def_dim("y", 4), dx = f.def_dim("x", 6);
    const int v = f.def_var("v", ntype::float_, std::vector<int>{dt, dy, dx});
    // Ten steps in chunks of five make two chunks, each covering the full y and x extent. Chunking
    // has to be set before end_define and the first write.
    f.def_chunking(v, std::vector<size_t>{5, 4, 6});
    f.def_deflate(v, true, 1);
    f.end_define();
    f.write_doubles(v, std::vector<size_t>{0, 0, 0}, std::vector<size_t>{10, 4, 6}, std::vector<double>(240, 1.5));
    f.close();
  }
  nc_file f = nc_file::open(p);
  const int v = *f.var_id("v");
  EXPECT_EQ(*f.chunks(v), (std::vector<size_t>{5, 4, 6}));
  // The shape given is that of the reads below. Five successive steps fall in the same compressed
  // chunk, so a cache that holds it spares unpacking it for each step; the values must come out
  // the same.
  f.fit_chunk_cache(v, std::vector<size_t>{1, 4, 6});
  // One step is 1 * 4 * 6 = 24 values, and out[23] is the last of them, so a read that stops short
  // in the first step shows up as 0.
  std::vector<double> out(24);
  for (size_t t = 0; t < 10; ++t) {
    f.read_doubles(v, std::vector<size_t>{t, 0, 0}, std::vector<size_t>{1, 4, 6}, out);
    EXPECT_EQ(out[23], 1.5);
  }
}

}  // namespace
