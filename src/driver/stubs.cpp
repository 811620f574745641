// Stages not yet built: each ends the run as an empty input would.
#include "driver.h"
#include "jobctl.h"

namespace zolka {
void record_loop(run_options&, run_grids&) { xit("ZOLKA", -9); }
}  // namespace zolka
