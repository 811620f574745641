// Packing and unpacking a 360 x 181 field at densities 1, 2 and 4, next to a
// plain copy of the same number of doubles; writing and reading such fields as
// records of a file (packing and unpacking included).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "jobctl.h"
#include "numfmt.h"
#include "packing.h"
#include "recio.h"

namespace {
constexpr int64_t nlg = 360, nlat = 181, nwds = nlg * nlat;

std::vector<double> smooth_field() {
  std::vector<double> f(nwds);
  for (int64_t j = 0; j < nlat; ++j)
    for (int64_t i = 0; i < nlg; ++i)
      f[j * nlg + i] = 250.0 + 30.0 * std::sin(0.05 * i) * std::cos(0.03 * j) + 0.001 * ((i * 7 + j * 13) % 101);
  return f;
}

std::vector<int64_t> grid_record(int64_t density) {
  std::vector<int64_t> ibuf(8 + nwds, 0);
  ibuf[0] = zolka::nc4to8("GRID");
  ibuf[2] = zolka::nc4to8("TEMP");
  ibuf[4] = nlg;
  ibuf[5] = nlat;
  ibuf[7] = density;
  return ibuf;
}

// A record file in the temporary directory, connected to unit 21 and removed
// at the end.
struct scratch_unit {
  static constexpr int64_t unit = 21;
  std::string path;
  scratch_unit() {
    const char* tmp = std::getenv("TMPDIR");
    path = std::string(tmp && *tmp ? tmp : "/tmp") + "/zolka-bench-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd >= 0) ::close(fd);
    zolka::unit_connect(unit, path, false);
  }
  ~scratch_unit() {
    zolka::unit_close(unit);
    ::unlink(path.c_str());
  }
};

void copy(benchmark::State& state) {
  const auto f = smooth_field();
  std::vector<double> g(nwds);
  for (auto _ : state) {
    std::copy(f.begin(), f.end(), g.begin());
    benchmark::DoNotOptimize(g.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * nwds);
}

void pack(benchmark::State& state) {
  auto f = smooth_field();
  auto ibuf = grid_record(state.range(0));
  for (auto _ : state) {
    ibuf[7] = state.range(0);
    zolka::recpk2(ibuf, nwds, f);
    benchmark::DoNotOptimize(ibuf.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * nwds);
}

void unpack(benchmark::State& state) {
  auto f = smooth_field();
  auto ibuf = grid_record(state.range(0));
  zolka::recpk2(ibuf, nwds, f);
  std::vector<double> g(nwds);
  for (auto _ : state) {
    zolka::recup2(g, ibuf);
    benchmark::DoNotOptimize(g.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * nwds);
}

// putfld2 of one field (label and data record); the file starts again every
// 64 fields.
void write_field(benchmark::State& state) {
  scratch_unit s;
  auto f = smooth_field();
  auto ibuf = grid_record(state.range(0));
  int64_t n = 0;
  for (auto _ : state) {
    if (n++ % 64 == 0) zolka::unit_rewind(s.unit);
    zolka::putfld2(s.unit, f, ibuf, nwds);
  }
  state.SetItemsProcessed(state.iterations() * nwds);
}

// getfld2 of the next field of a file of 64, from the page cache.
void read_field(benchmark::State& state) {
  scratch_unit s;
  auto f = smooth_field();
  auto ibuf = grid_record(state.range(0));
  for (int k = 0; k < 64; ++k) zolka::putfld2(s.unit, f, ibuf, nwds);
  zolka::unit_rewind(s.unit);
  std::vector<double> g(nwds);
  bool ok = false;
  for (auto _ : state) {
    zolka::getfld2(s.unit, g, -1, -1, -1, -1, ibuf, nwds, ok);
    if (!ok) {
      zolka::unit_rewind(s.unit);
      zolka::getfld2(s.unit, g, -1, -1, -1, -1, ibuf, nwds, ok);
    }
    benchmark::DoNotOptimize(g.data());
  }
  if (!ok) state.SkipWithError("the fields could not be read back");
  state.SetItemsProcessed(state.iterations() * nwds);
}
}  // namespace

BENCHMARK(copy);
BENCHMARK(pack)->Arg(1)->Arg(2)->Arg(4);
BENCHMARK(unpack)->Arg(1)->Arg(2)->Arg(4);
BENCHMARK(write_field)->Arg(1)->Arg(2);
BENCHMARK(read_field)->Arg(1)->Arg(2);
