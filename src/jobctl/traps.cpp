// Floating-point trap policy: invalid operation, division by zero and overflow
// end the run; underflow and inexact results go on quietly.
#include <cfenv>
#include <csignal>
#include <unistd.h>

#include "jobctl.h"

namespace zolka {

namespace {
// Runs on the signal: only write and _exit. The listing needs no flushing,
// every line of it is written at once by prt.
template <size_t N>
void say(const char (&line)[N]) {
  ssize_t w = ::write(2, line, N - 1);
  (void)w;
}

void on_fpe(int, siginfo_t* si, void*) {
  switch (si ? si->si_code : 0) {
    case FPE_FLTINV: say("zolka: floating-point exception: invalid operation\n"); break;
    case FPE_FLTDIV: say("zolka: floating-point exception: division by zero\n"); break;
    case FPE_FLTOVF: say("zolka: floating-point exception: overflow\n"); break;
    case FPE_FLTUND: say("zolka: floating-point exception: underflow\n"); break;
    case FPE_FLTRES: say("zolka: floating-point exception: inexact result\n"); break;
    case FPE_INTDIV: say("zolka: arithmetic exception: integer division by zero\n"); break;
    case FPE_INTOVF: say("zolka: arithmetic exception: integer overflow\n"); break;
    default: say("zolka: floating-point exception\n"); break;
  }
  ::_exit(134);
}
}  // namespace

void install_fp_traps() {
  struct sigaction sa {};
  sa.sa_sigaction = on_fpe;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGFPE, &sa, nullptr);
  std::feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
}

}  // namespace zolka
