// NetCDF-4 inputs read chunk by chunk, end to end: a classic file copied into
// NetCDF-4 in each storage users meet gives the output values of the classic
// file, and the same output file for any number of threads; a variable the
// chunk path does not read goes through the netCDF library with a note; a
// damaged chunk never gives values other than netCDF-C's.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "nc_fixtures.h"
#include "run_support.h"
#include "support/nc4.h"

using namespace nc_fixture;
using nc_run::output;
using nc_run::workdir;
using test_support::nc4_storage;

namespace {

// The inputs, classic (or 64-bit offset), small, with the arguments of their runs.
struct input {
  const char* label;
  std::function<void(const std::string&)> write;
  std::vector<std::string> args;
  const char* field;  // a field variable (lat, lon and time or steps first)
};
const input inputs[] = {
    {"cmip_7_steps",
     [](const std::string& p) {
       cmip_spec s;
       s.step = 10;
       s.nt = 7;
       s.format = nc_format::classic;
       write_cmip(p, s);
     },
     {}, "tas"},
    {"gauss_levels", [](const std::string& p) { write_gauss(p, 8); }, {}, "ta"},
    {"wind_pair", [](const std::string& p) { write_uv(p); }, {"--uv", "ua,va"}, "ua"},
};

const nc4_storage storages[] = {
    {"contiguous", NC_CONTIGUOUS, {}, false, 0, false, true},
    {"one_field", NC_CHUNKED, {{"time", 1}, {"plev", 1}}},
    {"one_field_deflate_shuffle", NC_CHUNKED, {{"time", 1}, {"plev", 1}}, true, 1},
    {"steps_deflate_shuffle", NC_CHUNKED, {{"time", 3}, {"plev", 2}}, true, 1},
    {"tiles", NC_CHUNKED, {{"time", 1}, {"plev", 1}, {"lat", 7}, {"lon", 10}}},
    // More chunks than the chunk path looks up addresses for (cmip_7_steps): HDF5's direct chunk reads.
    {"tiles_2x2_deflate", NC_CHUNKED, {{"time", 1}, {"plev", 1}, {"lat", 2}, {"lon", 2}}, false, 1},
};

// The values of every variable of a (read through netCDF-C) are b's, bit for bit.
void expect_same_values(const std::string& a_path, const std::string& b_path, const std::string& what) {
  const output a(a_path), b(b_path);
  const auto va = a.f.vars(), vb = b.f.vars();
  ASSERT_EQ(va.size(), vb.size()) << what;
  for (const auto& v : va) {
    ASSERT_TRUE(b.has(v.name)) << what << ": " << v.name;
    const std::vector<double> x = a.values(v.name), y = b.values(v.name);
    ASSERT_EQ(x.size(), y.size()) << what << ": " << v.name;
    EXPECT_EQ(std::memcmp(x.data(), y.data(), x.size() * sizeof(double)), 0) << what << ": values of " << v.name;
  }
}

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& more) {
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

struct storage_case {
  const input* in;
  const nc4_storage* s;
};
void PrintTo(const storage_case& c, std::ostream* os) { *os << c.in->label << "_" << c.s->label; }
std::vector<storage_case> storage_cases() {
  std::vector<storage_case> v;
  for (const input& i : inputs)
    for (const nc4_storage& s : storages) v.push_back({&i, &s});
  return v;
}

class Nc4Inputs : public ::testing::TestWithParam<storage_case> {};

TEST_P(Nc4Inputs, SameValuesAsClassicAndSameFileForAnyThreads) {
  const storage_case c = GetParam();
  workdir w;
  c.in->write(w / "classic.nc");
  test_support::nc4_copy(w / "classic.nc", w / "in.nc", NC_NETCDF4, *c.s);
  const std::vector<std::string> args = with({"--no-history"}, c.in->args);
  const auto ref = w.run(with(args, {"remapbil,r36x19", "classic.nc", "ref.nc"}));
  ASSERT_EQ(ref.status, 0) << ref.err;
  std::string first;
  for (const char* threads : {"1", "2", "3", "8"}) {
    const std::string out = std::string("out") + threads + ".nc";
    const auto r = w.run(with(args, {"-P", threads, "remapbil,r36x19", "in.nc", out}));
    ASSERT_EQ(r.status, 0) << threads << ": " << r.err;
    EXPECT_EQ(r.err.find("netCDF library"), std::string::npos) << threads << ": " << r.err;
    expect_same_values(w / "ref.nc", w / out, std::string("-P ") + threads);
    const std::string bytes = test_support::read_file(w / out);
    if (first.empty()) first = bytes;
    EXPECT_TRUE(bytes == first) << "-P " << threads << " wrote another file than -P 1";
  }
}

INSTANTIATE_TEST_SUITE_P(Storages, Nc4Inputs, ::testing::ValuesIn(storage_cases()),
                         [](const ::testing::TestParamInfo<storage_case>& i) {
                           return std::string(i.param.in->label) + "_" + i.param.s->label;
                         });

// fletcher32 (a checksum the chunk path does not verify): the library reads
// the variable, with a note naming it, and the values are the same.
TEST(Nc4InputsLibrary, Fletcher32ReadThroughTheLibraryWithANote) {
  workdir w;
  inputs[0].write(w / "classic.nc");
  test_support::nc4_copy(w / "classic.nc", w / "in.nc", NC_NETCDF4,
                         {"fletcher32", NC_CHUNKED, {{"time", 1}}, true, 1, true});
  ASSERT_EQ(w.run({"--no-history", "remapbil,r36x19", "classic.nc", "ref.nc"}).status, 0);
  for (const char* threads : {"1", "3"}) {
    const auto r = w.run({"--no-history", "-P", threads, "remapbil,r36x19", "in.nc", "out.nc"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(nc_run::glob(r.err, "*zolka-nc: note: *in.nc: variable 'tas' read through the netCDF library (*fletcher32*)\n*"))
        << r.err;
    expect_same_values(w / "ref.nc", w / "out.nc", "fletcher32");
    std::filesystem::remove(w / "out.nc");
  }
}

// A damaged chunk: the run gives the values netCDF-C reads (a classic copy of
// the damaged file regridded), with or without a note; where netCDF-C cannot
// read it, the run fails naming the file and leaves no output.
TEST(Nc4InputsLibrary, DamagedChunksNeverGiveOtherValuesThanTheLibrarys) {
  struct damage_case {
    const char* label;
    nc4_storage s;
    size_t step;  // the field whose chunk is damaged
  };
  const damage_case table[] = {
      {"deflate_one_field", {"d", NC_CHUNKED, {{"time", 1}}, true, 1}, 3},
      {"deflate_first_field", {"d", NC_CHUNKED, {{"time", 1}}, true, 1}, 0},
      {"deflate_steps", {"d", NC_CHUNKED, {{"time", 3}}, true, 1}, 4},
      {"deflate_tiles", {"d", NC_CHUNKED, {{"time", 1}, {"lat", 7}, {"lon", 10}}, false, 1}, 5},
      {"plain_one_field", {"p", NC_CHUNKED, {{"time", 1}}}, 3},
  };
  for (const damage_case& t : table) {
    SCOPED_TRACE(t.label);
    workdir w;
    inputs[0].write(w / "classic.nc");
    test_support::nc4_copy(w / "classic.nc", w / "in.nc", NC_NETCDF4, t.s);
    const auto chunks = test_support::chunks_of(w / "in.nc", "tas", {t.step, 0, 0}, {1, 1, 1});
    ASSERT_EQ(chunks.size(), 1u);
    test_support::damage(w / "in.nc", chunks[0]);
    bool library_reads = true;
    try {
      test_support::nc4_copy(w / "in.nc", w / "library.nc", 0, {"classic", NC_CHUNKED, {}});
    } catch (const std::exception&) {
      library_reads = false;
      std::filesystem::remove(w / "library.nc");
    }
    if (library_reads) {
      ASSERT_EQ(w.run({"--no-history", "remapbil,r36x19", "library.nc", "ref.nc"}).status, 0);
    }
    const std::set<std::string> before = w.files();
    for (const char* threads : {"1", "4"}) {
      const auto r = w.run({"--no-history", "-P", threads, "remapbil,r36x19", "in.nc", "out.nc"});
      if (!library_reads) {
        EXPECT_NE(r.status, 0) << threads << ": " << r.err;
        EXPECT_NE(r.err.find("in.nc"), std::string::npos) << threads << ": " << r.err;
        EXPECT_EQ(w.files(), before) << threads << ": " << r.err;
        continue;
      }
      ASSERT_EQ(r.status, 0) << threads << ": " << r.err;
      expect_same_values(w / "ref.nc", w / "out.nc", std::string(t.label) + " -P " + threads);
      std::filesystem::remove(w / "out.nc");
    }
  }
}

}  // namespace
