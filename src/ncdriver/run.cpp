// A run: open the input, find its grid and the target grid, plan the output,
// set up the kernels once, then stream the fields one at a time from the
// source through the kernels to the sink.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>

#include "jobctl.h"
#include "base.h"
#include "ncdriver.h"

namespace zolka::ncdriver {

using ncio::nc_slab;
using ncio::ntype;

namespace {

bool looks_netcdf(const std::string& path) { return netcdf_signature(path); }

hgrid grid_of_file(const std::string& path) {
  nc_source s(ncio::nc_file::open(path));
  const axes a = find_axes(s.meta(), {}, path);
  return grid_of(s, a);
}

hgrid target_of(const job& j) {
  if (j.grid_is_file || looks_netcdf(j.grid)) return grid_of_file(j.grid);
  return target_grid(j.grid);
}

void note(const std::string& kind, const std::string& text) {
  const std::string line = "zolka-nc: " + kind + ": " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

nc_slab doubles_slab(const std::vector<double>& v) {
  nc_slab s;
  s.type = ntype::double_;
  s.count = v.size();
  s.bytes.resize(v.size() * sizeof(double));
  std::memcpy(s.bytes.data(), v.data(), s.bytes.size());
  return s;
}

// Copy every value of an input variable, a slab of at most a few megabytes
// (or one index of the first dimension) at a time.
void copy_values(field_source& src, int in_v, field_sink& sink, int out_v) {
  const dataset& d = src.meta();
  const ds_var& v = d.vars[static_cast<size_t>(in_v)];
  std::vector<size_t> start(v.dims.size(), 0), count;
  for (int k : v.dims) count.push_back(d.dims[static_cast<size_t>(k)].len);
  nc_slab slab;
  if (v.dims.empty()) {
    src.read(in_v, start, count, slab);
    sink.write(out_v, start, count, slab);
    return;
  }
  size_t row = ncio::type_size(v.type);
  for (size_t k = 1; k < count.size(); ++k) row *= count[k];
  if (row == 0) return;
  const size_t n0 = count[0];
  const size_t step = std::max<size_t>(1, (size_t(4) << 20) / row);
  for (size_t r = 0; r < n0; r += step) {
    start[0] = r;
    count[0] = std::min(step, n0 - r);
    src.read(in_v, start, count, slab);
    sink.write(out_v, start, count, slab);
  }
}

// encode: an output field (nlg1 values per row, south to north) into the slab
// written, rows in the output's order, missing points as the fill value.
void encode(std::span<const double> f, const kernel_grids& k, bool north_to_south, bool lat_first, ntype t,
            double fill, nc_slab& out, const std::string& file, const std::string& var) {
  const size_t nc = static_cast<size_t>(k.nlg1), nr = static_cast<size_t>(k.nlat);
  out.type = t;
  out.count = nc * nr;
  const size_t sz = ncio::type_size(t);
  if (out.bytes.size() < out.count * sz) out.bytes.resize(out.count * sz);
  const float ffill = static_cast<float>(fill);
  for (size_t r = 0; r < nr; ++r) {
    const size_t j = north_to_south ? nr - 1 - r : r;
    for (size_t c = 0; c < nc; ++c) {
      const double x = f[j * nc + c];
      const bool miss = is_missing(x) || x != x;
      const size_t q = lat_first ? r * nc + c : c * nr + r;
      if (t == ntype::double_) {
        const double y = miss ? fill : x;
        std::memcpy(out.bytes.data() + q * sz, &y, sz);
      } else {
        if (!miss && std::fabs(x) > std::numeric_limits<float>::max()) {
          char b[64];
          std::snprintf(b, sizeof b, "%g", x);
          throw job_error(file + ": variable '" + var + "': value " + b + " does not fit in F32; use -b F64");
        }
        const float y = miss ? ffill : static_cast<float>(x);
        std::memcpy(out.bytes.data() + q * sz, &y, sz);
      }
    }
  }
}

// Diverts the listing for the run: the shared routines never print to the
// standard output of zolka-nc.
struct listing_diverted {
  std::string sink;
  listing_diverted() { listing_capture(&sink); }
  ~listing_diverted() { listing_capture(nullptr); }
};

// ---- The stream of fields --------------------------------------------------------

// What every stage needs to know of the run, fixed before the first field.
struct stream {
  const dataset* in = nullptr;
  const output_plan* plan = nullptr;
  const kernel_grids* k = nullptr;
  std::string file;
  std::vector<field_layout> layouts;            // per item
  std::vector<std::vector<size_t>> counts_out;  // per item: the output slab of one field
  size_t records = 1;                           // indices of the leading unlimited dimensions
};

stream make_stream(const dataset& in, const output_plan& p, const axes& a, const kernel_grids& k, const hgrid& g,
                   const std::string& file) {
  stream st;
  st.in = &in;
  st.plan = &p;
  st.k = &k;
  st.file = file;
  for (const item& it : p.items) {
    const ds_var& u = in.vars[static_cast<size_t>(it.in_u)];
    st.layouts.push_back(layout_of(in, u, a, k, g));
    std::vector<size_t> c;
    for (int dim : u.dims)
      c.push_back(dim == a.lat_dim || dim == a.lon_dim ? p.out.dims[static_cast<size_t>(dim)].len : 1);
    st.counts_out.push_back(c);
    if (st.layouts.back().leads_unlimited)
      st.records = std::max(st.records, in.dims[static_cast<size_t>(u.dims[0])].len);
  }
  return st;
}

// One field of the stream: an item and the start of its hyperslab.
struct field_ref {
  size_t item = 0;
  std::vector<size_t> start;
};

// field_order: the fields in the order they are read and written, following
// the records of the file: for each index of a leading unlimited dimension,
// every item's fields of that record (items without one come with the first);
// within an item, every index of the other dimensions, the last fastest.
class field_order {
 public:
  explicit field_order(const stream& st) : st_(st) {}
  bool next(field_ref& f) {
    if (!(started_ && advance())) {
      started_ = false;
      if (!first_of_next_item()) return false;
    }
    f.item = item_;
    f.start = start_;
    return true;
  }

 private:
  // The next index of the current item's other dimensions; false after its last.
  bool advance() {
    const field_layout& l = st_.layouts[item_];
    for (size_t q = l.others.size(); q > lead_; --q) {
      const size_t pos = l.others[q - 1];
      if (++start_[pos] < len_[pos]) return true;
      start_[pos] = 0;
    }
    return false;
  }
  // The first field of the next item (and record) that has fields.
  bool first_of_next_item() {
    for (;;) {
      if (fresh_) {
        fresh_ = false;
      } else if (++item_ >= st_.plan->items.size()) {
        item_ = 0;
        if (++record_ >= st_.records) return false;
      }
      const field_layout& l = st_.layouts[item_];
      const ds_var& u = st_.in->vars[static_cast<size_t>(st_.plan->items[item_].in_u)];
      start_.assign(u.dims.size(), 0);
      len_.assign(u.dims.size(), 1);
      lead_ = 0;
      if (l.leads_unlimited) {
        if (record_ >= st_.in->dims[static_cast<size_t>(u.dims[0])].len) continue;
        start_[0] = record_;
        lead_ = 1;
      } else if (record_ > 0) {
        continue;
      }
      bool empty = false;
      for (size_t q = lead_; q < l.others.size(); ++q) {
        len_[l.others[q]] = st_.in->dims[static_cast<size_t>(u.dims[l.others[q]])].len;
        empty = empty || len_[l.others[q]] == 0;
      }
      if (empty) continue;
      started_ = true;
      return true;
    }
  }

  const stream& st_;
  size_t record_ = 0, item_ = 0, lead_ = 0;
  bool fresh_ = true, started_ = false;
  std::vector<size_t> start_, len_;
};

// One field's buffers, from the stored values read to the slabs written; sized once.
struct field_buffers {
  nc_slab raw_u, raw_v;
  std::vector<double> u, v, ul, vl, wl;
  nc_slab out_u, out_v, out_frac;
  field_buffers(const regridder& rg, bool pairs, bool fractions) {
    const size_t nin = static_cast<size_t>(rg.in_size()), nout = static_cast<size_t>(rg.out_size());
    u.resize(nin);
    ul.resize(nout);
    if (pairs) {
      v.resize(nin);
      vl.resize(nout);
    }
    if (fractions) wl.resize(nout);
  }
};

void read_field(field_source& src, const stream& st, const field_ref& f, field_buffers& b) {
  const item& it = st.plan->items[f.item];
  const std::vector<size_t>& count = st.layouts[f.item].count;
  src.read(it.in_u, f.start, count, b.raw_u);
  if (it.in_v >= 0) src.read(it.in_v, f.start, count, b.raw_v);
}

// compute_field: unpack, regrid and encode one field; touches only b and w.
void compute_field(const stream& st, const regridder& rg, regridder::work& w, const field_ref& f, field_buffers& b) {
  const item& it = st.plan->items[f.item];
  const field_layout& l = st.layouts[f.item];
  const bool pair = it.in_v >= 0;
  decode_field(it.ru, b.raw_u, l.place, b.u);
  if (pair) decode_field(it.rv, b.raw_v, l.place, b.v);
  rg.apply(w, b.u, pair ? std::span<const double>(b.v) : std::span<const double>(), b.ul, b.vl, b.wl);
  const bool n2s = st.plan->north_to_south;
  const std::string& uname = st.in->vars[static_cast<size_t>(it.in_u)].name;
  encode(b.ul, *st.k, n2s, l.lat_first, it.out_type, it.out_fill, b.out_u, st.file, uname);
  if (it.out_fu >= 0) encode(b.wl, *st.k, n2s, l.lat_first, it.out_type, it.out_fill, b.out_frac, st.file, uname);
  if (pair) {
    const std::string& vname = st.in->vars[static_cast<size_t>(it.in_v)].name;
    encode(b.vl, *st.k, n2s, l.lat_first, it.out_type, it.out_fill, b.out_v, st.file, vname);
  }
}

void write_field(field_sink& sink, const stream& st, const field_ref& f, const field_buffers& b) {
  const item& it = st.plan->items[f.item];
  const std::vector<size_t>& count = st.counts_out[f.item];
  sink.write(it.out_u, f.start, count, b.out_u);
  if (it.out_fu >= 0) sink.write(it.out_fu, f.start, count, b.out_frac);
  if (it.in_v >= 0) sink.write(it.out_v, f.start, count, b.out_v);
}

}  // namespace

field_layout layout_of(const dataset& in, const ds_var& v, const axes& a, const kernel_grids& k, const hgrid& g) {
  field_layout s;
  size_t pos_lat = 0, pos_lon = 0;
  for (size_t q = 0; q < v.dims.size(); ++q) {
    const int dim = v.dims[q];
    if (dim == a.lat_dim || dim == a.lon_dim) {
      (dim == a.lat_dim ? pos_lat : pos_lon) = q;
      s.count.push_back(in.dims[static_cast<size_t>(dim)].len);
    } else {
      s.others.push_back(q);
      s.count.push_back(1);
    }
  }
  s.lat_first = pos_lat < pos_lon;
  s.leads_unlimited = !s.others.empty() && s.others[0] == 0 && in.dims[static_cast<size_t>(v.dims[0])].unlimited;

  placement& p = s.place;
  p.ilg = k.ilg;
  p.ilat = k.ilat;
  const size_t ncol = static_cast<size_t>(g.ncol), nlat = static_cast<size_t>(g.nlat);
  for (int64_t i = 0; i < k.ilg; ++i) {
    const size_t c = static_cast<size_t>(k.col_of[static_cast<size_t>(i)]);
    p.col.push_back(s.lat_first ? c : c * nlat);
  }
  for (int64_t j = 0; j < k.ilat; ++j) {
    const size_t r = g.north_to_south ? nlat - 1 - static_cast<size_t>(j) : static_cast<size_t>(j);
    p.row.push_back(s.lat_first ? r * ncol : r);
  }
  p.slab_count = ncol * nlat;
  return s;
}

void run_job(const job& j) {
  listing_diverted quiet;
  const std::unique_ptr<field_source> source = open_source(j.in, j.in_grid);
  field_source& src = *source;
  const std::string path = checked_output_path(j.in, j.out);
  const dataset& in = src.meta();

  // The variables concerned: those named, and the members of the pairs (checked
  // first, so that a pair on two grids is named as such).
  std::vector<int> selected;
  auto select = [&](const std::string& n, const char* why) {
    const auto k = in.var_index(n);
    if (!k) throw job_error(j.in + ": variable '" + n + "': not found" + why);
    selected.push_back(*k);
    return *k;
  };
  for (const auto& [un, vn] : j.pairs) {
    const int u = select(un, " (--uv)"), v = select(vn, " (--uv)");
    if (in.vars[static_cast<size_t>(u)].dims != in.vars[static_cast<size_t>(v)].dims)
      throw job_error(j.in + ": variables '" + un + "' and '" + vn + "' (--uv) are on different grids");
  }
  for (const std::string& n : j.vars) select(n, " (--var)");
  if (j.vars.empty()) selected.clear();  // pairs alone do not narrow the selection

  const axes a = find_axes(in, selected, j.in);
  const hgrid g = grid_of(src, a);
  const hgrid t = target_of(j);
  output_plan p = plan_output(j, in, a, g, t, j.in);
  if (p.items.empty()) throw job_error(j.in + ": no variable to regrid");
  const kernel_grids k = make_kernel_grids(g, t);
  bool scalars = false, pairs = false;
  for (const item& it : p.items) (it.in_v >= 0 ? pairs : scalars) = true;
  const regridder rg(j.how, k, scalars, pairs, j.valid_min, j.in);

  // Everything is checked: say what was decided.
  for (const std::string& s : src.notes()) note("note", s);
  for (const std::string& s : g.warnings) note("warning", s);
  for (const std::string& s : t.warnings) note("warning", s);
  for (const std::string& s : p.notes) note("note", s);

  const std::unique_ptr<field_sink> output = make_sink(path, j);
  field_sink& sink = *output;
  sink.define(p.out);

  // Coordinates and bounds of the output grid, then the variables copied.
  for (size_t v = 0; v < p.out.vars.size(); ++v) {
    const int ov = static_cast<int>(v);
    const ds_var& x = p.out.vars[v];
    std::vector<double> vals;
    switch (p.roles[v]) {
      case output_plan::role::lat: vals = lat_values(t, p.north_to_south); break;
      case output_plan::role::lat_bnds: vals = lat_bnds_values(t, p.north_to_south); break;
      case output_plan::role::lon: vals = lon_values(t); break;
      case output_plan::role::lon_bnds: vals = lon_bnds_values(t); break;
      case output_plan::role::copy: copy_values(src, p.source[v], sink, ov); continue;
      default: continue;
    }
    for (double& y : vals) y = y + 0.0;  // a latitude -0 is written as 0
    std::vector<size_t> start(x.dims.size(), 0), count;
    for (int dim : x.dims) count.push_back(p.out.dims[static_cast<size_t>(dim)].len);
    sink.write(ov, start, count, doubles_slab(vals));
  }

  // The fields, one at a time: read (this thread), compute (pure: any thread
  // with its own work and buffers), write (this thread, in the order read).
  // A pool of compute threads fits between read and write without changing
  // either; -P is taken and the stream is serial for now.
  const stream st = make_stream(in, p, a, k, g, j.in);
  for (size_t n = 0; n < p.items.size(); ++n) {
    src.prepare_reads(p.items[n].in_u, st.layouts[n].count);
    if (p.items[n].in_v >= 0) src.prepare_reads(p.items[n].in_v, st.layouts[n].count);
  }
  const regridder::work_ptr w = rg.make_work();
  field_buffers buf(rg, pairs, j.how == method::conservative);
  field_order order(st);
  field_ref f;
  while (order.next(f)) {
    read_field(src, st, f, buf);
    compute_field(st, rg, *w, f, buf);
    write_field(sink, st, f, buf);
  }
  sink.commit();
}

// ---- griddes and the program ------------------------------------------------------

std::string griddes(const std::string& file) {
  if (looks_netcdf(file)) return griddes_text(grid_of_file(file));
  return griddes_text(target_grid(file));
}

namespace {

int griddes_main(std::span<const std::string> args) {
  if (args.size() != 1) throw job_error("griddes: expected one file (zolka-nc griddes FILE)");
  listing_diverted quiet;
  const std::string text = griddes(args[0]);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

// The table of subcommands: "zolka-nc NAME ...".
const subcommand table[] = {
    {"griddes", griddes_main},
    {"import", import_command},
    {"export", export_command},
};

void error_line(std::string msg) {
  for (char& c : msg) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  msg = "zolka-nc: " + msg + "\n";
  std::fflush(stdout);
  // One write, so that the line stays whole among other output.
  const ssize_t w = ::write(2, msg.data(), msg.size());
  (void)w;
}

}  // namespace

std::span<const subcommand> subcommands() { return table; }

int main_entry(int argc, char** argv) {
  std::vector<std::string> args;
  for (int k = 1; k < argc; ++k) args.emplace_back(argv[k]);
  try {
    if (!args.empty()) {
      for (const subcommand& s : subcommands()) {
        if (args[0] == s.name) return s.run(std::span<const std::string>(args).subspan(1));
      }
    }
    const command c = parse_command_line(args);
    if (c.what == command::help) {
      std::fputs(help_text().c_str(), stdout);
      return 0;
    }
    if (c.what == command::version) {
      std::fputs(version_text().c_str(), stdout);
      return 0;
    }
    run_job(c.j);
    return 0;
  } catch (const run_ended& e) {
    error_line("internal: a shared routine ended the run (" + e.name + " code " + std::to_string(e.code) + ")");
  } catch (const std::bad_alloc&) {
    error_line("out of memory");
  } catch (const std::exception& e) {
    error_line(e.what());
  }
  return 1;
}

}  // namespace zolka::ncdriver
