// Runs the built program in a fresh temporary directory on files written there.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/listing.h"
#include "support/process.h"

namespace zolka_e2e {

// Run zolka with args in a temporary directory holding files (name, contents).
inline test_support::process_result run_zolka(const std::vector<std::string>& args,
                                              const std::vector<std::pair<std::string, std::string>>& files) {
  const test_support::temp_dir dir("zolka_e2e");
  if (test_support::zolka_bin().empty() || dir.path.empty()) return {};
  for (const auto& [name, text] : files) test_support::write_file(dir.path / name, text);
  return test_support::run_program(dir.path, test_support::zolka_bin(), args);
}

// The listing lines of a run after its command-line echo.
inline std::vector<std::string> after_echo(const std::string& out) {
  std::vector<std::string> lines = test_support::split_lines(out);
  if (!lines.empty() && (lines[0].rfind("0** ", 0) == 0 || lines[0].rfind(" ** ", 0) == 0)) lines.erase(lines.begin());
  return lines;
}

}  // namespace zolka_e2e
