// The run driver: control cards, grid definitions and the record loop.
//
// A run, from main: zolka_run binds the command line (jclpnt), read_cards
// reads the control cards and settles the run options and file roles,
// build_output_grid builds the output grid once, and record_loop reads,
// regrids and writes every record until the input ends.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "base.h"
#include "method.h"

namespace zolka {

constexpr int64_t maxx = 65341;        // data words of the record buffer (361 x 181)
constexpr int64_t nlgx = 361;          // largest number of distinct longitudes
constexpr int64_t nltx = 181;          // largest number of latitudes
constexpr int64_t maxout = 362 * 181;  // output field room: 361 longitudes + cyclic column

// Interpolation methods (interp): remap's; remap::kernel_code gives the codes
// ggigg and ggiggw take.
using remap::method;
// Input latitudes (lli): equally spaced, shifted or not, or Gaussian.
enum class input_lats : int64_t { regular = 1, gaussian = 2 };
// Output grids (llo).
enum class output_grid : int64_t {
  gaussian = 0,          // Gaussian latitudes, regular longitudes from 0
  regular = 1,           // regular latitudes and longitudes, shifted or not
  custom_lons_lats = 2,  // latitudes and longitudes from the cards
  custom_lats = 3,       // latitudes from the cards, regular longitudes
};

// The record units of the run by role; 0 where the run has no such file.
struct file_roles {
  int64_t u_in = 0;       // the input, or the u input of a pair
  int64_t v_in = 0;       // the v input of a pair
  int64_t u_out = 0;      // the output, or the u output of a pair
  int64_t v_out = 0;      // the v output of a pair
  int64_t fractions = 0;  // the area fractions of non-missing input (lwght)
  bool lwght() const { return fractions != 0; }
};
// roles_for: the roles of the nff files named for a field type ifld (0 or 1:
// input, output, fractions; 2: u and v inputs, u and v outputs, fractions).
// The count must suit the field type (2 or 3 files, or 4 or 5 for a pair).
file_roles roles_for(int64_t ifld, int64_t nff);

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
  method interp = method::bilinear;
  input_lats lli = input_lats::regular;
  output_grid llo = output_grid::gaussian;
  int64_t icyc = 0, icyco = 0, nlg1 = 0;
  int64_t nff = 0;
  file_roles files;
  // A shifted input (kind < 0) names its own missing value, spvalc.
  bool shifted_input() const { return kind < 0; }
  bool pairs() const { return ifld == 2; }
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
// read_cards: card 1, card 2 and the coordinate lists, in stages that print
// every decision: the method and input grid from kind, the output grid, the
// field type and the file roles. The custom lists are read into g.dlat and g.dlon.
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
[[noreturn]] void record_loop(const run_options& o, run_grids& g);
// written_density: the density an output field f is written at when its label
// asks for density: 1 when f holds the missing value and the density is 2 or
// more in magnitude (quantising across the marker would lose every ordinary
// value), the density asked otherwise.
int64_t written_density(int64_t density, std::span<const double> f);

}  // namespace zolka
