// The run driver: command line, cards, output grid, then the record loop.
#include "driver.h"
#include "jobctl.h"

namespace zolka {

void zolka_run(int argc, char** argv) {
  run_options o;
  run_grids g;
  int64_t nf = 7;
  static constexpr std::array<int64_t, 7> units{11, 12, 13, 14, 15, 5, 6};
  jclpnt(nf, units, argc, argv);
  o.nff = nf - 2;
  read_cards(o, g);
  build_output_grid(o, g);
  record_loop(o, g);
}

}  // namespace zolka
