// Interpolation: one field, or one (u,v) pair, from the input grid to the
// output grid, bilinearly or bicubically with fitted pole rows, or by area
// weighting with the fraction of non-missing input in every output cell.
//
// Fields are stored row by row, longitude fastest, row 1 southernmost:
// element (i, j) of a field with n values per row is at (j-1)*n + i, counting
// from 1. Missing data is the value 1.0E38. The routines keep no state
// between calls and allocate nothing; their work tables are fixed-size arrays
// sized for the largest grid (maxlg columns by maxlat rows). Wider outputs, and
// area-weighted output rows overlapping more input rows, are computed without
// the tables, point by point, with the same results. For grids of any size the
// same tables are set up once per pair of grids in a plan, sized at run time,
// and applied to every field (make_ggigg_plan, make_ggiggw_plan): ggigg, ggiggw
// and the plans compute each output row through the same code. Coordinates
// that do not decrease are searched by bisection, others by the scans; both
// find the same cells. Where SSE2 is available some sums run two at a time in
// one register, each lane doing the operations of the scalar sum in its order,
// so the results are the same bit for bit; defining ZOLKA_NO_SIMD builds the
// plain code only.
#pragma once
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "base.h"

namespace zolka {

// ---- Regridding drivers ----------------------------------------------------

// ggigg: interpolate ug (and vg when ifld = 2) onto the nlg by nlat output points
// (dlon(i), dlat(j)) into ul (and vl), bilinearly (interp 1) or bicubically
// (interp 3), with fitted pole rows; column nlg1 repeats column 1 when nlg1 > nlg.
// vl is 1.0E38 for ifld 0 and 1, and wherever u comes out missing for ifld 2.
// Ends the run with "GGIGG" -1 (interp) or -2 (ifld), or through the point routines.
void ggigg(std::span<const double> ug, std::span<const double> vg, int64_t ilg1, int64_t ilg, int64_t ilat,
           std::span<const double> slon, std::span<const double> slat,
           std::span<double> ul, std::span<double> vl, int64_t nlg1, int64_t nlg, int64_t nlat,
           std::span<const double> dlon, std::span<const double> dlat, int64_t interp, int64_t ifld);

// ggiggw: area-weighted regridding of the scalar field ug from the input cells
// (edges slonh, slath) to the output cells (edges dlonh, dlath) into ul, with the
// fraction of each output cell's overlapped area covered by non-missing input in wl.
// vg, slon, slat, dlon and dlat are accepted and not used; vl is filled with
// 1.0E38 (a scalar run has no v output). Ends the run with
// "GGIGGW" -1 (interp not 5) or, after its error line, -2 (ifld not 0).
void ggiggw(std::span<const double> ug, std::span<const double> vg, int64_t ilg1, int64_t ilg, int64_t ilat,
            std::span<const double> slon, std::span<const double> slat, std::span<const double> slonh,
            std::span<const double> slath, std::span<double> ul, std::span<double> vl, int64_t nlg1, int64_t nlg,
            int64_t nlat, std::span<const double> dlon, std::span<const double> dlat, std::span<const double> dlonh,
            std::span<const double> dlath, std::span<double> wl, int64_t interp, int64_t ifld);

// ---- Regridding set up once per pair of grids ---------------------------------
//
// The same computation as ggigg and ggiggw at any grid size: a plan holds what
// depends only on the two grids (cells, stencils, overlaps, sines), sized at run
// time; a work holds one thread's buffers; apply regrids one field into a block
// of output rows. A plan is read-only once made and may be shared by threads,
// each with its own work. apply gives the values of ggigg / ggiggw bit for bit,
// whatever the split of the output rows into blocks, and never ends the run:
// every check that can fail is made by make_*_plan, which ends the run through
// xit as the routines would.

struct ggigg_plan;
struct ggigg_work;
struct ggiggw_plan;
struct ggiggw_work;

// make_ggigg_plan: bilinear (interp 1) or bicubic (interp 3) regridding of a
// scalar (ifld 0, 1) or a (u,v) pair (ifld 2) from the ilg by ilat points
// (slon(i), slat(j)) to the nlg by nlat points (dlon(i), dlat(j)). Ends the run
// with "GGIGG" -1 (interp) or -2 (ifld), then, when nlg >= 1, for the first
// output row (south to north) whose method refuses the input grid, "GGPNL3" -2
// (ilg < 1 or ilat < 2) or "GGPNT3" -2 (ilat < 4, or ilg < 4 other than 1);
// with "GGIGGP" -3 when a size is negative or a coordinate span is short.
ggigg_plan make_ggigg_plan(std::span<const double> slon, std::span<const double> slat, int64_t ilg, int64_t ilat,
                           std::span<const double> dlon, std::span<const double> dlat, int64_t nlg, int64_t nlat,
                           int64_t interp, int64_t ifld);
// ggigg_grid_refusal: which point routine make_ggigg_plan would stop on for
// these grids (its "GGPNL3" -2 or "GGPNT3" -2 above), found by the same row
// checks in the same order but without ending the run: none, the bilinear or
// the bicubic routine. The arguments' own checks (-1, -2, -3) are not made.
enum class grid_refusal { none, bilinear, bicubic };
grid_refusal ggigg_grid_refusal(std::span<const double> slat, int64_t ilg, int64_t ilat, std::span<const double> dlat,
                                int64_t nlg, int64_t nlat, int64_t interp);
ggigg_work make_ggigg_work(const ggigg_plan& p);
// ggigg_apply: ug (and vg for ifld 2; otherwise vg is not read) with ilg1 >= ilg
// values per row, into the output rows j0..j1 (1-based, inclusive; 1 <= j0,
// j1 <= nlat, and j1 = j0 - 1 for no row) of ul and vl (nlg1 >= nlg values per
// row; column nlg1 repeats column 1 when nlg1 > nlg); other rows are left
// untouched, so ul and vl need only j1 rows. vl as in ggigg. Throws
// std::invalid_argument when the rows or a span's size do not fit the plan, or
// w was made for another plan.
void ggigg_apply(const ggigg_plan& p, ggigg_work& w, std::span<const double> ug, std::span<const double> vg,
                 int64_t ilg1, std::span<double> ul, std::span<double> vl, int64_t nlg1, int64_t j0, int64_t j1);

// make_ggiggw_plan: area weighting (interp 5) from the input cells with edges
// slonh(1..ilg+1), slath(1..ilat+1) to the output cells with edges
// dlonh(1..nlg+1), dlath(1..nlat+1). Ends the run with "GGIGGWP" -3 when a size
// is negative or an edge span is short; no other check can fail.
ggiggw_plan make_ggiggw_plan(std::span<const double> slonh, std::span<const double> slath, int64_t ilg, int64_t ilat,
                             std::span<const double> dlonh, std::span<const double> dlath, int64_t nlg, int64_t nlat);
ggiggw_work make_ggiggw_work(const ggiggw_plan& p);
// ggiggw_apply: area-weighted ug (ilg1 values per row) into the output rows
// j0..j1 of ul, the fraction of valid input into wl, as ggiggw does (which also
// fills vl with 1.0E38; apply has no vl). Throws std::invalid_argument as
// ggigg_apply does.
void ggiggw_apply(const ggiggw_plan& p, ggiggw_work& w, std::span<const double> ug, int64_t ilg1,
                  std::span<double> ul, std::span<double> wl, int64_t nlg1, int64_t j0, int64_t j1);

// ---- Point routines and pole rows --------------------------------------------

// ggpnl3: bilinear value of ug (u) and, for ifld = 2, of vg (v) at (dlon, dlat);
// v is 1.0E38 otherwise and where u is missing. Ends the run with "GGPNL3" -1
// (ifld) or -2 (ilg < 1 or ilat < 2).
void ggpnl3(double& u, double& v, std::span<const double> ug, std::span<const double> vg, int64_t ilg,
            int64_t ilg1, int64_t ilat, double dlon, double dlat, std::span<const double> slon,
            std::span<const double> slat, double usp, double vsp, double unp, double vnp, int64_t ifld);

// ggpnt3: bicubic value on the 4 x 4 stencil around (dlon, dlat), same arguments
// and results as ggpnl3. Ends the run with "GGPNT3" -1 (ifld) or -2 (ilat < 4, or
// ilg < 4 other than 1).
void ggpnt3(double& u, double& v, std::span<const double> ug, std::span<const double> vg, int64_t ilg,
            int64_t ilg1, int64_t ilat, double dlon, double dlat, std::span<const double> slon,
            std::span<const double> slat, double usp, double vsp, double unp, double vnp, int64_t ifld);

// gintc2: Lagrange cubic of g(ni, nj) (first index fastest) at the 1-based real
// position (fi, fj) into val. Ends the run with "GINTC2" -1 when ni or nj is below
// 4 or g holds fewer than ni*nj values.
void gintc2(double& val, std::span<const double> g, int64_t ni, int64_t nj, double fi, double fj);

// uvwave: pole coefficients a, b fitted to one row u(1..n) (and v for ifld = 2) at
// longitudes lon(1..n); npole -1 south, +1 north. Ends the run with "UVWAVE" -1
// (ifld = 2 with another npole) or -2 (ifld not 0, 1 or 2).
void uvwave(std::span<const double> u, std::span<const double> v, std::span<const double> lon, int64_t n,
            int64_t npole, double& a, double& b, int64_t ifld);

// ---- Sine and cosine of angles in degrees ------------------------------------

// sind, cosd: the angle is reduced exactly to within 45 degrees of a multiple of
// 90 first, so multiples of 90 give exactly 0 and +-1.
double sind(double deg);
double cosd(double deg);
// sincosd: both at once, with one reduction.
void sincosd(double deg, double& s, double& c);

// ---- Building blocks shared by the point routines and the drivers ---------------

namespace interpolation {

constexpr double small = 1.0E-12;  // least covered fraction of an area-weighted cell
constexpr int64_t maxlg = 362;     // columns of the largest grid (with its cyclic column)
constexpr int64_t maxlat = 181;    // rows of the largest grid

// Every value below present_below is present under both tolerance tests (< and
// <= spvalt): a set of values whose largest is below it needs no test one by one.
constexpr double present_below = spval - 2.0 * spvalt;

// field_row: row j of a field with n values per row.
inline std::span<double> field_row(std::span<double> f, int64_t j, int64_t n) {
  return f.subspan(static_cast<size_t>((j - 1) * n), static_cast<size_t>(n));
}
// copy_cyclic: when nlg1 > nlg, column nlg1 of row j of a and b repeats column 1.
inline void copy_cyclic(std::span<double> a, std::span<double> b, int64_t nlg1, int64_t nlg, int64_t j) {
  if (nlg1 != nlg) {
    at2(a, nlg1, j, nlg1) = at2(a, 1, j, nlg1);
    at2(b, nlg1, j, nlg1) = at2(b, 1, j, nlg1);
  }
}

// nondecreasing: a(1) <= a(2) <= ... <= a(n); false when a NaN is among them.
inline bool nondecreasing(std::span<const double> a, int64_t n) {
  for (int64_t i = 2; i <= n; ++i) {
    if (!(at1(a, i - 1) <= at1(a, i))) return false;
  }
  return true;
}

// first_above: the first i of lo .. hi-1 with a(i) > x, hi when there is none. A
// scan upward from lo; when a(lo .. hi-1) is known not to decrease (sorted), a
// bisection, which finds the same i since a(i) > x then holds from some i on.
inline int64_t first_above(std::span<const double> a, int64_t lo, int64_t hi, double x, bool sorted) {
  if (!sorted) {
    int64_t i = lo;
    while (i < hi && !(at1(a, i) > x)) ++i;
    return i;
  }
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (at1(a, mid) > x) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

// Pole coefficients of the south (usp, vsp) and north (unp, vnp) pole rows.
struct pole_coefs {
  double usp, vsp, unp, vnp;
};
// Pole-row values at one output longitude: u and v of the south and north rows,
// 1.0E38 where the row's value is not formed.
struct pole_row {
  double su, sv, nu, nv;
};
// pole_row_at: the pole-row values at the longitude with cosine coslon and sine
// sinlon. A scalar's rows are its coefficients; a vector component's row is formed
// where its first coefficient is present: not exactly 1.0E38 for the bilinear
// rows, beyond the tolerance of it for the bicubic ones (bicubic true).
pole_row pole_row_at(const pole_coefs& p, double coslon, double sinlon, int64_t ifld, bool bicubic);

// The bilinear cell: columns ix(1..2) with fraction x (and 1 - x), rows iy(1..2)
// with fraction y (row 0 the south pole row, ilat+1 the north one).
struct bilinear_lon {
  int64_t ix[2];
  double x, xc;
};
struct bilinear_lat {
  int64_t iy[2];
  double y;
};
// bilinear_column: the cell of dlon (ilg >= 1); bilinear_row: the cell of dlat
// (ilat >= 2). sorted: the coordinates are known not to decrease (see first_above).
bilinear_lon bilinear_column(double dlon, std::span<const double> slon, int64_t ilg, bool sorted);
bilinear_lat bilinear_row(double dlat, std::span<const double> slat, int64_t ilat, bool sorted);
// bilinear_value: u (and v for ifld = 2) at the cell, pole rows taken from pr.
void bilinear_value(double& u, double& v, std::span<const double> ug, std::span<const double> vg, int64_t ilg1,
                    int64_t ilat, const bilinear_lon& cx, const bilinear_lat& cy, const pole_row& pr, int64_t ifld);
// bilinear_line: bilinear_value at the cells cx(1..n) of one output row whose row
// cell cy lies between two input rows (1 <= iy(1), iy(2) <= ilat), into u(1..n)
// and v(1..n).
void bilinear_line(std::span<double> u, std::span<double> v, std::span<const double> ug, std::span<const double> vg,
                   int64_t ilg1, std::span<const bilinear_lon> cx, int64_t n, const bilinear_lat& cy, int64_t ifld);

// The bicubic stencil: columns ix(1..4) and rows iy(1..4), with the cubic weights
// ap(1..4) of x + 2 and aq(1..4) of y + 2.
struct bicubic_lon {
  int64_t ix[4];
  double x;
  double ap[4];
};
struct bicubic_lat {
  int64_t iy[4];
  double y;
  double aq[4];
};
// bicubic_column: the stencil of dlon (ilg = 1 or >= 4); bicubic_row: of dlat
// (ilat >= 4). sorted as for bilinear_column.
bicubic_lon bicubic_column(double dlon, std::span<const double> slon, int64_t ilg, bool sorted);
bicubic_lat bicubic_row(double dlat, std::span<const double> slat, int64_t ilat, bool sorted);
// bicubic_value: u (and v for ifld = 2) on the stencil, pole rows taken from pr.
void bicubic_value(double& u, double& v, std::span<const double> ug, std::span<const double> vg, int64_t ilg1,
                   int64_t ilat, const bicubic_lon& cx, const bicubic_lat& cy, const pole_row& pr, int64_t ifld);
// bicubic_line: bicubic_value at the stencils cx(1..n) of one output row whose
// stencil rows cy are all input rows (1 <= iy(1), iy(4) <= ilat), into u(1..n) and
// v(1..n).
void bicubic_line(std::span<double> u, std::span<double> v, std::span<const double> ug, std::span<const double> vg,
                  int64_t ilg1, std::span<const bicubic_lon> cx, int64_t n, const bicubic_lat& cy, int64_t ifld);

// cubic_weights: the node i (2 <= i <= n-2) nearest below f and the Lagrange weights
// of nodes i-1 .. i+2 for the distance p = f - i.
int64_t cubic_weights(double f, int64_t n, double w[4]);
// cubic_sum: sum over l of aq(l) * (sum over m of ap(m) * g(i-2+m, j-2+l)), each
// inner sum from 0 in the order of m, the outer one left to right.
inline double cubic_sum(const double ap[4], const double aq[4], std::span<const double> g, int64_t ni, int64_t i,
                        int64_t j) {
  double a[4];
  for (int64_t l = 1; l <= 4; ++l) {
    const int64_t jl = j - 2 + l;
    double s = 0.0;
    s = s + ap[0] * at2(g, i - 1, jl, ni);
    s = s + ap[1] * at2(g, i, jl, ni);
    s = s + ap[2] * at2(g, i + 1, jl, ni);
    s = s + ap[3] * at2(g, i + 2, jl, ni);
    a[l - 1] = s;
  }
  return aq[0] * a[0] + aq[1] * a[1] + aq[2] * a[2] + aq[3] * a[3];
}

// pole_fit: the pole coefficients that ggigg fits to rows 1 and ilat (1.0E38 for a
// pole row holding a missing value).
pole_coefs pole_fit(std::span<const double> ug, std::span<const double> vg, int64_t ilg1, int64_t ilg,
                    int64_t ilat, std::span<const double> slon, int64_t ifld);
// The same with the sines and cosines of slon(1..ilg) given (read for ifld 1, 2
// only), as uvwave would compute them.
pole_coefs pole_fit(std::span<const double> ug, std::span<const double> vg, int64_t ilg1, int64_t ilg,
                    int64_t ilat, std::span<const double> slon, std::span<const double> slon_sin,
                    std::span<const double> slon_cos, int64_t ifld);

// How ggigg computes one output row: not at all (no output columns), along the
// row from the column tables, or point by point where the row reaches a pole row.
enum class row_method : uint8_t { none, bilinear_line, bilinear_points, bicubic_line, bicubic_points };
struct ggigg_row {
  row_method method;
  bilinear_lat lin;
  bicubic_lat cub;
};

}  // namespace interpolation

// ---- Plans and work buffers (see make_ggigg_plan, make_ggiggw_plan) ------------

struct ggigg_plan {
  int64_t ilg = 0, ilat = 0, nlg = 0, nlat = 0, interp = 1, ifld = 0;
  std::vector<double> slon;                        // input longitudes, for the pole fit
  std::vector<double> slon_sin, slon_cos;          // their sines and cosines (ifld 1, 2)
  std::vector<interpolation::bilinear_lon> lin;    // per output column, when a row is bilinear
  std::vector<interpolation::bicubic_lon> cub;     // per output column, when a row is bicubic
  std::vector<double> sinlon, coslon;              // of the output longitudes (0 for ifld 0)
  std::vector<interpolation::ggigg_row> rows;      // per output row
};
struct ggigg_work {
  std::vector<interpolation::pole_row> linpole, cubpole;  // pole-row values per output column
};

struct ggiggw_plan {
  int64_t ilg = 0, ilat = 0, nlg = 0, nlat = 0;
  std::vector<double> slonh, slath, dlonh, dlath;  // the edges
  bool lon_sorted = false;                         // the extended input columns may be bisected
  std::vector<int64_t> ti1, ti2;                   // extended input columns per output column
  int64_t width = 0;                               // entries per output column in the cell table
  bool tabled = false;                             // the cell table below is used
  std::vector<int64_t> col;                        // cell table: data column (0-based),
  std::vector<double> dx;                          //   overlap width,
  std::vector<uint64_t> keep;                      //   mask keeping the value
  std::vector<int64_t> j1, j2, dy0;                // per output row: input rows, start in dy
  std::vector<double> dy;                          // sine differences of the rows' input rows
};
struct ggiggw_work {
  std::vector<double> wtot, wght, s;               // one output row's sums
};

}  // namespace zolka
