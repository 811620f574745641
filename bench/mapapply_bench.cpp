// Applying a map through its plan, as zolka-nc does for every field: the
// weights of a 1-degree grid (r360x180) onto the Gaussian n48 made by
// make_weights, area weighting (renormalising, with the fraction) and bilinear
// (strict), on a complete field and on one with a land-like mask, one field
// per iteration over every output point, with the time per link and the fields
// per second. The set-up of the plan beside.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "base.h"
#include "grid.h"
#include "remap.h"
#include "weights.h"

namespace {

using namespace zolka;

remap::method method_of(int64_t a) {
  switch (a) {
    case 1: return remap::method::bilinear;
    case 2: return remap::method::bicubic;
    default: return remap::method::conservative;
  }
}

std::shared_ptr<const remap::weights> map_of(int64_t how) {
  static std::shared_ptr<const remap::weights> made[3];
  auto& m = made[how];
  if (!m) {
    m = std::make_shared<const remap::weights>(
        remap::make_weights(method_of(how), target_grid("r360x180"), target_grid("n48")));
  }
  return m;
}

// The input in the map's own order: a smooth field, and under mask the
// missing value on a land-like pattern (about a third of the points).
std::vector<double> input(const remap::weights& m, bool mask) {
  const int64_t nx = m.src.shape.dims[1], ny = m.src.shape.dims[0];
  std::vector<double> f(static_cast<size_t>(nx * ny));
  for (int64_t j = 0; j < ny; ++j) {
    for (int64_t i = 0; i < nx; ++i) {
      const double a = 0.05 * double(i), b = 0.07 * double(j);
      const double v = 280.0 + 20.0 * std::sin(a) * std::cos(b);
      f[static_cast<size_t>(i + nx * j)] = mask && std::sin(a + 0.3 * b) + std::cos(0.5 * a - b) > 0.6 ? spval : v;
    }
  }
  return f;
}

void BM_map_apply(benchmark::State& state) {
  const auto m = map_of(state.range(0));
  const bool mask = state.range(1) != 0;
  const bool strict = m->kind == remap::map_kind::bilinear || m->kind == remap::map_kind::bicubic;
  const remap::plan p(m, {}, false, false, false);
  const remap::plan::work_ptr w = p.make_work();
  const std::vector<double> u = input(*m, mask);
  std::vector<double> out(static_cast<size_t>(p.out_points())), frac(out.size());
  for (auto _ : state) {
    p.apply(*w, u, {}, out, {}, strict ? std::span<double>() : std::span<double>(frac));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["links"] = double(m->links());
  state.counters["per_link"] = benchmark::Counter(double(m->links()), benchmark::Counter::kIsIterationInvariantRate |
                                                                          benchmark::Counter::kInvert);
  state.counters["fields/s"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_map_plan(benchmark::State& state) {
  const auto m = map_of(state.range(0));
  for (auto _ : state) {
    const remap::plan p(m, {}, false, false, true);
    benchmark::DoNotOptimize(&p);
  }
}

}  // namespace

BENCHMARK(BM_map_apply)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"how", "mask"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_map_plan)->Arg(0)->Arg(1)->ArgName("how")->Unit(benchmark::kMillisecond);
