// The guard's hooks in the child: zolka-nc runs in a child process that its
// parent watches (the guard), and the child tells the parent, through a
// socket, which inputs it has open and which temporary files it has made, so
// that a fault inside the NetCDF libraries still ends with one line naming
// the input and no temporary file left. An input's metadata is read under a
// bound on the processor time it takes.
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cf.h"

namespace zolka::cf {

namespace {

int report_fd = -1;  // the child's end of the socket; -1 when not supervised

// One event: its letter, the length of the name (4 bytes) and the name.
void send_all(const std::string& m) {
  size_t done = 0;
  while (done < m.size()) {
    const ssize_t w = ::send(report_fd, m.data() + done, m.size() - done, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      report_fd = -1;  // the parent is gone; the run goes on alone
      return;
    }
    done += static_cast<size_t>(w);
  }
}

}  // namespace

void guard_report_to(int fd) { report_fd = fd; }

void guard_tell(guard_event e, const std::string& name) {
  if (report_fd < 0) return;
  std::string m(1, static_cast<char>(e));
  const uint32_t len = static_cast<uint32_t>(name.size());
  m.append(reinterpret_cast<const char*>(&len), 4);
  m += name;
  send_all(m);
}

double header_cpu_bound() {
  if (const char* s = std::getenv("ZOLKA_NC_HEADER_CPU_SECONDS")) {
    char* end = nullptr;
    const double v = std::strtod(s, &end);
    if (end != s && *end == '\0' && v > 0 && v < 1e6) return v;
  }
  return default_header_cpu_seconds;
}

header_watch::header_watch() {
  if (report_fd < 0) return;
  // SIGPROF ends the child (its default action); the parent names the input.
  ::signal(SIGPROF, SIG_DFL);
  const double b = header_cpu_bound();
  itimerval t{};
  t.it_value.tv_sec = static_cast<time_t>(b);
  t.it_value.tv_usec = static_cast<suseconds_t>((b - std::floor(b)) * 1e6);
  if (t.it_value.tv_sec == 0 && t.it_value.tv_usec == 0) t.it_value.tv_usec = 1;
  armed_ = ::setitimer(ITIMER_PROF, &t, nullptr) == 0;
}

header_watch::~header_watch() {
  if (!armed_) return;
  const itimerval off{};
  ::setitimer(ITIMER_PROF, &off, nullptr);
}

}  // namespace zolka::cf
