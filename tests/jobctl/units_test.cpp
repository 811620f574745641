// The unit table: files are never cut on opening, a record file is cut where
// its first record goes, read-only files are connected for reading.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "jobctl.h"

using namespace zolka;
namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

class Units : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zolka-units-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    unit_close_all();
    fs::remove_all(dir_);
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(Units, OpeningNeverCutsAFile) {
  const std::string f = path("old.dat");
  for (bool text : {false, true}) {
    write_file(f, "records of an earlier run\n");
    ASSERT_EQ(unit_connect(11, f, text), 0);
    std::string line;
    if (text) {
      EXPECT_TRUE(unit_read_line(11, line));
    }
    unit_close(11);
    EXPECT_EQ(read_file(f), "records of an earlier run\n");
  }
}

TEST_F(Units, RecordFileIsCutWhereItsFirstRecordGoes) {
  const std::string f = path("out.dat");
  write_file(f, "ABCDEFGH");
  ASSERT_EQ(unit_connect(12, f, false), 0);
  ASSERT_TRUE(unit_skip(12, 2));
  ASSERT_TRUE(unit_write(12, "xy", 2));
  EXPECT_EQ(read_file(f), "ABxy");
  ASSERT_TRUE(unit_write(12, "z", 1));
  EXPECT_EQ(read_file(f), "ABxyz");
  // Written again from the start, the file ends after the new records.
  ASSERT_TRUE(unit_rewind(12));
  ASSERT_TRUE(unit_write(12, "Q", 1));
  EXPECT_EQ(read_file(f), "Q");
}

TEST_F(Units, TextUnitEndsAfterTheLinesConsumed) {
  const std::string f = path("deck");
  write_file(f, "one\ntwo\nthree\n");
  ASSERT_EQ(unit_connect(97, f, true), 0);
  std::string line;
  ASSERT_TRUE(unit_read_line(97, line));
  EXPECT_EQ(line, "one");
  ASSERT_TRUE(unit_endfile(97));
  EXPECT_EQ(read_file(f), "one\n");
  // A last line without its newline is still a line.
  write_file(f, "a\n\nlast");
  ASSERT_TRUE(unit_rewind(97));
  std::string got;
  while (unit_read_line(97, line)) got += "[" + line + "]";
  EXPECT_EQ(got, "[a][][last]");
}

TEST_F(Units, SameFileIsFoundByDeviceAndInode) {
  const std::string f = path("in.dat");
  ASSERT_EQ(unit_connect(11, f, false), 0);
  EXPECT_EQ(unit_same_file((dir_ / "." / "in.dat").string(), 12), 11);
  EXPECT_EQ(unit_same_file(f, 11), 0);
  EXPECT_EQ(unit_same_file(path("missing"), 12), 0);
  fs::create_hard_link(f, path("alias"));
  EXPECT_EQ(unit_same_file(path("alias"), 6), 11);
}

TEST_F(Units, ReadOnlyFileIsConnectedForReadingOnly) {
  const std::string f = path("archive.dat");
  write_file(f, "archived");
  ::chmod(f.c_str(), 0444);
  ::chmod(dir_.c_str(), 0755);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Root may write anything: the child becomes the user nobody first.
    if (::geteuid() == 0) {
      const passwd* pw = ::getpwnam("nobody");
      if (!pw || ::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0) ::_exit(77);
    }
    if (unit_connect(11, f, false) != 0) ::_exit(1);
    if (unit_writable(11)) ::_exit(2);
    char b[8];
    if (unit_read(11, b, 8) != 8 || std::memcmp(b, "archived", 8) != 0) ::_exit(3);
    if (!unit_rewind(11) || unit_write(11, "X", 1)) ::_exit(4);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot drop privileges to the user nobody";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1 not connected, 2 writable, 3 not readable, 4 written";
  EXPECT_EQ(read_file(f), "archived");
}

}  // namespace
