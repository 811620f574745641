// Stages not yet built: each ends the run as an empty input would.
#include "driver.h"
#include "jobctl.h"

namespace zolka {
void read_cards(run_options&, run_grids&) {}
void build_output_grid(run_options&, run_grids&) {}
void refresh_input_grid(const run_options&, run_grids&) {}
void record_loop(run_options&, run_grids&) { xit("ZOLKA", -9); }
}  // namespace zolka
