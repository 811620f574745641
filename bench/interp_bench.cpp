// Interpolation benchmarks: ggigg (bilinear and bicubic, scalar and pair) and
// ggiggw, from a regular input to a Gaussian or a regular output, with the time
// per output point, on complete fields and on fields with a patch of missing
// values; and the growth of the time per call when the input doubles in both
// directions under a fixed output.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "interp.h"

namespace {

constexpr double pi = std::numbers::pi;

// A regular grid of nlon longitudes from 0 in steps of 360/nlon (plus the cyclic
// one when cyclic) and nlat latitudes from -90 to 90, with its cell edges.
struct grid {
  int64_t nlg = 0, nlg1 = 0, nlat = 0;
  std::vector<double> lon, lat, lonh, lath;
};

grid regular(int64_t nlon, int64_t nlat, bool cyclic) {
  grid g;
  g.nlg = nlon;
  g.nlg1 = nlon + (cyclic ? 1 : 0);
  g.nlat = nlat;
  const double d = 360.0 / double(nlon), e = 180.0 / double(nlat - 1);
  for (int64_t i = 0; i < g.nlg1; ++i) g.lon.push_back(double(i) * d);
  for (int64_t j = 0; j < nlat; ++j) g.lat.push_back(-90.0 + double(j) * e);
  for (int64_t i = 0; i <= g.nlg1; ++i) g.lonh.push_back((double(i) - 0.5) * d);
  g.lath.push_back(-90.0);
  for (int64_t j = 1; j < nlat; ++j) g.lath.push_back(-90.0 + (double(j) - 0.5) * e);
  g.lath.push_back(90.0);
  return g;
}

// A Gaussian-like grid: nlat latitudes at the usual asymptotic positions of the
// Legendre roots, cell edges halfway, nlon longitudes plus the cyclic one.
grid gaussian(int64_t nlon, int64_t nlat) {
  grid g;
  g.nlg = nlon;
  g.nlg1 = nlon + 1;
  g.nlat = nlat;
  const double d = 360.0 / double(nlon);
  for (int64_t i = 0; i < g.nlg1; ++i) g.lon.push_back(double(i) * d);
  for (int64_t j = nlat; j >= 1; --j) {
    g.lat.push_back(90.0 - std::acos(std::cos(pi * (double(j) - 0.25) / (double(nlat) + 0.5))) * 180.0 / pi);
  }
  for (int64_t i = 0; i <= g.nlg1; ++i) g.lonh.push_back((double(i) - 0.5) * d);
  g.lath.push_back(-90.0);
  for (int64_t j = 1; j < nlat; ++j) g.lath.push_back(0.5 * (g.lat[size_t(j - 1)] + g.lat[size_t(j)]));
  g.lath.push_back(90.0);
  return g;
}

std::vector<double> smooth_field(const grid& g, double phase) {
  std::vector<double> f;
  for (int64_t j = 0; j < g.nlat; ++j)
    for (int64_t i = 0; i < g.nlg1; ++i)
      f.push_back(10.0 * std::cos(g.lat[size_t(j)] * pi / 180.0) *
                      std::sin(3.0 * g.lon[size_t(i)] * pi / 180.0 + phase) +
                  0.01 * g.lat[size_t(j)]);
  return f;
}

// The field with the missing value on a 20 x 10 degree patch (40..60 E, 10..20 N).
std::vector<double> with_patch(const grid& g, std::vector<double> f) {
  for (int64_t j = 0; j < g.nlat; ++j)
    for (int64_t i = 0; i < g.nlg1; ++i) {
      const double lon = g.lon[size_t(i)], lat = g.lat[size_t(j)];
      if (lon >= 40.0 && lon <= 60.0 && lat >= 10.0 && lat <= 20.0) f[size_t(j * g.nlg1 + i)] = 1.0E38;
    }
  return f;
}

// Input shapes (arg 0) and outputs (arg 1).
grid input(int64_t k) { return k == 0 ? regular(360, 181, false) : regular(180, 91, false); }
grid output(int64_t k) { return k == 0 ? gaussian(192, 96) : regular(360, 181, true); }

const char* input_name(int64_t k) { return k == 0 ? "in360x181" : "in180x91"; }
const char* output_name(int64_t k) { return k == 0 ? "out192x96gauss" : "out361x181"; }

// Overlapped input cells summed over all output cells (longitudes taken over
// three periods of the input, as area weighting does).
double overlapped_cells(const grid& in, const grid& out) {
  double ncol = 0, nrow = 0;
  for (int64_t i = 0; i < out.nlg; ++i) {
    for (int64_t p = -1; p <= 1; ++p) {
      for (int64_t k = 0; k < in.nlg; ++k) {
        const double w = in.lonh[size_t(k)] + 360.0 * double(p), e = in.lonh[size_t(k + 1)] + 360.0 * double(p);
        if (e > out.lonh[size_t(i)] && w < out.lonh[size_t(i + 1)]) ncol += 1;
      }
    }
  }
  for (int64_t j = 0; j < out.nlat; ++j) {
    for (int64_t k = 0; k < in.nlat; ++k) {
      if (in.lath[size_t(k + 1)] > out.lath[size_t(j)] && in.lath[size_t(k)] < out.lath[size_t(j + 1)]) nrow += 1;
    }
  }
  return ncol * nrow;
}

// ggigg: args interp, ifld, input, output, missing patch (0 or 1).
void BM_ggigg(benchmark::State& state) {
  const int64_t interp = state.range(0), ifld = state.range(1);
  const grid in = input(state.range(2)), out = output(state.range(3));
  const bool patch = state.range(4) != 0;
  const auto ug = patch ? with_patch(in, smooth_field(in, 0.0)) : smooth_field(in, 0.0);
  const auto vg = patch ? with_patch(in, smooth_field(in, 1.0)) : smooth_field(in, 1.0);
  std::vector<double> ul(size_t(out.nlg1 * out.nlat)), vl(ul.size());
  for (auto _ : state) {
    zolka::ggigg(ug, vg, in.nlg1, in.nlg, in.nlat, in.lon, in.lat, ul, vl, out.nlg1, out.nlg, out.nlat, out.lon,
                 out.lat, interp, ifld);
    benchmark::DoNotOptimize(ul.data());
    benchmark::ClobberMemory();
  }
  state.counters["per_point"] = benchmark::Counter(double(out.nlg * out.nlat),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
  state.SetLabel(std::string(interp == 1 ? "bilinear " : "bicubic ") + (ifld == 2 ? "pair " : "scalar ") +
                 input_name(state.range(2)) + " " + output_name(state.range(3)) + (patch ? " patch" : ""));
}

// ggiggw: args input, output, missing patch (0 or 1).
void BM_ggiggw(benchmark::State& state) {
  const grid in = input(state.range(0)), out = output(state.range(1));
  const bool patch = state.range(2) != 0;
  const auto ug = patch ? with_patch(in, smooth_field(in, 0.0)) : smooth_field(in, 0.0);
  std::vector<double> ul(size_t(out.nlg1 * out.nlat)), wl(ul.size()), vl;
  for (auto _ : state) {
    zolka::ggiggw(ug, {}, in.nlg1, in.nlg, in.nlat, in.lon, in.lat, in.lonh, in.lath, ul, vl, out.nlg1, out.nlg,
                  out.nlat, out.lon, out.lat, out.lonh, out.lath, wl, 5, 0);
    benchmark::DoNotOptimize(ul.data());
    benchmark::ClobberMemory();
  }
  state.counters["per_point"] = benchmark::Counter(double(out.nlg * out.nlat),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
  state.counters["overlaps"] = overlapped_cells(in, out);
  state.SetLabel(std::string("area ") + input_name(state.range(0)) + " " + output_name(state.range(1)) +
                 (patch ? " patch" : ""));
}

}  // namespace

// The main cases: 360 x 181 input to both outputs, and with a missing patch.
BENCHMARK(BM_ggigg)
    ->ArgsProduct({{1, 3}, {0, 2}, {0}, {0, 1}, {0}})
    ->ArgNames({"interp", "ifld", "in", "out", "patch"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ggigg)
    ->ArgsProduct({{1, 3}, {0}, {0}, {0}, {1}})
    ->ArgNames({"interp", "ifld", "in", "out", "patch"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ggiggw)->ArgsProduct({{0}, {0, 1}, {0}})->ArgNames({"in", "out", "patch"})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ggiggw)->ArgsProduct({{0}, {0}, {1}})->ArgNames({"in", "out", "patch"})->Unit(benchmark::kMicrosecond);
// Growth: the 180 x 91 input to the Gaussian output, to compare with in=0.
BENCHMARK(BM_ggigg)
    ->ArgsProduct({{1, 3}, {0, 2}, {1}, {0}, {0}})
    ->ArgNames({"interp", "ifld", "in", "out", "patch"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ggiggw)->ArgsProduct({{1}, {0}, {0}})->ArgNames({"in", "out", "patch"})->Unit(benchmark::kMicrosecond);
