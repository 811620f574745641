// The coordinates the kernels are given, and the plans made once per pair of
// grids and applied to every field.
#include <cmath>

#include "interp.h"
#include "jobctl.h"
#include "ncdriver.h"

namespace zolka::ncdriver {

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

// ---- The regridder ---------------------------------------------------------------

struct regridder::plans {
  method how = method::bilinear;
  int64_t ilg = 0, ilat = 0, nlg1 = 0, nlat = 0;
  std::optional<double> valid_min;
  std::optional<ggigg_plan> scalar, pair;
  std::optional<ggiggw_plan> area;
  std::vector<std::pair<int64_t, int64_t>> rows_read;
};

namespace {

// rows_of: the input rows (0-based) that the output rows of plan p read: the
// stencil rows of each, and the first and last input rows where an output row
// reaches a pole row (the pole rows are fitted to them).
void rows_of(const ggigg_plan& p, std::vector<char>& read) {
  using interpolation::row_method;
  for (const interpolation::ggigg_row& r : p.rows) {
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
void rows_of(const ggiggw_plan& p, std::vector<char>& read) {
  for (size_t j = 0; j < p.j1.size(); ++j) {
    for (int64_t iy = std::max<int64_t>(p.j1[j], 1); iy <= std::min(p.j2[j], p.ilat); ++iy)
      read[static_cast<size_t>(iy - 1)] = 1;
  }
}

}  // namespace

struct regridder::work {
  std::optional<ggigg_work> scalar, pair;
  std::optional<ggiggw_work> area;
  std::vector<double> unused_v;  // v output of a scalar regridding
};

regridder::regridder(method m, const kernel_grids& k, bool scalars, bool pairs, std::optional<double> valid_min,
                     const std::string& file)
    : p_(std::make_unique<plans>()) {
  p_->how = m;
  p_->ilg = k.ilg;
  p_->ilat = k.ilat;
  p_->nlg1 = k.nlg1;
  p_->nlat = k.nlat;
  p_->valid_min = valid_min;
  // The plans check the grids as the routines do and end a zolka run through
  // xit when they refuse them; here that becomes the one error line. The
  // listing is diverted by the caller, so nothing reaches the output.
  try {
    if (m == method::conservative) {
      p_->area.emplace(make_ggiggw_plan(k.slonh, k.slath, k.ilg, k.ilat, k.dlonh, k.dlath, k.nlg, k.nlat));
    } else {
      const int64_t interp = m == method::bicubic ? 3 : 1;
      if (scalars) p_->scalar.emplace(make_ggigg_plan(k.slon, k.slat, k.ilg, k.ilat, k.dlon, k.dlat, k.nlg, k.nlat,
                                                      interp, 0));
      if (pairs) p_->pair.emplace(make_ggigg_plan(k.slon, k.slat, k.ilg, k.ilat, k.dlon, k.dlat, k.nlg, k.nlat,
                                                  interp, 2));
    }
  } catch (const run_ended& e) {
    const std::string size = std::to_string(k.ilg) + " x " + std::to_string(k.ilat);
    if (e.name == "GGPNT3")
      throw job_error(file + ": input grid of " + size +
                      " points is too small for bicubic interpolation (at least 4 longitudes and 4 latitudes)");
    if (e.name == "GGPNL3")
      throw job_error(file + ": input grid of " + size +
                      " points is too small for bilinear interpolation (at least 2 latitudes)");
    throw job_error(file + ": the interpolation refused the grids (" + e.name + " code " + std::to_string(e.code) +
                    ")");
  }
  std::vector<char> read(static_cast<size_t>(k.ilat), 0);
  if (p_->scalar) rows_of(*p_->scalar, read);
  if (p_->pair) rows_of(*p_->pair, read);
  if (p_->area) rows_of(*p_->area, read);
  for (size_t j = 0; j < read.size();) {
    if (!read[j]) {
      ++j;
      continue;
    }
    size_t e = j;
    while (e < read.size() && read[e]) ++e;
    p_->rows_read.push_back({static_cast<int64_t>(j), static_cast<int64_t>(e)});
    j = e;
  }
}

const std::vector<std::pair<int64_t, int64_t>>& regridder::rows_read() const { return p_->rows_read; }

regridder::~regridder() = default;
regridder::regridder(regridder&&) noexcept = default;

void regridder::work_deleter::operator()(work* w) const { delete w; }

regridder::work_ptr regridder::make_work() const {
  work_ptr w(new work);
  if (p_->scalar) {
    w->scalar.emplace(make_ggigg_work(*p_->scalar));
    w->unused_v.resize(static_cast<size_t>(out_size()));
  }
  if (p_->pair) w->pair.emplace(make_ggigg_work(*p_->pair));
  if (p_->area) w->area.emplace(make_ggiggw_work(*p_->area));
  return w;
}

int64_t regridder::in_size() const { return p_->ilg * p_->ilat; }
int64_t regridder::out_size() const { return p_->nlg1 * p_->nlat; }

void regridder::apply(work& w, std::span<const double> u, std::span<const double> v, std::span<double> ul,
                      std::span<double> vl, std::span<double> wl) const {
  apply_rows(w, u, v, ul, vl, wl, 0, p_->nlat);
}

void regridder::apply_rows(work& w, std::span<const double> u, std::span<const double> v, std::span<double> ul,
                           std::span<double> vl, std::span<double> wl, int64_t j0, int64_t j1) const {
  const plans& p = *p_;
  if (p.nlat == 0 || j1 <= j0) return;
  // The kernels count rows from 1, inclusive.
  if (p.area) {
    ggiggw_apply(*p.area, *w.area, u, p.ilg, ul, wl, p.nlg1, j0 + 1, j1);
    // --valid-min: too little of the cell covered by valid input.
    if (p.valid_min) {
      const double f = *p.valid_min;
      const size_t end = static_cast<size_t>(j1 * p.nlg1);
      for (size_t k = static_cast<size_t>(j0 * p.nlg1); k < end; ++k) {
        if (wl[k] < f) ul[k] = spval;
      }
    }
  } else if (v.empty()) {
    ggigg_apply(*p.scalar, *w.scalar, u, u, p.ilg, ul, w.unused_v, p.nlg1, j0 + 1, j1);
  } else {
    ggigg_apply(*p.pair, *w.pair, u, v, p.ilg, ul, vl, p.nlg1, j0 + 1, j1);
  }
}

method regridder::how() const { return p_->how; }

}  // namespace zolka::ncdriver
