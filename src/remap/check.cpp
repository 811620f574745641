// A map's statistics: sizes and sources in range, consistency of the row
// sums, conservation and monotonicity of the weights.
#include <cmath>

#include "weights.h"

namespace zolka::remap {

namespace {

// The first size that does not fit, or "" when all do.
std::string size_problem(const weights& m) {
  // Rank and dims are checked before size() is used, and the first problem found ends the search.
  for (const map_grid* g : {&m.src, &m.dst}) {
    const char* name = g == &m.src ? "source" : "destination";
    if (g->shape.rank != 1 && g->shape.rank != 2) return std::string(name) + " grid rank not 1 or 2";
    if (g->shape.dims[0] < 0 || (g->shape.rank == 2 && g->shape.dims[1] < 0))
      return std::string(name) + " grid dims negative";
    const size_t n = static_cast<size_t>(g->size());
    // An empty area or frac is accepted here; check_weights then leaves out or adapts the checks
    // that would use it.
    if (!g->area.empty() && g->area.size() != n) return std::string(name) + " grid area not of the grid's size";
    if (!g->frac.empty() && g->frac.size() != n) return std::string(name) + " grid frac not of the grid's size";
  }
  if (m.num_wgts != 1 && m.num_wgts != 3 && m.num_wgts != 4) return "num_wgts not 1, 3 or 4";
  const int64_t ndst = m.dst.size();
  // Row d owns links row_start[d] up to but not including row_start[d + 1]: with 0, 2, 2, 5 row 1
  // is empty and row 2 has links 2 to 4. The extra entry also means front() and back() exist.
  if (m.row_start.size() != static_cast<size_t>(ndst) + 1) return "row_start not of destination size + 1";
  if (m.row_start.front() != 0) return "row_start not starting at 0";
  for (int64_t d = 0; d < ndst; ++d) {
    if (m.row_start[static_cast<size_t>(d) + 1] < m.row_start[static_cast<size_t>(d)]) return "row_start decreasing";
  }
  if (m.row_start.back() != m.links()) return "row_start not ending at the number of links";
  if (m.w.size() != static_cast<size_t>(m.links() * m.num_wgts)) return "weights not links x num_wgts";
  return {};
}

}  // namespace

weights_check check_weights(const weights& m) {
  weights_check r;
  r.size_problem = size_problem(m);
  r.sizes_ok = r.size_problem.empty();
  // The loops below index by these sizes without further tests, so nothing else is computed when
  // one is wrong.
  if (!r.sizes_ok) return r;
  const int64_t nsrc = m.src.size(), ndst = m.dst.size(), nw = m.num_wgts;
  for (int64_t l = 0; l < m.links(); ++l) {
    const int64_t c = m.col[static_cast<size_t>(l)];
    if (c < 0 || c >= nsrc) {
      // The position kept is that of the link, not the source index it holds.
      if (r.bad_sources == 0) r.first_bad_source = l;
      ++r.bad_sources;
    }
  }

  // Consistency and monotonicity, over the first weights.
  const bool to_frac = m.norm == normalization::destarea;
  for (int64_t d = 0; d < ndst; ++d) {
    const size_t q = static_cast<size_t>(d);
    // A destination point without links is no inconsistency, so its sum of 0 is not compared.
    if (m.row_start[q + 1] == m.row_start[q]) continue;
    double sum = 0.0;
    for (int64_t l = m.row_start[q]; l < m.row_start[q + 1]; ++l) {
      const double w = m.w[static_cast<size_t>(l * nw)];
      sum = sum + w;
      // Written as a negation so that NaN, which fails both comparisons, counts as outside.
      if (!(w >= 0.0 && w <= 1.0)) {
        ++r.outside_unit;
        const double far = w < 0.0 ? -w : w - 1.0;
        const double worst = r.worst_weight < 0.0 ? -r.worst_weight : r.worst_weight - 1.0;
        // The worst weight is the one farthest outside 0 to 1: 1.5 (0.5 away) replaces -0.2 (0.2
        // away). A NaN is taken at once and then stays, since no distance compares greater than
        // it.
        if (r.outside_unit == 1 || far > worst || std::isnan(w)) r.worst_weight = w;
      }
    }
    // Without frac there is no target for the row sum, but the row's weights have already been
    // tested above.
    if (to_frac && m.dst.frac.empty()) continue;
    const double want = to_frac ? m.dst.frac[q] : 1.0;
    const double off = std::fabs(sum - want);
    // Weights 0.25 and 0.5 sum to 0.75, which is 0.25 off a target of 1. On a tie the earlier row
    // is kept.
    if (r.consistency_at < 0 || off > r.consistency) {
      r.consistency = off;
      r.consistency_at = d;
    }
  }

  // Conservation: what each source point gives to the destination against
  // its covered area.
  if (!m.src.area.empty() && !m.dst.area.empty() && r.bad_sources == 0) {
    // The sources index this array directly, hence the condition that none is out of range.
    std::vector<double> given(static_cast<size_t>(nsrc), 0.0);
    for (int64_t d = 0; d < ndst; ++d) {
      const size_t q = static_cast<size_t>(d);
      for (int64_t l = m.row_start[q]; l < m.row_start[q + 1]; ++l) {
        const size_t c = static_cast<size_t>(m.col[static_cast<size_t>(l)]);
        given[c] = given[c] + m.w[static_cast<size_t>(l * nw)] * m.dst.area[q];
      }
    }
    double worst = 0.0;
    for (int64_t s = 0; s < nsrc; ++s) {
      const size_t q = static_cast<size_t>(s);
      const double a = m.src.area[q];
      // Zero, negative and NaN areas are all passed over, which also protects the division below.
      if (!(a > 0.0)) continue;
      const double f = m.src.frac.empty() ? 1.0 : m.src.frac[q];
      // The error is relative to the source area: a point of area 4 and frac 1 that gives 3 is off
      // by 0.25.
      const double off = std::fabs(given[q] - a * f) / a;
      if (r.conservation_at < 0 || off > worst) {
        worst = off;
        r.conservation_at = s;
      }
    }
    r.conservation = worst;
  }
  return r;
}

}  // namespace zolka::remap
