// Reading a map file of either layout into remap::weights, every size and
// address checked first.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "mapfile.h"

namespace zolka::mapfile {

namespace {

// Bounds the read buffer by links instead of by file size: with num_wgts 4 a full slab is 1048576
// * 4 doubles, 32 MiB, however many links the map has.
constexpr size_t slab_links = size_t(1) << 20;  // links read at a time
constexpr double rad2deg = 180.0 / std::numbers::pi;

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char can hold for non-ASCII bytes.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\n");
  // An all-blank string must leave here, since substr would throw on npos. Otherwise "  radians\n"
  // has b = 2 and its last kept character at 8, giving 7 characters.
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\n") - b + 1);
}

// The names of one grid's dimensions and variables in a layout.
struct grid_names {
  // size and corners name dimensions, the others name variables. The tables below fill these by
  // position, latitude before longitude, so a new member has to be added at the same place in all
  // four.
  const char *size, *corners, *dims, *lat, *lon, *corner_lat, *corner_lon, *mask, *area, *frac;
};
constexpr grid_names scrip_src{"src_grid_size",       "src_grid_corners",    "src_grid_dims",
                               "src_grid_center_lat", "src_grid_center_lon", "src_grid_corner_lat",
                               "src_grid_corner_lon", "src_grid_imask",      "src_grid_area",
                               "src_grid_frac"};
constexpr grid_names scrip_dst{"dst_grid_size",       "dst_grid_corners",    "dst_grid_dims",
                               "dst_grid_center_lat", "dst_grid_center_lon", "dst_grid_corner_lat",
                               "dst_grid_corner_lon", "dst_grid_imask",      "dst_grid_area",
                               "dst_grid_frac"};
// The y names come before the x names because lat precedes lon in grid_names.
constexpr grid_names esmf_src{"n_a", "nv_a", "src_grid_dims", "yc_a", "xc_a", "yv_a", "xv_a", "mask_a", "area_a", "frac_a"};
constexpr grid_names esmf_dst{"n_b", "nv_b", "dst_grid_dims", "yc_b", "xc_b", "yv_b", "xv_b", "mask_b", "area_b", "frac_b"};

// The open map with its dimensions by name, and the refusals naming it.
struct reader {
  // Held by reference, so the file must outlive the reader.
  const ncio::nc_file& f;
  std::string path;
  std::map<std::string, size_t> dim_len;
  // Variables list their dimensions by id, so shapes are looked up here and not in dim_len.
  std::map<int, std::pair<std::string, size_t>> dim_of_id;
  // Set by read_map once the layout is known. It decides the default coordinate units, the rank
  // expected of the weights and the wording of a refusal.
  bool scrip = true;

  reader(const ncio::nc_file& file, const std::string& p) : f(file), path(p) {
    for (const ncio::nc_dim& d : f.dims()) {
      dim_len[d.name] = d.len;
      dim_of_id[d.id] = {d.name, d.len};
    }
  }

  [[noreturn]] void refuse(const std::string& why) const { throw error(path + ": " + why); }

  std::optional<size_t> dim(const char* name) const {
    auto it = dim_len.find(name);
    if (it == dim_len.end()) return std::nullopt;
    return it->second;
  }
  std::optional<int> var(const char* name) const { return f.var_id(name); }

  // An absent attribute and one that yields no text both come back as "", so callers treat the two
  // alike.
  std::string text_attr(int varid, const char* name) const {
    if (auto a = f.attr(varid, name)) {
      if (auto t = a->as_text()) return *t;
    }
    return "";
  }

  // A size the map needs: the dimension present and not empty.
  size_t needed_size(const char* name) const {
    const auto n = dim(name);
    if (!n) refuse(std::string("no dimension ") + name);
    if (*n == 0) refuse(std::string("dimension ") + name + " is 0");
    return *n;
  }

  // Used in refusals only: lengths {10, 4} become "10 x 4", and no dimensions at all "a scalar".
  static std::string shape_text(const std::vector<size_t>& s) {
    std::string t;
    for (size_t k = 0; k < s.size(); ++k) t += (k ? " x " : "") + std::to_string(s[k]);
    return s.empty() ? "a scalar" : t;
  }

  // The variable's shape must be the dimensions named (their lengths).
  void expect_shape(int varid, std::initializer_list<const char*> names) const {
    const ncio::nc_var v = f.var(varid);
    std::vector<size_t> got, want;
    // Lengths are compared, not dimension ids, so a variable defined on another dimension of equal
    // length is accepted.
    for (int id : v.dimids) got.push_back(dim_of_id.at(id).second);
    std::string want_names;
    for (const char* n : names) {
      // A missing dimension counts as length 0, so a variable with a non-empty dimension in that
      // place fails the comparison below and is refused.
      want.push_back(dim(n).value_or(0));
      want_names += (want_names.empty() ? "" : " x ") + std::string(n);
    }
    if (!ncio::is_numeric(v.type)) refuse(v.name + " is not numeric (" + ncio::type_name(v.type) + ")");
    if (got != want) {
      refuse(v.name + " is " + shape_text(got) + ", not " + want_names + " (" + shape_text(want) + ")");
    }
  }

  // The factor to degrees of a coordinate variable, by its units.
  double to_degrees(int varid) const {
    // Blanks and case are ignored for the decision, while the refusal below quotes the attribute
    // as the file has it.
    const std::string u = trimmed(lower(text_attr(varid, "units")));
    if (u.empty()) return scrip ? rad2deg : 1.0;
    if (u == "radians" || u == "radian") return rad2deg;
    // A prefix test, so "degrees", "degree" and "degrees_north" all pass.
    if (u.rfind("degree", 0) == 0) return 1.0;
    refuse(f.var_name(varid) + " has units '" + text_attr(varid, "units") + "', neither radians nor degrees");
  }

  std::vector<double> coordinate(int varid) const {
    std::vector<double> v = f.read_all_doubles(varid);
    const double s = to_degrees(varid);
    if (s != 1.0) {
      for (double& x : v) x *= s;
    }
    return v;
  }

  // Only the size dimension is required. Coordinates, corners, mask, area and frac that the file
  // lacks stay empty in the result, and each one present is checked for shape before it is read.
  remap::map_grid grid(const grid_names& n) const {
    remap::map_grid g;
    const size_t size = needed_size(n.size);
    if (auto id = var(n.dims)) {
      const ncio::nc_var v = f.var(*id);
      // The rank is the length of the dims variable. A variable that is not one-dimensional gets
      // rank 0 and is refused by the next line.
      const size_t rank = v.dimids.size() == 1 ? dim_of_id.at(v.dimids[0]).second : 0;
      if (rank != 1 && rank != 2) refuse(std::string(n.dims) + " holds " + std::to_string(rank) + " values, not 1 or 2");
      const std::vector<double> d = f.read_all_doubles(*id);
      for (double x : d) {
        if (!(x >= 1)) refuse(std::string(n.dims) + " holds " + std::to_string(static_cast<long long>(x)) + ", not a size");
      }
      // Multiplied as doubles, so huge sizes cannot overflow an integer. For example 360 and 180
      // give 64800, which must equal the size dimension.
      const double product = rank == 1 ? d[0] : d[0] * d[1];
      if (product != static_cast<double>(size)) {
        refuse(std::string(n.dims) + " (" + (rank == 1 ? std::to_string(static_cast<int64_t>(d[0]))
                                                       : std::to_string(static_cast<int64_t>(d[0])) + ", " +
                                                             std::to_string(static_cast<int64_t>(d[1]))) +
               ") disagrees with " + n.size + " " + std::to_string(size));
      }
      g.shape.rank = static_cast<int>(rank);
      if (rank == 1) {
        g.shape.dims[0] = static_cast<int64_t>(d[0]);
        g.shape.dims[1] = 0;
      } else {
        // The file's order is reversed: values 360, 180 (nx, ny) are stored as dims[0] = 180 and
        // dims[1] = 360. A grid of rank 1 keeps 0 in dims[1].
        g.shape.dims[0] = static_cast<int64_t>(d[1]);  // ny: grid_dims is nx, ny
        g.shape.dims[1] = static_cast<int64_t>(d[0]);
      }
    } else {
      // Without a dims variable the grid is taken as a plain list of cells.
      g.shape.rank = 1;
      g.shape.dims[0] = static_cast<int64_t>(size);
      g.shape.dims[1] = 0;
    }

    const auto lat = var(n.lat), lon = var(n.lon);
    // Centre coordinates come as a pair or not at all; the message names the one present first,
    // then the one missing.
    if (lat.has_value() != lon.has_value()) refuse(std::string("has ") + (lat ? n.lat : n.lon) + " without " + (lat ? n.lon : n.lat));
    if (lat) {
      expect_shape(*lat, {n.size});
      expect_shape(*lon, {n.size});
      g.lat = coordinate(*lat);
      g.lon = coordinate(*lon);
    }
    const auto clat = var(n.corner_lat), clon = var(n.corner_lon);
    if (clat.has_value() != clon.has_value()) {
      refuse(std::string("has ") + (clat ? n.corner_lat : n.corner_lon) + " without " + (clat ? n.corner_lon : n.corner_lat));
    }
    if (clat) {
      // The corners dimension is demanded only here, so a map without corner variables may omit
      // it.
      g.corners = static_cast<int>(needed_size(n.corners));
      expect_shape(*clat, {n.size, n.corners});
      expect_shape(*clon, {n.size, n.corners});
      g.corner_lat = coordinate(*clat);
      g.corner_lon = coordinate(*clon);
    }
    if (auto id = var(n.mask)) {
      expect_shape(*id, {n.size});
      const std::vector<double> m = f.read_all_doubles(*id);
      g.mask.resize(m.size());
      // Any non-zero value counts as 1, so the mask holds only 0 and 1.
      for (size_t i = 0; i < m.size(); ++i) g.mask[i] = m[i] != 0 ? 1 : 0;
    }
    if (auto id = var(n.area)) {
      expect_shape(*id, {n.size});
      g.area = f.read_all_doubles(*id);
    }
    if (auto id = var(n.frac)) {
      expect_shape(*id, {n.size});
      g.frac = f.read_all_doubles(*id);
    }
    return g;
  }

  // The links: addresses checked and made 0-based, sorted stably by
  // destination (a counting sort: file order kept within each destination).
  void links(remap::weights& m, const char* src_name, const char* dst_name, const char* w_name,
             const char* links_dim) const {
    // Needs m.src, m.dst and m.num_wgts already set. The file is read in three passes:
    // destinations to find each link's place, then sources and weights put straight into that
    // place.
    const auto src = var(src_name), dst = var(dst_name), w = var(w_name);
    for (auto [id, name] : {std::pair{src, src_name}, {dst, dst_name}, {w, w_name}}) {
      if (!id) refuse(std::string(scrip ? "SCRIP" : "ESMF") + " map without " + name);
    }
    const auto nl = dim(links_dim);
    if (!nl) refuse(std::string("no dimension ") + links_dim);
    const size_t n = *nl;
    expect_shape(*src, {links_dim});
    expect_shape(*dst, {links_dim});
    const size_t nw = static_cast<size_t>(m.num_wgts);
    if (scrip) {
      expect_shape(*w, {links_dim, "num_wgts"});
    } else {
      expect_shape(*w, {links_dim});
    }

    const int64_t ns = m.src.size(), nd = m.dst.size();
    // Shared by all three passes and sized for the widest, the weights with nw values per link.
    std::vector<double> buf(std::min(n, slab_links) * nw);
    std::vector<int64_t> pos(n);  // the destination of each link, then its place
    // One entry more than there are destinations: row d occupies row_start[d] up to but not
    // including row_start[d + 1]. With no links all entries stay 0.
    m.row_start.assign(static_cast<size_t>(nd) + 1, 0);
    // Reads one address variable slab by slab and hands take the link's index in file order and
    // its 0-based address. The buffer is overwritten by each slab, so take must store what it
    // needs.
    auto addresses = [&](int id, const char* name, int64_t limit, auto&& take) {
      for (size_t first = 0; first < n; first += slab_links) {
        const size_t c = std::min(slab_links, n - first);
        const size_t start[1] = {first}, count[1] = {c};
        f.read_doubles(id, start, count, buf);
        for (size_t k = 0; k < c; ++k) {
          const double a = buf[k];
          // The range test is negated so that NaN fails it too, and the floor test rejects
          // fractions. Only values that pass reach the cast to an integer below.
          if (!(a >= 1 && a <= static_cast<double>(limit)) || a != std::floor(a)) {
            // Whole numbers are shown without decimals, so 0 appears as "0" but 2.5 as "2.500000".
            // The 9e18 bound keeps the cast within int64_t.
            std::string shown = std::isfinite(a) && std::fabs(a) < 9e18 && a == std::floor(a)
                                    ? std::to_string(static_cast<int64_t>(a)) : std::to_string(a);
            refuse(std::string(name) + " " + shown + " of link " + std::to_string(first + k + 1) + " is outside 1.." +
                   std::to_string(limit));
          }
          take(first + k, static_cast<int64_t>(a) - 1);
        }
      }
    };
    addresses(*dst, dst_name, nd, [&](size_t k, int64_t d) {
      pos[k] = d;
      // Counted one slot up, so that the running sum below turns counts into row starts.
      // Destinations 2, 0, 2, 1 (0-based) of 3 cells give 0, 1, 1, 2 here and 0, 1, 2, 4 after the
      // sum.
      ++m.row_start[static_cast<size_t>(d) + 1];
    });
    for (size_t i = 0; i < static_cast<size_t>(nd); ++i) m.row_start[i + 1] += m.row_start[i];
    {
      // A copy, because the next free place of each row advances while row_start must keep the
      // starts.
      std::vector<int64_t> next(m.row_start.begin(), m.row_start.end() - 1);
      // Replaces each destination by the link's final place. In the example pos goes from 2, 0, 2,
      // 1 to 2, 0, 3, 1: the two links to cell 2 keep their file order.
      for (size_t k = 0; k < n; ++k) pos[k] = next[static_cast<size_t>(pos[k])]++;
    }
    m.col.resize(n);
    m.w.resize(n * nw);
    addresses(*src, src_name, ns, [&](size_t k, int64_t s) { m.col[static_cast<size_t>(pos[k])] = s; });
    for (size_t first = 0; first < n; first += slab_links) {
      const size_t c = std::min(slab_links, n - first);
      const size_t start[2] = {first, 0}, count[2] = {c, nw};
      // SCRIP weights have a second dimension, num_wgts; ESMF's S has only the links, so just the
      // first start and count are passed.
      f.read_doubles(*w, std::span<const size_t>(start, scrip ? 2 : 1), std::span<const size_t>(count, scrip ? 2 : 1),
                     buf);
      for (size_t k = 0; k < c; ++k) {
        // The weights of one link stay together: with nw = 3, place 2 fills w[6] to w[8].
        const size_t to = static_cast<size_t>(pos[first + k]) * nw;
        for (size_t j = 0; j < nw; ++j) {
          const double x = buf[k * nw + j];
          if (!std::isfinite(x)) {
            refuse(std::string(w_name) + " of link " + std::to_string(first + k + 1) + " is not finite");
          }
          m.w[to + j] = x;
        }
      }
    }
  }
};

}  // namespace

const char* layout_name(layout l) { return l == layout::scrip ? "scrip" : "esmf"; }

// Compares only the start of the text, so "Bilinear remapping" gives bilinear. Text that matches
// nothing, the empty one included, gives other and is not refused here.
remap::map_kind method_kind(const std::string& map_method) {
  const std::string t = lower(trimmed(map_method));
  auto starts = [&](const char* p) { return t.rfind(p, 0) == 0; };
  if (starts("conserv")) return remap::map_kind::conservative;
  if (starts("bilinear")) return remap::map_kind::bilinear;
  if (starts("bicubic")) return remap::map_kind::bicubic;
  if (starts("distance") || starts("inverse distance") || starts("idw")) return remap::map_kind::distance;
  if (starts("nearest")) return remap::map_kind::nearest;
  return remap::map_kind::other;
}

// Settles the layout first, then reads both grids, because links checks addresses against their
// sizes, and last the attributes.
remap::weights read_map(const std::string& path, map_info* info) {
  try {
    const ncio::nc_file f = ncio::nc_file::open(path);
    reader r(f, path);
    // One of the three variables is enough to choose SCRIP, which also wins if ESMF names are
    // present; links then refuses the map for whichever is missing. S alone, being so short a
    // name, counts only together with the dimension n_s.
    const bool scrip = r.var("src_address") || r.var("dst_address") || r.var("remap_matrix");
    const bool esmf = r.var("col") || r.var("row") || (r.var("S") && r.dim("n_s"));
    if (!scrip && !esmf) r.refuse("not a map file: none of src_address/remap_matrix (SCRIP) or col/row/S (ESMF)");
    // Must precede the grid calls, which rely on it for coordinates without units.
    r.scrip = scrip;

    remap::weights m;
    if (scrip) {
      // Catches only the case where both sizes are missing; when one is, grid refuses the map and
      // names that dimension.
      if (!r.dim("src_grid_size") && !r.dim("dst_grid_size")) r.refuse("carries no grid sizes (src_grid_size, dst_grid_size)");
      m.src = r.grid(scrip_src);
      m.dst = r.grid(scrip_dst);
      const auto nw = r.dim("num_wgts");
      if (!nw) r.refuse("no dimension num_wgts");
      if (*nw != 1 && *nw != 3 && *nw != 4) r.refuse("num_wgts is " + std::to_string(*nw) + ", not 1, 3 or 4");
      m.num_wgts = static_cast<int>(*nw);
      r.links(m, "src_address", "dst_address", "remap_matrix", "num_links");
    } else {
      if (!r.dim("n_a") && !r.dim("n_b")) {
        r.refuse("carries no grid sizes (n_a, n_b): only S, col and row, as xESMF writes them; "
                 "write the map with its grids");
      }
      m.src = r.grid(esmf_src);
      m.dst = r.grid(esmf_dst);
      m.num_wgts = 1;
      r.links(m, "col", "row", "S", "n_s");
    }

    m.method_text = r.text_attr(ncio::global, "map_method");
    m.kind = method_kind(m.method_text);
    // Overrides the kind just taken from map_method, since a bicubic map with one weight per link
    // carries the text "Bilinear remapping" there.
    if (lower(trimmed(r.text_attr(ncio::global, "zolka_method"))) == "bicubic") m.kind = remap::map_kind::bicubic;
    const std::string norm_text = r.text_attr(ncio::global, "normalization");
    const std::string norm = lower(trimmed(norm_text));
    // An absent attribute reads as "" and so means none; unknown text is refused rather than
    // ignored.
    if (norm.empty() || norm == "none") {
      m.norm = remap::normalization::none;
    } else if (norm == "fracarea") {
      m.norm = remap::normalization::fracarea;
    } else if (norm == "destarea") {
      m.norm = remap::normalization::destarea;
    } else {
      r.refuse("normalization '" + norm_text + "' is none of fracarea, destarea or none");
    }

    // Filled after the last refusal, so a refused map leaves the caller's info as it was.
    if (info) {
      info->layout = scrip ? "scrip" : "esmf";
      info->format = f.format();
      info->conventions = r.text_attr(ncio::global, "conventions");
      if (info->conventions.empty()) info->conventions = r.text_attr(ncio::global, "Conventions");
      info->title = r.text_attr(ncio::global, "title");
      info->num_links = m.links();
      info->num_wgts = m.num_wgts;
    }
    return m;
  } catch (const ncio::nc_error& e) {
    // Library failures are rethrown with their text unchanged, so a caller catches the same type
    // for them as for a refusal.
    throw error(e.what());
  }
}

}  // namespace zolka::mapfile
