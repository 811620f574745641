// Floating-point trap policy (placeholder until the handler lands).
#include <cfenv>

#include "jobctl.h"

namespace zolka {

void install_fp_traps() { feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW); }

}  // namespace zolka
