// Fuzz target: the card stage on arbitrary card text. The text is the card
// file on unit 5; read_cards reads and checks the cards and build_output_grid
// builds and prints the output grid. Units 11 to 15 are connected to /dev/null
// so that the file count decides the run; a pair refused for lack of files is
// tried again with four. A run ended through xit is a normal outcome.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "driver.h"
#include "jobctl.h"
#include "scratch_file.h"

namespace {

struct harness {
  zolka_fuzz::scratch_file file;
  std::string listing;
  zolka::run_grids grids;
  harness() {
    for (int64_t u = 11; u <= 15; ++u)
      if (zolka::unit_connect(u, "/dev/null", false) != 0) std::abort();
    zolka::listing_capture(&listing);
  }
};

// The card stage with nff files; the code the run ended with, or 1 when the
// output grid was built.
int64_t card_stage(harness& h, int64_t nff) {
  h.listing.clear();
  if (zolka::unit_connect(5, h.file.path(), true) != 0) std::abort();
  zolka::run_options o;
  o.nff = nff;
  h.grids = zolka::run_grids{};
  try {
    zolka::read_cards(o, h.grids);
    zolka::build_output_grid(o, h.grids);
    return 1;
  } catch (const zolka::run_ended& e) {
    return e.code;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static harness h;
  h.file.assign(data, size);
  if (card_stage(h, 2) == -6) card_stage(h, 4);
  zolka::unit_close(5);
  return 0;
}
