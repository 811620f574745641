// The seed corpus of the NetCDF fuzz target: small versions of the test files,
// written into the directory that ZOLKA_NC_CORPUS names (fuzz/make_corpus.sh
// sets it); without it the test has nothing to do.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "nc_fixtures.h"

using namespace nc_fixture;

TEST(Corpus, WritesTheSeeds) {
  const char* dir = std::getenv("ZOLKA_NC_CORPUS");
  if (!dir) GTEST_SKIP() << "ZOLKA_NC_CORPUS not set";
  const std::string d = dir;
  std::filesystem::create_directories(d);
  for (const char* f : {"era5.nc", "cmip_nc4c.nc", "cmip_classic.nc", "gauss.nc", "uv.nc", "mask.nc"})
    std::filesystem::remove(d + "/" + f);
  era5_spec e;
  e.step = 15;
  e.nt = 1;
  e.fill_at = {{0, 2, 3}};
  write_era5(d + "/era5.nc", e);
  cmip_spec c;
  c.step = 30;
  c.nt = 1;
  write_cmip(d + "/cmip_nc4c.nc", c);
  c.format = nc_format::classic;
  c.lon0 = 0;
  write_cmip(d + "/cmip_classic.nc", c);
  write_gauss(d + "/gauss.nc", 4);
  write_uv(d + "/uv.nc");
  write_mask(d + "/mask.nc", 2);
}
