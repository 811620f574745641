// Runs the built program in a fresh temporary directory on files written there,
// and returns its exit status and listing (the command-line echo removed).
#pragma once
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/process.h"

namespace zolka_e2e {

struct run_result {
  int status = -1;                 // exit status
  std::vector<std::string> lines;  // listing lines after the command-line echo
};

// Split text into lines; a final newline ends the last line.
inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// Run zolka with args in a temporary directory holding files (name, contents).
inline run_result run_zolka(const std::vector<std::string>& args,
                            const std::vector<std::pair<std::string, std::string>>& files) {
  run_result r;
  const char* bin = std::getenv("ZOLKA_BIN");
  const test_support::temp_dir dir("zolka_e2e");
  if (!bin || dir.path.empty()) return r;
  for (const auto& [name, text] : files) test_support::write_file(dir.path / name, text);
  const test_support::process_result p = test_support::run_program(dir.path, bin, args);
  r.status = p.status;
  r.lines = split_lines(p.out);
  if (!r.lines.empty() && (r.lines[0].rfind("0** ", 0) == 0 || r.lines[0].rfind(" ** ", 0) == 0))
    r.lines.erase(r.lines.begin());
  return r;
}

}  // namespace zolka_e2e
