// Run termination: the termination line and the one exception that ends a run.
#include <cstdio>
#include <unistd.h>

#include "jobctl.h"

namespace zolka {

std::string termination_line(std::string_view name, int64_t n) {
  const std::string fill = n >= 0 ? "--------" : "********";
  std::string name8(name.substr(0, 8));
  name8.resize(8, ' ');
  std::string line = "0" + fill + "  END  " + name8;
  for (int k = 0; k < 9; ++k) line += fill;
  line += fmt_i(n, 8);
  return line;
}

void xit(std::string_view name, int64_t n) {
  prt(termination_line(name, n));
  throw run_ended{std::string(name), n, n < 0 && n >= -100};
}

void abend(std::string_view why) {
  throw run_ended{std::string(why), 0, true};
}

int finish_run(const run_ended& e) {
  if (e.abnormal) {
    std::string notice = "zolka: abnormal end";
    if (!e.name.empty()) {
      notice += " in " + e.name;
      if (e.code != 0) notice += ", code " + std::to_string(e.code);
    }
    notice += "\n";
    // The error output is unbuffered at this level: one write of the whole line.
    ssize_t w = ::write(2, notice.data(), notice.size());
    (void)w;
  }
  unit_close_all();
  return e.abnormal ? 134 : 0;
}

}  // namespace zolka
