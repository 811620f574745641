// The table of options, through the entries --help lists: each option as
// listed takes a value or refuses one, and every way of giving a value gives
// the same job.
#include <gtest/gtest.h>

#include <sstream>

#include "ncdriver.h"
#include "run_support.h"

using namespace zolka;
using namespace zolka::ncdriver;

namespace {

// One option name as the help lists it; takes_value is true when a word follows the name, as in
// "-a METHOD".
struct listed {
  std::string name;
  bool takes_value;
};

// The options of --help's Options section: "  -a METHOD   text", "  -h, --help   text".
std::vector<listed> listed_options() {
  std::vector<listed> out;
  std::istringstream in(help_text());
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line == "Options:") {
      inside = true;
      continue;
    }
    // The section ends at the first line not indented by two spaces, an empty line included.
    if (inside && line.rfind("  ", 0) != 0) break;
    // Continuation lines are indented further, so their third character is a blank and not the
    // dash that starts an entry.
    if (!inside || line.rfind("  -", 0) != 0) continue;
    // The usage runs from column 2 to the next double blank, so a single blank between a name and
    // its value word stays inside it.
    const std::string usage = line.substr(2, line.find("  ", 2) - 2);
    // Names apart: "-h, --help".
    for (size_t at = 0; at != std::string::npos;) {
      // For "-h, --help" the separator is found at 2, giving "-h"; the next search starts at 4, on
      // the dash of "--help". Looking for the dash too keeps a plain comma in a value word from
      // splitting the entry.
      const size_t next = usage.find(", -", at);
      const std::string name = usage.substr(at, next == std::string::npos ? std::string::npos : next - at);
      const size_t blank = name.find(' ');
      out.push_back({name.substr(0, blank), blank != std::string::npos});
      at = next == std::string::npos ? next : next + 2;
    }
  }
  return out;
}

// A job_error is left to escape here, so a refused command line fails the calling test.
command parse(std::vector<std::string> w) { return parse_command_line(w); }

// The message of the refusal, or a marker that matches no expected message, so that a wrongly
// accepted command line shows up in the comparison.
std::string refusal(std::vector<std::string> w) {
  try {
    parse_command_line(w);
  } catch (const job_error& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(OptionTable, EveryListedOptionTakesOrRefusesAValue) {
  const std::vector<listed> options = listed_options();
  // Stops here if the help is read wrongly: with an empty list the loop below would pass without
  // checking anything.
  ASSERT_EQ(options.size(), 23u);  // the help's entries, -h and --help, -V and --version counted apart
  for (const listed& o : options) {
    if (o.takes_value) {
      // The option comes last, so no word is left that could be taken as its value.
      EXPECT_EQ(refusal({"remapcon,r10x5", "a", "b", o.name}), "option '" + o.name + "' needs a value") << o.name;
    } else if (o.name.rfind("--", 0) == 0) {
      EXPECT_EQ(refusal({"remapcon,r10x5", "a", "b", o.name + "=1"}), "option '" + o.name + "' takes no value");
    } else {
      // A short option has its value glued on, as in "-hx"; the message must still name "-h"
      // alone.
      EXPECT_EQ(refusal({"remapcon,r10x5", "a", "b", o.name + "x"}), "option '" + o.name + "' takes no value");
    }
  }
}

// A value given as "--opt=v" or "--opt v", "-o v" or "-ov".
TEST(OptionTable, EveryFormOfAValueGivesTheSameJob) {
  // Two spellings of one option; b starts with the bare option name, which the loop uses as its
  // label.
  struct row {
    std::vector<std::string> a, b;
  };
  const row rows[] = {
      {{"--density=2"}, {"--density", "2"}},
      {{"--var=tas,pr"}, {"--var", "tas,pr"}},
      {{"--lat-order=ns"}, {"--lat-order", "ns"}},
      {{"--grid=r10x5"}, {"--grid", "r10x5"}},
      {{"-P3"}, {"-P", "3"}},
      {{"-bF64"}, {"-b", "F64"}},
      {{"-fnc4"}, {"-f", "nc4"}},
      {{"-zzip_4"}, {"-z", "zip_4"}},
      {{"--valid-min=0.5"}, {"--valid-min", "0.5"}},
  };
  auto with = [](std::vector<std::string> w) {
    for (const char* x : {"remapcon,r10x5", "a", "b.rec"}) w.push_back(x);
    return w;
  };
  for (const row& r : rows) {
    const std::string what = r.b[0];
    std::vector<std::string> a = with(r.a), b = with(r.b);
    if (what == "-f" || what == "-z") a.back() = b.back() = "b.nc";  // a record output is not compressed
    const command x = parse(a), y = parse(b);
    // Every field is compared for every row, so a spelling that disturbs another option's field is
    // caught as well.
    EXPECT_EQ(x.j.density, y.j.density) << what;
    EXPECT_EQ(x.j.vars, y.j.vars) << what;
    EXPECT_EQ(x.j.order, y.j.order) << what;
    EXPECT_EQ(x.j.in_grid, y.j.in_grid) << what;
    EXPECT_EQ(x.j.threads, y.j.threads) << what;
    EXPECT_EQ(x.j.f64, y.j.f64) << what;
    EXPECT_EQ(x.j.format, y.j.format) << what;
    EXPECT_EQ(x.j.zip, y.j.zip) << what;
    EXPECT_EQ(x.j.valid_min, y.j.valid_min) << what;
  }
  // Equal jobs would also result if both spellings were ignored, so a few values are checked
  // outright.
  EXPECT_EQ(parse({"--grid=r10x5", "remapcon,r10x5", "a", "b"}).j.in_grid, "r10x5");
  EXPECT_EQ(parse({"-P3", "remapcon,r10x5", "a", "b"}).j.threads, 3);
  EXPECT_EQ(*parse({"--density=2", "remapcon,r10x5", "a", "b.rec"}).j.density, 2);
}

// The words of the options with fixed choices; of an option given twice the later wins.
TEST(OptionTable, ValueWords) {
  // An empty optional means the job leaves that choice unset.
  struct row {
    std::vector<std::string> opts;
    method how;
    std::optional<bool> f64;
    std::optional<ncio::nc_format> format;
    bool records;
    lat_order order;
  };
  using F = ncio::nc_format;
  // The row with two -a and two -f expects the second of each; the "rec" row expects f64 to be
  // true although no -b is given.
  const row rows[] = {
      {{"-a", "bilinear", "-g", "r10x5"}, method::bilinear, std::nullopt, std::nullopt, false, lat_order::target},
      {{"-a", "bic", "-g", "r10x5", "-b", "f32"}, method::bicubic, false, std::nullopt, false, lat_order::target},
      {{"-a", "aave", "-g", "r10x5", "-b", "f64", "-f", "nc"}, method::conservative, true, F::classic, false,
       lat_order::target},
      {{"-a", "con", "-g", "r10x5", "-f", "nc2", "--lat-order", "sn"}, method::conservative, std::nullopt,
       F::offset64, false, lat_order::sn},
      {{"-a", "bil", "-a", "con", "-g", "r10x5", "-f", "nc4", "-f", "nc4c"}, method::conservative, std::nullopt,
       F::netcdf4_classic, false, lat_order::target},
      {{"-a", "bil", "-g", "r10x5", "-f", "rec"}, method::bilinear, true, std::nullopt, true, lat_order::target},
  };
  for (const row& r : rows) {
    std::vector<std::string> w = r.opts;
    w.push_back("a");
    w.push_back("b");
    const command c = parse(w);
    // The index tells apart rows that start with the same method word; it needs r to be a
    // reference into rows, not a copy.
    const std::string what = r.opts[1] + " " + std::to_string(&r - rows);
    EXPECT_EQ(c.j.how, r.how) << what;
    EXPECT_EQ(c.j.f64, r.f64) << what;
    EXPECT_EQ(c.j.format, r.format) << what;
    EXPECT_EQ(c.j.records_out, r.records) << what;
    EXPECT_EQ(c.j.order, r.order) << what;
  }
}

}  // namespace
