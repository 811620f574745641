// The output does not depend on the number of compute threads: runs with
// -P 1, 2 and 4 write the same dimensions, variables, attributes and values
// (the time in history aside), whether the threads take whole fields or share
// the last ones, and a single field, by blocks of rows. Errors met while
// computing are the ones a serial run meets first. The progress line appears
// on a terminal only.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "nc_fixtures.h"
#include "ncdriver.h"
#include "run_support.h"

using namespace nc_fixture;
using nc_run::workdir;
using zolka::ncio::nc_file;
using zolka::ncio::nc_format;
using zolka::ncio::nc_slab;

namespace {

// differences: what differs between two NetCDF files, "" when nothing does;
// the global history attribute is left out (it holds the time of the run).
std::string differences(const std::string& a_path, const std::string& b_path) {
  const nc_file a = nc_file::open(a_path), b = nc_file::open(b_path);
  if (a.format() != b.format()) return "format";
  const auto da = a.dims(), db = b.dims();
  if (da.size() != db.size()) return "number of dimensions";
  for (size_t k = 0; k < da.size(); ++k) {
    if (da[k].name != db[k].name || da[k].len != db[k].len || da[k].unlimited != db[k].unlimited)
      return "dimension " + da[k].name;
  }
  auto same_attrs = [&](int va, int vb, const std::string& where) -> std::string {
    const auto na = a.attr_names(va), nb = b.attr_names(vb);
    if (na != nb) return "attribute names of " + where;
    for (const std::string& n : na) {
      if (va == zolka::ncio::global && n == "history") continue;
      const auto x = a.attr(va, n), y = b.attr(vb, n);
      if (x->type != y->type || x->bytes != y->bytes || x->text != y->text || x->strings != y->strings)
        return "attribute " + where + ":" + n;
    }
    return "";
  };
  if (auto d = same_attrs(zolka::ncio::global, zolka::ncio::global, "the file"); !d.empty()) return d;
  const auto va = a.vars(), vb = b.vars();
  if (va.size() != vb.size()) return "number of variables";
  for (size_t k = 0; k < va.size(); ++k) {
    if (va[k].name != vb[k].name || va[k].type != vb[k].type || va[k].dimids != vb[k].dimids)
      return "variable " + va[k].name;
    if (auto d = same_attrs(va[k].id, vb[k].id, va[k].name); !d.empty()) return d;
    std::vector<size_t> start(va[k].dimids.size(), 0), count;
    for (int id : va[k].dimids) count.push_back(da[static_cast<size_t>(id)].len);
    nc_slab x, y;
    a.read(va[k].id, start, count, x);
    b.read(vb[k].id, start, count, y);
    const size_t n = x.type == zolka::ncio::ntype::string ? 0 : x.count * zolka::ncio::type_size(x.type);
    if (x.count != y.count || (n > 0 && std::memcmp(x.bytes.data(), y.bytes.data(), n) != 0) ||
        x.strings != y.strings)
      return "values of " + va[k].name;
  }
  return "";
}

struct threads_case {
  const char* label;
  std::function<void(const std::string&)> write;  // the input
  std::vector<std::string> args;                  // before the files
};
void PrintTo(const threads_case& c, std::ostream* os) { *os << c.label; }

const threads_case cases[] = {
    {"moving_mask_area_weighted_with_fractions", [](const std::string& p) { write_mask(p, 7); },
     {"-a", "con", "--frac", "-g", "r36x19"}},
    {"moving_mask_bicubic_onto_gaussian_in_f64", [](const std::string& p) { write_mask(p, 5); },
     {"-a", "bic", "-g", "n16", "-b", "F64"}},
    {"packed_shorts_north_to_south", [](const std::string& p) { write_era5(p, era5_spec{2.5, 5, {{1, 12, 20}}}); },
     {"-a", "bil", "-g", "r72x37"}},
    {"wind_pair", [](const std::string& p) { write_uv(p); }, {"-a", "bil", "-g", "n8"}},
    {"gaussian_levels_and_a_field_without_time", [](const std::string& p) { write_gauss(p); },
     {"-a", "con", "-g", "r36x19", "--valid-min", "0.5"}},
    // One field: with more than one thread, it is shared by blocks of rows.
    {"one_field_bilinear",
     [](const std::string& p) {
       cmip_spec s;
       s.step = 1.0;
       s.nt = 1;
       write_cmip(p, s);
     },
     {"-a", "bil", "-g", "n48"}},
    {"one_field_bicubic_under_a_mask",
     [](const std::string& p) {
       cmip_spec s;
       s.step = 1.0;
       s.nt = 1;
       s.value = [](double lat, double lon, double t) { return masked(lon, t + 1) ? NAN : smooth(lat, lon, t); };
       write_cmip(p, s);
     },
     {"-a", "bic", "-g", "r144x73"}},
    {"one_field_area_weighted_north_to_south",
     [](const std::string& p) {
       cmip_spec s;
       s.step = 1.0;
       s.nt = 1;
       write_cmip(p, s);
     },
     {"-a", "con", "--frac", "-g", "n48", "--lat-order", "ns"}},
};

class SameForAnyThreads : public ::testing::TestWithParam<threads_case> {};

TEST_P(SameForAnyThreads, OutputIdenticalFor1And2And4Threads) {
  const threads_case& c = GetParam();
  workdir w;
  c.write(w / "in.nc");
  for (const char* n : {"1", "2", "4"}) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-P", n, "in.nc", std::string("out") + n + ".nc"});
    const auto r = w.run(args);
    ASSERT_EQ(r.status, 0) << n << " threads: " << r.err;
  }
  EXPECT_EQ(differences(w / "out1.nc", w / "out2.nc"), "");
  EXPECT_EQ(differences(w / "out1.nc", w / "out4.nc"), "");
}

INSTANTIATE_TEST_SUITE_P(Files, SameForAnyThreads, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.label); });

// Compressed output (-z), its fields deflated on the compute threads and
// written as whole chunks: the same bytes for any number of threads, whether
// they take whole fields or share them (fewer fields than threads), and the
// same file but for its storage as a run without -z.
TEST_P(SameForAnyThreads, CompressedOutputByteIdenticalForAnyThreads) {
  const threads_case& c = GetParam();
  workdir w;
  c.write(w / "in.nc");
  std::string first;
  for (const char* n : {"1", "2", "4", "8"}) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-f", "nc4", "-z", "zip_1", "--no-history", "-P", n, "in.nc", std::string("z") + n + ".nc"});
    const auto r = w.run(args);
    ASSERT_EQ(r.status, 0) << n << " threads: " << r.err;
    const std::string bytes = test_support::read_file(w / (std::string("z") + n + ".nc"));
    if (first.empty()) first = bytes;
    EXPECT_TRUE(bytes == first) << n << " threads: another file than with 1";
  }
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {"-f", "nc4", "--no-history", "-P", "2", "in.nc", "plain.nc"});
  const auto r = w.run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(differences(w / "z1.nc", w / "plain.nc"), "");
  EXPECT_LT(first.size(), test_support::read_file(w / "plain.nc").size());
}

// Values too large for F32 in two fields, and in several rows of each: every
// number of threads names the one a serial run meets first, and leaves no output.
TEST(ThreadErrors, FirstValueThatDoesNotFitAsInASerialRun) {
  workdir w;
  {
    writer f(w / "big.nc", nc_format::classic);
    const size_t nt = 5, ny = 30, nx = 60;
    const int dt = f.dim("time", 0, true), dy = f.dim("lat", ny), dx = f.dim("lon", nx);
    const int vt = f.var("time", zolka::ncio::ntype::double_, {dt});
    f.text(vt, "units", "days since 2000-01-01");
    const int vy = f.var("lat", zolka::ncio::ntype::double_, {dy});
    f.text(vy, "units", "degrees_north");
    const int vx = f.var("lon", zolka::ncio::ntype::double_, {dx});
    f.text(vx, "units", "degrees_east");
    const int v = f.var("x", zolka::ncio::ntype::double_, {dt, dy, dx});
    f.end();
    f.put(vt, {nt}, steps(0, 1, nt));
    f.put(vy, {ny}, steps(-87, 6, ny));
    f.put(vx, {nx}, steps(0, 6, nx));
    std::vector<double> x(nt * ny * nx, 1.0);
    // Field 3 (of 5): a large value in its northern rows and a larger one in
    // its southern rows; field 4 one larger still.
    x[3 * ny * nx + 2 * nx + 7] = 3e39;
    x[3 * ny * nx + 27 * nx + 5] = 2e39;
    x[4 * ny * nx + 15 * nx] = 9e39;
    f.put(v, {nt, ny, nx}, x);
    f.close();
  }
  std::string first;
  for (const char* n : {"1", "2", "4"}) {
    const auto r = w.run({"-a", "bil", "-g", "r60x31", "-b", "F32", "-P", n, "big.nc", "out.nc"});
    EXPECT_EQ(r.status, 1) << n;
    if (first.empty()) {
      first = r.err;
      EXPECT_TRUE(nc_run::glob(r.err, "zolka-nc: big.nc: variable 'x': value *e+39 does not fit in F32; use -b F64\n"))
          << r.err;
    } else {
      EXPECT_EQ(r.err, first) << n << " threads";
    }
    EXPECT_EQ(w.files(), (std::set<std::string>{"big.nc"})) << n;
  }
}

// The progress line: on a terminal, the count of fields done ends the run's
// error output; elsewhere, nothing.
TEST(Progress, OnATerminalOnly) {
  workdir w;
  write_mask(w / "in.nc", 4);
  int fd = -1;
  const pid_t pid = ::forkpty(&fd, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chdir(w.dir.path.c_str()) != 0) ::_exit(126);
    ::execl(ZOLKA_NC_BIN, ZOLKA_NC_BIN, "-a", "bil", "-g", "r36x19", "in.nc", "out.nc", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string seen;
  char b[512];
  for (;;) {
    const ssize_t k = ::read(fd, b, sizeof b);
    if (k <= 0) break;  // EIO once the child has gone
    seen.append(b, static_cast<size_t>(k));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(fd);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
  EXPECT_NE(seen.find("zolka-nc: 4 of 4 fields, "), std::string::npos) << seen;
  EXPECT_EQ(seen.back(), '\n') << seen;

  const auto r = w.run({"-a", "bil", "-g", "r36x19", "in.nc", "out2.nc"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

TEST(Progress, LineText) {
  using zolka::ncdriver::progress_line;
  EXPECT_EQ(progress_line(0, 10, 0.0), "0 of 10 fields");
  EXPECT_EQ(progress_line(5, 10, 2.0), "5 of 10 fields, 2.50 fields/s, 2 s left");
  EXPECT_EQ(progress_line(30, 100, 2.0), "30 of 100 fields, 15.0 fields/s, 5 s left");
  EXPECT_EQ(progress_line(100, 5000, 1.0), "100 of 5000 fields, 100 fields/s, 49 s left");
  EXPECT_EQ(progress_line(10, 10000, 1.0), "10 of 10000 fields, 10.0 fields/s, 17 min left");
  EXPECT_EQ(progress_line(10, 10, 4.0), "10 of 10 fields, 2.50 fields/s, 4.0 s");
}

}  // namespace
