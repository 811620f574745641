// xit_probe: a tiny program shaped like zolka's main, for tests of how a run
// ends seen from outside (exit status, error output, listing file).
//   xit_probe NAME CODE [LISTING]   print "BEFORE", then xit(NAME, CODE)
//   xit_probe fpe KIND [LISTING]    print "BEFORE", then raise KIND: inv, div,
//                                   ovf, und or inexact; then xit("PROBE", 0)
// With LISTING the listing is appended to that file instead of standard output.
#include <cstdlib>
#include <string>

#include "jobctl.h"

namespace {
volatile double zero = 0.0, one = 1.0, big = 1.0e308, tiny = 1.0e-308, three = 3.0;

void raise_fp(const std::string& kind) {
  volatile double r = 0;
  if (kind == "inv") r = zero / zero;
  if (kind == "div") r = one / zero;
  if (kind == "ovf") r = big * big;
  if (kind == "und") r = tiny * tiny;
  if (kind == "inexact") r = one / three;
  (void)r;
}
}  // namespace

int main(int argc, char** argv) {
  zolka::install_fp_traps();
  try {
    if (argc < 3) zolka::xit("PROBE", -99);
    if (argc > 3) {
      int64_t ios = 0;
      zolka::ofappnd(6, argv[3], "FORMATTED", ios);
      if (ios != 0) return 2;
    }
    zolka::prt("BEFORE");
    const std::string what = argv[1];
    if (what == "fpe") {
      raise_fp(argv[2]);
      zolka::xit("PROBE", 0);
    }
    zolka::xit(what, std::strtoll(argv[2], nullptr, 10));
  } catch (const zolka::run_ended& e) {
    return zolka::finish_run(e);
  }
}
