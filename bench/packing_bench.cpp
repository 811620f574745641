// Packing and unpacking a 360 x 181 field at densities 1, 2 and 4, next to a
// plain copy of the same number of doubles.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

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
}  // namespace

BENCHMARK(copy);
BENCHMARK(pack)->Arg(1)->Arg(2)->Arg(4);
BENCHMARK(unpack)->Arg(1)->Arg(2)->Arg(4);
