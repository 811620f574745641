// Support for end-to-end runs of the record loop: sample files from the sample
// writer, cards with the defaults of these runs, and the output record files
// read back in-process.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "jobctl.h"
#include "label.h"
#include "numfmt.h"
#include "recio.h"
#include "support/cards.h"
#include "support/process.h"

namespace recloop_e2e {

using test_support::process_result;
using test_support::read_file;
using test_support::run_program;
using test_support::temp_dir;
using test_support::write_file;
using test_support::zolka_bin;

// Write a sample file with the helper; args as for mkrec after the file name.
inline bool mkrec(const temp_dir& dir, const std::string& name, std::vector<std::string> args) {
  args.insert(args.begin(), name);
  return run_program(dir.path, test_support::tool_bin("mkrec"), args).status == 0;
}

// Card 1 with the defaults of these runs: missing value 1.0E38, no shifts,
// superlabels copied.
inline std::string card1(int nlg, int nlat, int nocyc, int kind, int npkgg, const char* spvalc = "1.E38",
                         const char* shftlt = "0.", const char* shftlg = "0.", int islbl = 1, int ifld = 0) {
  return test_support::card1(nlg, nlat, nocyc, kind, npkgg, spvalc, shftlt, shftlg, islbl, ifld);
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
