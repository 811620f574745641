// The guard: zolka-nc runs in a child process that its parent watches, so
// that a fault inside the NetCDF libraries on a damaged file (a crash, an
// endless loop) still ends the program with one line naming the file. The
// child tells the parent, through a socket, which inputs it has open and
// which temporary files it has made; the parent forwards INT, TERM, HUP and
// QUIT to it, and when the child dies by another signal it removes those
// temporary files and prints the line. The loop is caught by a bound on the
// processor time spent reading an input's metadata: a loop burns processor
// time, while a slow file system only makes the process wait. This is the
// parent's side; the child's (what it tells, the bound) is in the CF layer.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ncdriver.h"

namespace zolka::ncdriver {

namespace {

pid_t child_pid = -1;

extern "C" void forward_signal(int sig) {
  if (child_pid > 0) ::kill(child_pid, sig);
}

constexpr int forwarded[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

std::string signal_name(int sig) {
  const char* a = ::sigabbrev_np(sig);
  return a ? std::string("SIG") + a : "signal " + std::to_string(sig);
}

// What the parent knows of the child's run.
struct child_state {
  std::vector<std::string> inputs, temps;
  std::string buffer;
  void take(const char* data, size_t n) {
    buffer.append(data, n);
    for (;;) {
      if (buffer.size() < 5) return;
      uint32_t len = 0;
      std::memcpy(&len, buffer.data() + 1, 4);
      if (buffer.size() < 5 + size_t(len)) return;
      const char what = buffer[0];
      std::string name = buffer.substr(5, len);
      buffer.erase(0, 5 + size_t(len));
      auto drop = [&](std::vector<std::string>& v) {
        for (size_t k = v.size(); k > 0; --k) {
          if (v[k - 1] == name) {
            v.erase(v.begin() + static_cast<std::ptrdiff_t>(k - 1));
            return;
          }
        }
      };
      switch (static_cast<guard_event>(what)) {
        case guard_event::input_open: inputs.push_back(std::move(name)); break;
        case guard_event::input_closed: drop(inputs); break;
        case guard_event::temp_made: temps.push_back(std::move(name)); break;
        case guard_event::temp_gone: drop(temps); break;
      }
    }
  }
};

void line(const std::string& text) {
  const std::string m = "zolka-nc: " + text + "\n";
  const ssize_t w = ::write(2, m.data(), m.size());
  (void)w;
}

}  // namespace


namespace {

// run_body: body's status; after a file was abandoned the process ends here,
// without the exit handlers, in which the libraries would close that file.
int run_body(int argc, char** argv, int (*body)(int, char**)) {
  const int status = body(argc, argv);
  if (ncio::files_abandoned()) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
  }
  return status;
}

}  // namespace

int supervised(int argc, char** argv, int (*body)(int, char**)) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return run_body(argc, argv, body);
  // The forwarded signals wait until the parent's handlers are in place.
  sigset_t block, old;
  sigemptyset(&block);
  for (int s : forwarded) sigaddset(&block, s);
  ::sigprocmask(SIG_BLOCK, &block, &old);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(sv[0]);
    ::close(sv[1]);
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    return run_body(argc, argv, body);
  }
  if (pid == 0) {
    ::close(sv[0]);
    guard_report_to(sv[1]);
    // A parent that is killed takes the run with it (its temporary files removed).
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    if (::getppid() != parent) ::raise(SIGTERM);
    catch_signals();
    return run_body(argc, argv, body);
  }

  ::close(sv[1]);
  child_pid = pid;
  for (int s : forwarded) {
    struct sigaction cur {};
    // A signal the caller ignores stays ignored (by the child too).
    if (::sigaction(s, nullptr, &cur) == 0 && cur.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = forward_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(s, &sa, nullptr);
  }
  ::sigprocmask(SIG_SETMASK, &old, nullptr);

  child_state state;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(sv[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    state.take(buf, static_cast<size_t>(n));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ::close(sv[0]);
  // Temporary files the child made and had not yet removed or placed.
  for (const std::string& t : state.temps) ::unlink(t.c_str());
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (!WIFSIGNALED(status)) return 1;
  const int sig = WTERMSIG(status);
  bool external = sig == SIGPIPE;
  for (int s : forwarded) external = external || sig == s;
  if (external) {
    // Ended from outside: this process ends the same way.
    ::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
    return 128 + sig;
  }
  std::fflush(stdout);
  if (state.inputs.empty()) {
    line("internal error: the run ended with " + signal_name(sig));
  } else if (sig == SIGPROF) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", header_cpu_bound());
    line(state.inputs.back() + ": damaged or unreadable input (the NetCDF library spent more than " + b +
         " s of processor time reading its metadata)");
  } else {
    line(state.inputs.back() + ": damaged or unreadable input (the NetCDF library ended with " + signal_name(sig) +
         ")");
  }
  return 1;
}

}  // namespace zolka::ncdriver
