// Runs the built program in a fresh temporary directory on files written there,
// and returns its exit status and listing (the command-line echo removed).
#pragma once
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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
  namespace fs = std::filesystem;
  run_result r;
  const char* bin = std::getenv("ZOLKA_BIN");
  if (!bin) return r;
  std::string tmpl = (fs::temp_directory_path() / "zolka_e2e_XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return r;
  const fs::path dir = tmpl;
  for (const auto& [name, text] : files) std::ofstream(dir / name, std::ios::binary) << text;
  const std::string out = (dir / "listing.txt").string();

  std::vector<char*> argv;
  std::string prog = bin;
  argv.push_back(prog.data());
  std::vector<std::string> a = args;
  for (std::string& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fo = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int fe = ::open("/dev/null", O_RDWR);
    if (fo < 0 || fe < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
    ::dup2(fe, 0);
    ::dup2(fo, 1);
    ::dup2(fe, 2);
    ::execv(bin, argv.data());
    ::_exit(127);
  }
  int st = 0;
  if (pid > 0 && ::waitpid(pid, &st, 0) == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
  std::ifstream in(out, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  r.lines = split_lines(text.str());
  if (!r.lines.empty() && (r.lines[0].rfind("0** ", 0) == 0 || r.lines[0].rfind(" ** ", 0) == 0))
    r.lines.erase(r.lines.begin());
  std::error_code ec;
  fs::remove_all(dir, ec);
  return r;
}

}  // namespace zolka_e2e
