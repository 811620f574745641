// Interpolation benchmarks: ggigg (bilinear and bicubic, scalar and pair) and
// ggiggw, from a regular input to a Gaussian or a regular output, with the time
// per output point, on complete fields and on fields with a patch of missing
// values; and the growth of the time per call when the input doubles in both
// directions under a fixed output. Then the plans, as zolka-nc uses them: a
// 0.25-degree input (1440 x 721) to r360x181 and to the Gaussian n80 grid, one
// field per iteration, complete and with a land-like mask, with the time per
// output point and the fields per second; and the set-up of each plan.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "geometry.h"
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

// ---- Plans at 0.25 degrees -------------------------------------------------------

namespace {

// The record program's grids: regular global of nlon x nlat points from longitude
// 0 (nlat odd: pole to pole), or Gaussian with 2n latitudes and 4n longitudes, with
// edges; no cyclic column.
grid record_regular(int64_t nlon, int64_t nlat) {
  grid g;
  g.nlg = g.nlg1 = nlon;
  g.nlat = nlat;
  g.lon.resize(size_t(nlon));
  g.lonh.resize(size_t(nlon + 1));
  g.lat.resize(size_t(nlat));
  g.lath.resize(size_t(nlat + 1));
  const double d = 360.0 / double(nlon);
  zolka::regular_longitudes(nlon, d, 0.0, g.lon);
  zolka::longitude_edges(nlon, d, g.lon, g.lonh);
  const double e = zolka::regular_latitudes(nlat, 0.0, g.lat);
  zolka::regular_latitude_edges(nlat, e, g.lat, g.lath);
  return g;
}
grid record_gaussian(int64_t n) {
  grid g = record_regular(4 * n, 2 * n);
  const size_t m = size_t(2 * n);
  std::vector<double> sl(m), wl(m), cl(m), rad(m), wossl(m);
  zolka::gaussian_latitudes(2 * n, sl, wl, cl, rad, wossl, g.lat);
  zolka::gaussian_latitude_edges(2 * n, wl, g.lath);
  return g;
}

const grid& quarter() {
  static const grid g = record_regular(1440, 721);
  return g;
}
const grid& plan_output(int64_t k) {
  static const grid r = record_regular(360, 181), n80 = record_gaussian(80);
  return k == 0 ? r : n80;
}
const char* plan_output_name(int64_t k) { return k == 0 ? "r360x181" : "n80"; }

// A smooth field on g with small-scale detail; masked: missing over land-like
// blobs (about a third of the points).
std::vector<double> quarter_field(const grid& g, double phase, bool masked) {
  std::vector<double> f(size_t(g.nlg1 * g.nlat));
  for (int64_t j = 0; j < g.nlat; ++j) {
    for (int64_t i = 0; i < g.nlg1; ++i) {
      const double x = g.lon[size_t(i)] * pi / 180.0, y = g.lat[size_t(j)] * pi / 180.0;
      const bool land = std::sin(3.0 * x + phase) * std::cos(2.0 * y) + 0.3 * std::sin(7.0 * y - x) > 0.4;
      f[size_t(j * g.nlg1 + i)] = masked && land ? 1.0E38
                                                 : 10.0 * std::cos(y) * std::sin(3.0 * x + phase) +
                                                       2.0 * std::sin(40.0 * x) * std::cos(30.0 * y);
    }
  }
  return f;
}

void per_field_counters(benchmark::State& state, const grid& out) {
  state.counters["per_point"] = benchmark::Counter(double(out.nlg * out.nlat),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
  state.counters["fields/s"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}

// ggigg_apply on whole fields: args interp, ifld, output, mask (0 or 1).
void BM_plan_ggigg(benchmark::State& state) {
  const int64_t interp = state.range(0), ifld = state.range(1);
  const grid& in = quarter();
  const grid& out = plan_output(state.range(2));
  const bool masked = state.range(3) != 0;
  const auto ug = quarter_field(in, 0.0, masked), vg = quarter_field(in, 1.0, masked);
  const auto p = zolka::make_ggigg_plan(in.lon, in.lat, in.nlg, in.nlat, out.lon, out.lat, out.nlg, out.nlat, interp,
                                        ifld);
  auto w = zolka::make_ggigg_work(p);
  std::vector<double> ul(size_t(out.nlg1 * out.nlat)), vl(ul.size());
  for (auto _ : state) {
    zolka::ggigg_apply(p, w, ug, vg, in.nlg1, ul, vl, out.nlg1, 1, out.nlat);
    benchmark::DoNotOptimize(ul.data());
    benchmark::ClobberMemory();
  }
  per_field_counters(state, out);
  state.SetLabel(std::string(interp == 1 ? "bilinear " : "bicubic ") + (ifld == 2 ? "pair " : "scalar ") +
                 "1440x721 to " + plan_output_name(state.range(2)) + (masked ? " masked" : ""));
}

// ggiggw_apply on whole fields: args output, mask.
void BM_plan_ggiggw(benchmark::State& state) {
  const grid& in = quarter();
  const grid& out = plan_output(state.range(0));
  const bool masked = state.range(1) != 0;
  const auto ug = quarter_field(in, 0.0, masked);
  const auto p = zolka::make_ggiggw_plan(in.lonh, in.lath, in.nlg, in.nlat, out.lonh, out.lath, out.nlg, out.nlat);
  auto w = zolka::make_ggiggw_work(p);
  std::vector<double> ul(size_t(out.nlg1 * out.nlat)), wl(ul.size());
  for (auto _ : state) {
    zolka::ggiggw_apply(p, w, ug, in.nlg1, ul, wl, out.nlg1, 1, out.nlat);
    benchmark::DoNotOptimize(ul.data());
    benchmark::ClobberMemory();
  }
  per_field_counters(state, out);
  state.SetLabel(std::string("area 1440x721 to ") + plan_output_name(state.range(0)) + (masked ? " masked" : ""));
}

// The set-up of a plan: args method (1, 3, 5), output.
void BM_plan_make(benchmark::State& state) {
  const int64_t interp = state.range(0);
  const grid& in = quarter();
  const grid& out = plan_output(state.range(1));
  for (auto _ : state) {
    if (interp == 5) {
      auto p = zolka::make_ggiggw_plan(in.lonh, in.lath, in.nlg, in.nlat, out.lonh, out.lath, out.nlg, out.nlat);
      benchmark::DoNotOptimize(p.dy.data());
    } else {
      auto p = zolka::make_ggigg_plan(in.lon, in.lat, in.nlg, in.nlat, out.lon, out.lat, out.nlg, out.nlat, interp,
                                      2);
      benchmark::DoNotOptimize(p.rows.data());
    }
  }
  state.SetLabel(std::string(interp == 1 ? "bilinear" : interp == 3 ? "bicubic" : "area") + " 1440x721 to " +
                 plan_output_name(state.range(1)));
}

}  // namespace

BENCHMARK(BM_plan_ggigg)
    ->ArgsProduct({{1, 3}, {0, 2}, {0, 1}, {0, 1}})
    ->ArgNames({"interp", "ifld", "out", "mask"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_plan_ggiggw)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"out", "mask"})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_plan_make)->ArgsProduct({{1, 3, 5}, {0, 1}})->ArgNames({"interp", "out"})->Unit(benchmark::kMicrosecond);
