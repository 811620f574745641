// The plot and the record export take the same dimensions of a field for its
// time and its level: on every test file, the field plot draws at --time K
// --level L is the record the export writes for step K and level L, with the
// same step.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cf.h"
#include "jobctl.h"
#include "label.h"
#include "ncdriver/nc_fixtures.h"
#include "numfmt.h"
#include "plot.h"
#include "support/files.h"

using namespace nc_fixture;

namespace {

struct record {
  int64_t step, level;
  std::vector<double> values;
  int64_t ilg, ilat;
};

// The GRID records of a record file by their name (blanks trimmed), in file order.
std::map<std::string, std::vector<record>> records_by_name(const std::string& path) {
  zolka::listing_diverted quiet;
  zolka::cf::record_reader r(path);
  std::map<std::string, std::vector<record>> out;
  while (r.next()) {
    const std::span<const int64_t> l = r.label();
    if (zolka::name_chars(l[0]) != "GRID") continue;
    std::string name = zolka::name_chars(l[2]);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    record x{l[1], l[3], std::vector<double>(static_cast<size_t>(r.values())), l[4], l[5]};
    r.unpack(x.values);
    out[name].push_back(std::move(x));
  }
  return out;
}

// Files whose time and level dimensions are told by other means than the usual order.
void write_levels_first(const std::string& path) {
  writer w(path, nc_format::classic);
  const int dz = w.dim("depth", 3), dt = w.dim("t", 2), dy = w.dim("lat", 4), dx = w.dim("lon", 8);
  const int vz = w.var("depth", ntype::double_, {dz});
  w.text(vz, "positive", "down");
  const int vt = w.var("t", ntype::double_, {dt});
  w.text(vt, "units", "days since 2000-01-01");
  const int vy = w.var("lat", ntype::double_, {dy});
  w.text(vy, "units", "degrees_north");
  const int vx = w.var("lon", ntype::double_, {dx});
  w.text(vx, "units", "degrees_east");
  const int v = w.var("so", ntype::double_, {dz, dt, dy, dx});
  w.end();
  w.put(vz, {3}, {5, 15, 30});
  w.put(vt, {2}, {7, 9});
  w.put(vy, {4}, {-67.5, -22.5, 22.5, 67.5});
  w.put(vx, {8}, steps(0, 45, 8));
  std::vector<double> x;
  for (size_t k = 0; k < 3 * 2 * 4 * 8; ++k) x.push_back(static_cast<double>(k));
  w.put(v, {3, 2, 4, 8}, x);
  w.close();
}

void write_unmarked(const std::string& path) {
  writer w(path, nc_format::classic);
  const int de = w.dim("member", 3), dy = w.dim("lat", 4), dx = w.dim("lon", 8);
  const int vy = w.var("lat", ntype::double_, {dy});
  w.text(vy, "units", "degrees_north");
  const int vx = w.var("lon", ntype::double_, {dx});
  w.text(vx, "units", "degrees_east");
  const int v = w.var("pr", ntype::double_, {de, dy, dx});
  w.end();
  w.put(vy, {4}, {-67.5, -22.5, 22.5, 67.5});
  w.put(vx, {8}, steps(0, 45, 8));
  std::vector<double> x;
  for (size_t k = 0; k < 3 * 4 * 8; ++k) x.push_back(static_cast<double>(k) * 0.5);
  w.put(v, {3, 4, 8}, x);
  w.close();
}

// The field plot reads at time k and level l, or nothing when it refuses them.
std::optional<zolka::plot_field> plotted(const std::string& path, const std::string& var, int64_t k, int64_t l) {
  zolka::plot_options o;
  o.var = var;
  o.time = k;
  o.level = l;
  o.time_given = o.level_given = true;
  try {
    return zolka::read_plot_field(path, o, "");
  } catch (const zolka::plot_error&) {
    return std::nullopt;
  }
}

}  // namespace

TEST(PlotAndExport, AgreeOnTimeAndLevelOfEveryTestFile) {
  test_support::temp_dir dir;
  std::vector<std::string> files;
  auto add = [&](const std::string& name, auto write) {
    write(dir / name);
    files.push_back(dir / name);
  };
  add("era5.nc", [](const std::string& p) { write_era5(p); });
  add("cmip.nc", [](const std::string& p) { write_cmip(p); });
  add("gauss.nc", [](const std::string& p) { write_gauss(p, 4); });
  add("uv.nc", [](const std::string& p) { write_uv(p); });
  add("mask.nc", [](const std::string& p) { write_mask(p); });
  add("levels_first.nc", write_levels_first);
  add("unmarked.nc", write_unmarked);
  // The NetCDF seeds of the fuzz target, those the export takes.
  std::vector<std::string> seeds;
  for (const auto& e : std::filesystem::directory_iterator(std::string(ZOLKA_SOURCE_DIR) + "/fuzz/corpus/netcdf"))
    seeds.push_back(e.path().string());
  std::sort(seeds.begin(), seeds.end());
  files.insert(files.end(), seeds.begin(), seeds.end());
  size_t compared = 0;
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    const std::string rec = dir / (std::filesystem::path(path).filename().string() + ".rec");
    std::vector<std::string> notes;
    try {
      zolka::listing_diverted quiet;
      zolka::cf::export_records(path, rec, std::nullopt, true, notes);
    } catch (const std::exception&) {
      continue;  // a file the export refuses (or cannot open) has nothing to agree on
    }
    ++compared;
    const auto records = records_by_name(rec);
    zolka::cf::nc_source src(path);
    const zolka::cf::dataset& d = src.meta();
    const zolka::cf::axes a = zolka::cf::find_axes(d, {}, path);
    for (const zolka::cf::ds_var& v : d.vars) {
      const bool on_grid = std::find(v.dims.begin(), v.dims.end(), a.lat_dim) != v.dims.end() &&
                           std::find(v.dims.begin(), v.dims.end(), a.lon_dim) != v.dims.end();
      if (!on_grid || !zolka::ncio::is_numeric(v.type) || v.name == d.vars[static_cast<size_t>(a.lat_var)].name ||
          v.name == d.vars[static_cast<size_t>(a.lon_var)].name)
        continue;
      SCOPED_TRACE(v.name);
      const auto it = records.find(v.name.substr(0, 4));
      ASSERT_NE(it, records.end());
      const std::vector<record>& rs = it->second;
      // The levels plot takes at the first time step, then the fields of every step.
      int64_t nlev = 0;
      while (plotted(path, v.name, 1, nlev + 1)) ++nlev;
      ASSERT_GT(nlev, 0);
      size_t seen = 0;
      for (int64_t k = 1; plotted(path, v.name, k, 1); ++k) {
        for (int64_t l = 1; l <= nlev; ++l) {
          const auto f = plotted(path, v.name, k, l);
          ASSERT_TRUE(f);
          ASSERT_LT(seen, rs.size());
          const record& r = rs[seen++];
          // A time coordinate of whole numbers gives the steps, else they count from 1.
          if (f->when.empty()) {
            EXPECT_EQ(r.step, 0);  // no time axis
          } else if (f->when.find('.') != std::string::npos) {
            EXPECT_EQ(r.step, k);
          } else {
            EXPECT_EQ(f->when, "time step " + std::to_string(r.step));
          }
          const size_t nlon = f->lon.size(), nlat = f->lat.size();
          ASSERT_EQ(static_cast<size_t>(r.ilat), nlat);
          for (size_t j = 0; j < nlat; ++j) {
            for (size_t i = 0; i < nlon; ++i)
              ASSERT_EQ(f->u[j * nlon + i], r.values[j * static_cast<size_t>(r.ilg) + i]) << k << " " << l;
          }
        }
      }
      EXPECT_EQ(seen, rs.size());
    }
  }
  EXPECT_GE(compared, files.size() - seeds.size() + 6);  // every file written here, and the seeds of the usual shapes
}
