// The command line: both forms, method names, every option, and the refusals.
#include <gtest/gtest.h>

#include <span>


#include "ncdriver.h"
#include "run_support.h"

using namespace zolka;
using namespace zolka::ncdriver;

namespace {

// Splits at whitespace only, with no quoting, so an argument in these tests cannot hold a blank.
// Runs of blanks count as one, and an empty string gives no words at all, which is how the row
// with an empty line reaches the parser as a command line without arguments.
std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> w;
  std::istringstream in(s);
  for (std::string x; in >> x;) w.push_back(x);
  return w;
}

// Hands the parser the arguments alone, without a program name in front: the first word of s is
// already the first option or operator. A refusal comes out as a job_error, which passes through
// here to the caller, and expect_refused depends on that.
command parse(const std::string& s) {
  const auto w = words(s);
  return parse_command_line(w);
}

// Runs each spelling through the same six checks, so the operator form (remapbil,GRID) and the
// option form (-a with -g or -d) are held to one result. The table also covers the short and long
// method names, and values attached to their option, as in -acon -gr10x5.
TEST(CommandLine, BothFormsGiveTheSameJob) {
  struct row {
    // Doubles as the label of a failure, since every row shares the same checks.
    const char* line;
    method how;
    const char* grid;
    // Tells how the grid was given, not what its name looks like: grid.txt after remapcon, expects
    // false, and only the row with -d expects true.
    bool grid_is_file;
  };
  const row rows[] = {
      {"remapbil,r360x181 in.nc out.nc", method::bilinear, "r360x181", false},
      {"remapbic,n80 in.nc out.nc", method::bicubic, "n80", false},
      {"remapcon,grid.txt in.nc out.nc", method::conservative, "grid.txt", false},
      {"-a bil -g r360x181 in.nc out.nc", method::bilinear, "r360x181", false},
      {"-a bilinear -g F48 in.nc out.nc", method::bilinear, "F48", false},
      {"-a bicubic -g n80 in.nc out.nc", method::bicubic, "n80", false},
      {"-a conservative -g r10x5 in.nc out.nc", method::conservative, "r10x5", false},
      {"-a aave -d tmpl.nc in.nc out.nc", method::conservative, "tmpl.nc", true},
      {"in.nc -a con out.nc -g r10x5", method::conservative, "r10x5", false},  // options anywhere
      {"-acon -gr10x5 in.nc out.nc", method::conservative, "r10x5", false},
  };
  // The checks are EXPECT, not ASSERT, so one bad row does not hide the rows after it.
  for (const row& r : rows) {
    const command c = parse(r.line);
    EXPECT_EQ(c.what, command::regrid) << r.line;
    EXPECT_EQ(c.j.how, r.how) << r.line;
    EXPECT_EQ(c.j.grid, r.grid) << r.line;
    EXPECT_EQ(c.j.grid_is_file, r.grid_is_file) << r.line;
    EXPECT_EQ(c.j.in, "in.nc") << r.line;
    EXPECT_EQ(c.j.out, "out.nc") << r.line;
  }
}

// Parses three main command lines: one that sets most options, one that gives several of them
// their other value, and one with no options that pins the defaults. A field whose default equals
// the value asked for would prove nothing in a single parse, so the three belong together.
TEST(CommandLine, EveryOptionSetsItsField) {
  // --uv is given twice, once with its value as the next word and once after an equals sign. The
  // two must add up to two pairs instead of the later one replacing the earlier.
  const command c = parse(
      "--var tas,pr --uv ua,va --uv=u10,v10 -b F64 -f nc4 -z zip_3 --lat-order ns --no-history -P 3 "
      "remapbil,r36x19 in.nc out.nc");
  const job& j = c.j;
  EXPECT_EQ(j.vars, (std::vector<std::string>{"tas", "pr"}));
  // Has to be ASSERT: with fewer than two pairs the next line would index past the end of the
  // vector.
  ASSERT_EQ(j.pairs.size(), 2u);
  // The second pair comes from the --uv=u10,v10 form, so this checks both that spelling and that
  // pairs keep the order of the command line.
  EXPECT_EQ(j.pairs[1], (std::pair<std::string, std::string>{"u10", "v10"}));
  // f64 has three states: not given, F32 and F64. The first operand asks whether -b was given at
  // all, the second what it chose.
  EXPECT_TRUE(j.f64 && *j.f64);
  EXPECT_EQ(*j.format, ncio::nc_format::netcdf4);
  EXPECT_EQ(j.zip, 3);
  EXPECT_EQ(j.order, lat_order::ns);
  EXPECT_FALSE(j.history);
  EXPECT_EQ(j.threads, 3);
  // The recorded command is the program name and then the arguments in their given order, joined
  // by single blanks. It is filled in even though --no-history is on this line, and --uv=u10,v10
  // keeps its equals sign, so the text is what was typed and not rebuilt from the parsed fields.
  EXPECT_EQ(j.command, "zolka-nc --var tas,pr --uv ua,va --uv=u10,v10 -b F64 -f nc4 -z zip_3 --lat-order ns "
                       "--no-history -P 3 remapbil,r36x19 in.nc out.nc");

  // The counterpart of the first line: F32 for F64, nc2 for nc4, keep for ns, and none in place of
  // named pairs. It uses con because --frac and --valid-min are refused with the other methods
  // tried below.
  const command a = parse("--frac --valid-min 0.25 --uv none -b F32 -f nc2 --lat-order keep -a con -g n16 i o");
  EXPECT_TRUE(a.j.frac);
  // 0.25 is exact in binary, so plain equality is enough here.
  EXPECT_EQ(*a.j.valid_min, 0.25);
  // --uv none switches off the automatic search for vector pairs, which the defaults below have on
  // for remapbil.
  EXPECT_FALSE(a.j.auto_pairs);
  // The star matters: -b F32 leaves a value that is present and false. Without the star the test
  // would ask whether -b was given, which is what the check on the defaults does.
  EXPECT_FALSE(*a.j.f64);
  EXPECT_EQ(*a.j.format, ncio::nc_format::offset64);
  EXPECT_EQ(a.j.order, lat_order::keep);

  // No options at all. The thread count found here is also the reference for -P 0 further down.
  const command d = parse("remapbil,r36x19 in.nc out.nc");
  EXPECT_TRUE(d.j.auto_pairs);
  // Empty, not false: without -b the job records no choice of precision, and the same holds for
  // the format on the next line.
  EXPECT_FALSE(d.j.f64);
  EXPECT_FALSE(d.j.format);
  EXPECT_TRUE(d.j.history);
  // The default depends on the machine that runs the test, so only the lower bound can be fixed.
  EXPECT_GE(d.j.threads, 1);
  EXPECT_EQ(parse("-P 0 remapbil,r36x19 in.nc out.nc").j.threads, d.j.threads);  // 0: every core, as the default
  EXPECT_EQ(parse("remapcon,r36x18 in.nc out.nc").j.auto_pairs, false);  // no pairs by area weighting
}

TEST(CommandLine, HelpAndVersion) {
  EXPECT_EQ(parse("--help").what, command::help);
  // The line is a complete job, yet -h at its very end still turns it into a request for help.
  EXPECT_EQ(parse("remapbil,r10x5 a b -h").what, command::help);
  EXPECT_EQ(parse("--version").what, command::version);
  // rfind with start position 0 can match only at the beginning, so a result of 0 means the text
  // starts with the program name and a blank.
  EXPECT_EQ(version_text().rfind("zolka-nc ", 0), 0u);
  // The help is searched for literal pieces, so spacing and case count: renaming an option or its
  // placeholder, such as METHOD or zip_N, needs the same change in this list.
  const std::string h = help_text();
  for (const char* opt : {"-a METHOD", "-g GRID", "-d FILE", "--var LIST", "--uv U,V", "--uv none", "--frac",
                          "--valid-min F", "-b F32|F64", "-f nc|nc2|nc4|nc4c", "-z zip_N", "--lat-order keep|sn|ns",
                          "--no-history", "-P N", "--help", "--version", "griddes FILE", "remapbil", "remapbic",
                          "remapcon", "bilinear", "bicubic", "conservative", "aave", "rNXxNY", "nN, FN", "tNgrid, tlNgrid",
                          "global_INC"})
    EXPECT_NE(h.find(opt), std::string::npos) << opt;
}

// A command line refused, and the message it must be refused with.
struct refusal {
  // Split by words, so blanks separate arguments and cannot be part of one.
  const char* line;
  const char* message;  // the whole message; '*' stands for any text
};
// Parses each line and passes a row only when a job_error comes out whose text matches the
// pattern. An exception of another type is not caught here: it leaves the loop, and the remaining
// rows go unchecked.
void expect_refused(std::span<const refusal> rows) {
  for (const refusal& r : rows) {
    try {
      // The result is dropped on purpose, as a normal return is already the failure.
      parse(r.line);
      // ADD_FAILURE notes the failure and goes on, where FAIL would return from this function and
      // skip the remaining rows.
      ADD_FAILURE() << r.line << ": accepted";
    } catch (const job_error& e) {
      // A pattern without a star must equal the entire message, so rewording a message in the
      // parser breaks its row here. The actual text is printed under the command line to make the
      // two easy to compare.
      EXPECT_TRUE(nc_run::glob(e.what(), r.message)) << r.line << "\n  " << e.what();
    }
  }
}

// Each message has to quote the argument at fault or name the option. Some rows depend on how
// words are consumed: in -P -1 the second word is taken as the value of -P despite its dash, so
// the complaint is about the number and not about an unknown option. A record output is recognised
// both by -f rec and by a name ending in .rec, and remapdis is refused for either.
TEST(CommandLine, RefusalsNameTheCulprit) {
  // Where two sources disagree, as with -a bil remapbil,r10x5, the row expects a refusal even
  // though both name the same method; neither silently wins.
  const refusal rows[] = {
      {"remapycon,r10x5 a b",
       "method 'remapycon': not supported; supported: remapbil, remapbic, remapcon, remapnn, remapdis"},
      {"-a near -g r10x5 a b", "method 'near': not supported; supported: bil (bilinear), bic (bicubic), "
                               "con (conservative, aave), nn (nearest), dis (distance)"},
      {"-a idw -g r10x5 a b", "method 'idw': not supported; supported: *"},
      {"-a nn remapnn,r10x5 a b", "'remapnn,r10x5' and -a both name a method; give one"},
      {"-a dis -g r10x5 -d t.nc a b", "-g and -d both name a grid; give one"},
      {"remapdis,r10x5 a b.rec", "remapnn and remapdis write NetCDF, as a map's output is; not a record file"},
      {"-a nn -g r10x5 -f rec a b", "remapnn and remapdis write NetCDF, as a map's output is; not a record file"},
      {"remapbil a b", "'remapbil': no target grid (remapbil,GRID)"},
      {"remapbil, a b", "'remapbil,': no target grid*"},
      {"-a bil a b", "no target grid given (-g GRID or -d FILE)"},
      {"-a bil -g r10x5 -d x.nc a b", "-g and -d both name a grid; give one"},
      {"-a bil remapbil,r10x5 a b", "'remapbil,r10x5' and -a both name a method; give one"},
      {"a b", "'a': not a command or operator; *"},
      {"", "no method given *"},
      {"remapbil,r10x5 a", "expected an input and an output file (... GRID IN OUT)"},
      {"remapbil,r10x5 a b c", "too many arguments: 'c'; zolka-nc takes one input and one output file"},
      {"--frac remapbil,r10x5 a b", "--frac needs area weighting (con)*"},
      {"--valid-min 0.5 remapbic,r10x5 a b", "--valid-min needs area weighting (con)*"},
      {"--uv u,v remapcon,r10x5 a b", "--uv: area weighting (con) regrids vector components as scalars*"},
      {"--uv u remapbil,r10x5 a b", "--uv 'u': expected two different variables U,V (or none)"},
      {"--uv u,u remapbil,r10x5 a b", "--uv 'u,u': expected two different variables*"},
      {"--valid-min 1.5 remapcon,r10x5 a b", "--valid-min '1.5': expected a fraction from 0 to 1"},
      {"--valid-min x remapcon,r10x5 a b", "--valid-min 'x': expected a fraction from 0 to 1"},
      {"-b F16 remapcon,r10x5 a b", "-b 'F16': expected F32 or F64"},
      {"-f nc5 remapcon,r10x5 a b", "-f 'nc5': expected nc, nc2, nc4, nc4c or rec"},
      {"--density 5 remapbil,r10x5 a b.rec", "--density '5': expected 0 to 4"},
      {"--density 2 remapbil,r10x5 a b", "--density: the output b is not a record file*"},
      {"-f rec -z zip_1 remapcon,r10x5 a b", "-z: a record output is not compressed; leave -z out, or write NetCDF (-f nc4)"},
      {"-z zip_0 remapcon,r10x5 a b", "-z 'zip_0': expected zip_N with N from 1 to 9"},
      {"-z gzip remapcon,r10x5 a b", "-z 'gzip': expected zip_N*"},
      {"-f nc -z zip_1 remapcon,r10x5 a b", "-z: compression needs the output format nc4 or nc4c, not nc"},
      {"--lat-order up remapcon,r10x5 a b", "--lat-order 'up': expected keep, sn or ns"},
      {"-P -1 remapcon,r10x5 a b", "-P '-1': expected a number of threads"},
      {"--var , remapcon,r10x5 a b", "--var: empty variable name; --var takes names separated by commas (--var tas,pr)"},
      {"--frobnicate remapcon,r10x5 a b", "unknown option '--frobnicate' (zolka-nc --help lists them)"},
      {"--frac=1 remapcon,r10x5 a b", "option '--frac' takes no value"},
      {"remapcon,r10x5 a b -g", "option '-g' needs a value"},
  };
  expect_refused(rows);
}

// CDO command lines as users paste them: the options zolka-nc shares with CDO
// are taken, the remapping operator also as the first of a chain.
TEST(CommandLine, CdoOptionsAndChainedOperator) {
  // The dash before remapbil is the chain spelling and must not make it an unknown option. The
  // fields are the same as without the dash.
  const command c = parse("-b F64 -f nc4 -z zip_1 -P 4 -remapbil,r360x180 in.nc out.nc");
  EXPECT_EQ(c.j.how, method::bilinear);
  EXPECT_EQ(c.j.grid, "r360x180");
  EXPECT_EQ(c.j.in, "in.nc");
  EXPECT_EQ(c.j.out, "out.nc");
  EXPECT_TRUE(*c.j.f64);
  EXPECT_EQ(*c.j.format, ncio::nc_format::netcdf4);
  EXPECT_EQ(c.j.zip, 1);
  EXPECT_EQ(c.j.threads, 4);
  // Here the options follow the operator, so a dashed operator does not end the option list.
  EXPECT_EQ(parse("-remapcon,n32 -f nc4c i o").j.how, method::conservative);
}

// Every CDO operator or option zolka-nc does not take says what does the same
// here, or that nothing does and what to do instead.
TEST(CommandLine, CdoOperatorsAndOptionsSayWhatWorks) {
  // Hints reuse the operator's own arguments where they carry over: -selname,tas,pr becomes --var
  // tas,pr, while -selvar without names gives --var LIST. A dashed word that is not a known
  // operator, such as -timmean, is reported as an unknown option first. Options that mean
  // something else in CDO need care: -a takes the next word as its value, so -a remapbil,r10x5
  // swallows the operator and the message has to explain that, and -m 1e20 is told apart from -m
  // w.nc, which is a map.
  const refusal rows[] = {
      {"-remapbil,r360x180 -selname,tas in out", "CDO operator '-selname,tas': use --var tas"},
      {"remapbil,r360x180 -selname,tas,pr in out", "CDO operator '-selname,tas,pr': use --var tas,pr"},
      {"selname,tas in out", "CDO operator 'selname,tas': use --var tas"},
      {"remapbil,r10x5 -selvar in out", "CDO operator '-selvar': use --var LIST"},
      {"remapbil,r10x5 -invertlat in out", "CDO operator '-invertlat': use --lat-order sn or ns"},
      {"remapbil,r10x5 -griddes in out", "CDO operator '-griddes': use zolka-nc griddes FILE"},
      {"remapbil,r10x5 -sellevel,500 in out",
       "CDO operator '-sellevel,500' is not supported by zolka-nc; every level is regridded; select levels before "
       "or after"},
      {"remapbil,r10x5 -seltimestep,1 in out",
       "CDO operator '-seltimestep,1' is not supported by zolka-nc; every time step is regridded; select steps "
       "before or after"},
      {"-setmissval,-999 remapbil,r10x5 in out",
       "CDO operator '-setmissval,-999' is not supported by zolka-nc; the input's _FillValue and missing_value "
       "are kept; set them before or after"},
      {"remapbil,r10x5 -delname,x in out", "CDO operator '-delname,x' is not supported by zolka-nc; --var names the "
                                           "variables to keep"},
      {"remapbil,r10x5 -sellonlatbox,0,10,0,10 in out", "CDO operator '-sellonlatbox,0,10,0,10' is not supported*"},
      {"remapbil,r10x5 -timmean in out", "unknown option '-timmean' (zolka-nc --help lists them); as a CDO operator "
                                         "it is not supported by zolka-nc, which takes remapbil, remapbic, remapcon, remapnn and "
                                         "remapdis"},
      {"-remapcon2,r10x5 in out",
       "method 'remapcon2': not supported; supported: remapbil, remapbic, remapcon, remapnn, remapdis"},
      {"remaplaf,r10x5 in out",
       "method 'remaplaf': not supported; supported: remapbil, remapbic, remapcon, remapnn, remapdis"},
      {"genlaf,r10x5 in out",
       "CDO operator 'genlaf,r10x5' is not supported by zolka-nc; this map is not made here; genbil, genbic, gencon, "
       "gennn and gendis,GRID IN MAP write maps, remap,GRID,MAP applies any"},
      {"-genycon,r10x5 in out", "CDO operator '-genycon,r10x5' is not supported by zolka-nc; this map is not made*"},
      {"remap,r10x5 in out", "'remap,r10x5': expected remap,GRID,MAP"},
      {"remap in out", "'remap': expected remap,GRID,MAP (or -m MAP)"},
      {"-a bil remap,r10x5,w.nc in out", "'remap,r10x5,w.nc' gives the map and its target grid; leave out -a, -g and -d"},
      {"-m w.nc -g r10x5 in out", "-m w.nc: the map gives the method and the target grid; leave out -a, -g and -d"},
      {"--renormalise remapcon,r10x5 in out",
       "--renormalise: only a map is renormalised (remap,GRID,MAP or -m MAP)"},
      {"--map-layout esmf remapcon,r10x5 in out",
       "--map-layout: only a map written (genbil|genbic|gencon|gennn|gendis) has a layout to choose"},
      {"--map-layout grib gencon,r10x5 in out", "--map-layout 'grib': expected scrip or esmf"},
      {"--frac gencon,r10x5 in out",
       "genbil|genbic|gencon|gennn|gendis write the weights alone: --frac, --valid-min, -z and -f are for a "
       "regridding"},
      {"--frac gennn,r10x5 in out", "genbil|genbic|gencon|gennn|gendis write the weights alone: *"},
      {"remapbil,r10x5 remapcon,r1x4 in out",
       "'remapcon,r1x4': a second operator; zolka-nc takes one (remapbil|remapbic|remapcon|remapnn|remapdis,GRID)"},
      {"cdo remapbil,r10x5 in out", "'cdo': leave it out; zolka-nc takes the options and the operator that follow it"},
      {"-O remapbil,r10x5 in out",
       "CDO option '-O' is not supported by zolka-nc; the output file is always replaced; leave it out"},
      {"--no_history remapbil,r10x5 in out", "CDO option '--no_history': use --no-history"},
      {"-L remapbil,r10x5 in out", "CDO option '-L' is not supported by zolka-nc; every netCDF call is made on one "
                                   "thread already; leave it out"},
      {"-s remapbil,r10x5 in out", "CDO option '-s' is not supported by zolka-nc; leave it out"},
      {"-m 1e20 remapbil,r10x5 in out", "-m 1e20: -m names a map file here (as ncremap's -m); CDO's -m (a missing "
                                        "value) is not supported by zolka-nc: missing values come from _FillValue "
                                        "and missing_value; leave it out"},
      {"-a remapbil,r10x5 in out", "-a 'remapbil,r10x5': -a names the method here (bil, bic, con, nn or dis); "
                                   "CDO's -a (an absolute time axis) is not supported by zolka-nc; leave it out"},
      {"-b I16 remapbil,r10x5 in out", "-b 'I16': expected F32 or F64"},
      {"-f grb2 remapbil,r10x5 in out", "-f 'grb2': expected nc, nc2, nc4, nc4c or rec"},
      {"-z zstd remapbil,r10x5 in out", "-z 'zstd': expected zip_N with N from 1 to 9"},
  };
  expect_refused(rows);
  // A file may still be named like an operator.
  EXPECT_EQ(parse("remapbil,r10x5 info copy").j.in, "info");
}

}  // namespace
