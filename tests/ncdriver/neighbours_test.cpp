// remapnn and remapdis through the program: values beside a search of every
// input point under a moving mask (nn missing where its source is, dis over
// the valid sources), the fractions, cell_methods as the input's; the same
// bytes for every way of asking and the same values from the map written by
// gennn|gendis applied with -m; vector pairs refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <utility>

#include "nc_fixtures.h"
#include "run_support.h"

using namespace nc_fixture;
using nc_run::output;
using nc_run::workdir;

namespace {

using test_support::read_file;

void unit(double lon, double lat, double* p) {
  const double x = lon * (std::numbers::pi / 180.0), y = lat * (std::numbers::pi / 180.0);
  p[0] = std::cos(y) * std::cos(x);
  p[1] = std::cos(y) * std::sin(x);
  p[2] = std::sin(y);
}

// The k nearest input points (file order i + nx j) of every output point, by
// the squared chord rounded to single precision, ties to the lower point.
struct neighbour {
  int64_t s;
  double key;
};
std::vector<std::vector<neighbour>> nearest(const output& in, const output& out, size_t k) {
  const std::vector<double> ilat = in.values("lat"), ilon = in.values("lon");
  const std::vector<double> olat = out.values("lat"), olon = out.values("lon");
  std::vector<std::vector<neighbour>> r;
  for (double y : olat) {
    for (double x : olon) {
      double q[3];
      unit(x, y, q);
      std::vector<neighbour> all;
      for (size_t j = 0; j < ilat.size(); ++j) {
        for (size_t i = 0; i < ilon.size(); ++i) {
          double p[3];
          unit(ilon[i], ilat[j], p);
          const double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
          all.push_back({static_cast<int64_t>(i + ilon.size() * j), static_cast<float>(dx * dx + dy * dy + dz * dz)});
        }
      }
      std::sort(all.begin(), all.end(),
                [](const neighbour& a, const neighbour& b) { return a.key < b.key || (a.key == b.key && a.s < b.s); });
      all.resize(k);
      r.push_back(all);
    }
  }
  return r;
}

}  // namespace

TEST(Neighbours, ValuesAndFractionsOfASearchOfEveryPoint) {
  workdir w;
  write_mask(w / "mask.nc", 3);
  for (const char* how : {"nn", "dis"}) {
    const std::string out = std::string(how) + ".nc";
    const auto p = w.run({"-b", "F64", "--frac", std::string("remap") + how + ",n8", "mask.nc", out});
    ASSERT_EQ(p.status, 0) << p.err;
    const output in(w / "mask.nc"), o(w / out);
    const bool dis = std::string(how) == "dis";
    const auto nb = nearest(in, o, dis ? 4 : 1);
    const std::vector<double> x = in.values("tas"), y = o.values("tas"), fr = o.values("tas_frac");
    const auto in_fill = in.attr("tas", "_FillValue");
    const double fill = *o.attr("tas", "_FillValue")->number();
    const size_t nsrc = in.values("lat").size() * in.values("lon").size(), ndst = nb.size();
    ASSERT_EQ(y.size(), 3 * ndst);
    size_t missing = 0;
    for (size_t t = 0; t < 3; ++t) {
      for (size_t d = 0; d < ndst; ++d) {
        // Weights 1 / d over the neighbours, then renormalised over the valid ones.
        double total = 0, valid = 0, sum = 0;
        for (const neighbour& n : nb[d]) total += 1.0 / std::sqrt(n.key);
        for (const neighbour& n : nb[d]) {
          const double v = x[t * nsrc + static_cast<size_t>(n.s)];
          if (std::isnan(v) || (in_fill && v == *in_fill->number())) continue;
          const double wt = (1.0 / std::sqrt(n.key)) / total;
          valid += wt;
          sum += wt * v;
        }
        const double got = y[t * ndst + d], f = fr[t * ndst + d];
        if (valid == 0) {
          ++missing;
          EXPECT_EQ(got, fill) << how << " step " << t << " point " << d;
          EXPECT_EQ(f, 0.0) << how;
          continue;
        }
        ASSERT_NE(got, fill) << how << " step " << t << " point " << d;
        EXPECT_NEAR(got, sum / valid, 1e-12 * std::fabs(got)) << how << " step " << t << " point " << d;
        EXPECT_NEAR(f, valid, 1e-12) << how;
      }
    }
    EXPECT_GT(missing, 0u) << how << ": the mask reaches the output";
    // Values at points: no area mean is said of them.
    EXPECT_EQ(o.text("tas", "cell_methods"), in.text("tas", "cell_methods")) << how;
  }
}

TEST(Neighbours, EveryWayOfAskingGivesTheSameBytes) {
  workdir w;
  write_mask(w / "mask.nc", 2);
  write_gauss(w / "gauss.nc");
  std::filesystem::copy_file(w / "gauss.nc", w / "target.nc");
  struct row {
    const char* input;
    const char* how;   // nn, dis
    const char* grid;  // a name, or target.nc (-d)
  };
  const row rows[] = {
      {"mask", "nn", "n8"},    {"mask", "dis", "n8"},          {"gauss", "nn", "r36x19"},
      {"gauss", "dis", "r36x19"}, {"mask", "dis", "target.nc"},
  };
  for (const row& r : rows) {
    const std::string in = std::string(r.input) + ".nc";
    const std::string tag = std::string(r.input) + "-" + r.how + "-" + r.grid;
    const bool file = std::string(r.grid) == "target.nc";
    auto ok = [&](std::vector<std::string> args, const std::string& out) {
      args.insert(args.begin(), {"-b", "F64", "--no-history"});
      args.push_back(in);
      args.push_back(out);
      const auto p = w.run(args);
      ASSERT_EQ(p.status, 0) << tag << ": " << p.err;
    };
    const std::string direct = tag + "-direct.nc";
    if (!file) ok({std::string("remap") + r.how + "," + r.grid}, direct);
    ok({"-a", r.how, file ? "-d" : "-g", r.grid}, tag + "-a.nc");
    if (file) std::filesystem::copy_file(w / (tag + "-a.nc"), w / direct);
    ok({"-a", std::string(r.how) == "nn" ? "nearest" : "distance", file ? "-d" : "-g", r.grid}, tag + "-long.nc");
    const auto g = w.run({std::string("gen") + r.how + "," + r.grid, in, tag + "-map.nc"});
    ASSERT_EQ(g.status, 0) << tag << ": " << g.err;
    ok({"-m", tag + "-map.nc"}, tag + "-m.nc");
    for (const char* other : {"-a.nc", "-long.nc"})
      EXPECT_TRUE(read_file(w / direct) == read_file(w / (tag + other))) << tag << other;
    // The map's file: the same values; the coordinates come back through the
    // map's radians, equal but for their last bits.
    const output d(w / direct), m(w / (tag + "-m.nc"));
    const char* var = std::string(r.input) == "mask" ? "tas" : "ta";
    EXPECT_TRUE(d.values(var) == m.values(var)) << tag;
    for (const char* c : {"lat", "lon", "lat_bnds", "lon_bnds"}) {
      const std::vector<double> a = d.values(c), b = m.values(c);
      ASSERT_EQ(a.size(), b.size()) << tag << " " << c;
      for (size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], 1e-9) << tag << " " << c << " " << k;
    }
    // The map reads back as its kind.
    const auto info = w.run({"mapinfo", tag + "-map.nc"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find(std::string(r.how) == "nn" ? "(nearest neighbour)" : "(inverse distance)"),
              std::string::npos)
        << info.out;
  }
}

TEST(Neighbours, VectorPairsAreRefused) {
  workdir w;
  write_uv(w / "uv.nc");
  const auto p = w.run({"--uv", "ua,va", "remapdis,r36x18", "uv.nc", "out.nc"});
  EXPECT_NE(p.status, 0);
  EXPECT_TRUE(nc_run::glob(p.err, "zolka-nc: remapdis: variables 'ua' and 'va' are a vector pair, and the neighbour "
                                  "methods regrid scalars*--uv none*\n"))
      << p.err;
  EXPECT_FALSE(std::filesystem::exists(w / "out.nc"));
}
