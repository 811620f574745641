// zolka: regrid the fields of a record file onto another latitude-longitude grid.
#include "driver.h"
#include "jobctl.h"

int main(int argc, char** argv) {
  zolka::install_fp_traps();
  try {
    zolka::zolka_run(argc, argv);
  } catch (const zolka::run_ended& e) {
    return zolka::finish_run(e);
  }
}
