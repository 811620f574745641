// Writing remap::weights as a SCRIP or ESMF map file, through a temporary
// file beside the final one.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "cf.h"
#include "mapfile.h"

namespace zolka::mapfile {

namespace {

// Turns remapping weights into a NetCDF map file in one of two layouts. write_map runs the checks
// first, since the later steps index the arrays without looking again, then picks the file format
// from the largest variable. write_file defines dimensions, variables and attributes, leaves
// define mode, and only then writes values through the writer helper, which cuts them into slabs.
// The file is built under a temporary name and put in its final place after it has been closed.
constexpr double deg2rad = std::numbers::pi / 180.0;
// 1048576 values: 8 MiB of doubles or 4 MiB of ints in memory for one write.
constexpr size_t slab_values = size_t(1) << 20;  // values written at a time
constexpr size_t chunk_bytes = size_t(2) << 20;  // NetCDF-4 chunks along the first dimension

const char* norm_text(remap::normalization n) {
  switch (n) {
    case remap::normalization::fracarea: return "fracarea";
    case remap::normalization::destarea: return "destarea";
    case remap::normalization::none: break;
  }
  return "none";
}

// The checks of weights before anything is written.
void check(const std::string& path, const remap::weights& m, layout l) {
  auto refuse = [&](const std::string& why) { throw error(path + ": cannot write the map: " + why); };
  if (m.num_wgts != 1 && m.num_wgts != 3 && m.num_wgts != 4) refuse("num_wgts is " + std::to_string(m.num_wgts));
  if (l == layout::esmf && m.num_wgts != 1) {
    refuse("the ESMF layout holds one weight per link, this map has " + std::to_string(m.num_wgts) +
           " (write it as SCRIP)");
  }
  for (const auto* g : {&m.src, &m.dst}) {
    const char* which = g == &m.src ? "source" : "target";
    const int64_t n = g->size();
    // A negative n would wrap to a huge value here, but the next line refuses it before un is
    // used.
    const auto un = static_cast<size_t>(n);
    if (n <= 0) refuse(std::string("the ") + which + " grid has no cells");
    if (g->lon.size() != un || g->lat.size() != un) refuse(std::string("the ") + which + " grid's centres are not one a cell");
    // Zero corners is allowed and means the map has no corner variables. Otherwise the arrays are
    // flat, with the corners of one cell together: 10 cells of 4 corners need 40 longitudes and 40
    // latitudes.
    if (g->corners < 0 ||
        (g->corners > 0 && (g->corner_lon.size() != un * static_cast<size_t>(g->corners) ||
                            g->corner_lat.size() != g->corner_lon.size()))) {
      refuse(std::string("the ") + which + " grid's corners are not " + std::to_string(g->corners) + " a cell");
    }
    // Empty is accepted for these three: write_file then fills the mask with 1, derives frac from
    // the links, and leaves the area variable out.
    for (const size_t s : {g->mask.size(), g->area.size(), g->frac.size()}) {
      if (s != 0 && s != un) refuse(std::string("the ") + which + " grid's mask, area or frac is not one a cell");
    }
  }
  const auto nd = static_cast<size_t>(m.dst.size());
  // row_start holds one offset per target cell plus an end mark. With {0, 2, 2, 3} the first
  // target owns links 0 and 1, the second none, the third link 2. There is at least one target
  // cell by now, so the size test also makes front() and back() valid. The walk that produces the
  // target addresses needs the order and the end mark.
  if (m.row_start.size() != nd + 1 || m.row_start.front() != 0 || m.row_start.back() != m.links() ||
      !std::is_sorted(m.row_start.begin(), m.row_start.end())) {
    refuse("row_start does not group the links by target point");
  }
  if (m.w.size() != m.col.size() * static_cast<size_t>(m.num_wgts)) refuse("the weights are not num_wgts a link");
  // col counts source points from 0; the message gives the link number from 1 but the source point
  // as held.
  for (size_t k = 0; k < m.col.size(); ++k) {
    if (m.col[k] < 0 || m.col[k] >= m.src.size()) {
      refuse("source point " + std::to_string(m.col[k]) + " of link " + std::to_string(k + 1) + " is outside the grid");
    }
  }
  // Addresses are written as 32-bit ints counted from 1, so the largest one equals the grid size
  // and must itself fit.
  if (m.links() > INT32_MAX || m.src.size() > INT32_MAX || m.dst.size() > INT32_MAX) {
    refuse("more points or links than int addresses hold");
  }
}

// The file being written, with its defining and slab-writing helpers.
struct writer {
  // Held by reference: write_map owns the file and closes it.
  ncio::nc_file& f;
  bool nc4;
  // Storage kept between calls, as is buf, so that successive slabs and variables do not allocate
  // again.
  ncio::nc_slab ints;
  std::vector<double> buf;

  // dims and lens run in parallel: the ids of the dimensions and their lengths. The lengths serve
  // only for chunking, which is set for NetCDF-4 files alone.
  int def(const std::string& name, ncio::ntype t, std::initializer_list<int> dims, std::initializer_list<size_t> lens) {
    const std::vector<int> d(dims);
    const int id = f.def_var(name, t, d);
    if (nc4) {
      std::vector<size_t> c(lens);
      size_t row = ncio::type_size(t);
      for (size_t k = 1; k < c.size(); ++k) row *= c[k];
      // Whole rows are kept together and as many are taken as fit in chunk_bytes. Doubles with 4
      // corners make a row of 32 bytes, so a chunk has 65536 rows, or the full length if that is
      // shorter. The outer max keeps the chunk at one row when a row is larger than chunk_bytes or
      // the length is 0.
      c[0] = std::max<size_t>(1, std::min(c[0], chunk_bytes / row));
      f.def_chunking(id, c);
    }
    return id;
  }
  void units(int id, const char* u) { f.put_attr(id, "units", ncio::nc_value::of_text(u)); }

  // Rows of per_row values, each value times scale, written in slabs.
  void doubles(int id, std::span<const double> v, size_t per_row, double scale = 1.0) {
    // Slabs consist of whole rows: with 4 values a row, 262144 rows go at a time. A row longer
    // than slab_values still goes out, one per write.
    const size_t rows = v.size() / per_row, step = std::max<size_t>(1, slab_values / per_row);
    // The start and count arrays always have two entries; the spans passed on are cut to the
    // variable's rank, so a 1-D variable, used with per_row 1, sees only the row entry.
    const size_t rank = f.var(id).dimids.size();
    for (size_t r = 0; r < rows; r += step) {
      const size_t c = std::min(step, rows - r);
      const size_t start[2] = {r, 0}, count[2] = {c, per_row};
      std::span<const double> part = v.subspan(r * per_row, c * per_row);
      // Unscaled values are written straight from the caller's memory, without a copy.
      if (scale != 1.0) {
        buf.resize(std::max(buf.size(), part.size()));
        for (size_t k = 0; k < part.size(); ++k) buf[k] = part[k] * scale;
        // buf never shrinks, so the span is cut to this slab; the last one is usually shorter than
        // the buffer.
        part = std::span<const double>(buf.data(), part.size());
      }
      f.write_doubles(id, std::span<const size_t>(start, rank), std::span<const size_t>(count, rank), part);
    }
  }

  // n int values, value(k) for k in 0..n-1, written in slabs.
  template <class F>
  void int_values(int id, size_t n, F&& value) {
    ints.type = ncio::ntype::int_;
    for (size_t first = 0; first < n; first += slab_values) {
      const size_t c = std::min(slab_values, n - first);
      // bytes may be longer than this slab after an earlier, larger one; count says how many
      // values are meant.
      ints.count = c;
      ints.bytes.resize(std::max(ints.bytes.size(), c * sizeof(int32_t)));
      for (size_t k = 0; k < c; ++k) {
        const int32_t x = static_cast<int32_t>(value(first + k));
        std::memcpy(ints.bytes.data() + k * sizeof(int32_t), &x, sizeof x);
      }
      const size_t start[1] = {first}, count[1] = {c};
      f.write(id, start, count, ints);
    }
  }
};

// The frac written for a grid that holds none: 1 for the cells the links touch.
std::vector<double> touched(const remap::weights& m, bool src) {
  std::vector<double> v(static_cast<size_t>(src ? m.src.size() : m.dst.size()), 0.0);
  if (src) {
    for (int64_t c : m.col) v[static_cast<size_t>(c)] = 1.0;
  } else {
    for (size_t i = 0; i + 1 < m.row_start.size(); ++i) v[i] = m.row_start[i + 1] > m.row_start[i] ? 1.0 : 0.0;
  }
  return v;
}

// The map's own text is kept when method_kind reads it as the map's kind, so that text and kind
// agree in the file. For kind other any text that is not empty is kept; in the remaining cases the
// default text of the kind replaces it.
std::string method_written(const remap::weights& m) {
  if (!m.method_text.empty() && method_kind(m.method_text) == m.kind) return m.method_text;
  if (m.kind == remap::map_kind::other && !m.method_text.empty()) return m.method_text;
  return default_method_text(m.kind);
}

// Expects weights that passed check. Index 0 stands for the source grid and 1 for the target grid
// in all the paired arrays; an id of -1 marks a dimension or variable that this map does not have.
void write_file(ncio::nc_file& f, const remap::weights& m, layout l, const write_options& opt, bool nc4) {
  writer w{f, nc4, {}, {}};
  const bool scrip = l == layout::scrip;
  const size_t nl = static_cast<size_t>(m.links()), nw = static_cast<size_t>(m.num_wgts);
  const remap::map_grid* grids[2] = {&m.src, &m.dst};
  const char* pre[2] = {"src_", "dst_"};
  const char* sfx[2] = {"_a", "_b"};

  // Dimensions.
  int size_dim[2], corner_dim[2] = {-1, -1}, rank_dim[2], links_dim = -1, wgts_dim = -1;
  // SCRIP names carry the grid as a prefix and ESMF names as a suffix: the size dimension of the
  // source is src_grid_size in one and n_a in the other.
  auto gname = [&](int g, const char* scrip_name, const char* esmf_name) {
    return scrip ? std::string(pre[g]) + scrip_name : std::string(esmf_name) + sfx[g];
  };
  if (!scrip) links_dim = f.def_dim("n_s", nl);
  for (int g = 0; g < 2; ++g) size_dim[g] = f.def_dim(gname(g, "grid_size", "n"), static_cast<size_t>(grids[g]->size()));
  for (int g = 0; g < 2; ++g) {
    if (grids[g]->corners > 0) corner_dim[g] = f.def_dim(gname(g, "grid_corners", "nv"), static_cast<size_t>(grids[g]->corners));
  }
  // These dimensions, and the grid_dims variables on them, have the same src_ and dst_ names in
  // both layouts.
  for (int g = 0; g < 2; ++g) rank_dim[g] = f.def_dim(std::string(pre[g]) + "grid_rank", static_cast<size_t>(grids[g]->shape.rank));
  if (scrip) {
    links_dim = f.def_dim("num_links", nl);
    wgts_dim = f.def_dim("num_wgts", nw);
  }

  // Variables.
  const char* coord_units = scrip ? "radians" : "degrees";
  // Centres and corners are held in degrees, so only SCRIP needs a factor: 180 becomes pi. Areas
  // are written unscaled, in square radians in both layouts.
  const double scale = scrip ? deg2rad : 1.0;
  int dims_var[2], lat[2], lon[2], clat[2] = {-1, -1}, clon[2] = {-1, -1}, mask[2], area[2] = {-1, -1}, frac[2];
  for (int g = 0; g < 2; ++g) {
    dims_var[g] = w.def(std::string(pre[g]) + "grid_dims", ncio::ntype::int_, {rank_dim[g]}, {size_t(grids[g]->shape.rank)});
  }
  const size_t n[2] = {static_cast<size_t>(m.src.size()), static_cast<size_t>(m.dst.size())};
  for (int g = 0; g < 2; ++g) {
    lat[g] = w.def(gname(g, "grid_center_lat", "yc"), ncio::ntype::double_, {size_dim[g]}, {n[g]});
    w.units(lat[g], coord_units);
  }
  for (int g = 0; g < 2; ++g) {
    lon[g] = w.def(gname(g, "grid_center_lon", "xc"), ncio::ntype::double_, {size_dim[g]}, {n[g]});
    w.units(lon[g], coord_units);
  }
  for (int g = 0; g < 2; ++g) {
    if (corner_dim[g] < 0) continue;
    const size_t nc = static_cast<size_t>(grids[g]->corners);
    clat[g] = w.def(gname(g, "grid_corner_lat", "yv"), ncio::ntype::double_, {size_dim[g], corner_dim[g]}, {n[g], nc});
    w.units(clat[g], coord_units);
    clon[g] = w.def(gname(g, "grid_corner_lon", "xv"), ncio::ntype::double_, {size_dim[g], corner_dim[g]}, {n[g], nc});
    w.units(clon[g], coord_units);
  }
  for (int g = 0; g < 2; ++g) {
    mask[g] = w.def(gname(g, "grid_imask", "mask"), ncio::ntype::int_, {size_dim[g]}, {n[g]});
    if (scrip) w.units(mask[g], "unitless");
  }
  // Area has no substitute when the grid holds none, so the variable is not defined; mask and frac
  // always are.
  for (int g = 0; g < 2; ++g) {
    if (grids[g]->area.empty()) continue;
    area[g] = w.def(gname(g, "grid_area", "area"), ncio::ntype::double_, {size_dim[g]}, {n[g]});
    w.units(area[g], "square radians");
  }
  for (int g = 0; g < 2; ++g) {
    frac[g] = w.def(gname(g, "grid_frac", "frac"), ncio::ntype::double_, {size_dim[g]}, {n[g]});
    if (scrip) w.units(frac[g], "unitless");
  }
  const int src_var = w.def(scrip ? "src_address" : "col", ncio::ntype::int_, {links_dim}, {nl});
  const int dst_var = w.def(scrip ? "dst_address" : "row", ncio::ntype::int_, {links_dim}, {nl});
  // remap_matrix stays two-dimensional even with one weight a link, while S has no weight
  // dimension, which is why check refuses other counts for ESMF.
  const int w_var = scrip ? w.def("remap_matrix", ncio::ntype::double_, {links_dim, wgts_dim}, {nl, nw})
                          : w.def("S", ncio::ntype::double_, {links_dim}, {nl});

  // Attributes.
  std::string method = method_written(m);
  // A bicubic map with a single weight a link is labelled bilinear in SCRIP files, whatever its
  // own text says, and zolka_method records the real kind. An empty title option takes the
  // replaced text too.
  const bool relabel = scrip && m.kind == remap::map_kind::bicubic && m.num_wgts == 1;
  if (relabel) method = default_method_text(remap::map_kind::bilinear);
  auto text = [&](const char* name, const std::string& v) { f.put_attr(ncio::global, name, ncio::nc_value::of_text(v)); };
  text("title", opt.title.empty() ? method : opt.title);
  text("normalization", norm_text(m.norm));
  text("map_method", method);
  if (relabel) text("zolka_method", "bicubic");
  text("conventions", scrip ? "SCRIP" : "NCAR-CSM");
  if (scrip) {
    text("source_grid", opt.source_grid);
    text("dest_grid", opt.dest_grid);
  }
  if (!opt.history.empty()) text("history", opt.history);
  // Definitions and attributes must come before this call and values after it, as the classic data
  // model used by both formats separates the two modes.
  f.end_define();

  // Values.
  for (int g = 0; g < 2; ++g) {
    const remap::map_grid& gr = *grids[g];
    // The file lists the fastest varying dimension first, the reverse of shape.dims: {180, 360} is
    // written as 360, 180. With rank 1 only the first entry is read.
    const int64_t fortran[2] = {gr.shape.rank == 1 ? gr.shape.dims[0] : gr.shape.dims[1], gr.shape.dims[0]};
    w.int_values(dims_var[g], static_cast<size_t>(gr.shape.rank), [&](size_t k) { return fortran[k]; });
    w.doubles(lat[g], gr.lat, 1, scale);
    w.doubles(lon[g], gr.lon, 1, scale);
    if (clat[g] >= 0) {
      w.doubles(clat[g], gr.corner_lat, static_cast<size_t>(gr.corners), scale);
      w.doubles(clon[g], gr.corner_lon, static_cast<size_t>(gr.corners), scale);
    }
    if (gr.mask.empty()) {
      w.int_values(mask[g], n[g], [](size_t) { return 1; });
    } else {
      w.int_values(mask[g], n[g], [&](size_t k) { return gr.mask[k]; });
    }
    if (area[g] >= 0) w.doubles(area[g], gr.area, 1);
    if (gr.frac.empty()) {
      // The vector returned by touched is a temporary that lives until the call ends, long enough
      // for the span made from it.
      w.doubles(frac[g], touched(m, g == 0), 1);
    } else {
      w.doubles(frac[g], gr.frac, 1);
    }
  }
  // Addresses in the file count from 1, col from 0.
  w.int_values(src_var, nl, [&](size_t k) { return m.col[k] + 1; });
  size_t row = 0;  // the target point of the link, walked along with it
  // The loop steps over targets without links. With row_start {0, 2, 2, 3}, links 0 and 1 give
  // address 1; at link 2 row moves from 0 past the empty target to 2, giving address 3. It cannot
  // run off the end, because the last offset is the number of links and so exceeds k.
  w.int_values(dst_var, nl, [&](size_t k) {
    while (static_cast<size_t>(m.row_start[row + 1]) <= k) ++row;
    return static_cast<int64_t>(row) + 1;
  });
  w.doubles(w_var, m.w, scrip ? nw : 1);
}

}  // namespace

// Serves both as a fallback for a map's own text and as the label of relabelled bicubic maps. Kind
// other, or a value outside the enumeration, gives the last text.
const char* default_method_text(remap::map_kind k) {
  switch (k) {
    case remap::map_kind::conservative: return "Conservative remapping";
    case remap::map_kind::bilinear: return "Bilinear remapping";
    case remap::map_kind::bicubic: return "Bicubic remapping";
    case remap::map_kind::distance: return "Distance weighted avg of nearest neighbors";
    case remap::map_kind::nearest: return "Nearest neighbor remapping";
    case remap::map_kind::other: break;
  }
  return "Unknown remapping";
}

// Failures of the NetCDF and cf layers come out as this module's error type, with their message
// kept; those from check are of that type already.
void write_map(const std::string& path, const remap::weights& m, layout l, const write_options& opt) {
  check(path, m, l);
  // The largest variable decides the format.
  uint64_t largest = static_cast<uint64_t>(m.links()) * static_cast<uint64_t>(m.num_wgts) * 8;
  for (const auto* g : {&m.src, &m.dst}) {
    // Coordinates are 8-byte doubles, so a million cells with 4 corners count as 32000000 bytes. A
    // grid without corners counts its centres once.
    largest = std::max(largest, static_cast<uint64_t>(g->size()) * static_cast<uint64_t>(std::max(g->corners, 1)) * 8);
  }
  // A size equal to the threshold still gets the 64-bit offset format.
  const bool nc4 = largest > opt.netcdf4_above;
  try {
    cf::temp_beside temp(path);
    ::unlink(temp.name().c_str());  // the library creates the file afresh
    {
      ncio::nc_file f = ncio::nc_file::create(temp.name(), nc4 ? ncio::nc_format::netcdf4_classic : ncio::nc_format::offset64, path);
      write_file(f, m, l, opt, nc4);
      // Closed before the file is placed, so that the final name does not receive a file with data
      // still to be written. An exception before this point skips place altogether.
      f.close();
    }
    temp.place();
  } catch (const ncio::nc_error& e) {
    throw error(e.what());
  } catch (const cf::error& e) {
    throw error(e.what());
  }
}

}  // namespace zolka::mapfile
