// The record loop: read every record of the input, interpolate the fields onto
// the output grid and write them, copy superlabels when asked, then report.
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "driver.h"
#include "interp.h"
#include "jobctl.h"
#include "packing.h"
#include "recio.h"

namespace zolka {

namespace {

constexpr int64_t maxout_words = maxout;  // room given to the writer: 362 x 181 data words

// 1-based access to fields and labels.
inline double& at1(std::span<double> a, int64_t i) { return a[static_cast<size_t>(i - 1)]; }
inline int64_t& lab(std::span<int64_t> b, int64_t i) { return b[static_cast<size_t>(i - 1)]; }

// A run-long buffer of n values, left unwritten: every value is written before
// it is read, and pages never used are never touched.
template <class T>
std::span<T> run_buffer(std::unique_ptr<T[]>& owner, int64_t n) {
  owner = std::make_unique_for_overwrite<T[]>(static_cast<size_t>(n));
  return std::span<T>(owner.get(), static_cast<size_t>(n));
}

[[noreturn]] void unreadable(int64_t unit) {
  prt("***ERROR: INPUT RECORD CANNOT BE READ ON UNIT" + fmt_i(unit, 3) + ".");
  xit("ZOLKA", -18);
}

[[noreturn]] void too_small() {
  prt("***ERROR: INPUT DIMENSIONS ARE TOO SMALL OR INVALID.");
  xit("ZOLKA", -17);
}

bool holds_missing(std::span<const double> f) {
  for (double x : f)
    if (std::fabs(x - spval) < spvalt) return true;
  return false;
}

// putfld2 for an interpolated field. A field that holds the missing value is
// written at density 1: quantising it across the marker would lose every
// ordinary value. Only this record's label says 1.
void put_field(int64_t nf, std::span<double> f, std::span<int64_t> ibuf, bool& warned) {
  const int64_t keep = lab(ibuf, 8);
  if ((keep >= 2 || keep <= -2) && holds_missing(f)) {
    if (!warned) {
      prt("");
      prt("0 ZOLKA - WARNING: FIELDS HOLDING MISSING VALUES ARE WRITTEN AT PACKING DENSITY 1.");
      prt("");
      warned = true;
    }
    lab(ibuf, 8) = 1;
    putfld2(nf, f, ibuf, maxout_words);
    lab(ibuf, 8) = keep;
    return;
  }
  putfld2(nf, f, ibuf, maxout_words);
}

// Spread a zonal profile of n values over two identical columns, in place.
void zonal_to_grid(std::span<double> a, int64_t n) {
  for (int64_t j = n; j >= 1; --j) {
    at1(a, 2 * j) = at1(a, j);
    at1(a, 2 * j - 1) = at1(a, j);
  }
}

}  // namespace

void record_loop(run_options& o, run_grids& g) {
  // Every buffer is sized once for the whole run. The input fields have room
  // for the doubled value count of the largest complex record that passes the
  // dimension check, so such records can be read and skipped; the v input is
  // needed by pairs only.
  const bool pair = o.ifld == 2;
  std::unique_ptr<int64_t[]> ibuf_owner;
  std::unique_ptr<double[]> gl_owner, vl_owner, gg_owner, vg_owner, fg_owner;
  const std::span<int64_t> ibuf = run_buffer(ibuf_owner, 8 + maxout_words);
  std::array<int64_t, 8> jbuf{};
  const std::span<double> gl = run_buffer(gl_owner, 2 * maxx), vl = run_buffer(vl_owner, pair ? 2 * maxx : 0);
  const std::span<double> gg = run_buffer(gg_owner, maxout), vg = run_buffer(vg_owner, maxout),
                          fg = run_buffer(fg_owner, maxout);
  const std::span<int64_t> rbuf(ibuf.data(), static_cast<size_t>(8 + maxx));

  const int64_t grid = nc4to8("GRID");
  const int64_t zonl = nc4to8("ZONL");
  const int64_t labl = nc4to8("LABL");
  bool warned = false;

  g.ilatold = -1;
  g.ilg1old = -1;
  int64_t nr = 0;
  for (;;) {
    // 1. Next record of the (u) input.
    bool ok = false;
    read_outcome how = read_outcome::field;
    getfld2(11, gl, -1, -1, -1, -1, rbuf, maxx, ok, &how);
    if (!ok) {
      if (how == read_outcome::failure) unreadable(11);
      if (nr == 0) xit("ZOLKA", -9);
      prtlab(ibuf);
      prt(fmt_i(nr, 6) + " RECORDS PROCESSED.");
      xit("ZOLKA", 0);
    }

    // 2. The v record of a pair, read in step and compared.
    if (pair) {
      std::copy_n(ibuf.begin(), 8, jbuf.begin());
      getfld2(12, vl, -1, -1, -1, -1, rbuf, maxx, ok, &how);
      if (!ok) {
        if (how == read_outcome::failure) unreadable(12);
        xit("ZOLKA", -10);
      }
      cmplbl(0, ibuf, 0, jbuf, ok);
      if (!ok) {
        prtlab(ibuf);
        prtlab(jbuf);
        xit("ZOLKA", -11);
      }
    }

    // 3. Dimension check, for every kind; a zonal profile is limited by the
    // number of latitudes an input grid can hold.
    const int64_t kind = lab(ibuf, 1);
    if (lab(ibuf, 5) > nlgx || lab(ibuf, 6) > nltx || (kind == zonl && lab(ibuf, 5) > nltx)) {
      prt(free_line({"***ERROR: INPUT DIMENSIONS ARE TOO LARGE."}));
      prt(free_line({"IBUF(5)=", lab(ibuf, 5), " NLGX=", nlgx}));
      prt(free_line({"IBUF(6)=", lab(ibuf, 6), " NLTX=", nltx}));
      xit("ZOLKA", -12);
    }

    // 4. By kind.
    int64_t nlg = o.nlg, nlg1 = o.nlg1;
    if (kind == grid) {
      g.ilg1 = lab(ibuf, 5);
      g.ilg = lab(ibuf, 5) - o.icyc;
      g.ilat = lab(ibuf, 6);
      if (g.ilg < 1 || g.ilat < 2 || (o.lli == 2 && g.ilat % 2 != 0)) too_small();
    } else if (kind == zonl) {
      g.ilat = lab(ibuf, 5);
      if (g.ilat < 2 || lab(ibuf, 6) < 1 || (o.lli == 2 && g.ilat % 2 != 0)) too_small();
      g.ilg = 1;
      g.ilg1 = 2;
      zonal_to_grid(gl, g.ilat);
      if (pair) zonal_to_grid(vl, g.ilat);
      // The single output column applies to this record only.
      nlg = 1;
      nlg1 = 1;
    } else {
      if (kind == labl && o.islbl == 1) {
        putfld2(o.nout, gl, ibuf, maxout_words);
        if (o.lwght) putfld2(o.noutw, gl, ibuf, maxout_words);
        if (pair) putfld2(o.nout + 1, vl, ibuf, maxout_words);
      }
      continue;
    }

    // 5. The labels of the first field, as read.
    if (nr == 0) {
      if (pair) prtlab(jbuf);
      prtlab(ibuf);
    }

    // 6. Input grid for this field.
    refresh_input_grid(o, g);

    // 7. A shifted input names its own missing value.
    const bool shifted = o.kind < 0;
    const int64_t nin = g.ilg1 * g.ilat;
    if (shifted) {
      const double tol = std::max(1.0, std::fabs(o.spvalc)) * 1.0E-6;
      for (int64_t i = 1; i <= nin; ++i) {
        if (std::fabs(at1(gl, i) - o.spvalc) < tol) at1(gl, i) = spval;
        if (pair && std::fabs(at1(vl, i) - o.spvalc) < tol) at1(vl, i) = spval;
      }
    }

    // 8. Interpolate.
    if (o.interp == 5)
      ggiggw(gl, vl, g.ilg1, g.ilg, g.ilat, g.slon, g.slat, g.slonh, g.slath, gg, vg, nlg1, nlg, o.nlat,
             g.dlon, g.dlat, g.dlonh, g.dlath, fg, o.interp, o.ifld);
    else
      ggigg(gl, vl, g.ilg1, g.ilg, g.ilat, g.slon, g.slat, gg, vg, nlg1, nlg, o.nlat, g.dlon, g.dlat,
            o.interp, o.ifld);

    // 9. Missing output values back to the input's own marker.
    const int64_t nout = o.nlat * nlg1;
    if (shifted) {
      for (int64_t i = 1; i <= nout; ++i) {
        if (std::fabs(at1(gg, i) - spval) < spvalt) at1(gg, i) = o.spvalc;
        if (pair && std::fabs(at1(vg, i) - spval) < spvalt) at1(vg, i) = o.spvalc;
      }
    }

    // 10. Output label.
    if (kind == grid) {
      lab(ibuf, 5) = nlg1;
      lab(ibuf, 6) = o.nlat;
    } else {
      lab(ibuf, 5) = o.nlat;
      lab(ibuf, 6) = 1;
    }
    if (o.npkgg > 0)
      lab(ibuf, 8) = o.npkgg;
    else if (lab(ibuf, 8) == 0)
      lab(ibuf, 8) = 1;

    // 11. Write v, then u under the u name, then the area fractions.
    const std::span<double> gout(gg.data(), static_cast<size_t>(nout));
    if (pair) {
      put_field(o.nout + 1, std::span<double>(vg.data(), static_cast<size_t>(nout)), ibuf, warned);
      lab(ibuf, 3) = jbuf[2];
    }
    put_field(o.nout, gout, ibuf, warned);
    if (o.lwght) putfld2(o.noutw, std::span<double>(fg.data(), static_cast<size_t>(nout)), ibuf, maxout_words);

    // 12. Count.
    ++nr;
  }
}

}  // namespace zolka
