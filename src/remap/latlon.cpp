// The lat-lon plan: the coordinates the kernels are given, and the kernels'
// plans, made once per pair of grids and applied to every field.
#include <algorithm>
#include <cmath>

#include "interp.h"
#include "jobctl.h"
#include "kernel_checks.h"
#include "remap.h"
#include "weights_plan.h"

namespace zolka::remap {

kernel_grids make_kernel_grids(const hgrid& in, const hgrid& out) {
  kernel_grids k;
  k.ilg = in.nlon;
  k.ilat = in.nlat;
  k.nlg = out.nlon;
  k.nlg1 = out.ncol;
  k.nlat = out.nlat;
  const int64_t n = in.nlon;

  // An input whose own turn of longitudes holds every output longitude (from
  // its last longitude less 360 up to its first plus 360, where the kernels
  // take them without moving them) is given to the kernels as it is, as the
  // record program gives it, so that both compute the same numbers. Any other
  // is turned: the input column whose longitude, taken modulo 360, is least
  // comes first, moved by whole turns into [0, 360); the columns before it
  // follow one turn on. Inputs of any start then see the same coordinates.
  bool as_given = n > 0;
  for (int64_t i = 0; i < out.nlon && as_given; ++i) {
    const double x = out.lon[static_cast<size_t>(i)];
    as_given = x >= in.lon[static_cast<size_t>(n - 1)] - 360.0 && x < in.lon[0] + 360.0;
  }
  int64_t first = 0;
  double least = HUGE_VAL;
  for (int64_t i = 0; i < n && !as_given; ++i) {
    double m = std::fmod(in.lon[static_cast<size_t>(i)], 360.0);
    if (m < 0) m += 360.0;
    if (m < least) {
      least = m;
      first = i;
    }
  }
  const double turns = as_given ? 0.0 : std::floor(in.lon[static_cast<size_t>(first)] / 360.0);
  const double base = turns == 0.0 ? 0.0 : -360.0 * turns;
  auto moved = [&](double x, bool wrapped) {
    const double by = wrapped ? base + 360.0 : base;
    return by == 0.0 ? x : x + by;
  };
  for (int64_t i = 0; i < n; ++i) {
    const int64_t src = (first + i) % n;
    k.col_of.push_back(src);
    k.slon.push_back(moved(in.lon[static_cast<size_t>(src)], src < first));
  }
  // Edges: those of the columns from `first` to the last, then those of the
  // wrapped columns one turn on; the east edge of the last column closes the turn.
  for (int64_t e = 0; e <= n; ++e) {
    const int64_t src = first + e;
    if (src <= n) {
      k.slonh.push_back(moved(in.lonh[static_cast<size_t>(src)], false));
    } else {
      k.slonh.push_back(moved(in.lonh[static_cast<size_t>(src - n)], true));
    }
  }
  k.slat = in.lat;
  k.slath = in.lath;

  // Output longitudes outside the input's period are moved by whole turns.
  const double lo = k.slon.back() - 360.0, hi = k.slon.front() + 360.0;
  for (int64_t i = 0; i < k.nlg; ++i) {
    double x = out.lon[static_cast<size_t>(i)];
    if (x < lo || x >= hi) {
      x = x - 360.0 * std::floor((x - lo) / 360.0);
      if (x >= hi) x = x - 360.0;
    }
    k.dlon.push_back(x);
  }
  k.dlat = out.lat;
  k.dlath = out.lath;
  k.dlonh.assign(out.lonh.begin(), out.lonh.begin() + k.nlg + 1);
  const double elo = k.slonh.front() - 360.0, ehi = k.slonh.back() + 360.0;
  if (!k.dlonh.empty() && (k.dlonh.front() < elo || k.dlonh.back() > ehi)) {
    const double shift = 360.0 * std::floor((k.dlonh.front() - k.slonh.front()) / 360.0);
    for (double& x : k.dlonh) x = x - shift;
  }
  return k;
}

// ---- The plan ---------------------------------------------------------------------

struct plan::latlon_plan {
  method how = method::bilinear;
  kernel_grids k;
  std::optional<double> valid_min;
  std::optional<ggigg_plan> scalar, pair;
  std::optional<ggiggw_plan> area;
  std::vector<run> needed;
};

namespace {

// read_rows: the input rows (0-based) that the output rows j0..j1-1 of plan
// p read: the stencil rows of each, and the first and last input rows where
// an output row reaches a pole row (the pole rows are fitted to them).
void read_rows(const ggigg_plan& p, int64_t j0, int64_t j1, std::vector<char>& read) {
  using interpolation::row_method;
  for (int64_t j = j0; j < j1; ++j) {
    const interpolation::ggigg_row& r = p.rows[static_cast<size_t>(j)];
    if (r.method == row_method::none) continue;
    auto mark = [&](int64_t iy) {
      if (iy >= 1 && iy <= p.ilat) read[static_cast<size_t>(iy - 1)] = 1;
    };
    if (r.method == row_method::bilinear_points || r.method == row_method::bicubic_points) {
      read[0] = 1;
      read[static_cast<size_t>(p.ilat - 1)] = 1;
    }
    if (r.method == row_method::bicubic_line || r.method == row_method::bicubic_points) {
      for (int64_t iy : r.cub.iy) mark(iy);
    } else {
      for (int64_t iy : r.lin.iy) mark(iy);
    }
  }
}

// The same for area weighting: the rows each output cell overlaps.
void read_rows(const ggiggw_plan& p, int64_t j0, int64_t j1, std::vector<char>& read) {
  for (int64_t j = j0; j < j1 && j < static_cast<int64_t>(p.j1.size()); ++j) {
    const size_t q = static_cast<size_t>(j);
    for (int64_t iy = std::max<int64_t>(p.j1[q], 1); iy <= std::min(p.j2[q], p.ilat); ++iy)
      read[static_cast<size_t>(iy - 1)] = 1;
  }
}

}  // namespace

// Runs of points of whole rows from flags per row.
std::vector<run> runs_of(const std::vector<char>& read, int64_t per_row) {
  std::vector<run> runs;
  for (size_t j = 0; j < read.size();) {
    if (!read[j]) {
      ++j;
      continue;
    }
    size_t e = j;
    while (e < read.size() && read[e]) ++e;
    runs.push_back({static_cast<int64_t>(j) * per_row, static_cast<int64_t>(e) * per_row});
    j = e;
  }
  return runs;
}

namespace {

// rows_needed: the input points read by output rows j0..j1-1, as runs of whole rows.
template <class P>
std::vector<run> rows_needed(const P& p, int64_t j0, int64_t j1) {
  std::vector<char> read(static_cast<size_t>(p.k.ilat), 0);
  if (p.scalar) read_rows(*p.scalar, j0, j1, read);
  if (p.pair) read_rows(*p.pair, j0, j1, read);
  if (p.area) read_rows(*p.area, j0, j1, read);
  return runs_of(read, p.k.ilg);
}

}  // namespace

// The grids the point routines refuse, found before the kernels are asked
// (interp's own check, which ends no run): an error of its reason.
void check_kernel_grids(method m, const kernel_grids& k) {
  if (m == method::conservative) return;
  const std::string size = std::to_string(k.ilg) + " x " + std::to_string(k.ilat);
  switch (ggigg_grid_refusal(k.slat, k.ilg, k.ilat, k.dlat, k.nlg, k.nlat, kernel_code(m))) {
    case grid_refusal::bicubic:
      throw error(error::reason::too_small_bicubic,
                  "input grid of " + size +
                      " points is too small for bicubic interpolation (at least 4 longitudes and 4 latitudes)",
                  "GGPNT3", -2);
    case grid_refusal::bilinear:
      throw error(error::reason::too_small_bilinear,
                  "input grid of " + size + " points is too small for bilinear interpolation (at least 2 latitudes)",
                  "GGPNL3", -2);
    case grid_refusal::none: break;
  }
}

// Any other stop of the kernels (arguments they refuse, which the plan never
// gives them) becomes an error naming the routine and its code.
error kernel_refusal(const run_ended& e) {
  return error(error::reason::refused,
               "the interpolation refused the grids (" + e.name + " code " + std::to_string(e.code) + ")", e.name,
               e.code);
}

struct plan::work {
  std::optional<ggigg_work> scalar, pair;
  std::optional<ggiggw_work> area;
  std::vector<double> unused_v;  // v output of a scalar regridding
  std::vector<double> grad;      // a map of four weights: the three gradients of the input
  std::vector<char> mark;        //   and the input rows whose gradients a block needs
};

plan::plan(method m, const grid& in, const grid& out, const plan_fields& f) : p_(std::make_unique<latlon_plan>()) {
  const hgrid* gi = in.latlon();
  const hgrid* go = out.latlon();
  if (!gi || !go) throw std::invalid_argument("remap::plan: only lat-lon grids");
  p_->how = m;
  p_->k = make_kernel_grids(*gi, *go);
  p_->valid_min = f.valid_min;
  const kernel_grids& k = p_->k;
  check_kernel_grids(m, k);
  try {
    if (m == method::conservative) {
      p_->area.emplace(make_ggiggw_plan(k.slonh, k.slath, k.ilg, k.ilat, k.dlonh, k.dlath, k.nlg, k.nlat));
    } else {
      const int64_t interp = kernel_code(m);
      if (f.scalars) p_->scalar.emplace(make_ggigg_plan(k.slon, k.slat, k.ilg, k.ilat, k.dlon, k.dlat, k.nlg, k.nlat,
                                                        interp, 0));
      if (f.pairs) p_->pair.emplace(make_ggigg_plan(k.slon, k.slat, k.ilg, k.ilat, k.dlon, k.dlat, k.nlg, k.nlat,
                                                    interp, 2));
    }
  } catch (const run_ended& e) {
    throw kernel_refusal(e);
  }
  p_->needed = rows_needed(*p_, 0, k.nlat);
}

plan::~plan() = default;
plan::plan(plan&&) noexcept = default;

plan::plan(std::shared_ptr<const weights> m, const plan_fields& f, bool renormalise, bool flip_in_rows,
           bool flip_out_rows)
    : q_(std::make_unique<weights_plan>(std::move(m), f, renormalise, flip_in_rows, flip_out_rows)) {}

// A weights plan keeps its sizes in its kernel_grids as a lat-lon plan does,
// so that the sizes and blocks below serve both.
const kernel_grids& plan::latlon() const { return q_ ? q_->k : p_->k; }
const weights* plan::map() const { return q_ ? q_->m.get() : nullptr; }
method plan::how() const { return q_ ? q_->how : p_->how; }
int64_t plan::in_points() const { return latlon().ilg * latlon().ilat; }
int64_t plan::out_points() const { return latlon().nlg1 * latlon().nlat; }
int64_t plan::in_row() const { return latlon().ilg; }
int64_t plan::out_row() const { return latlon().nlg1; }

int64_t plan::max_blocks() const { return latlon().nlat; }
int64_t plan::max_in_blocks() const { return latlon().ilat; }

// Blocks of whole rows: block q of n holds rows rows*q/n .. rows*(q+1)/n - 1.
run plan::block(int64_t q, int64_t n) const {
  const int64_t rows = latlon().nlat, w = latlon().nlg1;
  return {rows * q / n * w, rows * (q + 1) / n * w};
}

run plan::in_block(int64_t q, int64_t n) const {
  const int64_t rows = latlon().ilat, w = latlon().ilg;
  return {rows * q / n * w, rows * (q + 1) / n * w};
}

std::vector<run> plan::needs(run b) const {
  const int64_t w = latlon().nlg1;
  if (w == 0) return {};
  const int64_t j0 = std::max<int64_t>(b.first / w, 0), j1 = std::min((b.end + w - 1) / w, latlon().nlat);
  if (j1 <= j0) return {};
  return q_ ? q_->needs(j0, j1) : rows_needed(*p_, j0, j1);
}

const std::vector<run>& plan::needed() const { return q_ ? q_->needed : p_->needed; }

void plan::work_deleter::operator()(work* w) const { delete w; }

plan::work_ptr plan::make_work() const {
  work_ptr w(new work);
  if (q_) {
    if (q_->nw == 4) w->grad.resize(static_cast<size_t>(3 * in_points()));
    w->mark.assign(static_cast<size_t>(q_->in_rows), 0);
    return w;
  }
  if (p_->scalar) {
    w->scalar.emplace(make_ggigg_work(*p_->scalar));
    w->unused_v.resize(static_cast<size_t>(out_points()));
  }
  if (p_->pair) w->pair.emplace(make_ggigg_work(*p_->pair));
  if (p_->area) w->area.emplace(make_ggiggw_work(*p_->area));
  return w;
}

void plan::apply(work& w, std::span<const double> u, std::span<const double> v, std::span<double> ul,
                 std::span<double> vl, std::span<double> wl) const {
  apply(w, u, v, ul, vl, wl, block(0, 1));
}

void plan::apply(work& w, std::span<const double> u, std::span<const double> v, std::span<double> ul,
                 std::span<double> vl, std::span<double> wl, run b) const {
  if (q_) {
    const int64_t n = q_->out_row;
    if (q_->out_rows == 0 || n == 0 || b.end <= b.first) return;
    if (b.first % n != 0 || b.end % n != 0 || b.first < 0 || b.end > out_points())
      throw std::invalid_argument("remap::plan::apply: not whole rows");
    if (u.size() < static_cast<size_t>(in_points()) || ul.size() < static_cast<size_t>(out_points()) ||
        (!wl.empty() && wl.size() < static_cast<size_t>(out_points())) ||
        w.grad.size() != static_cast<size_t>(q_->nw == 4 ? 3 * in_points() : 0))
      throw std::invalid_argument("remap::plan::apply: array sizes do not fit the plan");
    q_->apply(u, ul, wl, b.first / n, b.end / n, w.grad, w.mark);
    return;
  }
  const latlon_plan& p = *p_;
  const int64_t ilg = p.k.ilg, nlg1 = p.k.nlg1;
  if (p.k.nlat == 0 || nlg1 == 0 || b.end <= b.first) return;
  if (b.first % nlg1 != 0 || b.end % nlg1 != 0) throw std::invalid_argument("remap::plan::apply: not whole rows");
  const int64_t j0 = b.first / nlg1, j1 = b.end / nlg1;
  // The kernels count rows from 1, inclusive.
  if (p.area) {
    ggiggw_apply(*p.area, *w.area, u, ilg, ul, wl, nlg1, j0 + 1, j1);
    // valid_min: too little of the cell covered by valid input.
    if (p.valid_min) {
      const double f = *p.valid_min;
      const size_t end = static_cast<size_t>(j1 * nlg1);
      for (size_t k = static_cast<size_t>(j0 * nlg1); k < end; ++k) {
        if (wl[k] < f) ul[k] = spval;
      }
    }
  } else if (v.empty()) {
    ggigg_apply(*p.scalar, *w.scalar, u, u, ilg, ul, w.unused_v, nlg1, j0 + 1, j1);
  } else {
    ggigg_apply(*p.pair, *w.pair, u, v, ilg, ul, vl, nlg1, j0 + 1, j1);
  }
}

// ---- Sampling at points ----------------------------------------------------------

void sample_latlon(method m, std::span<const double> lon, std::span<const double> lat, std::span<const double> u,
                   std::span<const double> v, std::span<const double> to_lon, std::span<const double> to_lat,
                   std::span<double> su, std::span<double> sv) {
  const int64_t ilg = static_cast<int64_t>(lon.size()), ilat = static_cast<int64_t>(lat.size());
  const int64_t nlg = static_cast<int64_t>(to_lon.size()), nlat = static_cast<int64_t>(to_lat.size());
  const bool pair = !v.empty();
  try {
    ggigg_plan p = make_ggigg_plan(lon, lat, ilg, ilat, to_lon, to_lat, nlg, nlat, kernel_code(m), pair ? 2 : 0);
    ggigg_work w = make_ggigg_work(p);
    ggigg_apply(p, w, u, v, ilg, su, sv, nlg, 1, nlat);
  } catch (const run_ended& e) {
    const std::string what = "the kernels refused the points (" + e.name + " " + std::to_string(e.code) + ")";
    throw error(error::reason::refused, what, e.name, e.code);
  }
}

}  // namespace zolka::remap
