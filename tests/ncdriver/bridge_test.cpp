// The record bridge: record files imported to NetCDF and exported back byte for
// byte, what an import looks like, and the refusals of import and export.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "jobctl.h"
#include "ncdriver.h"
#include "numfmt.h"
#include "run_support.h"

using nc_run::output;
using nc_run::workdir;

namespace {

// One record to write: a superlabel (kind LABL, text) or a field whose values
// come from the step and level.
struct rec {
  std::string kind, name;
  // These go into the label as they stand: step is its second word, level the fourth, and w7 and
  // w8 the last two. An import shows w8 as the packing density.
  int64_t step = 0, level = 1, w7 = 0, w8 = 1;
  // The default size is the r36x19 grid with a cyclic column: 36 longitudes and one more that
  // repeats the first.
  int64_t ilg1 = 37, ilat = 19;
  std::string text = "";
};

// Level, step, column and row each add a part of their own, so a value put in the wrong place
// shows up. Level 850, step 6, column 0, row 2 gives 85000 + 6 + 0 + 0.5 = 85006.5.
double value_of(const rec& r, int64_t i, int64_t j) {
  return 100.0 * static_cast<double>(r.level) + static_cast<double>(r.step) + std::sin(0.1 * static_cast<double>(i)) +
         0.25 * static_cast<double>(j);
}

// Records written in-process through the record program's writer.
void write_records(const std::string& path, const std::vector<rec>& recs) {
  // Whatever the record writer prints to the listing is gathered in this string, which has to
  // outlive the capture.
  std::string listing;
  zolka::listing_capture(&listing);
  zolka::ncdriver::record_writer w(path, false);
  for (const rec& r : recs) {
    std::vector<double> v;
    // The eight label words: kind, step, name, level, row length, number of rows, w7 and w8. The
    // third is a placeholder, filled with the characters of the name on the next line.
    int64_t label[8] = {zolka::nc4to8(r.kind), r.step, 0, r.level, r.ilg1, r.ilat, r.w7, r.w8};
    // The name is padded with blanks to the eight bytes of its word. It may have at most eight
    // characters, as LONGNAME has; a longer one would make the padding length wrap around.
    std::memcpy(&label[2], (r.name + std::string(8 - r.name.size(), ' ')).data(), 8);
    if (r.kind == "LABL") {
      std::string t = r.text;
      // A superlabel is 80 characters, padded with blanks or cut, and its bytes are carried
      // unchanged in ten 8-byte values. Its label therefore needs a row length of 10 and one row.
      t.resize(80, ' ');
      v.resize(10);
      std::memcpy(v.data(), t.data(), 80);
    } else {
      // Taking the column modulo 36 makes the 37th column (i = 36) an exact copy of the first. A
      // field of 36 columns never wraps.
      for (int64_t j = 0; j < r.ilat; ++j)
        for (int64_t i = 0; i < r.ilg1; ++i) v.push_back(value_of(r, i % 36, j));
    }
    w.write(label, v);
  }
  w.commit();
  // Ends the capture before the string it writes to goes out of scope.
  zolka::listing_capture(nullptr);
}

struct workspace : workdir {
  // Runs the mkrec tool inside the work directory with the output file as its first argument, and
  // tells whether it succeeded. The caller has to check the result.
  bool mkrec(const std::string& file, std::vector<std::string> args) const {
    args.insert(args.begin(), file);
    return test_support::run_program(dir.path, test_support::tool_bin("mkrec"), args, scratch.path).status == 0;
  }
  // Joins files byte for byte. This makes a valid record file because records simply follow one
  // another, with no header for the file as a whole.
  void cat(const std::string& out, const std::vector<std::string>& in) const {
    std::string all;
    for (const std::string& f : in) all += test_support::read_file(*this / f);
    test_support::write_file(*this / out, all);
  }
};

struct round_trip_case {
  const char* label;
  const char* grid;
  // A plain function pointer, so the lambdas in the table below cannot capture anything; all they
  // need comes in through the workspace.
  void (*make)(const workspace& w);  // writes in.rec
  bool own_cyclic_column = false;    // a cyclic column that does not repeat the first column
};
// GoogleTest finds this by its name and prints the label in failure messages instead of the raw
// bytes of the case.
void PrintTo(const round_trip_case& c, std::ostream* os) { *os << c.label; }

const round_trip_case round_trips[] = {
    {"superlabels_and_a_moving_missing_patch", "r36x19",
     [](const workspace& w) {
       // ASSERT_TRUE returns from this lambda only, not from the test that called it; the test
       // looks for the failure afterwards.
       ASSERT_TRUE(w.mkrec("in.rec", {"--nlon", "36", "--nlat", "19", "--nrec", "3", "--moving", "--superlabel",
                                      "FIRST SUPERLABEL", "--superlabel", "SECOND ONE"}));
     }},
    {"gaussian_without_cyclic_column_density_0", "n16",
     [](const workspace& w) {
       ASSERT_TRUE(w.mkrec("in.rec", {"--grid", "gauss", "--nlon", "64", "--nlat", "32", "--cyclic", "0", "--density",
                                      "0", "--nrec", "2"}));
     }},
    {"packed_density_4", "r36x19",
     [](const workspace& w) {
       ASSERT_TRUE(w.mkrec("in.rec", {"--nlon", "36", "--nlat", "19", "--nrec", "2", "--density", "4", "--moving"}));
     }},
    {"big_endian", "r36x19",
     [](const workspace& w) {
       // The byte order of the input has to survive the way through NetCDF, or the exported file
       // could not be the same bytes.
       ASSERT_TRUE(w.mkrec("in.rec", {"--big", "--nlon", "36", "--nlat", "19", "--nrec", "2", "--superlabel", "BIG"}));
     }},
    {"names_and_levels_one_after_the_other", "r36x19",
     [](const workspace& w) {
       // Options shared by the four field files of this case; each then holds three records, one
       // per step.
       const std::vector<std::string> g{"--nlon", "36", "--nlat", "19", "--nrec", "3"};
       auto with = [&](std::vector<std::string> extra) {
         std::vector<std::string> a = g;
         a.insert(a.end(), extra.begin(), extra.end());
         return a;
       };
       ASSERT_TRUE(w.mkrec("t850.rec", with({"--level", "850", "--missing"})));
       ASSERT_TRUE(w.mkrec("t500.rec", with({"--level", "500"})));
       // No fields at all, just the superlabel, so that it can be placed between the fields of
       // other files.
       ASSERT_TRUE(w.mkrec("mid.rec", {"--nrec", "0", "--superlabel", "BETWEEN"}));
       ASSERT_TRUE(w.mkrec("u.rec", with({"--field", "u"})));
       ASSERT_TRUE(w.mkrec("v.rec", with({"--field", "v"})));
       // The order makes TEMP at 850 fields 1 to 3, TEMP at 500 fields 4 to 6, U 7 to 9 and V 10
       // to 12, with the superlabel after field 6. The Import test below relies on these numbers.
       w.cat("in.rec", {"t850.rec", "t500.rec", "mid.rec", "u.rec", "v.rec"});
     },
     true},
    {"usual_order", "r36x19",
     [](const workspace& w) {
       // The superlabel's label spelled out: step 0, level 0, w7 0, w8 1, then 10 values in one
       // row, which matches the ten words write_records makes of the text.
       std::vector<rec> r{{"LABL", "LABL", 0, 0, 0, 1, 10, 1, "USUAL ORDER"}};
       // Steps are the outer loop, then the levels of TA, then PS. This is the order an export
       // produces without further help, so the import needs to store no record numbers for it.
       for (int64_t s : {6, 12}) {
         for (int64_t l : {1000, 850}) r.push_back({"GRID", "TA", s, l});
         r.push_back({"GRID", "PS", s, 0, 0, 1, 36});  // no cyclic column
       }
       write_records(w / "in.rec", r);
     }},
    {"a_field_absent_and_words_that_differ", "r36x19",
     [](const workspace& w) {
       // TA has no field for step 12 at level 850, its w7 changes from 3 to 4 between steps and
       // its w8 from 1 to 0 between levels, and the superlabel has a name, step and level of its
       // own. None of this follows from the grid and axes, so the import has to keep it for the
       // export to give the same bytes.
       write_records(w / "in.rec", {{"GRID", "TA", 6, 1000, 3, 1},
                                    {"LABL", "NOTE", 5, 2, 10, 1, 9, 1, "A SUPERLABEL OF ITS OWN"},
                                    {"GRID", "TA", 6, 850, 3, 0},
                                    {"GRID", "TA", 12, 1000, 4, 1},
                                    {"GRID", "LONGNAME", 12, 1, 0, -1}});
     }},
};

// Lets other tests build the input of a case by its label. An unknown label throws, so a renamed
// case fails loudly instead of testing nothing.
const round_trip_case& round_trip(const std::string& label) {
  for (const round_trip_case& c : round_trips) {
    if (label == c.label) return c;
  }
  throw std::logic_error("no round trip case " + label);
}

class RoundTrip : public ::testing::TestWithParam<round_trip_case> {};

TEST_P(RoundTrip, ImportThenExportGivesTheFileBack) {
  const round_trip_case& c = GetParam();
  workspace w;
  c.make(w);
  // A failed ASSERT inside make ends only that lambda; without this check the test would go on
  // with an input that is missing or incomplete.
  if (HasFatalFailure()) return;
  const auto imp = w.run({"import", "--grid", c.grid, "in.rec", "in.nc"});
  ASSERT_EQ(imp.status, 0) << imp.err;
  // Nothing may be printed either: a note or warning here would mean that the import changed or
  // dropped something worth telling.
  EXPECT_EQ(imp.err, "");
  const auto exp = w.run({"export", "in.nc", "back.rec"});
  ASSERT_EQ(exp.status, 0) << exp.err;
  EXPECT_EQ(exp.err, "");
  const std::string a = test_support::read_file(w / "in.rec"), b = test_support::read_file(w / "back.rec");
  // The sizes are compared on their own for a readable failure, and the contents as a plain truth
  // value so that a mismatch does not print whole binary files.
  EXPECT_EQ(a.size(), b.size());
  EXPECT_TRUE(a == b) << "the exported file differs from the imported one";

  // A bilinear run onto the grid itself changes no value: record input and
  // record output through the same bridge give the file back as well, but
  // for a cyclic column of its own, which regridding makes the first column.
  const auto same = w.run({"-a", "bil", "-g", c.grid, "--grid", c.grid, "in.rec", "again.rec"});
  ASSERT_EQ(same.status, 0) << same.err;
  // Checked in both directions: the files must be equal when the cyclic column repeats the first,
  // and must differ when the case has a cyclic column of its own.
  EXPECT_EQ(test_support::read_file(w / "again.rec") == a, !c.own_cyclic_column);
}

// The labels become parts of the test names, so they may contain letters, digits and underscores
// only and must be unique.
INSTANTIATE_TEST_SUITE_P(Files, RoundTrip, ::testing::ValuesIn(round_trips),
                         [](const auto& info) { return std::string(info.param.label); });

// What an import holds: variables named after the labels, the steps as time
// values, the levels as a level axis, the coordinates of the grid named, the
// other label words and the superlabels as attributes.
TEST(Import, VariablesAxesAndAttributes) {
  workspace w;
  round_trip("names_and_levels_one_after_the_other").make(w);
  ASSERT_EQ(w.run({"import", "--grid", "r36x19", "in.rec", "in.nc"}).status, 0);
  const output o(w / "in.nc");
  // The two TEMP files share a name and differ in level, so they become one variable with a level
  // axis. U has a single level and gets no such axis; its level is kept in an attribute instead.
  EXPECT_EQ(o.dims("TEMP"), (std::vector<std::string>{"time=3*", "lev=2", "lat=19", "lon=36"}));
  EXPECT_EQ(o.dims("U"), (std::vector<std::string>{"time=3*", "lat=19", "lon=36"}));
  EXPECT_EQ(o.values("time"), (std::vector<double>{0, 1, 2}));
  // The levels stand in the order they first appear in the file, not sorted.
  EXPECT_EQ(o.values("lev"), (std::vector<double>{850, 500}));
  const zolka::hgrid g = zolka::target_grid("r36x19");
  EXPECT_EQ(o.values("lat"), g.lat);
  EXPECT_EQ(o.values("lon"), g.lon);
  EXPECT_FALSE(o.has("lat_bnds"));
  EXPECT_EQ(o.text("TEMP", "record_name"), "TEMP");
  // The trailing blanks are kept, so the export can write the name exactly as it was.
  EXPECT_EQ(o.text("U", "record_name"), "U   ");
  EXPECT_EQ(*o.attr("U", "record_level")->number(), 1);
  EXPECT_EQ(*o.attr("TEMP", "record_density")->number(), 1);
  EXPECT_EQ(*o.attr("TEMP", "record_cyclic")->number(), 1);
  EXPECT_FALSE(o.attr("TEMP", "record_descriptor"));
  // Not in the usual order: each field's place among the fields.
  EXPECT_EQ(o.attr("TEMP", "record_number")->numbers(), (std::vector<double>{1, 4, 2, 5, 3, 6}));
  // Nine fields come before V, since superlabels are not counted. The numbers run over time first
  // and then level, which is why TEMP above has 1 and 4 (step 0 at 850 and 500) before 2 and 5.
  EXPECT_EQ(o.attr("V", "record_number")->numbers(), (std::vector<double>{10, 11, 12}));
  // V's cyclic column (sin 360 degrees) is not quite its first (sin 0): kept beside it.
  EXPECT_EQ(o.text("V", "record_cyclic_column"), "V_cyclic");
  // One value per step and row is enough for the extra column.
  EXPECT_EQ(o.dims("V_cyclic"), (std::vector<std::string>{"time=3*", "lat=19"}));
  EXPECT_EQ(o.text("TEMP", "record_cyclic_column"), "<absent>");
  EXPECT_EQ(o.text("", "superlabel_1"), "BETWEEN");
  // Counted in fields: the three of TEMP at 850 and the three at 500 come before this superlabel.
  EXPECT_EQ(*o.attr("", "superlabel_1_after")->number(), 6);
  EXPECT_FALSE(o.attr("", "superlabel_1_label"));
  // Missing values stay 1.0E38, marked as the fill value.
  EXPECT_EQ(*o.attr("TEMP", "_FillValue")->number(), 1.0E38);
  const std::vector<double> t = o.values("TEMP");
  EXPECT_EQ(std::count(t.begin(), t.end(), 1.0E38), 3 * 3 * 2);  // 3 columns by 2 rows a step, level 850

  // In the usual order no numbers are needed; a cyclic column absent is said.
  workspace u;
  round_trip("usual_order").make(u);
  ASSERT_EQ(u.run({"import", "--grid", "r36x19", "in.rec", "in.nc"}).status, 0);
  const output q(u / "in.nc");
  EXPECT_FALSE(q.attr("TA", "record_number"));
  // PS was written with 36 columns, so the export must not add a 37th.
  EXPECT_EQ(*q.attr("PS", "record_cyclic")->number(), 0);
  EXPECT_EQ(q.values("time"), (std::vector<double>{6, 12}));
  EXPECT_EQ(q.dims("PS"), (std::vector<std::string>{"time=2*", "lat=19", "lon=36"}));
}

// A NetCDF file of fields named names(time, lat, lon), 2 x 3 x 4 values from 0
// on, latitudes north to south, longitudes from 0, the sixth value missing.
void write_small_nc(const std::string& path, const std::vector<std::string>& names) {
  using zolka::ncio::nc_value;
  using zolka::ncio::ntype;
  zolka::ncio::nc_file f = zolka::ncio::nc_file::create(path, zolka::ncio::nc_format::netcdf4);
  const int dt = f.def_dim("time", 2, true), dy = f.def_dim("lat", 3), dx = f.def_dim("lon", 4);
  const int vt = f.def_var("time", ntype::double_, std::vector<int>{dt});
  const int vy = f.def_var("lat", ntype::double_, std::vector<int>{dy});
  const int vx = f.def_var("lon", ntype::double_, std::vector<int>{dx});
  f.put_attr(vt, "units", nc_value::of_text("hours since 2000-01-01"));
  f.put_attr(vy, "units", nc_value::of_text("degrees_north"));
  f.put_attr(vx, "units", nc_value::of_text("degrees_east"));
  std::vector<int> ids;
  for (const std::string& n : names) {
    ids.push_back(f.def_var(n, ntype::float_, std::vector<int>{dt, dy, dx}));
    f.put_attr(ids.back(), "_FillValue", nc_value::of_number(ntype::float_, -999));
  }
  // The dimensions, variables and attributes are complete here; values are written after the
  // define phase ends.
  f.end_define();
  f.write_doubles(vt, std::vector<size_t>{0}, std::vector<size_t>{2}, std::vector<double>{24, 48});
  f.write_doubles(vy, std::vector<size_t>{0}, std::vector<size_t>{3}, std::vector<double>{60, 0, -60});
  f.write_doubles(vx, std::vector<size_t>{0}, std::vector<size_t>{4}, std::vector<double>{0, 90, 180, 270});
  std::vector<double> v(24);
  for (size_t k = 0; k < 24; ++k) v[k] = static_cast<double>(k);
  // Index 5 is step 0, row 1 (the equator), column 1 (90 degrees east), as 5 = 1 * 4 + 1.
  v[5] = -999;
  // Each variable gets the same values, so two of them differ in nothing but their names.
  for (int id : ids) f.write_doubles(id, std::vector<size_t>{0, 0, 0}, std::vector<size_t>{2, 3, 4}, v);
  f.close();
}

// A NetCDF file that never was a record file: a cyclic column where the grid
// starts at 0, the time values as steps, the first four characters as names.
TEST(Export, NetcdfFieldsBecomeRecords) {
  workspace w;
  write_small_nc(w / "x.nc", {"temperature"});
  const auto r = w.run({"export", "x.nc", "x.rec", "--density", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The whole of the error output: shortening the name is reported, and nothing else.
  EXPECT_EQ(r.err, "zolka-nc: note: variable 'temperature' written as records named 'temp'\n");
  std::string listing;
  zolka::listing_capture(&listing);
  zolka::ncdriver::record_reader rd(w / "x.rec");
  std::vector<std::vector<double>> fields;
  std::vector<std::vector<int64_t>> labels;
  while (rd.next()) {
    // Label and values are copied out for each record, because the reader goes on to the next one.
    // The vector gets its full size before unpack fills it.
    labels.emplace_back(rd.label().begin(), rd.label().end());
    fields.emplace_back(static_cast<size_t>(rd.values()));
    rd.unpack(fields.back());
  }
  zolka::listing_capture(nullptr);
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(zolka::name_chars(labels[0][2]), "temp");
  // Words four to eight: level 1 as the variable has no level axis, 5 columns with the cyclic one,
  // 3 rows, 0, and the density 0 asked for on the command line.
  EXPECT_EQ((std::vector<int64_t>(labels[1].begin() + 3, labels[1].end())), (std::vector<int64_t>{1, 5, 3, 0, 0}));
  EXPECT_EQ(labels[1][1], 48);
  // Rows south to north, a fifth column repeating the first, missing as 1.0E38.
  EXPECT_EQ(fields[0], (std::vector<double>{8, 9, 10, 11, 8, 4, 1.0E38, 6, 7, 4, 0, 1, 2, 3, 0}));
}

// A record output is asked for by -f rec or by the output's name; it holds doubles.
TEST(Bridge, RecordOutputByFormatOrName) {
  struct row {
    std::vector<std::string> args;
    bool records;
  } rows[] = {
      {{"remapbil,r10x5", "in.nc", "out.rec"}, true},
      {{"-f", "rec", "remapbil,r10x5", "in.nc", "out"}, true},
      {{"-f", "nc4", "remapbil,r10x5", "in.nc", "out.rec"}, false},
      {{"remapbil,r10x5", "in.rec", "out.nc"}, false},
  };
  // Only the command line is parsed, so the files need not exist. The third row shows that -f wins
  // over the ending of the name, the fourth that a record input does not make the output one.
  for (const row& r : rows) {
    const zolka::ncdriver::command c = zolka::ncdriver::parse_command_line(r.args);
    EXPECT_EQ(c.j.records_out, r.records) << r.args.back();
    // An option left unset counts as false here, so the NetCDF rows pass whether it is absent or
    // off.
    EXPECT_EQ(c.j.f64.value_or(false), r.records) << r.args.back();
  }
}

TEST(Bridge, RefusalsNameTheFileAndLeaveNothing) {
  workspace w;
  ASSERT_TRUE(w.mkrec("t.rec", {"--nlon", "36", "--nlat", "19", "--nrec", "3"}));
  ASSERT_TRUE(w.mkrec("z.rec", {"--nlon", "36", "--nlat", "19", "--field", "zonal"}));
  ASSERT_TRUE(w.mkrec("t0.rec", {"--nlon", "36", "--nlat", "19", "--nrec", "1"}));
  // The same record twice: name, step and level all repeat, which import has to refuse.
  w.cat("twice.rec", {"t0.rec", "t0.rec"});
  w.cat("tz.rec", {"t0.rec", "z.rec"});
  const std::string t = test_support::read_file(w / "t.rec");
  // Taking 100 bytes off the end damages the third record and leaves the first two whole, so the
  // message has to name record 3.
  test_support::write_file(w / "cut.rec", t.substr(0, t.size() - 100));
  std::string dense = t;
  // The density is the eighth 8-byte word, so seven words (56 bytes) come before it in the label,
  // and four bytes come before the label itself. Changing the lowest byte is enough to make the
  // value 40.
  dense[4 + 56] = 40;  // the first label's density word (little-endian)
  test_support::write_file(w / "dense.rec", dense);
  test_support::write_file(w / "junk", "not a file of records");
  ASSERT_EQ(w.run({"import", "--grid", "r36x19", "t.rec", "t.nc"}).status, 0);
  write_small_nc(w / "two.nc", {"temp_a", "temp_b"});
  struct row {
    std::vector<std::string> args;
    // The message without the program name in front and the line end, which the check below adds.
    std::string err;
  } rows[] = {
      {{"import", "t.rec", "o.nc"}, "import: name the grid of t.rec with --grid GRID (for example --grid r360x181)"},
      {{"import", "--grid", "r72x37", "t.rec", "o.nc"},
       "t.rec: record 1 (GRID TEMP) holds 37 x 19 values; grid r72x37 has 72 x 37 points (73 columns with the "
       "cyclic column)"},
      {{"import", "--grid", "r36x19", "t.nc", "o.nc"},
       "t.nc: a NetCDF file; import reads record files (export writes them)"},
      {{"import", "--grid", "r36x19", "junk", "o.nc"},
       "junk: record 1 cannot be read (cut short, or not a record file)"},
      {{"import", "--grid", "r36x19", "cut.rec", "o.nc"},
       "cut.rec: record 3 cannot be read (cut short, or not a record file)"},
      {{"import", "--grid", "r36x19", "dense.rec", "o.nc"},
       "dense.rec: record 1: packing density 40 in its label (0 to 32 are valid)"},
      {{"import", "--grid", "r36x19", "z.rec", "o.nc"},
       "z.rec: record 1 (ZONL TEMP): kind ZONL is not a field on the grid; import carries GRID and LABL records only"},
      {{"import", "--grid", "r36x19", "twice.rec", "o.nc"},
       "twice.rec: record 2 (TEMP, step 0, level 1) repeats record 1; a name holds one field per time step and level"},
      {{"import", "--grid", "r36x19", "t.rec", "t.rec"},
       "t.rec: is the input file t.rec; the output may not be the input"},
      {{"import", "--grid", "r36x19", "none.rec", "o.nc"}, "none.rec: cannot open: No such file or directory"},
      {{"import", "--grid", "x9", "t.rec", "o.nc"},
       "grid text 'x9': neither a grid name (rNXxNY, nN, FN, global_INC, tNgrid or tlNgrid) nor a readable grid "
       "file"},
      {{"export", "t.rec", "o.rec"}, "t.rec: not a NetCDF file; export reads NetCDF (import reads record files)"},
      {{"export", "t.nc", "o.rec", "--density", "7"}, "export: --density '7': expected 0 to 4"},
      {{"export", "t.nc"}, "export: expected IN.nc and OUT.rec (zolka-nc export IN.nc OUT.rec [--density N])"},
      {{"export", "t.nc", "o.rec", "--grid", "r36x19"}, "export: unknown option '--grid' (zolka-nc export --help)"},
      {{"export", "two.nc", "o.rec"},
       "two.nc: variables 'temp_a' and 'temp_b' would both be records named 'temp'; a record_name attribute on one "
       "of them tells them apart"},
      {{"remapbil,r72x37", "t.rec", "o.nc"},
       "t.rec: a record file: name its grid with --grid GRID (for example --grid r360x181 or --grid n32)"},
      {{"remapbil,r72x37", "--grid", "r36x19", "t.nc", "o.nc"},
       "t.nc: a NetCDF file; --grid names the grid of a record file input only"},
      {{"remapbil,r72x37", "--density", "2", "t.nc", "o.nc"},
       "--density: the output o.nc is not a record file (-f rec, or a name ending in .rec)"},
      {{"--grid", "r36x19", "remapbil,r72x37", "tz.rec", "o.nc"},
       "tz.rec: record 2 (ZONL TEMP): a zonal profile; zolka-nc regrids records of kind GRID only (zolka regrids a "
       "zonal record onto one output column, and every later field of its run too)"},
      {{"remapcon,r72x37", "--frac", "t.nc", "o.rec"},
       "--frac: a record output holds no fractions; write NetCDF (-f nc4) for them"},
      // Refused when the regridded fields are written as records, at the end.
      {{"remapbil,r72x37", "two.nc", "o.rec"},
       "o.rec: variables 'temp_a' and 'temp_b' would both be records named 'temp'; a record_name attribute on one "
       "of them tells them apart"},
  };
  // Taken once the inputs are in place and compared after each command, so an output or temporary
  // file left by any refusal is noticed. The rows share these inputs and rely on none of them
  // disappearing.
  const auto before = w.files();
  for (const row& r : rows) {
    const auto p = w.run(r.args);
    EXPECT_EQ(p.status, 1) << r.err;
    // Compared as a whole, so a refusal prints this one line and no notes beside it.
    EXPECT_EQ(p.err, "zolka-nc: " + r.err + "\n");
    EXPECT_EQ(w.files(), before) << r.err;
  }
}

// The fractions of an area-weighted run (--frac) export beside their fields
// under names of their own (the field's name and FRAC), and come back whole
// by an import; an existing output of each command is replaced.
TEST(Bridge, FractionsExportAndExistingOutputsAreReplaced) {
  workspace w;
  ASSERT_TRUE(w.mkrec("t.rec", {"--nlon", "36", "--nlat", "19", "--nrec", "2", "--moving"}));
  // Each output name is taken beforehand by a file of other content, so every command below has to
  // replace something.
  for (const char* f : {"t.nc", "f.nc", "f.rec", "back.nc", "r.rec"}) test_support::write_file(w / f, "old");
  ASSERT_EQ(w.run({"import", "--grid", "r36x19", "t.rec", "t.nc"}).status, 0);
  ASSERT_EQ(w.run({"--frac", "remapcon,r18x9", "t.nc", "f.nc"}).status, 0);
  const auto e = w.run({"export", "f.nc", "f.rec"});
  ASSERT_EQ(e.status, 0) << e.err;
  EXPECT_EQ(e.err, "zolka-nc: note: variable 'TEMP_frac' (the fractions of 'TEMP') written as records named 'TEMPFRAC'\n");
  // The fields are now on the target grid of the run before, so that is the grid to name here.
  ASSERT_EQ(w.run({"import", "--grid", "r18x9", "f.rec", "back.nc"}).status, 0);
  const output f(w / "f.nc"), back(w / "back.nc");
  EXPECT_EQ(back.text("TEMPFRAC", "record_name"), "TEMPFRAC");
  // Compared exactly: neither the export nor the import may round the fractions or the field.
  EXPECT_EQ(back.values("TEMPFRAC"), f.values("TEMP_frac"));
  EXPECT_EQ(back.values("TEMP"), f.values("TEMP"));
  ASSERT_EQ(w.run({"--grid", "r36x19", "remapbil,r18x9", "t.rec", "r.rec"}).status, 0);
  EXPECT_NE(test_support::read_file(w / "r.rec"), "old");
  // The input and the five outputs are left, with no temporary file beside them.
  EXPECT_EQ(w.files(), (std::set<std::string>{"t.rec", "t.nc", "f.nc", "f.rec", "back.nc", "r.rec"}));
}

}  // namespace
