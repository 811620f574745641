// Command-line binding and card input (placeholder until the full routine lands).
#include "jobctl.h"

namespace zolka {

void ofappnd(int64_t unit, std::string_view filname, std::string_view, int64_t& ios) {
  std::string name(filname);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  ios = unit_connect(unit, name, true, true);
}

void jclpnt(int64_t& nf, std::span<const int64_t> units, int argc, char** argv) {
  int64_t n = 0;
  for (int64_t u : units)
    if (u == 5 || u == 6) ++n;
  for (int i = 1; i < argc && i - 1 < static_cast<int>(units.size()); ++i) {
    const int64_t u = units[static_cast<size_t>(i - 1)];
    std::string a = argv[i];
    if (a == "_") continue;
    if (a.rfind("input=", 0) == 0) {
      unit_connect(5, a.substr(6), true);
    } else if (a.rfind("output=", 0) == 0 || u == 6) {
      int64_t ios = 0;
      ofappnd(6, a.rfind("output=", 0) == 0 ? a.substr(7) : a, "FORMATTED", ios);
    } else if (u == 5) {
      unit_connect(5, a, true);
    } else {
      unit_connect(u, a, false);
      ++n;
    }
  }
  nf = n;
}

}  // namespace zolka
