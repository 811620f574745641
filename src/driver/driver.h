// The run driver: control cards, grid definitions and the record loop.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "base.h"

namespace zolka {

constexpr int64_t maxx = 65341;        // data words of the record buffer (361 x 181)
constexpr int64_t nlgx = 361;          // largest number of distinct longitudes
constexpr int64_t nltx = 181;          // largest number of latitudes
constexpr int64_t maxout = 362 * 181;  // output field room: 361 longitudes + cyclic column

// Run options read from the cards and derived from them.
struct run_options {
  // card 1
  int64_t nlg = 0, nlat = 0, nocyc = 0, kind = 0, npkgg = 0;
  double spvalc = 0, shftlt = 0, shftlg = 0;
  int64_t islbl = 0, ifld = 0;
  // card 2
  double shftlto = 0, shftlgo = 0;
  int64_t iglob = 0;
  // derived
  int64_t interp = 0, lli = 0, icyc = 0, llo = 0, icyco = 0, nlg1 = 0;
  int64_t nff = 0, nout = 0, noutw = 0;
  bool lwght = false;
};

// Output and input grids, sized once for the largest grids.
struct run_grids {
  std::array<double, 181> dlat{};
  std::array<double, 362> dlon{};
  std::array<double, 182> dlath{};
  std::array<double, 363> dlonh{};
  double dx = 0, dy = 0;
  int64_t ilat = 0, ilg1 = 0, ilg = 0;
  int64_t ilatold = -1, ilg1old = -1;
  std::array<double, 181> slat{};
  std::array<double, 362> slon{};
  std::array<double, 182> slath{};
  std::array<double, 363> slonh{};
  // Gaussian work arrays
  std::array<double, 181> sl{}, wl{}, cl{}, rad{}, wossl{};
};

// zolka_run: the whole run; it always ends through xit.
[[noreturn]] void zolka_run(int argc, char** argv);
// read_cards: the run start after the command line, card 1, card 2 and the lists;
// prints every decision. The custom lists are read into g.dlat and g.dlon.
void read_cards(run_options& o, run_grids& g);
// build_output_grid: output latitudes, longitudes and cell bounds, printed.
void build_output_grid(run_options& o, run_grids& g);
// refresh_input_grid: input coordinates for the current field (g.ilat, g.ilg1, g.ilg),
// recomputing only what changed; ends the run with -13 or -14 when a shifted input
// changes its counts. The caller passes a grid it can form: 2 <= ilat <= 181 (even
// on a Gaussian input) and 1 <= ilg <= ilg1 <= 362.
void refresh_input_grid(const run_options& o, run_grids& g);
// card_int: the integer field of w columns from column c (counted from 1) of a card;
// false when it is malformed. card_real: the same for a real field.
bool card_int(std::string_view card, int64_t c, int64_t w, int64_t& v);
bool card_real(std::string_view card, int64_t c, int64_t w, double& v);
// record_loop: interpolate every record of the input; never returns.
[[noreturn]] void record_loop(run_options& o, run_grids& g);

}  // namespace zolka
