// Control cards: card 1, card 2 and the coordinate lists, read and checked in
// stages, each printing its own decisions in the order of the listing.
#include <span>
#include <string>

#include "driver.h"
#include "jobctl.h"

namespace zolka {

namespace {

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

// Card 1, as read (-15 when there is no card).
void read_card1(run_options& o) {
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
}

// The interpolation method from kind (0 reads as 1; -1 for a kind with none).
void choose_method(run_options& o) {
  if (o.kind == 0) o.kind = 1;
  if (o.kind == 3 || o.kind == -3 || o.kind == 4) {
    o.interp = method::bicubic;
    prt("CUBIC INTERPOLATION.");
  } else if (o.kind == 5 || o.kind == -5 || o.kind == 6) {
    o.interp = method::conservative;
    prt("AREA-WEIGHTED INTERPOLATION.");
  } else if (o.kind == 1 || o.kind == -1 || o.kind == 2) {
    o.interp = method::bilinear;
    prt("BILINEAR INTERPOLATION.");
  } else {
    prt("***ERROR: INVALID INTERPOLATION KIND.");
    xit("ZOLKA", -1);
  }
}

// The settings echo, with the card's signed sizes, then the checks of the
// output size: too large (-2), or selecting no grid (-3).
void echo_and_check_sizes(const run_options& o) {
  prt("GRID SIZE" + fmt_i(o.nlg, 6) + fmt_i(o.nlat, 6) + " NOCYC=" + fmt_i(o.nocyc, 2) +
      " INTERP=" + fmt_i(remap::kernel_code(o.interp), 2) + " NPKGG=" + fmt_i(o.npkgg, 2) +
      " SPVAL=" + fmt_e(o.spvalc, 12, 5) + " INPUT LAT/LON SHIFTS=" + fmt_f(o.shftlt, 10, 7) +
      fmt_f(o.shftlg, 10, 7) + " ISLBL=" + fmt_i(o.islbl, 2) + " IFLD=" + fmt_i(o.ifld, 2));

  // Compared with both bounds: the magnitude of the most negative integer does not exist.
  if (o.nlg > nlgx || o.nlg < -nlgx || o.nlat > nltx || o.nlat < -nltx) {
    prt(free_line({"***ERROR: OUTPUT DIMENSIONS ARE TOO LARGE."}));
    prt(free_line({"NLG=", o.nlg, " NLGX=", nlgx}));
    prt(free_line({"NLAT=", o.nlat, " NLTX=", nltx}));
    xit("ZOLKA", -2);
  }
  // Signs that select no grid, no longitudes, or fewer than two latitudes: the
  // spacings would divide by zero or read before the first latitude.
  if (o.nlg == 0 || (o.nlat > -2 && o.nlat < 2)) grid_too_small();
}

// The input grid from kind: its latitudes, shifts and cyclic column.
void choose_input_grid(run_options& o) {
  if (o.kind == 2 || o.kind == 4 || o.kind == 6) {
    o.lli = input_lats::gaussian;
    o.shftlg = 0;
    o.icyc = 1;
    prt("INPUT GRID IS GAUSSIAN.");
  } else if (o.kind > 0) {
    o.lli = input_lats::regular;
    o.shftlt = 0;
    o.shftlg = 0;
    o.icyc = 1;
    prt("INPUT GRID IS UNSHIFTED LAT/LON.");
  } else {
    o.lli = input_lats::regular;
    o.icyc = o.shftlg == 0 ? 1 : 0;
    prt("INPUT GRID IS SHIFTED LAT/LON.");
  }
  prt(o.icyc == 1 ? "INPUT GRID IS ASSUMED TO HAVE A CYCLIC LONGITUDE."
                  : "INPUT GRID IS ASSUMED TO HAVE NO CYCLIC LONGITUDE.");
}

// Card 2: the output shifts, and iglob for a custom output.
void read_card2(run_options& o, bool custom) {
  std::string card;
  if (!next_card(card)) xit("ZOLKA", -16);
  o.shftlto = rfield(card, 11, 10);
  o.shftlgo = rfield(card, 21, 10);
  if (custom) o.iglob = ifield(card, 31, 5);
}

// The output grid from the signs of the card's sizes, with card 2 and the
// coordinate lists where it needs them; the sizes become magnitudes.
void read_output_grid(run_options& o, run_grids& g) {
  if (o.nlg >= 0 && o.nlat >= 0) {
    o.llo = output_grid::gaussian;
    o.shftlgo = 0;
    prt("OUTPUT GRID IS GAUSSIAN.");
    if (o.nlat % 2 != 0) {
      prt("***ERROR: INVALID GAUSSIAN GRID.");
      xit("ZOLKA", -4);
    }
  } else if (o.nlg < 0 && o.nlat > 0) {
    o.llo = output_grid::regular;
    o.nlg = -o.nlg;
    o.shftlto = 0;
    o.shftlgo = 0;
    prt("OUTPUT GRID IS UNSHIFTED LAT/LON.");
  } else if (o.nlg > 0) {
    read_card2(o, false);
    o.llo = output_grid::regular;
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
      o.llo = output_grid::custom_lons_lats;
      prt("OUTPUT GRID IS CUSTOM LONS/LATS");
      read_list(o.nlg, g.dlon);
    } else {
      o.llo = output_grid::custom_lats;
      prt("OUTPUT GRID IS CUSTOM LATS/REGULAR LONS");
    }
  }

  // Cyclic output column: regular longitudes starting at exactly 0.
  o.icyco = o.llo != output_grid::custom_lons_lats && o.shftlgo == 0 ? 1 : 0;
  if (o.nocyc == 1) o.icyco = 0;
  prt(o.icyco == 1 ? "OUTPUT GRID WILL HAVE A CYCLIC LONGITUDE." : "OUTPUT GRID WILL NOT HAVE A CYCLIC LONGITUDE.");
  o.nlg1 = o.nlg + o.icyco;
}

void report_superlabels(const run_options& o) {
  prt(o.islbl == 1 ? "SUPERLABELS FROM INPUT FILE WILL BE WRITTEN OUT."
                   : "SUPERLABELS FROM INPUT FILE WON'T BE WRITTEN OUT.");
}

// The field type: scalar, one vector component or a pair (-5 for any other).
void choose_field_type(const run_options& o) {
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
}

// The output shifts, for every output grid but the Gaussian one.
void report_output_shifts(const run_options& o) {
  if (o.llo != output_grid::gaussian)
    prt("OUTPUT LAT/LON SHIFTS=" + fmt_f(o.shftlto, 10, 7) + fmt_f(o.shftlgo, 10, 7));
}

// The file roles from the field type and the number of files (-6, -7), the
// area fractions only with area weighting (-8), and a file for every role (-20).
void assign_file_roles(run_options& o) {
  if (o.pairs() && o.nff != 4 && o.nff != 5) {
    prt("***ERROR: WRONG NUMBER OF ARGUMENTS FOR IFLD=2.");
    xit("ZOLKA", -6);
  }
  if (!o.pairs() && o.nff != 2 && o.nff != 3) {
    prt("***ERROR: WRONG NUMBER OF ARGUMENTS FOR IFLD=1.");
    xit("ZOLKA", -7);
  }
  o.files = roles_for(o.ifld, o.nff);
  if (o.files.lwght()) prt("SAVE FILE WITH AREA FRACTION OF NON-MISSING VALUES.");

  if (o.files.lwght() && o.interp != method::conservative) {
    prt("***ERROR: OUTPUT FILE WITH AREA FRACTIONS CAN BE USED ONLY WITH AREA-WEIGHTED INTERPOLATION.");
    xit("ZOLKA", -8);
  }

  // An "input=" or "output=" argument at a record file's position leaves that unit without a file.
  const file_roles& f = o.files;
  for (const int64_t u : {f.u_in, f.v_in, f.u_out, f.v_out, f.fractions}) {
    if (u != 0 && !unit_connected(u)) {
      prt("***ERROR: NO FILE NAMED FOR UNIT" + fmt_i(u, 3) + ".");
      xit("ZOLKA", -20);
    }
  }
}

}  // namespace

file_roles roles_for(int64_t ifld, int64_t nff) {
  file_roles f;
  f.u_in = 11;
  if (ifld == 2) {
    f.v_in = 12;
    f.u_out = 13;
    f.v_out = 14;
    if (nff == 5) f.fractions = 15;
  } else {
    f.u_out = 12;
    if (nff == 3) f.fractions = 13;
  }
  return f;
}

void read_cards(run_options& o, run_grids& g) {
  read_card1(o);
  choose_method(o);
  echo_and_check_sizes(o);
  choose_input_grid(o);
  read_output_grid(o, g);
  report_superlabels(o);
  choose_field_type(o);
  report_output_shifts(o);
  assign_file_roles(o);
}

}  // namespace zolka
