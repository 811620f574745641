// Control cards in their fixed columns, for runs of the program.
#pragma once
#include <cstdio>
#include <initializer_list>
#include <string>

namespace test_support {

// One card as the card deck leaves it in a card file: 80 columns and a newline.
inline std::string deck_card(std::string s) {
  s.resize(80, ' ');
  return s + "\n";
}

// Card 1 in its columns: nlg 11-15, nlat 16-20, nocyc 21-22, kind 23-25,
// npkgg 26-30, spvalc 31-40, shftlt 41-50, shftlg 51-60, islbl 61-65, ifld 66-70.
inline std::string card1(int nlg, int nlat, int nocyc = 0, int kind = 1, int npkgg = 0, const char* spvalc = "",
                         const char* shftlt = "", const char* shftlg = "", int islbl = 0, int ifld = 0) {
  char b[128];
  std::snprintf(b, sizeof b, "%10s%5d%5d%2d%3d%5d%10s%10s%10s%5d%5d\n", "", nlg, nlat, nocyc, kind, npkgg, spvalc,
                shftlt, shftlg, islbl, ifld);
  return b;
}

// Card 2: shftlto 11-20, shftlgo 21-30, iglob 31-35.
inline std::string card2(const char* shftlto, const char* shftlgo = "", const char* iglob = "") {
  char b[128];
  std::snprintf(b, sizeof b, "%10s%10s%10s%5s\n", "", shftlto, shftlgo, iglob);
  return b;
}

// A coordinate list, seven values to a card from column 11 (no extra card).
inline std::string list(std::initializer_list<const char*> v) {
  std::string s;
  int k = 0;
  for (const char* x : v) {
    if (k % 7 == 0) s += std::string(10, ' ');
    char b[16];
    std::snprintf(b, sizeof b, "%10s", x);
    s += b;
    if (++k % 7 == 0) s += "\n";
  }
  if (k % 7 != 0) s += "\n";
  return s;
}

}  // namespace test_support
