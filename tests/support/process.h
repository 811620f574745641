// Running a program as a child process in a given directory, with its standard
// input from /dev/null and its standard output and error collected; where the
// built programs are.
#pragma once
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"

namespace test_support {

struct process_result {
  int status = -1;  // exit status, or -1 when the child did not exit normally
  std::string out, err;
  // The standard output holds the line l (whole).
  bool has_line(const std::string& l) const { return ("\n" + out).find("\n" + l + "\n") != std::string::npos; }
};

// Run prog with args in dir; the collected output goes through two files in
// scratch (dir itself when scratch is empty).
inline process_result run_program(const std::filesystem::path& dir, const std::string& prog,
                                  const std::vector<std::string>& args, std::filesystem::path scratch = {}) {
  if (scratch.empty()) scratch = dir;
  const std::string out = (scratch / ".stdout").string(), err = (scratch / ".stderr").string();
  std::vector<std::string> a = args;
  std::string p = prog;
  std::vector<char*> argv{p.data()};
  for (std::string& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fo = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int fe = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int fi = ::open("/dev/null", O_RDONLY);
    if (fo < 0 || fe < 0 || fi < 0 || ::chdir(dir.c_str()) != 0) ::_exit(120);
    ::dup2(fi, 0);
    ::dup2(fo, 1);
    ::dup2(fe, 2);
    ::execv(p.c_str(), argv.data());
    ::_exit(121);
  }
  process_result r;
  int st = 0;
  if (pid > 0 && ::waitpid(pid, &st, 0) == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
  r.out = read_file(out);
  r.err = read_file(err);
  std::error_code ec;
  std::filesystem::remove(out, ec);
  std::filesystem::remove(err, ec);
  return r;
}

// The program under test (ctest sets ZOLKA_BIN; empty when it is not set).
inline std::string zolka_bin() {
  const char* b = std::getenv("ZOLKA_BIN");
  return b ? b : "";
}

// A helper program of tools/, as built.
inline std::string tool_bin(const std::string& name) { return std::string(ZOLKA_TOOLS_DIR) + "/" + name; }

}  // namespace test_support
