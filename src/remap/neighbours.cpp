// Nearest neighbours on the sphere: a k-d tree over the unit vectors of a
// grid's centres, and the weights of nearest-neighbour and distance-weighted
// maps made with it.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "weights.h"

namespace zolka::remap {

namespace {

constexpr double radian = std::numbers::pi / 180.0;
constexpr int64_t leaf_size = 8;
// The distance a target on a source point takes, so that the source's
// weight dominates without dividing by 0.
constexpr double tiny_distance = 1e-14;

void unit_vector(double lon, double lat, double* p) {
  const double x = lon * radian, y = lat * radian;
  p[0] = std::cos(y) * std::cos(x);
  p[1] = std::cos(y) * std::sin(x);
  p[2] = std::sin(y);
}

// The key of a squared chord: rounded to single precision, as the maps we
// follow order their neighbours and weigh them.
double key_of(double d2) { return static_cast<double>(static_cast<float>(d2)); }

double squared_chord(const double* p, const double* q) {
  const double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
  return dx * dx + dy * dy + dz * dz;
}

// Builds the subtree of positions [lo, hi): the median by (coordinate,
// index) along the axis of largest extent at mid, smaller ones before it.
void build(point_tree& t, int64_t lo, int64_t hi) {
  if (hi - lo <= leaf_size) return;
  double lo3[3] = {2, 2, 2}, hi3[3] = {-2, -2, -2};
  for (int64_t k = lo; k < hi; ++k) {
    const int64_t s = t.order[static_cast<size_t>(k)];
    for (int a = 0; a < 3; ++a) {
      const double v = t.xyz[static_cast<size_t>(3 * s + a)];
      lo3[a] = std::min(lo3[a], v);
      hi3[a] = std::max(hi3[a], v);
    }
  }
  int axis = 0;
  for (int a = 1; a < 3; ++a)
    if (hi3[a] - lo3[a] > hi3[axis] - lo3[axis]) axis = a;
  const int64_t mid = lo + (hi - lo) / 2;
  auto before = [&](int64_t a, int64_t b) {
    const double va = t.xyz[static_cast<size_t>(3 * a + axis)], vb = t.xyz[static_cast<size_t>(3 * b + axis)];
    return va < vb || (va == vb && a < b);
  };
  std::nth_element(t.order.begin() + lo, t.order.begin() + mid, t.order.begin() + hi, before);
  t.axis[static_cast<size_t>(mid)] = static_cast<int8_t>(axis);
  build(t, lo, mid);
  build(t, mid + 1, hi);
}

// The k best so far, sorted by (key, index).
struct best {
  std::span<int64_t> idx;
  std::span<double> key;
  int64_t k, n = 0;
  bool full() const { return n == k; }
  double worst() const { return key[static_cast<size_t>(n - 1)]; }
  void offer(int64_t s, double d) {
    if (full()) {
      const double w = worst();
      if (d > w || (d == w && s > idx[static_cast<size_t>(n - 1)])) return;
    } else {
      ++n;
    }
    int64_t j = n - 1;
    for (; j > 0; --j) {
      const double kp = key[static_cast<size_t>(j - 1)];
      const int64_t ip = idx[static_cast<size_t>(j - 1)];
      if (kp < d || (kp == d && ip < s)) break;
      key[static_cast<size_t>(j)] = kp;
      idx[static_cast<size_t>(j)] = ip;
    }
    key[static_cast<size_t>(j)] = d;
    idx[static_cast<size_t>(j)] = s;
  }
};

void search(const point_tree& t, const double* q, int64_t lo, int64_t hi, best& b) {
  if (hi - lo <= leaf_size) {
    for (int64_t k = lo; k < hi; ++k) {
      const int64_t s = t.order[static_cast<size_t>(k)];
      b.offer(s, key_of(squared_chord(&t.xyz[static_cast<size_t>(3 * s)], q)));
    }
    return;
  }
  const int64_t mid = lo + (hi - lo) / 2;
  const int64_t s = t.order[static_cast<size_t>(mid)];
  const int axis = t.axis[static_cast<size_t>(mid)];
  const double diff = q[axis] - t.xyz[static_cast<size_t>(3 * s + axis)];
  b.offer(s, key_of(squared_chord(&t.xyz[static_cast<size_t>(3 * s)], q)));
  const bool left_first = diff < 0;
  if (left_first) {
    search(t, q, lo, mid, b);
  } else {
    search(t, q, mid + 1, hi, b);
  }
  // Every point on the far side is at least |diff| away along the axis; the
  // rounded bound never exceeds a rounded distance there, and a tie may still
  // win on its index.
  if (b.full() && key_of(diff * diff) > b.worst()) return;
  if (left_first) {
    search(t, q, mid + 1, hi, b);
  } else {
    search(t, q, lo, mid, b);
  }
}

}  // namespace

point_tree make_point_tree(std::span<const double> lon, std::span<const double> lat, std::span<const int32_t> mask) {
  if (lat.size() != lon.size() || (!mask.empty() && mask.size() != lon.size()))
    throw std::invalid_argument("make_point_tree: centres and mask of different sizes");
  point_tree t;
  const size_t n = lon.size();
  t.xyz.resize(3 * n);
  for (size_t s = 0; s < n; ++s) unit_vector(lon[s], lat[s], &t.xyz[3 * s]);
  for (size_t s = 0; s < n; ++s)
    if (mask.empty() || mask[s] != 0) t.order.push_back(static_cast<int64_t>(s));
  t.axis.assign(t.order.size(), 0);
  build(t, 0, static_cast<int64_t>(t.order.size()));
  return t;
}

int64_t nearest_points(const point_tree& t, double lon, double lat, std::span<int64_t> idx, std::span<double> key) {
  if (key.size() < idx.size()) throw std::invalid_argument("nearest_points: fewer keys than indices");
  best b{idx, key, static_cast<int64_t>(idx.size())};
  if (b.k == 0 || t.order.empty()) return 0;
  double q[3];
  unit_vector(lon, lat, q);
  search(t, q, 0, static_cast<int64_t>(t.order.size()), b);
  return b.n;
}

weights make_neighbour_weights(map_kind kind, const map_grid& src, const map_grid& dst, int neighbours) {
  if (kind != map_kind::nearest && kind != map_kind::distance)
    throw std::invalid_argument("make_neighbour_weights: the kind is nearest or distance");
  if (neighbours < 1) throw std::invalid_argument("make_neighbour_weights: at least one neighbour");
  const int k = kind == map_kind::nearest ? 1 : neighbours;
  weights wt;
  wt.src = src;
  wt.dst = dst;
  wt.kind = kind;
  wt.method_text = kind == map_kind::nearest ? "Nearest neighbour remapping" : "Distance weighted average remapping";
  wt.norm = normalization::none;
  wt.num_wgts = 1;
  const int64_t nsrc = src.size(), ndst = dst.size();
  const point_tree t = make_point_tree(src.lon, src.lat, src.mask);
  std::vector<int64_t> idx(static_cast<size_t>(k));
  std::vector<double> key(static_cast<size_t>(k)), inv(static_cast<size_t>(k));
  wt.row_start.reserve(static_cast<size_t>(ndst) + 1);
  wt.row_start.push_back(0);
  wt.col.reserve(static_cast<size_t>(ndst * k));
  wt.w.reserve(static_cast<size_t>(ndst * k));
  wt.dst.frac.assign(static_cast<size_t>(ndst), 0.0);
  wt.src.frac.assign(static_cast<size_t>(nsrc), 0.0);
  for (int64_t d = 0; d < ndst; ++d) {
    const size_t q = static_cast<size_t>(d);
    const int64_t n = dst.mask.empty() || dst.mask[q] != 0 ? nearest_points(t, dst.lon[q], dst.lat[q], idx, key) : 0;
    // Links in increasing source order (an insertion sort: n is small);
    // weights 1 / distance over their sum.
    for (int64_t a = 1; a < n; ++a) {
      for (int64_t b = a; b > 0 && idx[static_cast<size_t>(b - 1)] > idx[static_cast<size_t>(b)]; --b) {
        std::swap(idx[static_cast<size_t>(b - 1)], idx[static_cast<size_t>(b)]);
        std::swap(key[static_cast<size_t>(b - 1)], key[static_cast<size_t>(b)]);
      }
    }
    double total = 0.0;
    for (int64_t a = 0; a < n; ++a) {
      const double dist = std::sqrt(key[static_cast<size_t>(a)]);
      inv[static_cast<size_t>(a)] = 1.0 / (dist == 0.0 ? tiny_distance : dist);
      total = total + inv[static_cast<size_t>(a)];
    }
    for (int64_t a = 0; a < n; ++a) {
      const int64_t s = idx[static_cast<size_t>(a)];
      wt.col.push_back(s);
      wt.w.push_back(kind == map_kind::nearest ? 1.0 : inv[static_cast<size_t>(a)] / total);
      wt.src.frac[static_cast<size_t>(s)] = 1.0;
    }
    wt.row_start.push_back(wt.links());
    if (n > 0) wt.dst.frac[q] = 1.0;
  }
  return wt;
}

}  // namespace zolka::remap
