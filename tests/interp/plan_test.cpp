// Plans made once per pair of grids and applied to blocks of output rows give the
// bits of ggigg and ggiggw: on random grid pairs (the cases of the reference
// test), on 0.25-degree inputs and outputs wider than the fixed tables (against
// the frozen reference), for any split of the rows and from several threads at
// once. make_*_plan refuses what the routines refuse; apply refuses arrays and
// rows that do not fit its plan.
#include <numbers>
#include <stdexcept>
#include <thread>
#include <utility>

#include "random_cases.h"
#include "reference/interp_ref.h"

using namespace ztest;

namespace {

// Rows 1..nlat cut into blocks of random heights (one block now and then), in a
// random order; an empty block (j1 = j0 - 1) now and then.
std::vector<std::pair<int64_t, int64_t>> random_blocks(gen& r, int64_t nlat) {
  std::vector<std::pair<int64_t, int64_t>> b;
  if (r.chance(0.2)) {
    b.emplace_back(1, nlat);
  } else {
    for (int64_t j0 = 1; j0 <= nlat;) {
      const int64_t j1 = std::min(nlat, j0 + r.pick(0, 6));
      b.emplace_back(j0, j1);
      j0 = j1 + 1;
    }
    std::shuffle(b.begin(), b.end(), r.rng);
  }
  if (nlat >= 1 && r.chance(0.1)) {
    const int64_t j = r.pick(1, nlat);
    b.emplace_back(j, j - 1);
  }
  return b;
}

// The plan applied to ug (and vg) block by block into fresh arrays filled with fill.
struct outputs {
  std::vector<double> u, v;
};
outputs apply_blocks(const zolka::ggigg_plan& p, const std::vector<double>& ug, const std::vector<double>& vg,
                     int64_t ilg1, int64_t nlg1, const std::vector<std::pair<int64_t, int64_t>>& blocks,
                     double fill) {
  outputs o{std::vector<double>(size_t(nlg1 * p.nlat), fill), std::vector<double>(size_t(nlg1 * p.nlat), fill)};
  zolka::ggigg_work w = zolka::make_ggigg_work(p);
  for (const auto& [j0, j1] : blocks) zolka::ggigg_apply(p, w, ug, vg, ilg1, o.u, o.v, nlg1, j0, j1);
  return o;
}
outputs apply_blocks(const zolka::ggiggw_plan& p, const std::vector<double>& ug, int64_t ilg1, int64_t nlg1,
                     const std::vector<std::pair<int64_t, int64_t>>& blocks, double fill) {
  outputs o{std::vector<double>(size_t(nlg1 * p.nlat), fill), std::vector<double>(size_t(nlg1 * p.nlat), fill)};
  zolka::ggiggw_work w = zolka::make_ggiggw_work(p);
  for (const auto& [j0, j1] : blocks) zolka::ggiggw_apply(p, w, ug, ilg1, o.u, o.v, nlg1, j0, j1);
  return o;
}

// A global regular grid of nlon x nlat points from longitude lon0 and pole to pole
// (nlat odd) or at half steps (nlat even), with its cell edges (midpoints, clipped
// at the poles).
struct grid {
  int64_t nlon, nlat;
  std::vector<double> lon, lat, lonh, lath;
};
grid regular(int64_t nlon, int64_t nlat, double lon0) {
  grid g{nlon, nlat, {}, {}, {}, {}};
  const double dx = 360.0 / double(nlon), dy = 180.0 / double(nlat % 2 ? nlat - 1 : nlat);
  const double y0 = nlat % 2 ? -90.0 : -90.0 + 0.5 * dy;
  for (int64_t i = 0; i < nlon; ++i) g.lon.push_back(lon0 + double(i) * dx);
  for (int64_t i = 0; i <= nlon; ++i) g.lonh.push_back(lon0 + (double(i) - 0.5) * dx);
  for (int64_t j = 0; j < nlat; ++j) g.lat.push_back(y0 + double(j) * dy);
  for (int64_t j = 0; j <= nlat; ++j) g.lath.push_back(std::clamp(y0 + (double(j) - 0.5) * dy, -90.0, 90.0));
  return g;
}
// A Gaussian-like grid of 2n latitudes (the asymptotic positions of the roots) and
// 4n longitudes, edges halfway.
grid gaussian_like(int64_t n) {
  grid g = regular(4 * n, 2 * n, 0.0);
  constexpr double pi = std::numbers::pi;
  for (int64_t j = 0; j < 2 * n; ++j) {
    g.lat[size_t(j)] = -90.0 + std::acos(std::cos(pi * (double(j) + 0.75) / (2.0 * double(n) + 0.5))) * 180.0 / pi;
  }
  for (int64_t j = 1; j < 2 * n; ++j) g.lath[size_t(j)] = 0.5 * (g.lat[size_t(j - 1)] + g.lat[size_t(j)]);
  return g;
}

// A smooth field on g with, when masked, land-like blobs of missing values.
std::vector<double> field_on(const grid& g, double phase, bool masked) {
  constexpr double d = std::numbers::pi / 180.0;
  return field(g.nlon, g.nlat, [&](int64_t i, int64_t j) {
    const double x = g.lon[size_t(i - 1)] * d, y = g.lat[size_t(j - 1)] * d;
    if (masked && std::sin(3.0 * x + phase) * std::cos(2.0 * y) + 0.3 * std::sin(7.0 * y - x) > 0.4) return spval;
    return 10.0 * std::cos(y) * std::sin(3.0 * x + phase) + 0.01 * y + 5.0 * std::sin(11.0 * x) * std::cos(5.0 * y);
  });
}

}  // namespace

TEST(Plan, GgiggSameBitsAsGgigg) {
  gen r(5150);
  int applied = 0;
  for (int trial = 0; trial < 2000; ++trial) {
    SCOPED_TRACE(trial);
    const ggigg_case c = make_ggigg_case(r, trial);
    std::vector<double> ul(size_t(c.nlg1 * c.nlat), -7.5), vl = ul;
    const ending want = run_end([&] {
      zolka::ggigg(c.ug, c.vg, c.ilg1, c.ilg, c.ilat, c.slon, c.slat, ul, vl, c.nlg1, c.nlg, c.nlat, c.dlon, c.dlat,
                   c.interp, c.ifld);
    });
    zolka::ggigg_plan p;
    const ending got = run_end([&] {
      p = zolka::make_ggigg_plan(c.slon, c.slat, c.ilg, c.ilat, c.dlon, c.dlat, c.nlg, c.nlat, c.interp, c.ifld);
    });
    ASSERT_EQ(got.ended, want.ended);
    ASSERT_EQ(got.name, want.name);
    ASSERT_EQ(got.code, want.code);
    if (got.ended) continue;
    const outputs o = apply_blocks(p, c.ug, c.vg, c.ilg1, c.nlg1, random_blocks(r, c.nlat), -7.5);
    EXPECT_SAME_BITS(o.u, ul);
    EXPECT_SAME_BITS(o.v, vl);
    ++applied;
    if (HasFailure()) return;
  }
  EXPECT_GT(applied, 1000);
}

TEST(Plan, GgiggwSameBitsAsGgiggw) {
  gen r(6160);
  for (int trial = 0; trial < 2000; ++trial) {
    SCOPED_TRACE(trial);
    const ggiggw_case c = make_ggiggw_case(r);
    const std::vector<double> none;
    const size_t n = size_t(c.nlg1 * c.nlat);
    std::vector<double> ul(n, -7.5), wl(n, -7.5), vl(n, -7.5);
    zolka::ggiggw(c.ug, none, c.ilg1, c.ilg, c.ilat, none, none, c.slonh, c.slath, ul, vl, c.nlg1, c.nlg, c.nlat,
                  none, none, c.dlonh, c.dlath, wl, 5, 0);
    const auto p = zolka::make_ggiggw_plan(c.slonh, c.slath, c.ilg, c.ilat, c.dlonh, c.dlath, c.nlg, c.nlat);
    const outputs o = apply_blocks(p, c.ug, c.ilg1, c.nlg1, random_blocks(r, c.nlat), -7.5);
    EXPECT_SAME_BITS(o.u, ul);
    EXPECT_SAME_BITS(o.v, wl);
    if (HasFailure()) return;
  }
}

// A 0.25-degree input (longitudes from -180, and from 0 with the cyclic column)
// to regular and Gaussian-like outputs, to outputs wider than the fixed tables, and
// to two rows that each overlap hundreds of input rows; complete and masked fields,
// scalars and pairs. The frozen reference has no size limit of its own.
TEST(Plan, LargeGridsSameBitsAsReference) {
  struct row {
    const char* name;
    grid in, out;
    bool cyclic_input;
  };
  const grid quarter = regular(1440, 721, 0.0), quarter_west = regular(1440, 721, -180.0);
  const row rows[] = {
      {"0.25 deg to r360x181", quarter, regular(360, 181, 0.0), false},
      {"0.25 deg from -180 to n80", quarter_west, gaussian_like(80), true},
      {"0.25 deg to r500x250, wider than the tables", quarter, regular(500, 250, 3.7), false},
      {"0.25 deg to r6x2, rows over hundreds of input rows", quarter_west, regular(6, 2, 0.0), false},
  };
  gen r(7);
  for (const row& t : rows) {
    SCOPED_TRACE(t.name);
    grid in = t.in;
    const int64_t ilg1 = in.nlon + (t.cyclic_input ? 1 : 0);
    if (t.cyclic_input) in.lon.push_back(in.lon[0] + 360.0);
    const int64_t nlg1 = t.out.nlon + 1;
    for (bool masked : {false, true}) {
      SCOPED_TRACE(masked ? "masked" : "complete");
      grid wide = in;  // the field with the cyclic column when there is one
      wide.nlon = ilg1;
      const auto ug = field_on(wide, 0.0, masked), vg = field_on(wide, 1.0, masked);
      const size_t n = size_t(nlg1 * t.out.nlat);
      for (int64_t interp : {1, 3}) {
        for (int64_t ifld : {0, 2}) {
          SCOPED_TRACE(testing::Message() << "interp " << interp << " ifld " << ifld);
          std::vector<double> ul(n, -7.5), vl(n, -7.5);
          zolka_ref::ggigg(ug, vg, ilg1, in.nlon, in.nlat, in.lon, in.lat, ul, vl, nlg1, t.out.nlon, t.out.nlat,
                           t.out.lon, t.out.lat, interp, ifld);
          const auto p = zolka::make_ggigg_plan(in.lon, in.lat, in.nlon, in.nlat, t.out.lon, t.out.lat, t.out.nlon,
                                                t.out.nlat, interp, ifld);
          const outputs o = apply_blocks(p, ug, vg, ilg1, nlg1, random_blocks(r, t.out.nlat), -7.5);
          EXPECT_SAME_BITS(o.u, ul);
          EXPECT_SAME_BITS(o.v, vl);
        }
      }
      std::vector<double> ul(n, -7.5), wl(n, -7.5), vl(n, -7.5);
      zolka_ref::ggiggw(ug, {}, ilg1, in.nlon, in.nlat, {}, {}, in.lonh, in.lath, ul, vl, nlg1, t.out.nlon,
                        t.out.nlat, {}, {}, t.out.lonh, t.out.lath, wl, 5, 0);
      const auto p = zolka::make_ggiggw_plan(in.lonh, in.lath, in.nlon, in.nlat, t.out.lonh, t.out.lath, t.out.nlon,
                                             t.out.nlat);
      const outputs o = apply_blocks(p, ug, ilg1, nlg1, random_blocks(r, t.out.nlat), -7.5);
      EXPECT_SAME_BITS(o.u, ul);
      EXPECT_SAME_BITS(o.v, wl);
    }
  }
}

// One plan of each kind shared by four threads, each with its own work, regridding
// other fields by other blocks at the same time: every result is that of one call.
TEST(Plan, ThreadsShareOnePlan) {
  const grid in = regular(720, 361, 0.0), out = gaussian_like(48);
  const int64_t nlg1 = out.nlon + 1;
  const auto bic = zolka::make_ggigg_plan(in.lon, in.lat, in.nlon, in.nlat, out.lon, out.lat, out.nlon, out.nlat, 3, 2);
  const auto area = zolka::make_ggiggw_plan(in.lonh, in.lath, in.nlon, in.nlat, out.lonh, out.lath, out.nlon, out.nlat);
  constexpr int nfield = 8;
  std::vector<std::vector<double>> ug, vg;
  std::vector<outputs> once, once_area;
  for (int k = 0; k < nfield; ++k) {
    ug.push_back(field_on(in, 0.3 * k, k % 2 == 1));
    vg.push_back(field_on(in, 0.3 * k + 1.0, k % 2 == 1));
    once.push_back(apply_blocks(bic, ug[size_t(k)], vg[size_t(k)], in.nlon, nlg1, {{1, out.nlat}}, 0.0));
    once_area.push_back(apply_blocks(area, ug[size_t(k)], in.nlon, nlg1, {{1, out.nlat}}, 0.0));
  }
  std::vector<outputs> got(4 * nfield), got_area(4 * nfield);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      gen r(uint64_t(100 + t));
      for (int k = 0; k < nfield; ++k) {
        const size_t f = size_t((k + t) % nfield);
        got[size_t(t * nfield) + f] = apply_blocks(bic, ug[f], vg[f], in.nlon, nlg1, random_blocks(r, out.nlat), 0.0);
        got_area[size_t(t * nfield) + f] = apply_blocks(area, ug[f], in.nlon, nlg1, random_blocks(r, out.nlat), 0.0);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) {
    for (int k = 0; k < nfield; ++k) {
      SCOPED_TRACE(testing::Message() << "thread " << t << " field " << k);
      const size_t g = size_t(t * nfield + k);
      EXPECT_SAME_BITS(got[g].u, once[size_t(k)].u);
      EXPECT_SAME_BITS(got[g].v, once[size_t(k)].v);
      EXPECT_SAME_BITS(got_area[g].u, once_area[size_t(k)].u);
      EXPECT_SAME_BITS(got_area[g].v, once_area[size_t(k)].v);
    }
  }
}

// What the plans refuse, with the name and code of the end of the run.
TEST(Plan, Refusals) {
  const auto lon = spaced(8, 0.0, 45.0), lat3 = spaced(3, -60.0, 60.0), lat5 = spaced(5, -80.0, 40.0);
  const auto out = spaced(4, 0.0, 90.0), olat = spaced(3, -70.0, 70.0), edges = spaced(9, -22.5, 45.0);
  const auto latedges = spaced(6, -90.0, 36.0), short_edges = spaced(5, -90.0, 45.0);
  struct row {
    const char* what;
    std::function<void()> make;
    const char* name;
    int64_t code;
  };
  const row rows[] = {
      {"method 2", [&] { zolka::make_ggigg_plan(lon, lat5, 8, 5, out, olat, 4, 3, 2, 0); }, "GGIGG", -1},
      {"ifld 3", [&] { zolka::make_ggigg_plan(lon, lat5, 8, 5, out, olat, 4, 3, 1, 3); }, "GGIGG", -2},
      {"bicubic on 3 rows", [&] { zolka::make_ggigg_plan(lon, lat3, 8, 3, out, olat, 4, 3, 3, 0); }, "GGPNT3", -2},
      {"bicubic on 3 columns", [&] { zolka::make_ggigg_plan(lon, lat5, 3, 5, out, olat, 4, 3, 3, 0); }, "GGPNT3", -2},
      {"bilinear on 1 row", [&] { zolka::make_ggigg_plan(lon, lat5, 8, 1, out, olat, 4, 3, 1, 0); }, "GGPNL3", -2},
      {"dlat too short", [&] { zolka::make_ggigg_plan(lon, lat5, 8, 5, out, olat, 4, 4, 1, 0); }, "GGIGGP", -3},
      {"slon too short", [&] { zolka::make_ggigg_plan(lon, lat5, 9, 5, out, olat, 4, 3, 1, 0); }, "GGIGGP", -3},
      {"negative nlat", [&] { zolka::make_ggigg_plan(lon, lat5, 8, 5, out, olat, 4, -1, 1, 0); }, "GGIGGP", -3},
      {"slath too short", [&] { zolka::make_ggiggw_plan(edges, short_edges, 8, 5, edges, latedges, 8, 5); },
       "GGIGGWP", -3},
      {"dlonh too short", [&] { zolka::make_ggiggw_plan(edges, latedges, 8, 5, edges, latedges, 9, 5); }, "GGIGGWP",
       -3},
      {"negative ilg", [&] { zolka::make_ggiggw_plan(edges, latedges, -1, 5, edges, latedges, 8, 5); }, "GGIGGWP",
       -3},
  };
  for (const row& t : rows) {
    SCOPED_TRACE(t.what);
    const ending e = run_end(t.make);
    EXPECT_TRUE(e.ended);
    EXPECT_EQ(e.name, t.name);
    EXPECT_EQ(e.code, t.code);
  }
  // A grid that only some rows refuse is refused only when such a row is asked
  // for: bicubic on 3 rows with every output row beyond them is bilinear.
  const auto far = spaced(2, 70.0, 10.0);
  EXPECT_FALSE(run_end([&] { zolka::make_ggigg_plan(lon, lat3, 8, 3, out, far, 4, 2, 3, 0); }).ended);
}

// apply refuses rows outside the output, arrays too short for the rows asked for,
// and work buffers of another plan.
TEST(Plan, ApplyRefusesWhatDoesNotFit) {
  const grid in = regular(16, 9, 0.0), out = regular(8, 5, 0.0), other = regular(30, 5, 0.0);
  const auto p = zolka::make_ggigg_plan(in.lon, in.lat, 16, 9, out.lon, out.lat, 8, 5, 3, 2);
  const auto q = zolka::make_ggigg_plan(in.lon, in.lat, 16, 9, other.lon, other.lat, 30, 5, 3, 2);
  const auto pw = zolka::make_ggiggw_plan(in.lonh, in.lath, 16, 9, out.lonh, out.lath, 8, 5);
  const auto qw = zolka::make_ggiggw_plan(in.lonh, in.lath, 16, 9, other.lonh, other.lath, 30, 5);
  auto w = zolka::make_ggigg_work(p), wq = zolka::make_ggigg_work(q);
  auto ww = zolka::make_ggiggw_work(pw), wwq = zolka::make_ggiggw_work(qw);
  const std::vector<double> ug(16 * 9, 1.0), short_ug(16 * 9 - 1, 1.0);
  std::vector<double> ul(9 * 5), vl(9 * 5), short_ul(9 * 4);
  struct row {
    const char* what;
    std::function<void()> apply;
  };
  const row rows[] = {
      {"row 0", [&] { zolka::ggigg_apply(p, w, ug, ug, 16, ul, vl, 9, 0, 2); }},
      {"row 6", [&] { zolka::ggigg_apply(p, w, ug, ug, 16, ul, vl, 9, 4, 6); }},
      {"narrow output", [&] { zolka::ggigg_apply(p, w, ug, ug, 16, ul, vl, 7, 1, 5); }},
      {"narrow input", [&] { zolka::ggigg_apply(p, w, ug, ug, 15, ul, vl, 9, 1, 5); }},
      {"short u", [&] { zolka::ggigg_apply(p, w, short_ug, ug, 16, ul, vl, 9, 1, 5); }},
      {"short v of a pair", [&] { zolka::ggigg_apply(p, w, ug, short_ug, 16, ul, vl, 9, 1, 5); }},
      {"short ul for row 5", [&] { zolka::ggigg_apply(p, w, ug, ug, 16, short_ul, vl, 9, 5, 5); }},
      {"another plan's work", [&] { zolka::ggigg_apply(p, wq, ug, ug, 16, ul, vl, 9, 1, 5); }},
      {"area row 6", [&] { zolka::ggiggw_apply(pw, ww, ug, 16, ul, vl, 9, 6, 6); }},
      {"area short u", [&] { zolka::ggiggw_apply(pw, ww, short_ug, 16, ul, vl, 9, 1, 5); }},
      {"area short wl", [&] { zolka::ggiggw_apply(pw, ww, ug, 16, ul, short_ul, 9, 1, 5); }},
      {"area another plan's work", [&] { zolka::ggiggw_apply(pw, wwq, ug, 16, ul, vl, 9, 1, 5); }},
  };
  for (const row& t : rows) {
    SCOPED_TRACE(t.what);
    EXPECT_THROW(t.apply(), std::invalid_argument);
  }
  // Rows up to 4 need only 4 rows of output.
  EXPECT_NO_THROW(zolka::ggigg_apply(p, w, ug, ug, 16, short_ul, short_ul, 9, 1, 4));
  EXPECT_NO_THROW(zolka::ggiggw_apply(pw, ww, ug, 16, short_ul, short_ul, 9, 2, 4));
}
