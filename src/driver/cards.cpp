// Control cards: card 1, card 2 and the coordinate lists, every decision printed.
#include <span>
#include <string>

#include "driver.h"
#include "jobctl.h"

namespace zolka {

namespace {

inline double& at1(std::span<double> a, int64_t i) { return a[static_cast<size_t>(i - 1)]; }

// The next card of unit 5; a carriage return ending the line is dropped.
// False at the end of the card input.
bool next_card(std::string& card) {
  if (!unit_read_line(5, card)) return false;
  if (!card.empty() && card.back() == '\r') card.pop_back();
  return true;
}

[[noreturn]] void bad_number(const std::string& card) {
  prt("***ERROR: INVALID NUMBER IN CONTROL CARD.");
  const size_t end = card.find_last_not_of(' ');
  prt(end == std::string::npos ? std::string_view() : std::string_view(card).substr(0, end + 1));
  xit("ZOLKA", -19);
}

int64_t ifield(const std::string& card, int64_t c, int64_t w) {
  int64_t v = 0;
  if (!card_int(card, c, w, v)) bad_number(card);
  return v;
}

double rfield(const std::string& card, int64_t c, int64_t w) {
  double v = 0;
  if (!card_real(card, c, w, v)) bad_number(card);
  return v;
}

// n values, seven to a card in columns 11, 21, ..., 71. The read takes n/7 + 1
// cards: after a multiple of seven values the next card is consumed unread.
void read_list(int64_t n, std::span<double> v) {
  std::string card;
  for (int64_t k = 0; k <= n / 7; ++k) {
    if (!next_card(card)) xit("ZOLKA", -16);
    for (int64_t m = 0; m < 7 && 7 * k + m < n; ++m) at1(v, 7 * k + m + 1) = rfield(card, 11 + 10 * m, 10);
  }
}

[[noreturn]] void grid_too_small() {
  prt("***ERROR: OUTPUT GRID IS UNDEFINED OR TOO SMALL.");
  xit("ZOLKA", -3);
}

// Card 2: the output shifts, and iglob for a custom output.
void read_card2(run_options& o, bool custom) {
  std::string card;
  if (!next_card(card)) xit("ZOLKA", -16);
  o.shftlto = rfield(card, 11, 10);
  o.shftlgo = rfield(card, 21, 10);
  if (custom) o.iglob = ifield(card, 31, 5);
}

}  // namespace

void read_cards(run_options& o, run_grids& g) {
  std::string card;
  if (!next_card(card)) xit("ZOLKA", -15);
  o.nlg = ifield(card, 11, 5);
  o.nlat = ifield(card, 16, 5);
  o.nocyc = ifield(card, 21, 2);
  o.kind = ifield(card, 23, 3);
  o.npkgg = ifield(card, 26, 5);
  o.spvalc = rfield(card, 31, 10);
  o.shftlt = rfield(card, 41, 10);
  o.shftlg = rfield(card, 51, 10);
  o.islbl = ifield(card, 61, 5);
  o.ifld = ifield(card, 66, 5);

  // Interpolation method.
  if (o.kind == 0) o.kind = 1;
  if (o.kind == 3 || o.kind == -3 || o.kind == 4) {
    o.interp = 3;
    prt("CUBIC INTERPOLATION.");
  } else if (o.kind == 5 || o.kind == -5 || o.kind == 6) {
    o.interp = 5;
    prt("AREA-WEIGHTED INTERPOLATION.");
  } else if (o.kind == 1 || o.kind == -1 || o.kind == 2) {
    o.interp = 1;
    prt("BILINEAR INTERPOLATION.");
  } else {
    prt("***ERROR: INVALID INTERPOLATION KIND.");
    xit("ZOLKA", -1);
  }

  // Settings echo, with the card's signed sizes.
  prt("GRID SIZE" + fmt_i(o.nlg, 6) + fmt_i(o.nlat, 6) + " NOCYC=" + fmt_i(o.nocyc, 2) +
      " INTERP=" + fmt_i(o.interp, 2) + " NPKGG=" + fmt_i(o.npkgg, 2) + " SPVAL=" + fmt_e(o.spvalc, 12, 5) +
      " INPUT LAT/LON SHIFTS=" + fmt_f(o.shftlt, 10, 7) + fmt_f(o.shftlg, 10, 7) + " ISLBL=" + fmt_i(o.islbl, 2) +
      " IFLD=" + fmt_i(o.ifld, 2));

  // Output size. Compared with both bounds: the magnitude of the most negative
  // integer does not exist.
  if (o.nlg > nlgx || o.nlg < -nlgx || o.nlat > nltx || o.nlat < -nltx) {
    prt(free_line({"***ERROR: OUTPUT DIMENSIONS ARE TOO LARGE."}));
    prt(free_line({"NLG=", o.nlg, " NLGX=", nlgx}));
    prt(free_line({"NLAT=", o.nlat, " NLTX=", nltx}));
    xit("ZOLKA", -2);
  }
  // Signs that select no grid, no longitudes, or fewer than two latitudes: the
  // spacings would divide by zero or read before the first latitude.
  if (o.nlg == 0 || (o.nlat > -2 && o.nlat < 2)) grid_too_small();

  // Input grid.
  if (o.kind == 2 || o.kind == 4 || o.kind == 6) {
    o.lli = 2;
    o.shftlg = 0;
    o.icyc = 1;
    prt("INPUT GRID IS GAUSSIAN.");
  } else if (o.kind > 0) {
    o.lli = 1;
    o.shftlt = 0;
    o.shftlg = 0;
    o.icyc = 1;
    prt("INPUT GRID IS UNSHIFTED LAT/LON.");
  } else {
    o.lli = 1;
    o.icyc = o.shftlg == 0 ? 1 : 0;
    prt("INPUT GRID IS SHIFTED LAT/LON.");
  }
  prt(o.icyc == 1 ? "INPUT GRID IS ASSUMED TO HAVE A CYCLIC LONGITUDE."
                  : "INPUT GRID IS ASSUMED TO HAVE NO CYCLIC LONGITUDE.");

  // Output grid type from the signs of the card's sizes.
  if (o.nlg >= 0 && o.nlat >= 0) {
    o.llo = 0;
    o.shftlgo = 0;
    prt("OUTPUT GRID IS GAUSSIAN.");
    if (o.nlat % 2 != 0) {
      prt("***ERROR: INVALID GAUSSIAN GRID.");
      xit("ZOLKA", -4);
    }
  } else if (o.nlg < 0 && o.nlat > 0) {
    o.llo = 1;
    o.nlg = -o.nlg;
    o.shftlto = 0;
    o.shftlgo = 0;
    prt("OUTPUT GRID IS UNSHIFTED LAT/LON.");
  } else if (o.nlg > 0) {
    read_card2(o, false);
    o.llo = 1;
    o.nlat = -o.nlat;
    prt("OUTPUT GRID IS SHIFTED LAT/LON.");
  } else {
    read_card2(o, true);
    o.nlg = -o.nlg;
    o.nlat = -o.nlat;
    const bool custom_lons = o.shftlto < -1.0E-6;
    if (custom_lons && o.nlg < 2) grid_too_small();
    read_list(o.nlat, g.dlat);
    if (custom_lons) {
      o.llo = 2;
      prt("OUTPUT GRID IS CUSTOM LONS/LATS");
      read_list(o.nlg, g.dlon);
    } else {
      o.llo = 3;
      prt("OUTPUT GRID IS CUSTOM LATS/REGULAR LONS");
    }
  }

  // Cyclic output column: regular longitudes starting at exactly 0.
  o.icyco = o.llo != 2 && o.shftlgo == 0 ? 1 : 0;
  if (o.nocyc == 1) o.icyco = 0;
  prt(o.icyco == 1 ? "OUTPUT GRID WILL HAVE A CYCLIC LONGITUDE." : "OUTPUT GRID WILL NOT HAVE A CYCLIC LONGITUDE.");
  o.nlg1 = o.nlg + o.icyco;

  prt(o.islbl == 1 ? "SUPERLABELS FROM INPUT FILE WILL BE WRITTEN OUT."
                   : "SUPERLABELS FROM INPUT FILE WON'T BE WRITTEN OUT.");

  if (o.ifld == 2) {
    prt("INTERPOLATE A VECTOR FIELD (U,V).");
  } else if (o.ifld == 1) {
    prt("INTERPOLATE A VECTOR COMPONENT U OR V.");
  } else if (o.ifld == 0) {
    prt("INTERPOLATE A SCALAR FIELD.");
  } else {
    prt("***ERROR: INVALID INPUT FIELD TYPE IFLD.");
    xit("ZOLKA", -5);
  }

  if (o.llo != 0) prt("OUTPUT LAT/LON SHIFTS=" + fmt_f(o.shftlto, 10, 7) + fmt_f(o.shftlgo, 10, 7));

  // Files and their roles: 11 input (u), 12 output or v input, 13 area
  // fractions or u output, 14 v output, 15 area fractions of a pair.
  o.lwght = false;
  if (o.ifld == 2) {
    if (o.nff != 4 && o.nff != 5) {
      prt("***ERROR: WRONG NUMBER OF ARGUMENTS FOR IFLD=2.");
      xit("ZOLKA", -6);
    }
    o.nout = 13;
    if (o.nff == 5) o.noutw = 15;
  } else {
    if (o.nff != 2 && o.nff != 3) {
      prt("***ERROR: WRONG NUMBER OF ARGUMENTS FOR IFLD=1.");
      xit("ZOLKA", -7);
    }
    o.nout = 12;
    if (o.nff == 3) o.noutw = 13;
  }
  if (o.nff == 3 || o.nff == 5) {
    prt("SAVE FILE WITH AREA FRACTION OF NON-MISSING VALUES.");
    o.lwght = true;
  }

  if (o.lwght && o.interp != 5) {
    prt("***ERROR: OUTPUT FILE WITH AREA FRACTIONS CAN BE USED ONLY WITH AREA-WEIGHTED INTERPOLATION.");
    xit("ZOLKA", -8);
  }

  // Every unit given a role must have a file: an "input=" or "output=" argument
  // at a record file's position leaves that unit without one.
  for (int64_t u = 11; u <= 10 + o.nff; ++u) {
    if (!unit_connected(u)) {
      prt("***ERROR: NO FILE NAMED FOR UNIT" + fmt_i(u, 3) + ".");
      xit("ZOLKA", -20);
    }
  }
}

}  // namespace zolka
