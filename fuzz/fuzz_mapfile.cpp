// Fuzz target of the map reader: arbitrary bytes as a map file (SCRIP or
// ESMF in the classic formats), read with every check, checked as mapinfo
// does, and applied to a field with some missing values under both rules.
// Refusals (mapfile::error, the one line zolka-nc prints) are normal outcomes;
// a map that is read must apply without reading out of bounds. NetCDF-4 bytes
// are left out: HDF5 itself faults on damaged files (zolka-nc's guard reports
// those), which fuzz_netcdf meets already; the reader's logic is the same for
// every format.
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "mapfile.h"
#include "remap.h"
#include "scratch_file.h"
#include "weights.h"

using namespace zolka;

namespace {

// Largest maps tried: fuzz inputs can name huge grids.
constexpr int64_t max_points = int64_t(1) << 20;

void apply_map(remap::weights m, bool renormalise, bool flip) {
  const int64_t n = m.src.size();
  std::vector<double> u(static_cast<size_t>(n));
  for (int64_t k = 0; k < n; ++k) u[static_cast<size_t>(k)] = k % 7 == 3 ? 1.0e38 : std::sin(0.1 * static_cast<double>(k));
  const bool flip_in = flip && m.src.shape.rank == 2, flip_out = flip && m.dst.shape.rank == 2;
  const remap::plan p(std::make_shared<const remap::weights>(std::move(m)), {true, false, 0.25}, renormalise, flip_in,
                      flip_out);
  std::vector<double> ul(static_cast<size_t>(p.out_points())), wl(ul.size()), vl;
  const auto w = p.make_work();
  p.apply(*w, u, {}, ul, vl, wl);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 4 && data[0] == 0x89 && data[1] == 'H' && data[2] == 'D' && data[3] == 'F') return 0;
  static zolka_fuzz::scratch_file file;
  file.assign(data, size);
  try {
    remap::weights m = mapfile::read_map(file.path());
    if (m.src.size() > max_points || m.dst.size() > max_points) return 0;
    (void)remap::check_weights(m);
    apply_map(m, size % 2 == 0, size % 3 == 0);
  } catch (const mapfile::error&) {
  } catch (const std::invalid_argument&) {
    // The plan refuses a map that does not fit its grids: a refusal too.
  }
  return 0;
}
