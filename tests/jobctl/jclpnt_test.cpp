// Command-line binding: the JCLPNT codes, the echo forms and the card deck.
// Every run happens in a fresh directory holding a regular file "plain" and a
// directory "sub", so paths through a file fail for every user, root included.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "jobctl.h"
#include "support/cards.h"
#include "support/files.h"

using namespace zolka;
namespace fs = std::filesystem;

namespace {

// Runs jclpnt on made-up command lines and checks what it leaves behind: its end code, listing,
// error output, connected units and files. Arguments bind to units by position, so with this list
// the first goes to unit 11, the sixth to the card input on 5 and the seventh to the listing on 6.
// The fixture's run() turns a normal return or a run_ended exception into an outcome, which the
// tables of cases are compared with. Tests call fresh_dir() before run(), because jclpnt resolves
// relative names in the current directory and leaves its units connected on return.
const std::vector<int64_t> driver_units{11, 12, 13, 14, 15, 5, 6};

using test_support::read_file;
using test_support::write_file;

std::string name_of(char c, size_t n) { return std::string(n, c); }

using test_support::deck_card;

struct outcome {
  std::string listing;
  std::string err;            // the error output
  std::optional<int64_t> code;  // set when the run ended in JCLPNT
  // Passed to jclpnt as the number of units and overwritten by it with the number connected, so it
  // means something as a result only when code is empty.
  int64_t nf = 0;
};

// Keeps the process-wide state of a run in order: the current directory, the unit table, the
// listing capture and descriptor 2. These outlive a single jclpnt call, so they are reset between
// cases and after a test.
class Jclpnt : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.path.empty());
    // fresh_dir() moves the whole process, so the starting directory is kept for TearDown to
    // return to.
    home_ = fs::current_path();
  }
  void TearDown() override {
    // This runs before the fixture's members are destroyed, so no unit is open in root_ and the
    // process no longer stands in it when that object goes.
    unit_close_all();
    listing_capture(nullptr);
    fs::current_path(home_);
  }

  // A fresh working directory for the next run.
  void fresh_dir() {
    // Units of the run before are still connected here. Left open, they would count as already
    // connected in the next case.
    unit_close_all();
    // The counter gives run1, run2 and so on, so files made by one case cannot be found by the
    // next.
    const fs::path d = root_.path / ("run" + std::to_string(++runs_));
    fs::create_directory(d);
    fs::current_path(d);
    write_file("plain", "a regular file\n");
    fs::create_directory("sub");
  }

  // jclpnt as the program "prog" with these arguments, in the current directory.
  outcome run(const std::vector<std::string>& args, const std::vector<int64_t>& units = driver_units,
              std::optional<int64_t> nf_in = std::nullopt) {
    // store owns the characters and argv points into them. It must be complete before the first
    // pointer is taken, since a growing vector may move its strings and leave the pointers
    // dangling.
    std::vector<std::string> store{"prog"};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : store) argv.push_back(s.data());
    // The closing null pointer follows the convention of main and is not counted: the argument
    // count passed on is store.size().
    argv.push_back(nullptr);

    outcome o;
    o.nf = nf_in.value_or(static_cast<int64_t>(units.size()));
    // Error output is caught at the descriptor, so it does not matter which stream or call writes
    // it. The duplicate is what puts the old descriptor 2 back afterwards.
    const int saved = ::dup(2);
    // The file lies in root_, outside the run's own directory, and is emptied for each run, so err
    // holds the text of one run. The path has to be absolute because the current directory has
    // changed.
    const int errfd = ::open((root_.path / "stderr").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ::dup2(errfd, 2);
    // The capture writes into o itself, so it has to end before o is returned.
    listing_capture(&o.listing);
    try {
      jclpnt(o.nf, units, static_cast<int>(store.size()), argv.data());
    } catch (const run_ended& e) {
      EXPECT_EQ(e.name, "JCLPNT");
      // Set only on this path, so an empty code is how the tests recognise that jclpnt returned.
      o.code = e.code;
    }
    listing_capture(nullptr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(errfd);
    o.err = read_file(root_.path / "stderr");
    return o;
  }

  test_support::temp_dir root_{"zolka-jclpnt"};
  fs::path home_;
  int runs_ = 0;
};

// ---- codes -------------------------------------------------------------------

struct code_case {
  const char* what;
  std::vector<std::string> args;
  std::vector<int64_t> units;
  int64_t code;          // 0: jclpnt returns
  // Compared only when code is 0. With no arguments it is 2, for units 5 and 6; two record files
  // make it 4.
  int64_t nf = 0;        // on return: units connected
  const char* line = nullptr;  // -9: the listing line before the termination line;
                               // -8: the whole error output
};

// Names on both sides of the length limit. A bare name at unit 5 or 6 is measured with the prefix
// it gets in the echo: 121 + 6 for "input=" and 120 + 7 for "output=" both make 127, the longest
// that passes.
const std::string a127 = name_of('a', 127), a128 = name_of('a', 128), a129 = name_of('a', 129);
const std::string b120 = name_of('b', 120), b121 = name_of('b', 121), b122 = name_of('b', 122);
// One unit more than the 90 allowed. The repeated number does not matter, as the count is what
// ends the run.
const std::vector<int64_t> u91(91, 11);

// An "input=" or "output=" argument uses up the position it stands in. That is why, after
// "output=run.log" in first place, the next name is reported against unit 12 and not 11.
const code_case code_cases[] = {
    {"no arguments", {}, driver_units, 0, 2},
    {"two record files", {"in", "out"}, driver_units, 0, 4},
    {"skips", {"_", "_", "in", "_"}, driver_units, 0, 3},
    {"output= first leaves the first unit without a file", {"output=log", "in"}, driver_units, 0, 3},
    {"more than 90 units", {}, u91, -1},
    {"more arguments than units", {"a", "b", "c", "d", "e", "f", "g", "h"}, driver_units, -2},
    {"97 with card input", {}, {11, 5, 97, 6}, -3},
    {"-98 with card input", {}, {11, 5, -98, 6}, -3},
    {"97 without card input is an ordinary unit", {"w.txt"}, {97, 6}, 0, 2},
    {"the same name twice", {"a", "_", "a"}, driver_units, -4},
    {"input= without unit 5", {"input=c"}, {11, 12, 6}, -5},
    {"input= twice", {"input=c", "input=d"}, driver_units, -5},
    {"a card file at unit 5 after input=", {"input=c", "_", "_", "_", "_", "d"}, driver_units, -5},
    {"unit 0", {"f"}, {0, 5, 6}, -6},
    {"127 characters", {a127}, driver_units, 0, 3},
    {"128 characters", {a128}, driver_units, -7},
    {"129 characters", {a129}, driver_units, -7},
    {"121 characters at unit 5", {"_", "_", "_", "_", "_", b121}, driver_units, 0, 2},
    {"122 characters at unit 5", {"_", "_", "_", "_", "_", b122}, driver_units, -7},
    {"120 characters at unit 6", {"_", "_", "_", "_", "_", "_", b120}, driver_units, 0, 2},
    {"121 characters at unit 6", {"_", "_", "_", "_", "_", "_", b121}, driver_units, -7},
    {"listing through a regular file", {"output=plain/log"}, driver_units, -8, 0,
     "***ERROR: CANNOT OPEN PRINTED OUTPUT FILE plain/log: Not a directory\n"},
    {"listing into a directory", {"output=sub"}, driver_units, -8, 0,
     "***ERROR: CANNOT OPEN PRINTED OUTPUT FILE sub: Is a directory\n"},
    {"listing onto a record file", {"in.dat", "output=./in.dat"}, driver_units, -8, 0,
     "***ERROR: CANNOT OPEN PRINTED OUTPUT FILE ./in.dat: already connected to unit 11\n"},
    {"listing onto the card file, both bare", {"_", "_", "_", "_", "_", "c", "c"}, driver_units, -8, 0,
     "***ERROR: CANNOT OPEN PRINTED OUTPUT FILE c: already connected to unit 5\n"},
    {"record file through a regular file", {"plain/in.dat"}, driver_units, -9, 0,
     "***ERROR: CANNOT CONNECT UNIT 11 TO FILE plain/in.dat: Not a directory"},
    {"record file is a directory", {"in", "sub"}, driver_units, -9, 0,
     "***ERROR: CANNOT CONNECT UNIT 12 TO FILE sub: Is a directory"},
    {"one file under two names", {"in.dat", "./in.dat"}, driver_units, -9, 0,
     "***ERROR: CANNOT CONNECT UNIT 12 TO FILE ./in.dat: already connected to unit 11"},
    {"record file is the listing", {"output=run.log", "run.log"}, driver_units, -9, 0,
     "***ERROR: CANNOT CONNECT UNIT 12 TO FILE run.log: already connected to unit 6"},
    {"record file is the card file", {"input=c", "c"}, driver_units, -9, 0,
     "***ERROR: CANNOT CONNECT UNIT 12 TO FILE c: already connected to unit 5"},
    {"card file through a regular file", {"input=plain/c"}, driver_units, -9, 0,
     "***ERROR: CANNOT CONNECT UNIT  5 TO FILE plain/c: Not a directory"},
    {"card deck named as a record file", {"Input_Cards"}, driver_units, -9, 0,
     "***ERROR: CANNOT CONNECT UNIT 97 TO FILE Input_Cards: already connected to unit 11"},
    {"scratch named as a record file", {"in", "Scratch"}, driver_units, -9, 0,
     "***ERROR: CANNOT CONNECT UNIT 98 TO FILE Scratch: already connected to unit 12"},
};

TEST_F(Jclpnt, Codes) {
  for (const auto& c : code_cases) {
    SCOPED_TRACE(c.what);
    fresh_dir();
    const outcome o = run(c.args, c.units);
    if (c.code == 0) {
      EXPECT_FALSE(o.code) << o.listing;
      EXPECT_EQ(o.nf, c.nf);
      continue;
    }
    // A fatal check, because the next line dereferences the code.
    ASSERT_TRUE(o.code) << o.listing;
    EXPECT_EQ(*o.code, c.code) << o.listing;
    const std::string term = termination_line("JCLPNT", c.code) + "\n";
    // Must come before the substr below: with a shorter listing the unsigned subtraction would
    // wrap and substr would throw instead of reporting a failure.
    ASSERT_GE(o.listing.size(), term.size());
    EXPECT_EQ(o.listing.substr(o.listing.size() - term.size()), term);
    if (c.code == -8) {
      // Unit 6 stays standard output; the reason is on the error output only.
      EXPECT_EQ(o.err, c.line);
      EXPECT_EQ(o.listing, term);
      // The failed open must not leave unit 6 in the table, half bound to the file that was
      // refused.
      EXPECT_FALSE(unit_connected(6));
    } else {
      EXPECT_EQ(o.err, "");
    }
    if (c.code == -9) {
      // Binding errors come before the echo, card deck errors after it.
      const std::string tail = std::string(c.line) + "\n" + term;
      // The newline in front of tail makes sure that the reason starts a line of its own and is
      // not just the end of a longer one.
      EXPECT_TRUE(o.listing == tail || o.listing.ends_with("\n" + tail)) << o.listing;
    }
  }
}

// ---- the echo ------------------------------------------------------------------

TEST_F(Jclpnt, EchoForms) {
  // The first characters tell where the listing goes: "0** " for standard output, " ** " with a
  // closing " **" once it is redirected. Bare names in sixth and seventh place are echoed with the
  // prefix they stand for, and without arguments there are no parentheses.
  const struct { std::vector<std::string> args; std::string echo; } cases[] = {
      {{}, "0** prog"},
      {{"a.dat", "_", "output=run.log"}, " ** prog(a.dat,_,output=run.log) **"},
      {{"_", "_", "_", "_", "_", "c"}, "0** prog(_,_,_,_,_,input=c)"},
      {{"_", "_", "_", "_", "_", "_", "log"}, " ** prog(_,_,_,_,_,_,output=log) **"},
      {{"input=c", "in", "output=a.log", "out", "output=b.log"},
       " ** prog(input=c,in,output=a.log,out,output=b.log) **"},
  };
  for (const auto& c : cases) {
    fresh_dir();
    const outcome o = run(c.args);
    EXPECT_FALSE(o.code);
    EXPECT_EQ(o.listing, c.echo + "\n");
  }
  // Of two "output=" the later one takes the listing.
  EXPECT_EQ(unit_name(6), "b.log");
}

TEST_F(Jclpnt, EchoAtTheEndOfTheLine) {
  // "prog(" is 5 characters; three arguments of 127 and their commas end at 389.
  const std::string a = name_of('a', 127), b = name_of('b', 127), c = name_of('c', 127);
  const std::string abc = "prog(" + a + "," + b + "," + c + ",";
  // Counting starts at "prog(", not at the stars before it. 389 + 123 = 512 is an exact fit, while
  // a name of 127 would end at 516 and loses its last 4 characters. The closing parenthesis or the
  // comma after an exact fit is still printed, in column 513.
  const std::string to512 = name_of('d', 123), past = name_of('e', 127);
  const std::string warning = "\n\n*** WARNING: RECONSTRUCTED COMMAND LINE TRUNCATED TO 512 CHARACTERS.\n";
  // With "output=L," first the three arguments end at 398.
  const std::string labc = "prog(output=L," + a + "," + b + "," + c + ",";
  // The extra "output=L," is 9 characters, so 398 + 114 = 512 reaches the same limit.
  const std::string l114 = name_of('d', 114);
  const struct { const char* what; std::vector<std::string> args; std::string listing; } cases[] = {
      {"last argument ends at 512: its ) is kept", {a, b, c, to512}, "0** " + abc + to512 + ")\n"},
      {"and the redirected echo keeps its **", {"output=L", a, b, c, l114},
       " ** " + labc + l114 + ") **\n"},
      {"an argument ends at 512 and another follows", {a, b, c, to512, "e"},
       "0** " + abc + to512 + "," + warning},
      {"an argument crosses 512", {a, b, c, past}, "0** " + abc + past.substr(0, 123) + warning},
      {"crossing 512 with the listing redirected", {"output=L", a, b, c, past},
       "0** " + labc + past.substr(0, 114) + warning},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    fresh_dir();
    const outcome o = run(k.args);
    // A cut echo is only a warning: jclpnt still returns and the files are bound.
    EXPECT_FALSE(o.code);
    EXPECT_EQ(o.listing, k.listing);
  }
}

TEST_F(Jclpnt, FullArgumentWarnsAfterItsFileWasConnected) {
  // Both lengths give the same text because the name is cut to 128 characters. A name that fills
  // all 128 is refused even if nothing was lost, since it can't be told from a longer one.
  for (const std::string& arg : {a128, a129}) {
    fresh_dir();
    const outcome o = run({"in", arg});
    ASSERT_TRUE(o.code);
    EXPECT_EQ(o.listing, "\n*** WARNING: FILE NAME \n    " + a128 +
                             "\n*** TRUNCATED ON RECONSTRUCTED COMMAND LINE.\n" +
                             termination_line("JCLPNT", -7) + "\n");
    // The file was created under the cut name before the run ended, so the 129-character argument
    // leaves a 128-character file.
    EXPECT_TRUE(fs::exists(a128));
    EXPECT_EQ(unit_name(12), a128);
  }
}

// ---- the card deck -------------------------------------------------------------

struct deck_case {
  const char* what;
  // nullopt means that the file does not exist before the run, which is different from an empty
  // one.
  std::optional<std::string> deck, scratch, cards;  // files before the run
  std::string want_cards, want_deck;
  std::optional<std::string> want_scratch;           // nullopt: no "Scratch" left
};

const std::string long_line = name_of('x', 80) + "tail";
// Lines before the first separator become the card file, those after it become the new deck, and
// the separator itself is dropped. A later *EOR is copied like any card. Scratch is gone after a
// split; without a separator it stays as it was, or empty if it was new.
const deck_case deck_cases[] = {
    {"missing deck", std::nullopt, std::nullopt, std::nullopt, "", "", ""},
    {"no separator: the deck is used up", "a\nb\n", "OLD\n", std::nullopt, deck_card("a") + deck_card("b"), "",
     "OLD\n"},
    {"+W 00 separator", "a\n+W 00 next\nb\n*EOR\nc", std::nullopt, std::nullopt, deck_card("a"),
     deck_card("b") + deck_card("*EOR") + deck_card("c"), std::nullopt},
    {"*EOR on the first line", "*EOR\na\n", std::nullopt, std::nullopt, "", deck_card("a"), std::nullopt},
    {"separator last: an older longer Scratch does not come back", "a\n+W 00\n", "x\ny\nz\n",
     std::nullopt, deck_card("a"), "", std::nullopt},
    {"carriage returns dropped, long lines cut, lookalikes copied",
     "a\r\n" + long_line + "\n+W 0\n *EOR\n*EO\n+W 00\r\nb\r\n", std::nullopt, std::nullopt,
     deck_card("a") + deck_card(long_line) + deck_card("+W 0") + deck_card(" *EOR") + deck_card("*EO"),
     deck_card("b"), std::nullopt},
    {"an older longer card file is cut", "a\n", std::nullopt, "1\n2\n3\n4\n", deck_card("a"), "", ""},
    {"blank lines are cards", "\n\na\n", std::nullopt, std::nullopt, deck_card("") + deck_card("") + deck_card("a"), "",
     ""},
};

TEST_F(Jclpnt, CardDeck) {
  for (const auto& c : deck_cases) {
    SCOPED_TRACE(c.what);
    fresh_dir();
    if (c.deck) write_file("Input_Cards", *c.deck);
    if (c.scratch) write_file("Scratch", *c.scratch);
    if (c.cards) write_file("Ftn_Unit_5", *c.cards);
    // Two names fill units 11 and 12 and leave unit 5 without one, which is what makes jclpnt take
    // its cards from the deck.
    const outcome o = run({"in", "out"});
    EXPECT_FALSE(o.code) << o.listing;
    EXPECT_EQ(read_file("Ftn_Unit_5"), c.want_cards);
    EXPECT_EQ(read_file("Input_Cards"), c.want_deck);
    EXPECT_EQ(fs::exists("Scratch"), c.want_scratch.has_value());
    if (c.want_scratch) {
      EXPECT_EQ(read_file("Scratch"), *c.want_scratch);
    }
    // Unit 5 is left at the first card.
    std::string got, line;
    while (unit_read_line(5, line)) got += line + "\n";
    // The loop puts back the newline that unit_read_line strips. A unit left further on would make
    // got shorter than the file.
    EXPECT_EQ(got, c.want_cards);
  }
}

TEST_F(Jclpnt, NamedCardFileLeavesTheDeckAlone) {
  // The deck below holds a separator, so a run that touched it would show. The first two cases
  // name the card file, by prefix and by position; the third has no unit 5 in its list.
  const struct { std::vector<std::string> args; std::vector<int64_t> units; } cases[] = {
      {{"in", "input=c"}, driver_units},
      {{"in", "out", "_", "_", "_", "c"}, driver_units},
      {{"in", "out"}, {11, 12, 6}},  // no card input wanted
  };
  for (const auto& c : cases) {
    fresh_dir();
    write_file("Input_Cards", "a\n+W 00\nb\n");
    write_file("c", "card\n");
    const outcome o = run(c.args, c.units);
    EXPECT_FALSE(o.code) << o.listing;
    EXPECT_EQ(read_file("Input_Cards"), "a\n+W 00\nb\n");
    // Neither the default card file nor the work file may appear, as creating them belongs to the
    // splitting of the deck.
    EXPECT_FALSE(fs::exists("Ftn_Unit_5"));
    EXPECT_FALSE(fs::exists("Scratch"));
  }
}

}  // namespace
