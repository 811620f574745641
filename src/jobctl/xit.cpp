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
  // Codes -1 to -100 end abnormally; 0 and above, and below -100, end normally.
  throw run_ended{std::string(name), n, n <= -1 && n >= -100};
}

void abend(std::string_view why) { throw run_ended{std::string(why), 0, true}; }

int finish_run(const run_ended& e) {
  if (e.abnormal) {
    std::string notice = "zolka: run ended abnormally";
    if (!e.name.empty()) notice += " in " + e.name;
    if (e.code != 0) notice += " with code " + std::to_string(e.code);
    notice += "\n";
    // One write of the whole line, so it stays one line among other output.
    ssize_t w = ::write(2, notice.data(), notice.size());
    (void)w;
  }
  std::fflush(nullptr);
  unit_close_all();
  return e.abnormal ? 134 : 0;
}

}  // namespace zolka
