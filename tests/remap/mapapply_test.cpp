// A plan of a map gives, bit for bit, what the plain loop over each output
// point's links gives: random maps (empty points and rows, weights of 0 and
// -0, odd rows, rows of one point), fields with missing values, values at the
// edges of both missing tests, signed zeros, infinities and NaN, under every
// rule, number of weights and valid_min, flipped rows, in blocks of any split.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base.h"
#include "interp.h"
#include "remap.h"
#include "weights.h"

using namespace zolka;
using namespace zolka::remap;

namespace {

// The plain loop: per output point s = s + w x over its links in order (the
// rules of weights.h), in the map's own order of points.
void reference(const weights& m, const std::vector<double>& f, bool renormalise, std::optional<double> valid_min,
               std::vector<double>& out, std::vector<double>& fr) {
  const int nw = m.num_wgts;
  const int64_t nx = m.src.shape.rank == 1 ? m.src.shape.dims[0] : m.src.shape.dims[1];
  const int64_t ny = m.src.shape.rank == 1 ? 1 : m.src.shape.dims[0];
  std::vector<double> g[3];
  for (auto& v : g) v.assign(f.size(), 0.0);
  if (nw == 4) bicubic_gradients(f, nx, ny, false, 0, ny, g[0], g[1], g[2]);
  const bool strict = rule_of(m.kind, renormalise) == missing_rule::strict;
  const auto absent = [&](double x) {
    return strict ? is_missing(x) : !(x < interpolation::present_below || std::fabs(x - spval) > spvalt);
  };
  const int64_t nd = m.dst.size();
  out.assign(static_cast<size_t>(nd), 0.0);
  fr.assign(static_cast<size_t>(nd), 0.0);
  for (int64_t d = 0; d < nd; ++d) {
    const int64_t l0 = m.row_start[static_cast<size_t>(d)], l1 = m.row_start[static_cast<size_t>(d) + 1];
    double s = 0.0, sw = 0.0, t = 0.0;
    bool bad = false;
    for (int64_t l = l0; l < l1; ++l) {
      const size_t c = static_cast<size_t>(m.col[static_cast<size_t>(l)]);
      const double* w = m.w.data() + l * nw;
      t = t + w[0];
      const int used = nw == 4 ? 4 : 1;
      const double x[4] = {f[c], g[0][c], g[1][c], g[2][c]};
      bool gone = false;
      double v = w[0] * x[0];
      for (int q = 0; q < used; ++q) gone = gone || (w[q] != 0.0 && absent(x[q]));
      for (int q = 1; q < used; ++q) v = v + w[q] * x[q];
      if (strict) {
        bad = bad || gone;
        s = s + v;
      } else {
        s = s + (gone ? 0.0 : v);
        sw = sw + (gone ? 0.0 : w[0]);
      }
    }
    double& o = out[static_cast<size_t>(d)];
    double& r = fr[static_cast<size_t>(d)];
    if (l1 == l0) {
      o = spval, r = 0.0;
    } else if (strict) {
      o = bad ? spval : s;
      r = bad ? 0.0 : 1.0;
    } else {
      r = t == 0.0 ? 0.0 : sw == t ? 1.0 : sw / t;
      o = sw == 0.0 || (valid_min && r < *valid_min) ? spval : s / sw;
    }
  }
}

// The values a field draws from besides ordinary ones: both missing tests'
// edges (spval +- spvalt, present_below, one step either side), signed zeros,
// infinities, NaN, the smallest and largest doubles.
std::vector<double> edge_values() {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> v = {spval, -spval, 0.0, -0.0, inf, -inf, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
                           -std::numeric_limits<double>::max()};
  for (double e : {spval - spvalt, spval + spvalt, interpolation::present_below, spval}) {
    v.push_back(e);
    v.push_back(std::nextafter(e, 0.0));
    v.push_back(std::nextafter(e, inf));
    v.push_back(std::nextafter(std::nextafter(e, 0.0), 0.0));
    v.push_back(std::nextafter(std::nextafter(e, inf), inf));
  }
  return v;
}

struct random_case {
  const char* name;
  map_kind kind;
  int nw;
  int rank;            // of both grids
  int max_links;       // per output point
  double empty_share;  // of output points without links
  double zero_share;   // of weights 0 or -0
  double miss_share;   // of input values missing
  double edge_share;   // of input values from edge_values
};

weights random_map(const random_case& c, std::mt19937_64& rng, int64_t sx, int64_t sy, int64_t dx, int64_t dy) {
  weights m;
  m.kind = c.kind;
  m.num_wgts = c.nw;
  m.src.shape = c.rank == 1 ? grid_shape{1, {sx * sy, 0}} : grid_shape{2, {sy, sx}};
  m.dst.shape = c.rank == 1 ? grid_shape{1, {dx * dy, 0}} : grid_shape{2, {dy, dx}};
  std::uniform_real_distribution<double> u01(0.0, 1.0);
  std::uniform_int_distribution<int> nlinks(1, c.max_links);
  std::uniform_int_distribution<int64_t> src(0, sx * sy - 1);
  const int64_t nd = dx * dy;
  m.row_start.push_back(0);
  for (int64_t d = 0; d < nd; ++d) {
    // Whole rows without links now and then, beside single points.
    const bool empty_row = c.rank == 2 && (d / dx) % 5 == 3;
    const int n = empty_row || u01(rng) < c.empty_share ? 0 : nlinks(rng);
    const int64_t near = src(rng);
    for (int k = 0; k < n; ++k) {
      // Mostly sources near each other, as maps have them, some anywhere.
      const int64_t s = u01(rng) < 0.8 ? std::min(sx * sy - 1, near + k) : src(rng);
      m.col.push_back(s);
      for (int q = 0; q < c.nw; ++q) {
        const double z = u01(rng);
        double w = z < c.zero_share / 2 ? 0.0 : z < c.zero_share ? -0.0 : u01(rng) * (u01(rng) < 0.1 ? -1.0 : 1.0);
        if (z > 0.999) w = 1e-310;  // subnormal
        m.w.push_back(w);
      }
    }
    m.row_start.push_back(static_cast<int64_t>(m.col.size()));
  }
  return m;
}

std::vector<double> random_field(const random_case& c, std::mt19937_64& rng, int64_t n) {
  const std::vector<double> edges = edge_values();
  std::uniform_real_distribution<double> u01(0.0, 1.0);
  std::uniform_int_distribution<size_t> pick(0, edges.size() - 1);
  std::vector<double> f(static_cast<size_t>(n));
  for (double& x : f) {
    const double z = u01(rng);
    x = z < c.miss_share ? spval : z < c.miss_share + c.edge_share ? edges[pick(rng)] : 300.0 * u01(rng) - 100.0;
  }
  return f;
}

// The same bits, or NaN in both (which NaN is not looked at).
::testing::AssertionResult same_values(const std::vector<double>& want, const std::vector<double>& got) {
  if (want.size() != got.size()) return ::testing::AssertionFailure() << "sizes differ";
  for (size_t q = 0; q < want.size(); ++q) {
    if (std::isnan(want[q]) && std::isnan(got[q])) continue;
    if (std::memcmp(&want[q], &got[q], sizeof(double)) != 0)
      return ::testing::AssertionFailure() << "point " << q << ": want " << want[q] << ", got " << got[q];
  }
  return ::testing::AssertionSuccess();
}

// Rows reversed: a grid's row j as row rows-1-j.
std::vector<double> flip_rows(const std::vector<double>& f, int64_t per_row) {
  std::vector<double> g(f.size());
  const int64_t rows = static_cast<int64_t>(f.size()) / per_row;
  for (int64_t j = 0; j < rows; ++j)
    std::memcpy(&g[static_cast<size_t>(j * per_row)], &f[static_cast<size_t>((rows - 1 - j) * per_row)],
                static_cast<size_t>(per_row) * sizeof(double));
  return g;
}

class MapApply : public ::testing::TestWithParam<random_case> {};

TEST_P(MapApply, SameBitsAsThePlainLoop) {
  const random_case& c = GetParam();
  std::mt19937_64 rng(12345);
  // Sizes: odd and even rows, a row of one point.
  const int64_t sizes[][4] = {{17, 9, 13, 7}, {24, 12, 10, 6}, {5, 4, 1, 9}, {8, 3, 2, 1}};
  for (const auto& z : sizes) {
    const int64_t sx = z[0], sy = z[1], dx = z[2], dy = z[3];
    auto m = std::make_shared<const weights>(random_map(c, rng, sx, sy, dx, dy));
    const int64_t in_row = c.rank == 1 ? sx * sy : sx, out_row = c.rank == 1 ? dx * dy : dx;
    for (int field = 0; field < 3; ++field) {
      const std::vector<double> f = random_field(c, rng, sx * sy);
      for (bool renormalise : {false, true}) {
        for (std::optional<double> vmin : {std::optional<double>(), std::optional<double>(0.5)}) {
          std::vector<double> want, want_fr;
          reference(*m, f, renormalise, vmin, want, want_fr);
          for (int flips = 0; flips < 4; ++flips) {
            const bool fin = (flips & 1) != 0, fout = (flips & 2) != 0;
            SCOPED_TRACE(std::to_string(sx) + "x" + std::to_string(sy) + " to " + std::to_string(dx) + "x" +
                         std::to_string(dy) + ", field " + std::to_string(field) +
                         (renormalise ? ", renormalise" : "") + (vmin ? ", valid_min" : "") +
                         (fin ? ", input flipped" : "") + (fout ? ", output flipped" : ""));
            const plan p(m, {true, false, vmin}, renormalise, fin, fout);
            const std::vector<double> u = fin && c.rank == 2 ? flip_rows(f, in_row) : f;
            const std::vector<double> w_out = fout && c.rank == 2 ? flip_rows(want, out_row) : want;
            const std::vector<double> w_fr = fout && c.rank == 2 ? flip_rows(want_fr, out_row) : want_fr;
            const size_t nout = static_cast<size_t>(p.out_points());
            for (int64_t n : {int64_t(1), int64_t(2), p.max_blocks()}) {
              std::vector<double> ul(nout, 7.0), wl(nout, 7.0);
              const plan::work_ptr w = p.make_work();
              for (int64_t q = n - 1; q >= 0; --q) p.apply(*w, u, {}, ul, {}, wl, p.block(q, n));
              ASSERT_TRUE(same_values(w_out, ul)) << n << " blocks";
              ASSERT_TRUE(same_values(w_fr, wl)) << n << " blocks";
            }
          }
        }
      }
    }
  }
}

const random_case cases[] = {
    {"conservative", map_kind::conservative, 1, 2, 12, 0.05, 0.02, 0.2, 0.1},
    {"conservative_zero_weights", map_kind::conservative, 1, 2, 9, 0.1, 0.3, 0.3, 0.2},
    {"bilinear", map_kind::bilinear, 1, 2, 4, 0.05, 0.0, 0.15, 0.1},
    {"bilinear_zero_weights", map_kind::bilinear, 1, 2, 4, 0.05, 0.4, 0.15, 0.3},
    {"three_weights", map_kind::conservative, 3, 2, 8, 0.1, 0.1, 0.2, 0.2},
    {"bicubic_four_weights", map_kind::bicubic, 4, 2, 16, 0.05, 0.2, 0.05, 0.05},
    {"four_weights_no_zeros", map_kind::bicubic, 4, 2, 16, 0.05, 0.0, 0.02, 0.02},
    {"rank_one", map_kind::distance, 1, 1, 7, 0.2, 0.1, 0.2, 0.2},
    {"complete_fields", map_kind::conservative, 1, 2, 10, 0.0, 0.0, 0.0, 0.0},
    {"all_missing", map_kind::conservative, 1, 2, 10, 0.0, 0.0, 1.0, 0.0},
};

INSTANTIATE_TEST_SUITE_P(Maps, MapApply, ::testing::ValuesIn(cases), [](const auto& info) {
  return std::string(info.param.name);
});

}  // namespace
