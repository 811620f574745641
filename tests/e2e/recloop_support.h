// Support for end-to-end runs of the record loop: a temporary directory, the
// sample writer and the program run as child processes there, and the output
// record files read back in-process.
#pragma once
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "jobctl.h"
#include "packing.h"
#include "recio.h"

namespace recloop_e2e {

namespace fs = std::filesystem;

struct temp_dir {
  fs::path path;
  temp_dir() {
    std::string t = (fs::temp_directory_path() / "zolka_loop_XXXXXX").string();
    if (::mkdtemp(t.data())) path = t;
  }
  ~temp_dir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

struct run_result {
  int status = -1;
  std::string listing;
  std::string errors;
  bool has_line(const std::string& l) const { return ("\n" + listing).find("\n" + l + "\n") != std::string::npos; }
};

inline std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Run a program with arguments in dir; stdout and stderr are collected.
inline run_result run_in(const temp_dir& dir, const std::string& prog, std::vector<std::string> args) {
  run_result r;
  const std::string out = dir / ".stdout", err = dir / ".stderr";
  std::vector<char*> argv;
  std::string p = prog;
  argv.push_back(p.data());
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fo = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int fe = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int fi = ::open("/dev/null", O_RDONLY);
    if (fo < 0 || fe < 0 || fi < 0 || ::chdir(dir.path.c_str()) != 0) ::_exit(127);
    ::dup2(fi, 0);
    ::dup2(fo, 1);
    ::dup2(fe, 2);
    ::execv(p.c_str(), argv.data());
    ::_exit(127);
  }
  int st = 0;
  if (pid > 0 && ::waitpid(pid, &st, 0) == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
  r.listing = slurp(out);
  r.errors = slurp(err);
  return r;
}

inline std::string zolka_bin() { return std::getenv("ZOLKA_BIN") ? std::getenv("ZOLKA_BIN") : "zolka"; }
inline std::string mkrec_bin() { return std::string(ZOLKA_TOOLS_DIR) + "/mkrec"; }

// Write a sample file with the helper; args as for mkrec after the file name.
inline bool mkrec(const temp_dir& dir, const std::string& name, std::vector<std::string> args) {
  args.insert(args.begin(), name);
  return run_in(dir, mkrec_bin(), args).status == 0;
}

// Card 1 in its fixed columns.
inline std::string card1(int nlg, int nlat, int nocyc, int kind, int npkgg, const char* spvalc = "1.E38",
                         const char* shftlt = "0.", const char* shftlg = "0.", int islbl = 1, int ifld = 0) {
  char b[128];
  std::snprintf(b, sizeof b, "%10s%5d%5d%2d%3d%5d%10s%10s%10s%5d%5d\n", "", nlg, nlat, nocyc, kind, npkgg, spvalc,
                shftlt, shftlg, islbl, ifld);
  return b;
}

// Card 2, or a card of up to seven real values in the list layout.
inline std::string card_reals(const std::vector<double>& v, int iglob = -1) {
  std::string c(10, ' ');
  for (double x : v) {
    char b[32];
    std::snprintf(b, sizeof b, "%10.4f", x);
    c += b;
  }
  if (iglob >= 0) {
    char b[16];
    std::snprintf(b, sizeof b, "%5d", iglob);
    c += b;
  }
  return c + "\n";
}

inline void write_text(const temp_dir& dir, const std::string& name, const std::string& text) {
  std::ofstream(dir / name, std::ios::binary) << text;
}

struct record {
  std::vector<int64_t> label;
  std::vector<double> values;
  std::string kind() const { return zolka::name_chars(label[0]).substr(0, 4); }
  std::string name() const { return zolka::name_chars(label[2]).substr(0, 4); }
};

// Every record of a record file, read with the program's own reader.
inline std::vector<record> read_records(const std::string& path, bool* clean_end = nullptr) {
  std::vector<record> recs;
  const int64_t unit = 41;
  if (zolka::unit_connect(unit, path, false) != 0) return recs;
  std::vector<int64_t> ibuf(8 + 2 * 65341);
  std::vector<double> g(2 * 65341 * 2);
  for (;;) {
    bool ok = false;
    zolka::read_outcome how{};
    zolka::getfld2(unit, g, -1, -1, -1, -1, ibuf, 2 * 65341, ok, &how);
    if (!ok) {
      if (clean_end) *clean_end = how == zolka::read_outcome::end_of_file;
      break;
    }
    int64_t len = 0, nwds = 0, npack = 0;
    zolka::lblchk(len, nwds, npack, ibuf);
    recs.push_back({std::vector<int64_t>(ibuf.begin(), ibuf.begin() + 8),
                    std::vector<double>(g.begin(), g.begin() + nwds)});
  }
  zolka::unit_close(unit);
  return recs;
}

}  // namespace recloop_e2e
