// Weights of the kernels applied give the kernels' own values; the rules for
// missing values; a plan of a map gives the same bits for any split of its
// blocks and reads only what it says it needs; the gradients of four-weight
// bicubic maps; the checks of a map.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base.h"
#include "jobctl.h"
#include "remap.h"
#include "remap/remap_cases.h"
#include "weights.h"

using namespace zolka;
using namespace zolka::remap;

namespace {

// A repeated last column (ncol = nlon + 1).
hgrid with_cyclic(hgrid g) {
  g.lon.push_back(g.lon[0] + 360.0);
  g.lonh.push_back(g.lonh[static_cast<size_t>(g.ncol)] + (g.lonh[1] - g.lonh[0]));
  g.ncol += 1;
  return g;
}
hgrid flipped(hgrid g) {
  g.north_to_south = !g.north_to_south;
  return g;
}

// A complete smooth field on the kernel's input points.
std::vector<double> smooth(const kernel_grids& k) {
  std::vector<double> f;
  for (int64_t j = 0; j < k.ilat; ++j) {
    for (int64_t i = 0; i < k.ilg; ++i) {
      const double lon = k.slon[static_cast<size_t>(i)] * 0.0174532925, lat = k.slat[static_cast<size_t>(j)];
      f.push_back(280 + 20 * std::cos(lat * 0.0174532925) + 3 * std::sin(2 * lon) + 0.05 * lat);
    }
  }
  return f;
}

// Kernel order (turned columns, rows south to north) to file order and back;
// a repeated input column holds NaN (no link reads it).
std::vector<double> file_src(const kernel_grids& k, const hgrid& g, const std::vector<double>& fk) {
  std::vector<double> f(static_cast<size_t>(g.ncol * g.nlat), NAN);
  for (int64_t j = 0; j < k.ilat; ++j) {
    const int64_t r = g.north_to_south ? g.nlat - 1 - j : j;
    for (int64_t i = 0; i < k.ilg; ++i)
      f[static_cast<size_t>(k.col_of[static_cast<size_t>(i)] + g.ncol * r)] = fk[static_cast<size_t>(i + k.ilg * j)];
  }
  return f;
}
std::vector<double> kernel_dst(const hgrid& g, const std::vector<double>& fd) {
  std::vector<double> f(fd.size());
  for (int64_t j = 0; j < g.nlat; ++j) {
    const int64_t r = g.north_to_south ? g.nlat - 1 - j : j;
    for (int64_t c = 0; c < g.ncol; ++c) f[static_cast<size_t>(c + g.ncol * j)] = fd[static_cast<size_t>(c + g.ncol * r)];
  }
  return f;
}

struct pair_case {
  const char* name;
  hgrid in, out;
  method how;
};

std::vector<pair_case> pair_cases() {
  return {
      {"coarser bilinear", target_grid("r144x73"), target_grid("r36x19"), method::bilinear},
      {"finer bilinear, pole rows", target_grid("r72x36"), target_grid("r360x181"), method::bilinear},
      {"finer bicubic, pole rows", target_grid("r72x36"), target_grid("r360x181"), method::bicubic},
      {"Gaussian bicubic", target_grid("n32"), target_grid("r73x37"), method::bicubic},
      {"to Gaussian bicubic", target_grid("r36x18"), target_grid("n16"), method::bicubic},
      {"from -180, north-to-south target", target_grid("global_5"), flipped(target_grid("r36x19")),
       method::bilinear},
      {"cyclic columns both sides", with_cyclic(target_grid("n16")), with_cyclic(target_grid("r72x36")),
       method::bicubic},
      {"conservative to Gaussian", target_grid("r144x73"), target_grid("n16"), method::conservative},
      {"conservative from Gaussian", target_grid("n16"), with_cyclic(target_grid("r144x73")),
       method::conservative},
      {"conservative, north-to-south both", flipped(target_grid("global_5")), target_grid("n24"),
       method::conservative},
  };
}

TEST(Weights, AppliedEqualTheKernels) {
  for (const pair_case& c : pair_cases()) {
    SCOPED_TRACE(c.name);
    std::string listing;
    listing_capture(&listing);
    const plan p(c.how, c.in, c.out, {true, false, std::nullopt});
    const weights m = make_weights(c.how, c.in, c.out);
    listing_capture(nullptr);
    const kernel_grids& k = p.latlon();
    ASSERT_EQ(m.src.size(), c.in.ncol * c.in.nlat);
    ASSERT_EQ(m.dst.size(), c.out.ncol * c.out.nlat);
    const weights_check chk = check_weights(m);
    EXPECT_TRUE(chk.sizes_ok) << chk.size_problem;
    EXPECT_EQ(chk.bad_sources, 0);

    const std::vector<double> fk = smooth(k);
    std::vector<double> ul(static_cast<size_t>(p.out_points())), vl(ul.size()), wl(ul.size());
    p.apply(*p.make_work(), fk, {}, ul, vl, wl);

    const std::vector<double> src = file_src(k, c.in, fk);
    std::vector<double> dst(static_cast<size_t>(m.dst.size())), frac(dst.size());
    apply_weights(m, src, dst, frac);
    const std::vector<double> got = kernel_dst(c.out, dst);
    double worst = 0;
    for (size_t q = 0; q < ul.size(); ++q) {
      ASSERT_FALSE(is_missing(ul[q])) << q;
      worst = std::max(worst, std::fabs(got[q] - ul[q]) / std::fabs(ul[q]));
    }
    EXPECT_LT(worst, 1e-12);
    if (c.how == method::conservative) {
      EXPECT_LT(chk.consistency, 1e-13);
      ASSERT_TRUE(chk.conservation.has_value());
      EXPECT_LT(*chk.conservation, 1e-12);
      EXPECT_EQ(chk.outside_unit, 0);
      for (double f : m.dst.frac) EXPECT_NEAR(f, 1.0, 1e-12);
    } else {
      EXPECT_LT(chk.consistency, 1e-13);  // interpolation weights sum to 1
    }
  }
}

// The pole rows of a bilinear map: an output row beyond the last input row
// reads the whole last input row, each point by w / ilg.
TEST(Weights, PoleRowSpreadOverTheNearestRow) {
  const hgrid in = target_grid("r8x4"), out = target_grid("r4x3");  // out rows at -90, 0, 90
  const weights m = make_weights(method::bilinear, in, out);
  const int64_t north = 2 * 4;  // first point of the last output row
  const int64_t l0 = m.row_start[static_cast<size_t>(north)], l1 = m.row_start[static_cast<size_t>(north) + 1];
  ASSERT_EQ(l1 - l0, 8);  // the pole row alone (its latitude is 90: the last input row has weight 0)
  for (int64_t l = l0; l < l1; ++l) {
    EXPECT_EQ(m.col[static_cast<size_t>(l)] / 8, 3);
    EXPECT_DOUBLE_EQ(m.w[static_cast<size_t>(l)], 1.0 / 8);
  }
}

// ---- Missing values -------------------------------------------------------------

constexpr double M = spval;

struct missing_case {
  const char* name;
  map_kind kind;
  bool renormalise;
  std::optional<double> valid_min;
  std::vector<double> w;  // links to sources 0, 1, 2, ... in order
  std::vector<double> x;  // the sources
  double value, fraction;
};

// A map of one output point.
weights one_point(map_kind kind, const std::vector<double>& w, int64_t nsrc) {
  weights m;
  m.kind = kind;
  m.src.shape = {1, {nsrc, 0}};
  m.dst.shape = {1, {1, 0}};
  m.row_start = {0, static_cast<int64_t>(w.size())};
  for (size_t l = 0; l < w.size(); ++l) m.col.push_back(static_cast<int64_t>(l));
  m.w = w;
  return m;
}

TEST(Weights, MissingValueRules) {
  const missing_case cases[] = {
      {"strict, complete", map_kind::bilinear, false, {}, {0.25, 0.75}, {1, 3}, 2.5, 1},
      {"strict, a missing source", map_kind::bilinear, false, {}, {0.25, 0.75}, {M, 3}, M, 0},
      {"strict, missing under weight 0", map_kind::bicubic, false, {}, {0, 1}, {M, 3}, 3, 1},
      {"strict, missing within the tolerance", map_kind::bilinear, false, {}, {0.5, 0.5}, {1e38 + 1e30, 3}, M, 0},
      {"renormalised bilinear", map_kind::bilinear, true, {}, {0.25, 0.75}, {M, 3}, 3, 0.75},
      {"conservative, half valid", map_kind::conservative, false, {}, {0.5, 0.5}, {M, 4}, 4, 0.5},
      {"conservative, below valid_min", map_kind::conservative, false, 0.6, {0.5, 0.5}, {M, 4}, M, 0.5},
      {"conservative, at valid_min", map_kind::conservative, false, 0.5, {0.5, 0.5}, {M, 4}, 4, 0.5},
      {"conservative, all missing", map_kind::conservative, false, {}, {0.5, 0.5}, {M, M}, M, 0},
      {"conservative, zero weights", map_kind::conservative, false, {}, {0, 0}, {1, 2}, M, 0},
      {"other kind renormalises", map_kind::other, false, {}, {0.2, 0.3, 0.5}, {2, M, 4}, 24.0 / 7, 0.7},
      {"no links", map_kind::conservative, false, {}, {}, {1}, M, 0},
      {"strict, no links", map_kind::bilinear, false, {}, {}, {1}, M, 0},
  };
  for (const missing_case& c : cases) {
    SCOPED_TRACE(c.name);
    const weights m = one_point(c.kind, c.w, static_cast<int64_t>(c.x.size()));
    double v = 0, f = -1;
    apply_weights(m, c.x, {&v, 1}, {&f, 1}, c.renormalise, c.valid_min);
    EXPECT_DOUBLE_EQ(v, c.value);
    EXPECT_DOUBLE_EQ(f, c.fraction);
  }
}

// ---- Plans of maps -------------------------------------------------------------------

// A map of four weights from a bilinear one: gradient weights made up from
// the value weights, so that every gradient counts.
weights four_weights(weights m) {
  std::vector<double> w4;
  for (size_t l = 0; l < m.w.size(); ++l) {
    const double w = m.w[l];
    for (double x : {w, 0.3 * w, -0.2 * w, 0.05 * w}) w4.push_back(x);
  }
  m.w = w4;
  m.num_wgts = 4;
  m.kind = map_kind::bicubic;
  return m;
}

struct map_plan_case {
  const char* name;
  weights m;
  hgrid in, out;
  bool renormalise;
};

TEST(Weights, PlanOfAMapBlocksAndRows) {
  const hgrid n16 = target_grid("n16"), r36 = flipped(target_grid("r36x19")), r72 = target_grid("r72x36");
  const map_plan_case cases[] = {
      {"bicubic, north-to-south input", make_weights(method::bicubic, n16, r72), n16, r72, false},
      {"conservative, both flipped", make_weights(method::conservative, n16, r36), n16, r36, false},
      {"four weights, flipped input", four_weights(make_weights(method::bilinear, n16, r36)), n16, r36, false},
      {"four weights renormalised", four_weights(make_weights(method::bilinear, r72, n16)), r72, n16, true},
  };
  for (const map_plan_case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = std::make_shared<const weights>(c.m);
    const plan p(m, {true, false, std::nullopt}, c.renormalise, c.in.north_to_south, c.out.north_to_south);
    ASSERT_EQ(p.map(), m.get());
    ASSERT_EQ(p.in_row(), c.in.ncol);
    ASSERT_EQ(p.out_row(), c.out.ncol);
    ASSERT_EQ(p.in_points(), m->src.size());
    ASSERT_EQ(p.latlon().col_of.size(), static_cast<size_t>(c.in.ncol));

    // Plan-order input (rows south to north) with a hole, and its file order.
    const int64_t nx = c.in.ncol, ny = c.in.nlat;
    std::vector<double> u(static_cast<size_t>(nx * ny)), file(u.size());
    for (int64_t j = 0; j < ny; ++j) {
      for (int64_t i = 0; i < nx; ++i) {
        const bool hole = i > 10 && i < 14 && j > 8 && j < 12;
        const double x = hole ? spval : 250 + 0.3 * static_cast<double>(i * i % 17) + std::sin(0.4 * j);
        u[static_cast<size_t>(i + nx * j)] = x;
        file[static_cast<size_t>(i + nx * (c.in.north_to_south ? ny - 1 - j : j))] = x;
      }
    }
    const size_t nout = static_cast<size_t>(p.out_points());
    std::vector<double> ul(nout), wl(nout);
    p.apply(*p.make_work(), u, {}, ul, {}, wl);

    // The same as the map applied in file order.
    std::vector<double> dst(nout), frac(nout);
    apply_weights(*m, file, dst, frac, c.renormalise);
    EXPECT_TRUE(remap_test::same_bits(kernel_dst(c.out, dst), ul));
    EXPECT_TRUE(remap_test::same_bits(kernel_dst(c.out, frac), wl));
    int64_t missing = 0;
    for (double x : ul) missing += is_missing(x);
    EXPECT_GT(missing, 0);
    EXPECT_LT(missing, static_cast<int64_t>(nout));

    // Any split, each block from only the input it needs, last block first.
    for (int64_t n : {int64_t(2), int64_t(7), p.max_blocks()}) {
      SCOPED_TRACE("blocks: " + std::to_string(n));
      std::vector<double> ul2(nout, 7.0), wl2(nout, 7.0);
      const plan::work_ptr w = p.make_work();
      for (int64_t q = n - 1; q >= 0; --q) {
        const run b = p.block(q, n);
        std::vector<double> only(u.size(), NAN);
        for (const run& r : p.needs(b)) std::copy(u.begin() + r.first, u.begin() + r.end, only.begin() + r.first);
        p.apply(*w, only, {}, ul2, {}, wl2, b);
      }
      EXPECT_TRUE(remap_test::same_bits(ul, ul2));
      EXPECT_TRUE(remap_test::same_bits(wl, wl2));
    }
  }
}

TEST(Weights, PlanOfAMapRefusesPairs) {
  auto m = std::make_shared<const weights>(one_point(map_kind::bilinear, {1.0}, 1));
  EXPECT_THROW(plan(m, {false, true, std::nullopt}, false, false, false), std::invalid_argument);
  weights bad = one_point(map_kind::bilinear, {1.0}, 1);
  bad.col[0] = 5;
  EXPECT_THROW(plan(std::make_shared<const weights>(bad), {}, false, false, false), std::invalid_argument);
}

// ---- Gradients ------------------------------------------------------------------------

TEST(Weights, BicubicGradientsByHand) {
  // 3 columns, 3 rows: f = 10 j + i^2.
  const int64_t nx = 3, ny = 3;
  std::vector<double> f;
  for (int64_t j = 0; j < ny; ++j)
    for (int64_t i = 0; i < nx; ++i) f.push_back(10.0 * static_cast<double>(j) + static_cast<double>(i * i));
  std::vector<double> gx(9), gy(9), gxy(9);
  bicubic_gradients(f, nx, ny, false, 0, ny, gx, gy, gxy);
  // Row 1 (inside): gx(0) = 0.5 (f(1) - f(2)) = 0.5 (1 - 4) cyclically; gx(1) = 0.5 (4 - 0).
  EXPECT_EQ(gx[3], -1.5);
  EXPECT_EQ(gx[4], 2.0);
  EXPECT_EQ(gx[5], 0.5 * (0 - 1));
  EXPECT_EQ(gy[4], 10.0);  // 0.5 (f(1,2) - f(1,0))
  EXPECT_EQ(gy[1], 10.0);  // one-sided, factor 1: f(1,1) - f(1,0)
  EXPECT_EQ(gy[7], 10.0);
  EXPECT_EQ(gxy[4], 0.0);  // the i^2 part cancels between rows
  // A cross term: f = i j.
  std::vector<double> h;
  for (int64_t j = 0; j < ny; ++j)
    for (int64_t i = 0; i < nx; ++i) h.push_back(static_cast<double>(i * j));
  bicubic_gradients(h, nx, ny, false, 0, ny, gx, gy, gxy);
  // Inside: 0.25 (h(2,2) - h(0,2) - h(2,0) + h(0,0)) = 0.25 * 4 = 1 at (1, 1).
  EXPECT_EQ(gxy[4], 1.0);
  // First row: 0.5 (h(2,1) - h(0,1) - h(2,0) + h(0,0)) = 1 at (1, 0).
  EXPECT_EQ(gxy[1], 1.0);
  // Last row at i = 0: neighbours 1 and 2 (cyclic): 0.5 (h(1,2) - h(2,2) - h(1,1) + h(2,1)) = 0.5 (2 - 4 - 1 + 2).
  EXPECT_EQ(gxy[6], -0.5);

  // A missing value spoils the gradients that read it, and only those.
  h[4] = spval;
  bicubic_gradients(h, nx, ny, false, 0, ny, gx, gy, gxy);
  EXPECT_EQ(gx[3], spval);
  EXPECT_EQ(gx[4], 0.5 * (h[5] - h[3]));
  EXPECT_EQ(gy[1], spval);
  EXPECT_EQ(gy[0], h[3] - h[0]);
  EXPECT_EQ(gxy[0], spval);

  // Rows given in the opposite order: the same gradients, in that order.
  std::vector<double> r(9), rx(9), ry(9), rxy(9);
  for (int64_t j = 0; j < ny; ++j)
    for (int64_t i = 0; i < nx; ++i) r[static_cast<size_t>(i + nx * j)] = f[static_cast<size_t>(i + nx * (ny - 1 - j))];
  bicubic_gradients(f, nx, ny, false, 0, ny, gx, gy, gxy);
  bicubic_gradients(r, nx, ny, true, 0, ny, rx, ry, rxy);
  for (int64_t j = 0; j < ny; ++j) {
    for (int64_t i = 0; i < nx; ++i) {
      const size_t a = static_cast<size_t>(i + nx * j), b = static_cast<size_t>(i + nx * (ny - 1 - j));
      EXPECT_EQ(gx[a], rx[b]);
      EXPECT_EQ(gy[a], ry[b]);
      EXPECT_EQ(gxy[a], rxy[b]);
    }
  }
}

// ---- Checks -------------------------------------------------------------------------

TEST(Weights, CheckCraftedMaps) {
  weights m;
  m.src.shape = {1, {3, 0}};
  m.dst.shape = {1, {3, 0}};
  m.norm = normalization::fracarea;
  m.row_start = {0, 3, 5, 6};
  m.col = {0, 1, 2, 1, 2, 0};
  m.w = {-0.5, 0.5, 1.0, 1.25, -0.25, 0.9};
  weights_check c = check_weights(m);
  EXPECT_TRUE(c.sizes_ok);
  EXPECT_EQ(c.bad_sources, 0);
  EXPECT_EQ(c.outside_unit, 3);
  EXPECT_EQ(c.worst_weight, -0.5);
  EXPECT_NEAR(c.consistency, 0.1, 1e-15);
  EXPECT_EQ(c.consistency_at, 2);
  EXPECT_FALSE(c.conservation.has_value());

  // Areas: source 0 gives -0.5 * 1 + 0.9 * 1 = 0.4 of its area 2.
  m.src.area = {2, 1, 1};
  m.dst.area = {1, 1, 1};
  c = check_weights(m);
  ASSERT_TRUE(c.conservation.has_value());
  EXPECT_NEAR(*c.conservation, 0.8, 1e-15);
  EXPECT_EQ(c.conservation_at, 0);

  // destarea: row sums against the destination's fractions.
  m.norm = normalization::destarea;
  m.dst.frac = {1, 1, 0.9};
  c = check_weights(m);
  EXPECT_EQ(c.consistency_at, 0);
  EXPECT_NEAR(c.consistency, 0.0, 1e-15);

  weights bad = m;
  bad.col[4] = 3;
  bad.col[5] = -1;
  c = check_weights(bad);
  EXPECT_EQ(c.bad_sources, 2);
  EXPECT_EQ(c.first_bad_source, 4);

  struct size_case {
    const char* name;
    void (*spoil)(weights&);
  };
  const size_case sizes[] = {
      {"row_start short", [](weights& x) { x.row_start.pop_back(); }},
      {"row_start decreasing", [](weights& x) { x.row_start[1] = 6; }},
      {"weights short", [](weights& x) { x.w.pop_back(); }},
      {"num_wgts 2", [](weights& x) { x.num_wgts = 2; }},
      {"area of another size", [](weights& x) { x.src.area.push_back(1); }},
      {"dims negative", [](weights& x) { x.dst.shape.dims[0] = -3; }},
  };
  for (const size_case& s : sizes) {
    SCOPED_TRACE(s.name);
    weights x = m;
    s.spoil(x);
    c = check_weights(x);
    EXPECT_FALSE(c.sizes_ok);
    EXPECT_FALSE(c.size_problem.empty());
  }
}

}  // namespace

// ---- Agreement with CDO's bicubic maps (when cdo and ncdump are installed) ----------

namespace {

std::string output_of(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The values of variable name in ncdump's data section.
std::vector<double> dumped(const std::string& text, const std::string& name) {
  std::vector<double> v;
  const size_t at = text.find("\n " + name + " =");
  if (at == std::string::npos) return v;
  const size_t from = text.find('=', at) + 1, to = text.find(';', from);
  std::string body = text.substr(from, to - from);
  for (char& ch : body) {
    if (ch == ',') ch = ' ';
  }
  const char* s = body.c_str();
  char* end = nullptr;
  for (double x = std::strtod(s, &end); end != s; x = std::strtod(s, &end)) {
    v.push_back(x);
    s = end;
  }
  return v;
}

}  // namespace

TEST(Weights, FourWeightsAsCdoAppliesThem) {
  if (std::system("command -v cdo >/dev/null 2>&1 && command -v ncdump >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "cdo or ncdump not installed";
  const std::string dir = ::testing::TempDir() + "zolka_weights_cdo_" + std::to_string(getpid());
  ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
  const std::string in = dir + "/in.nc", map = dir + "/map.nc", out = dir + "/out.nc";
  // A field on 12 x 6 points, a target within its latitudes (so every point
  // has CDO's four links), first and last source rows reached.
  ASSERT_EQ(std::system(("cdo -s -f nc -b F64 topo,r12x6 " + in + " && cdo -s -b F64 genbic,r7x4 " + in + " " +
                         map + " && cdo -s -b F64 remap,r7x4," + map + " " + in + " " + out)
                            .c_str()),
            0);
  const std::string md = output_of("ncdump -p 17,17 -v src_grid_dims,dst_grid_dims,src_address,dst_address,"
                                   "remap_matrix " + map);
  const std::vector<double> sdims = dumped(md, "src_grid_dims"), ddims = dumped(md, "dst_grid_dims");
  const std::vector<double> sa = dumped(md, "src_address"), da = dumped(md, "dst_address");
  const std::vector<double> mat = dumped(md, "remap_matrix");
  const std::vector<double> f = dumped(output_of("ncdump -p 17,17 -v topo " + in), "topo");
  const std::vector<double> want = dumped(output_of("ncdump -p 17,17 -v topo " + out), "topo");
  ASSERT_EQ(sdims.size(), 2u);
  ASSERT_EQ(ddims.size(), 2u);
  ASSERT_EQ(sa.size(), da.size());
  ASSERT_EQ(mat.size(), 4 * sa.size());

  weights m;
  m.kind = map_kind::bicubic;
  m.num_wgts = 4;
  m.src.shape = {2, {static_cast<int64_t>(sdims[1]), static_cast<int64_t>(sdims[0])}};
  m.dst.shape = {2, {static_cast<int64_t>(ddims[1]), static_cast<int64_t>(ddims[0])}};
  ASSERT_EQ(static_cast<int64_t>(f.size()), m.src.size());
  ASSERT_EQ(static_cast<int64_t>(want.size()), m.dst.size());
  m.row_start.assign(static_cast<size_t>(m.dst.size()) + 1, 0);
  for (double d : da) ++m.row_start[static_cast<size_t>(d)];
  for (size_t q = 1; q < m.row_start.size(); ++q) m.row_start[q] += m.row_start[q - 1];
  // Links in the file's order within each output point.
  std::vector<int64_t> next(m.row_start.begin(), m.row_start.end() - 1);
  m.col.resize(sa.size());
  m.w.resize(mat.size());
  for (size_t l = 0; l < sa.size(); ++l) {
    const size_t at = static_cast<size_t>(next[static_cast<size_t>(da[l] - 1)]++);
    m.col[at] = static_cast<int64_t>(sa[l]) - 1;
    for (size_t q = 0; q < 4; ++q) m.w[4 * at + q] = mat[4 * l + q];
  }
  std::vector<double> got(want.size());
  apply_weights(m, f, got, {});
  double scale = 0;
  for (double x : want) scale = std::max(scale, std::fabs(x));
  for (size_t q = 0; q < want.size(); ++q) EXPECT_NEAR(got[q], want[q], 1e-12 * scale) << q;
  std::system(("rm -rf " + dir).c_str());
}
