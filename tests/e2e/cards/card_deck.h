// Card decks and listing pieces for runs of the program on control cards, and
// the check of one run against its expected listing and termination code.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/cards/run_zolka.h"
#include "support/cards.h"
#include "jobctl.h"

namespace zolka_e2e {

using test_support::card1;
using test_support::card2;
using test_support::list;

inline const std::string kBil = "BILINEAR INTERPOLATION.\n";
inline const std::string kArea = "AREA-WEIGHTED INTERPOLATION.\n";
inline const std::string kInReg =
    "INPUT GRID IS UNSHIFTED LAT/LON.\n"
    "INPUT GRID IS ASSUMED TO HAVE A CYCLIC LONGITUDE.\n";
inline const std::string kOutGauss = "OUTPUT GRID IS GAUSSIAN.\nOUTPUT GRID WILL HAVE A CYCLIC LONGITUDE.\n";
inline const std::string kNoLabels = "SUPERLABELS FROM INPUT FILE WON'T BE WRITTEN OUT.\n";
inline const std::string kScalar = "INTERPOLATE A SCALAR FIELD.\n";
inline const std::string kZeroShifts = "OUTPUT LAT/LON SHIFTS= 0.0000000 0.0000000\n";
// The settings echo of a card with these sizes, nocyc, method and ifld (each
// as printed) and everything else blank.
inline std::string echo(const char* sizes, const char* nocyc = " 0", const char* interp = " 1",
                        const char* ifld = " 0") {
  return std::string("GRID SIZE") + sizes + " NOCYC=" + nocyc + " INTERP=" + interp +
         " NPKGG= 0 SPVAL= 0.00000E+00 INPUT LAT/LON SHIFTS= 0.0000000 0.0000000 ISLBL= 0 IFLD=" + ifld + "\n";
}

struct card_case {
  const char* name;
  std::string cards;
  std::vector<std::string> args;  // empty: in.dat out.dat input=cards.txt
  std::string listing;            // expected lines before the termination line
  int code;                       // the code of the termination line, under ZOLKA
  bool whole = true;              // false: listing is only the start of the output
};

inline void PrintTo(const card_case& c, std::ostream* os) { *os << c.name; }

// Run the case (files in.dat, u.dat, v.dat empty and cards.txt) and check the
// listing, the termination line and the exit status.
inline void check_run(const card_case& c) {
  std::vector<std::string> args = c.args;
  if (args.empty()) args = {"in.dat", "out.dat", "input=cards.txt"};
  const auto r = run_zolka(args, {{"in.dat", ""}, {"u.dat", ""}, {"v.dat", ""}, {"cards.txt", c.cards}});
  const std::vector<std::string> lines = after_echo(r.out);
  std::vector<std::string> want = test_support::split_lines(c.listing);
  const std::string term = zolka::termination_line("ZOLKA", c.code);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), term);
  if (c.whole) {
    want.push_back(term);
    EXPECT_EQ(lines, want);
  } else {
    ASSERT_GE(lines.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(want.size())), want);
  }
  EXPECT_EQ(r.status, c.code < 0 ? 134 : 0);
}

}  // namespace zolka_e2e
