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
#include <random>
#include <sstream>
#include <string>

#include "jobctl.h"
#include "support/files.h"

using namespace zolka;
namespace fs = std::filesystem;

namespace {

using test_support::read_file;
using test_support::write_file;

class Units : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path.empty()); }
  void TearDown() override { unit_close_all(); }
  std::string path(const char* name) const { return dir_ / name; }
  test_support::temp_dir dir_{"zolka-units"};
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

// Small reads are served from a read-ahead: reads and skips of every size, in
// any order, still see the file's bytes in order, and the position they leave
// is where remaining counts, writes cut and the end of the file is set.
TEST_F(Units, ReadsAndSkipsOfAnySizeFollowTheFile) {
  const std::string f = path("bytes.dat");
  std::string content(40000, '\0');
  std::mt19937 rng(7);
  for (char& c : content) c = static_cast<char>(rng());
  write_file(f, content);
  const int64_t steps[] = {4, 64, 4, 4, 5000, 4, 1, 4096, -3, 8191, 2, -5000, 4095, 3, 12000};
  for (const char* then : {"write", "endfile"}) {
    ASSERT_EQ(unit_connect(11, f, false), 0);
    size_t at = 0;
    for (int64_t n : steps) {
      const size_t len = static_cast<size_t>(n < 0 ? -n : n);
      if (n < 0) {
        ASSERT_TRUE(unit_skip(11, -n));
      } else {
        std::string got(len, '\0');
        ASSERT_EQ(unit_read(11, got.data(), n), n);
        ASSERT_EQ(got, content.substr(at, len)) << "at " << at;
      }
      at += len;
      ASSERT_EQ(unit_remaining(11), static_cast<int64_t>(content.size() - at));
      EXPECT_TRUE(unit_holds(11, static_cast<int64_t>(content.size() - at)));
      EXPECT_FALSE(unit_holds(11, static_cast<int64_t>(content.size() - at) + 1));
    }
    // At the end of the file a read returns what is left.
    std::string tail(content.size(), '\0');
    EXPECT_EQ(unit_read(11, tail.data(), 0), 0);
    if (std::string(then) == "write") {
      ASSERT_TRUE(unit_write(11, "END", 3));
      EXPECT_EQ(read_file(f), content.substr(0, at) + "END");
    } else {
      ASSERT_TRUE(unit_endfile(11));
      EXPECT_EQ(read_file(f), content.substr(0, at));
    }
    unit_close(11);
    write_file(f, content);
  }
}

// A file that grows after its size was looked up is not taken for shorter.
TEST_F(Units, HoldsSeesAFileGrow) {
  const std::string f = path("growing.dat");
  write_file(f, "12345678");
  ASSERT_EQ(unit_connect(11, f, false), 0);
  char b[4];
  ASSERT_EQ(unit_read(11, b, 4), 4);
  EXPECT_TRUE(unit_holds(11, 4));
  EXPECT_FALSE(unit_holds(11, 5));
  std::ofstream(f, std::ios::binary | std::ios::app) << "9abc";
  EXPECT_TRUE(unit_holds(11, 8));
  EXPECT_EQ(unit_read(11, b, 4), 4);
  EXPECT_EQ(std::string(b, 4), "5678");
}

TEST_F(Units, GatheredWriteKeepsThePiecesInOrder) {
  const std::string f = path("pieces.dat");
  ASSERT_EQ(unit_connect(12, f, false), 0);
  std::string big(70000, 'b');
  char head[] = "HEAD", tail[] = "TAIL";
  const iovec parts[] = {{head, 4}, {nullptr, 0}, {big.data(), big.size()}, {tail, 4}};
  ASSERT_TRUE(unit_writev(12, parts));
  ASSERT_TRUE(unit_write(12, "!", 1));
  EXPECT_EQ(read_file(f), "HEAD" + big + "TAIL!");
  unit_close(12);
  // A failed write is reported.
  if (unit_connect(12, "/dev/full", false) == 0) {
    EXPECT_FALSE(unit_writev(12, parts));
  }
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
  EXPECT_EQ(unit_same_file((dir_.path / "." / "in.dat").string(), 12), 11);
  EXPECT_EQ(unit_same_file(f, 11), 0);
  EXPECT_EQ(unit_same_file(path("missing"), 12), 0);
  fs::create_hard_link(f, path("alias"));
  EXPECT_EQ(unit_same_file(path("alias"), 6), 11);
}

TEST_F(Units, ReadOnlyFileIsConnectedForReadingOnly) {
  const std::string f = path("archive.dat");
  write_file(f, "archived");
  ::chmod(f.c_str(), 0444);
  ::chmod(dir_.path.c_str(), 0755);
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
