// How a run starts and ends, seen from outside: exit statuses, the error output,
// the listing, and the files the card deck leaves behind. Runs the program (and
// xit_probe, built next to it) as a child process in a fresh directory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "jobctl.h"
#include "support/cards.h"
#include "support/process.h"

namespace fs = std::filesystem;

namespace {

using test_support::read_file;
using test_support::write_file;
using test_support::zolka_bin;

using test_support::deck_card;

// Derived from zolka_bin(), so both programs must be built into the same directory. With an empty
// zolka_bin() this would be a bare relative name, which SetUp rules out before a test body runs.
std::string probe_bin() { return (fs::path(zolka_bin()).parent_path() / "xit_probe").string(); }

using result = test_support::process_result;

// Each test gets a new fixture object and so its own root_, which keeps files left by one run out
// of the next test's checks.
class JobctlRun : public ::testing::Test {
 protected:
  // Both checks are fatal, and googletest skips the test body after a fatal failure in SetUp, so
  // spawn is not reached without a program and a directory.
  void SetUp() override {
    if (zolka_bin().empty()) GTEST_FAIL() << "ZOLKA_BIN is not set (ctest sets it)";
    ASSERT_FALSE(root_.path.empty());
    work_ = root_.path / "work";
    fs::create_directory(work_);
    // A regular file used as a path component: opening plain/in.dat fails with "Not a directory",
    // whatever the user's permissions.
    write_file(work_ / "plain", "a regular file\n");
  }
  // Run args[0] with its arguments in the work directory.
  result spawn(const std::vector<std::string>& args) {
    // args must hold at least the program, since begin() + 1 is taken without a check.
    return test_support::run_program(work_, args[0], std::vector<std::string>(args.begin() + 1, args.end()),
                                     root_.path);
  }

  test_support::temp_dir root_{"zolka-e2e"};
  fs::path work_;
};

// The first newline must also be the last character: "a\n" passes, "a" and "a\nb\n" do not. The
// empty test is needed because size() - 1 would wrap to npos, the value find returns when there is
// no newline.
bool one_line(const std::string& s) { return !s.empty() && s.find('\n') == s.size() - 1; }

// Parentheses matter here: braces would build a string from the two characters 72 and '-'.
const std::string dashes(72, '-'), stars(72, '*');

TEST_F(JobctlRun, TerminationLineAndExitStatus) {
  // The sign of the code picks the fill, dashes from 0 up and stars below. Codes -1 to -100 exit
  // with 134, while -101 and lower keep the stars but exit with 0. The name is padded to 8
  // characters, and a code too wide for its 8 columns, such as 123456789 with 9 digits, becomes
  // eight stars.
  const struct { const char* name; const char* code; std::string line; int status; } cases[] = {
      {"ZOLKA", "0", "0--------  END  ZOLKA   " + dashes + "       0", 0},
      {"JCLPNT", "-1", "0********  END  JCLPNT  " + stars + "      -1", 134},
      {"RECPK2", "-100", "0********  END  RECPK2  " + stars + "    -100", 134},
      {"ZOLKA", "-101", "0********  END  ZOLKA   " + stars + "    -101", 0},
      {"ZOLKA", "-123456789", "0********  END  ZOLKA   " + stars + "********", 0},
      {"ZOLKA", "123456789", "0--------  END  ZOLKA   " + dashes + "********", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.code);
    const result r = spawn({probe_bin(), c.name, c.code});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "BEFORE\n" + c.line + "\n");
    // An abnormal end adds exactly one line on the error output; a normal one nothing.
    if (c.status == 134) {
      EXPECT_TRUE(one_line(r.err)) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

// The fourth argument sends the listing to run.log, so standard output stays empty. BEFORE must
// reach the file although the run ends abnormally, which fails if buffered text is dropped.
TEST_F(JobctlRun, ListingFileIsCompleteAfterAnAbnormalEnd) {
  const result r = spawn({probe_bin(), "ZOLKA", "-9", "run.log"});
  EXPECT_EQ(r.status, 134);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(work_ / "run.log"), "BEFORE\n" + zolka::termination_line("ZOLKA", -9) + "\n");
}

TEST_F(JobctlRun, FloatingPointTraps) {
  const struct { const char* kind; int status; const char* err; } cases[] = {
      {"inv", 134, "zolka: floating-point exception: invalid operation\n"},
      {"div", 134, "zolka: floating-point exception: division by zero\n"},
      {"ovf", 134, "zolka: floating-point exception: overflow\n"},
      {"und", 0, ""},
      {"inexact", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const result r = spawn({probe_bin(), "fpe", c.kind, "run.log"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    // The listing shows how far the run got.
    const std::string listing = read_file(work_ / "run.log");
    EXPECT_EQ(listing.substr(0, 7), "BEFORE\n");
    // "BEFORE\n" is 7 characters. A trapped run must stop right there, and a run that carries on
    // must have written more.
    EXPECT_EQ(listing.size() > 7, c.status == 0);
    // Removed so that the next kind cannot be judged by this listing.
    fs::remove(work_ / "run.log");
  }
}

TEST_F(JobctlRun, CardDeckSectionsAndEcho) {
  // The "+W 00" line splits the deck: the card before it goes to Ftn_Unit_5 and the rest stays in
  // Input_Cards. "*EOR" does not split, it stays as a card. The CRLF on the first card must leave
  // no trace.
  write_file(work_ / "Input_Cards", "first card\r\n+W 00\nsecond\n*EOR\nthird\n");
  const result r = spawn({zolka_bin(), "in.dat", "out.dat"});
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "0** " + zolka_bin() + "(in.dat,out.dat)");
  EXPECT_EQ(read_file(work_ / "Ftn_Unit_5"), deck_card("first card"));
  EXPECT_EQ(read_file(work_ / "Input_Cards"), deck_card("second") + deck_card("*EOR") + deck_card("third"));
  EXPECT_FALSE(fs::exists(work_ / "Scratch"));
  // The test did not create in.dat, so the run itself must have.
  EXPECT_TRUE(fs::exists(work_ / "in.dat"));
}

TEST_F(JobctlRun, MissingDeckIsCreatedEmpty) {
  const result r = spawn({zolka_bin(), "in.dat", "out.dat"});
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "0** " + zolka_bin() + "(in.dat,out.dat)");
  // Unlike the run with a deck, Scratch is left behind here.
  for (const char* f : {"Input_Cards", "Ftn_Unit_5", "Scratch"}) {
    EXPECT_TRUE(fs::exists(work_ / f)) << f;
    EXPECT_EQ(read_file(work_ / f), "") << f;
  }
}

TEST_F(JobctlRun, UnusableFilesEndTheRun) {
  const std::string term8 = zolka::termination_line("JCLPNT", -8) + "\n";
  const std::string term9 = zolka::termination_line("JCLPNT", -9) + "\n";
  const std::string cannot = "***ERROR: CANNOT CONNECT UNIT 11 TO FILE plain/in.dat: Not a directory\n";
  {
    SCOPED_TRACE("listing file through a regular file");
    const result r = spawn({zolka_bin(), "in.dat", "output=plain/run.log"});
    EXPECT_EQ(r.status, 134);
    EXPECT_EQ(r.out, term8);
    // Compares the first line with its newline. Without a newline npos + 1 is 0, the piece is
    // empty and the check fails.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
              "***ERROR: CANNOT OPEN PRINTED OUTPUT FILE plain/run.log: Not a directory\n");
  }
  {
    SCOPED_TRACE("record file through a regular file");
    const result r = spawn({zolka_bin(), "plain/in.dat", "out.dat"});
    EXPECT_EQ(r.status, 134);
    EXPECT_EQ(r.out, cannot + term9);
    EXPECT_TRUE(one_line(r.err)) << r.err;
  }
  {
    SCOPED_TRACE("the same, the listing redirected");
    // Units count from 11 by argument position, and output= takes a position too, so plain/in.dat
    // is now second and the message names unit 12.
    const result r = spawn({zolka_bin(), "output=run.log", "plain/in.dat"});
    EXPECT_EQ(r.status, 134);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(work_ / "run.log"),
              "***ERROR: CANNOT CONNECT UNIT 12 TO FILE plain/in.dat: Not a directory\n" + term9);
  }
}

}  // namespace
