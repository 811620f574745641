// The picture in the README is the one its commands make: the example job's
// commands and the plot command are taken from README.md, run in a scratch
// directory laid out like the repository, and the picture compared pixel by
// pixel with docs/example.png.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "png_read.h"
#include "support/files.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> split(const std::string& s, const std::string& sep) {
  std::vector<std::string> out;
  size_t a = 0;
  for (;;) {
    size_t b = s.find(sep, a);
    out.push_back(s.substr(a, b == std::string::npos ? std::string::npos : b - a));
    if (b == std::string::npos) return out;
    a = b + sep.size();
  }
}

// The README line holding all of the given texts.
std::string readme_line(const std::string& readme, std::initializer_list<const char*> texts) {
  std::istringstream in(readme);
  for (std::string line; std::getline(in, line);) {
    bool all = true;
    for (const char* t : texts) all = all && line.find(t) != std::string::npos;
    if (all) return line;
  }
  return {};
}

// A built program named as the README names it.
std::string program(const std::string& name) {
  const fs::path nc = ZOLKA_NC_BIN;
  if (name.starts_with("build/tools/")) return test_support::tool_bin(name.substr(12));
  if (name == "build/bin/zolka-nc") return nc.string();
  if (name == "build/bin/zolka") {
    std::string z = test_support::zolka_bin();
    return z.empty() ? (nc.parent_path() / "zolka").string() : z;
  }
  return {};
}

}  // namespace

TEST(Readme, PictureIsTheOneTheDocumentedCommandMakes) {
  const fs::path src = ZOLKA_SOURCE_DIR;
  const std::string readme = test_support::read_file(src / "README.md");
  const std::string job = readme_line(readme, {"build/tools/mkrec build/example-in.rec", "build/bin/zolka "});
  const std::string draw = readme_line(readme, {"zolka-nc plot", "-o docs/example.png"});
  ASSERT_FALSE(job.empty());
  ASSERT_FALSE(draw.empty());

  test_support::temp_dir dir("zolka-readme"), scratch("zolka-readme-scratch");
  for (const char* d : {"build", "docs", "examples"}) fs::create_directory(dir.path / d);
  for (const auto& e : fs::directory_iterator(src / "examples")) fs::copy(e.path(), dir.path / "examples");

  // The example job's programs, then the plot command (the build steps before them aside).
  std::vector<std::string> commands;
  for (const std::string& c : split(job, " && ")) {
    if (c.starts_with("build/")) commands.push_back(c);
  }
  for (const std::string& c : split(draw, " && ")) {
    if (c.starts_with("build/")) commands.push_back(c);
  }
  ASSERT_GE(commands.size(), 3u);
  for (const std::string& c : commands) {
    std::vector<std::string> words = split(c, " ");
    const std::string prog = program(words[0]);
    ASSERT_FALSE(prog.empty()) << c;
    test_support::process_result r = test_support::run_program(
        dir.path, prog, std::vector<std::string>(words.begin() + 1, words.end()), scratch.path);
    ASSERT_EQ(r.status, 0) << c << "\n" << r.err;
  }

  plot_test::image made = plot_test::read_png(dir / "docs/example.png");
  plot_test::image kept = plot_test::read_png((src / "docs/example.png").string());
  ASSERT_GT(made.w, 0);
  EXPECT_EQ(made.w, kept.w);
  EXPECT_EQ(made.h, kept.h);
  EXPECT_TRUE(made.px == kept.px) << "docs/example.png is not the picture the README's command makes";
}
