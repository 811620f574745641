// Running the built zolka-nc in a directory of its own, and reading what it wrote.
#pragma once
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ncio.h"
#include "support/files.h"
#include "support/process.h"

namespace nc_run {

// glob: text matches pattern, where '*' stands for any run of characters.
inline bool glob(const std::string& text, const std::string& pattern) {
  size_t t = 0, p = 0, star = std::string::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// A working directory for the runs, and one beside it for the collected output.
struct workdir {
  test_support::temp_dir dir{"zolka-nc-test"}, scratch{"zolka-nc-scratch"};
  std::string operator/(const std::string& n) const { return dir / n; }
  test_support::process_result run(const std::vector<std::string>& args) const {
    return test_support::run_program(dir.path, ZOLKA_NC_BIN, args, scratch.path);
  }
  std::set<std::string> files() const {
    std::set<std::string> s;
    for (const auto& e : std::filesystem::directory_iterator(dir.path)) s.insert(e.path().filename().string());
    return s;
  }
};

// The output of a run, read back through the NetCDF layer.
struct output {
  zolka::ncio::nc_file f;
  explicit output(const std::string& path) : f(zolka::ncio::nc_file::open(path)) {}
  int id(const std::string& v) const {
    const auto k = f.var_id(v);
    if (!k) throw std::runtime_error("no variable " + v);
    return *k;
  }
  bool has(const std::string& v) const { return f.var_id(v).has_value(); }
  std::vector<double> values(const std::string& v) const { return f.read_all_doubles(id(v)); }
  std::string text(const std::string& v, const std::string& a) const {
    const auto x = f.attr(v.empty() ? zolka::ncio::global : id(v), a);
    return x && x->as_text() ? *x->as_text() : std::string("<absent>");
  }
  std::optional<zolka::ncio::nc_value> attr(const std::string& v, const std::string& a) const {
    return f.attr(v.empty() ? zolka::ncio::global : id(v), a);
  }
  zolka::ncio::ntype type(const std::string& v) const { return f.var(id(v)).type; }
  // dims: the variable's dimensions as "name=len" (with * for unlimited).
  std::vector<std::string> dims(const std::string& v) const {
    const auto all = f.dims();
    std::vector<std::string> out;
    for (int d : f.var(id(v)).dimids) {
      for (const auto& x : all) {
        if (x.id == d) out.push_back(x.name + "=" + std::to_string(x.len) + (x.unlimited ? "*" : ""));
      }
    }
    return out;
  }
};

}  // namespace nc_run
