// The record loop: read every record of the input, regrid its fields onto the
// output grid and write them, copy superlabels when asked, then report. Each
// pass is a sequence of named steps over buffers sized once for the run.
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "driver.h"
#include "interp.h"
#include "jobctl.h"
#include "label.h"
#include "numfmt.h"
#include "recio.h"

namespace zolka {

namespace {

constexpr int64_t maxout_words = maxout;  // room given to the writer: 362 x 181 data words

// A run-long buffer of n values, left unwritten: every value is written before
// it is read, and pages never used are never touched.
template <class T>
std::span<T> run_buffer(std::unique_ptr<T[]>& owner, int64_t n) {
  owner = std::make_unique_for_overwrite<T[]>(static_cast<size_t>(n));
  return std::span<T>(owner.get(), static_cast<size_t>(n));
}

// The loop's buffers, sized once for the whole run. The input fields have room
// for the doubled value count of the largest complex record that passes the
// dimension check, so such records can be read and skipped; the v input is
// needed by pairs only. rbuf is ibuf with the reader's room of maxx data words.
struct loop_buffers {
  explicit loop_buffers(bool pairs)
      : ibuf(run_buffer(ibuf_owner, 8 + maxout_words)),
        rbuf(ibuf.data(), static_cast<size_t>(8 + maxx)),
        gl(run_buffer(gl_owner, 2 * maxx)),
        vl(run_buffer(vl_owner, pairs ? 2 * maxx : 0)),
        gg(run_buffer(gg_owner, maxout)),
        vg(run_buffer(vg_owner, maxout)),
        fg(run_buffer(fg_owner, maxout)) {}
  std::unique_ptr<int64_t[]> ibuf_owner;
  std::unique_ptr<double[]> gl_owner, vl_owner, gg_owner, vg_owner, fg_owner;
  std::span<int64_t> ibuf, rbuf;
  std::array<int64_t, 8> jbuf{};  // the u label of a pair
  std::span<double> gl, vl, gg, vg, fg;
};

// How the loop treats a record, by its kind (label word 1).
enum class record_kind { grid, zonal, superlabel, other };

record_kind kind_of(std::span<const int64_t> ibuf) {
  const int64_t kind = at1(ibuf, 1);
  if (kind == nc4to8("GRID")) return record_kind::grid;
  if (kind == nc4to8("ZONL")) return record_kind::zonal;
  if (kind == nc4to8("LABL")) return record_kind::superlabel;
  return record_kind::other;
}

// The output columns of one field: the run's, or a single one for a zonal record.
struct output_columns {
  int64_t nlg, nlg1;
};

[[noreturn]] void unreadable(int64_t unit) {
  prt("***ERROR: INPUT RECORD CANNOT BE READ ON UNIT" + fmt_i(unit, 3) + ".");
  xit("ZOLKA", -18);
}

[[noreturn]] void too_small() {
  prt("***ERROR: INPUT DIMENSIONS ARE TOO SMALL OR INVALID.");
  xit("ZOLKA", -17);
}

// The end of the input: no field at all (-9), or the last label and the count (0).
[[noreturn]] void end_of_input(std::span<const int64_t> ibuf, int64_t nr) {
  if (nr == 0) xit("ZOLKA", -9);
  prtlab(ibuf);
  prt(fmt_i(nr, 6) + " RECORDS PROCESSED.");
  xit("ZOLKA", 0);
}

// The next record of the (u) input; false at its end, -18 when it cannot be read.
bool read_u_record(const run_options& o, loop_buffers& b) {
  bool ok = false;
  read_outcome how = read_outcome::field;
  getfld2(o.files.u_in, b.gl, -1, -1, -1, -1, b.rbuf, maxx, ok, &how);
  if (!ok && how == read_outcome::failure) unreadable(o.files.u_in);
  return ok;
}

// The v record of a pair, read in step (its label replaces the u label, kept in
// jbuf) and compared with the u record: -10 when the v input ends first, -11
// when the labels differ (both printed, v first).
void read_v_record(const run_options& o, loop_buffers& b) {
  std::copy_n(b.ibuf.begin(), 8, b.jbuf.begin());
  bool ok = false;
  read_outcome how = read_outcome::field;
  getfld2(o.files.v_in, b.vl, -1, -1, -1, -1, b.rbuf, maxx, ok, &how);
  if (!ok) {
    if (how == read_outcome::failure) unreadable(o.files.v_in);
    xit("ZOLKA", -10);
  }
  cmplbl(0, b.ibuf, 0, b.jbuf, ok);
  if (!ok) {
    prtlab(b.ibuf);
    prtlab(b.jbuf);
    xit("ZOLKA", -11);
  }
}

// The dimensions of every record, whatever its kind (-12); a zonal profile is
// limited by the number of latitudes an input grid can hold.
void check_dimensions(std::span<const int64_t> ibuf, record_kind kind) {
  const bool zonal = kind == record_kind::zonal;
  if (at1(ibuf, 5) > nlgx || at1(ibuf, 6) > nltx || (zonal && at1(ibuf, 5) > nltx)) {
    prt(free_line({"***ERROR: INPUT DIMENSIONS ARE TOO LARGE."}));
    prt(free_line({"IBUF(5)=", at1(ibuf, 5), " NLGX=", nlgx}));
    prt(free_line({"IBUF(6)=", at1(ibuf, 6), " NLTX=", nltx}));
    xit("ZOLKA", -12);
  }
}

// A superlabel copied to every output of the run, as read (for a pair, under
// the v record's label).
void copy_superlabel(const run_options& o, loop_buffers& b) {
  putfld2(o.files.u_out, b.gl, b.ibuf, maxout_words);
  if (o.files.lwght()) putfld2(o.files.fractions, b.gl, b.ibuf, maxout_words);
  if (o.pairs()) putfld2(o.files.v_out, b.vl, b.ibuf, maxout_words);
}

// Spread a zonal profile of n values over two identical columns, in place.
void zonal_to_grid(std::span<double> a, int64_t n) {
  for (int64_t j = n; j >= 1; --j) {
    at1(a, 2 * j) = at1(a, j);
    at1(a, 2 * j - 1) = at1(a, j);
  }
}

// The input grid from the label of a field (-17 when it forms none), and the
// output columns it is regridded to. A zonal profile becomes a grid of two
// identical columns and is regridded to the first output longitude only.
output_columns input_grid_from_label(const run_options& o, run_grids& g, loop_buffers& b, record_kind kind) {
  const bool gaussian = o.lli == input_lats::gaussian;
  if (kind == record_kind::grid) {
    g.ilg1 = at1(b.ibuf, 5);
    g.ilg = at1(b.ibuf, 5) - o.icyc;
    g.ilat = at1(b.ibuf, 6);
    if (g.ilg < 1 || g.ilat < 2 || (gaussian && g.ilat % 2 != 0)) too_small();
    return {o.nlg, o.nlg1};
  }
  g.ilat = at1(b.ibuf, 5);
  if (g.ilat < 2 || at1(b.ibuf, 6) < 1 || (gaussian && g.ilat % 2 != 0)) too_small();
  g.ilg = 1;
  g.ilg1 = 2;
  zonal_to_grid(b.gl, g.ilat);
  if (o.pairs()) zonal_to_grid(b.vl, g.ilat);
  return {1, 1};
}

// The labels of the first field, as read (for a pair the u label first).
void print_first_labels(const run_options& o, const loop_buffers& b) {
  if (o.pairs()) prtlab(b.jbuf);
  prtlab(b.ibuf);
}

// A shifted input's own missing value, within a relative tolerance, becomes the
// missing value of the regridding, in the n values of each input.
void missing_in(const run_options& o, loop_buffers& b, int64_t n) {
  const double tol = std::max(1.0, std::fabs(o.spvalc)) * 1.0E-6;
  for (int64_t i = 1; i <= n; ++i) {
    if (std::fabs(at1(b.gl, i) - o.spvalc) < tol) at1(b.gl, i) = spval;
    if (o.pairs() && std::fabs(at1(b.vl, i) - o.spvalc) < tol) at1(b.vl, i) = spval;
  }
}

// Regrid the field (and v of a pair) onto the output columns.
void regrid(const run_options& o, run_grids& g, loop_buffers& b, output_columns c) {
  const int64_t interp = remap::kernel_code(o.interp);
  if (o.interp == method::conservative)
    ggiggw(b.gl, b.vl, g.ilg1, g.ilg, g.ilat, g.slon, g.slat, g.slonh, g.slath, b.gg, b.vg, c.nlg1, c.nlg, o.nlat,
           g.dlon, g.dlat, g.dlonh, g.dlath, b.fg, interp, o.ifld);
  else
    ggigg(b.gl, b.vl, g.ilg1, g.ilg, g.ilat, g.slon, g.slat, b.gg, b.vg, c.nlg1, c.nlg, o.nlat, g.dlon, g.dlat,
          interp, o.ifld);
}

// Missing output values back to the shifted input's own value, in the n values
// of each output (the area fractions are left as they are).
void missing_out(const run_options& o, loop_buffers& b, int64_t n) {
  for (int64_t i = 1; i <= n; ++i) {
    if (is_missing(at1(b.gg, i))) at1(b.gg, i) = o.spvalc;
    if (o.pairs() && is_missing(at1(b.vg, i))) at1(b.vg, i) = o.spvalc;
  }
}

// The output label: the output dimensions, and the density asked by the card
// (npkgg > 0) or kept from the record (0 becoming 1).
void set_output_label(const run_options& o, std::span<int64_t> ibuf, record_kind kind, output_columns c) {
  if (kind == record_kind::grid) {
    at1(ibuf, 5) = c.nlg1;
    at1(ibuf, 6) = o.nlat;
  } else {
    at1(ibuf, 5) = o.nlat;
    at1(ibuf, 6) = 1;
  }
  if (o.npkgg > 0)
    at1(ibuf, 8) = o.npkgg;
  else if (at1(ibuf, 8) == 0)
    at1(ibuf, 8) = 1;
}

// putfld2 of a regridded field at its written density; only this record's
// label changes, and the warning is printed the first time it does.
void put_field(int64_t unit, std::span<double> f, std::span<int64_t> ibuf, bool& warned) {
  const int64_t asked = at1(ibuf, 8);
  const int64_t density = written_density(asked, f);
  if (density != asked && !warned) {
    prt("");
    prt("0 ZOLKA - WARNING: FIELDS HOLDING MISSING VALUES ARE WRITTEN AT PACKING DENSITY 1.");
    prt("");
    warned = true;
  }
  at1(ibuf, 8) = density;
  putfld2(unit, f, ibuf, maxout_words);
  at1(ibuf, 8) = asked;
}

// The writes, in this order: v (pairs), then u under the u record's name, then
// the area fractions under the same label; n values each.
void write_fields(const run_options& o, loop_buffers& b, int64_t n, bool& warned) {
  const auto first = [n](std::span<double> f) { return f.first(static_cast<size_t>(n)); };
  if (o.pairs()) {
    put_field(o.files.v_out, first(b.vg), b.ibuf, warned);
    at1(b.ibuf, 3) = b.jbuf[2];
  }
  put_field(o.files.u_out, first(b.gg), b.ibuf, warned);
  if (o.files.lwght()) putfld2(o.files.fractions, first(b.fg), b.ibuf, maxout_words);
}

}  // namespace

int64_t written_density(int64_t density, std::span<const double> f) {
  if (density > -2 && density < 2) return density;
  return std::any_of(f.begin(), f.end(), is_missing) ? 1 : density;
}

void record_loop(const run_options& o, run_grids& g) {
  loop_buffers b(o.pairs());
  bool warned = false;  // the density warning of put_field is printed once

  g.ilatold = -1;
  g.ilg1old = -1;
  for (int64_t nr = 0;;) {
    if (!read_u_record(o, b)) end_of_input(b.ibuf, nr);
    if (o.pairs()) read_v_record(o, b);
    const record_kind kind = kind_of(b.ibuf);
    check_dimensions(b.ibuf, kind);
    if (kind == record_kind::superlabel && o.islbl == 1) copy_superlabel(o, b);
    if (kind != record_kind::grid && kind != record_kind::zonal) continue;

    const output_columns c = input_grid_from_label(o, g, b, kind);
    if (nr == 0) print_first_labels(o, b);
    refresh_input_grid(o, g);
    if (o.shifted_input()) missing_in(o, b, g.ilg1 * g.ilat);
    regrid(o, g, b, c);
    const int64_t nout = o.nlat * c.nlg1;
    if (o.shifted_input()) missing_out(o, b, nout);
    set_output_label(o, b.ibuf, kind, c);
    write_fields(o, b, nout, warned);
    ++nr;
  }
}

}  // namespace zolka
