// Building the data record of a field: copied, in IEEE form, or quantised.
#include <bit>

#include "base.h"
#include "jobctl.h"
#include "label.h"
#include "numfmt.h"
#include "packing.h"

namespace zolka {

packer_flags& recpk2_flags() {
  static packer_flags flags;
  return flags;
}

void recpk2(std::span<int64_t> ibuf, int64_t maxpk, std::span<double> lcm) {
  if (ibuf.size() < 8) abend("RECPK2: label shorter than 8 words");
  packer_flags& flags = recpk2_flags();
  int64_t& w8 = at1(ibuf, 8);

  // Density cap: the sign of the old density times 4.
  if (w8 > 4 || w8 < -4) {
    w8 = w8 > 0 ? 4 : -4;
    if (!flags.ipkgt4) {
      prt("");
      prt("0 RECPK2 - WARNING: A MAXIMUM PACKING DENSITY OF 4 IS ENFORCED ON ALL WRITTEN RECORDS.");
      prt("");
      flags.ipkgt4 = true;
    }
  }
  if ((w8 == 3 || w8 == -3) && !flags.ipk3wr) {
    prt("");
    prt("0 RECPK2 - ADVISORY: A PACKING DENSITY OF 3 IS DETECTED. RECOMMEND THE USE OF A");
    prt(std::string(21, ' ') + "PACKING DENSITY OF 2 INSTEAD; (BETTER ACCURACY FOR THE SAME");
    prt(std::string(21, ' ') + "DATA STORAGE SPACE).");
    prt("");
    flags.ipk3wr = true;
  }

  // Text is stored unchanged; the label then says density 1, so that the
  // length rule and a reader agree with what is written. (The name words of
  // this test are built before the length rule, so the machine-type values
  // are set by then.)
  const int64_t kind = at1(ibuf, 1);
  const bool text = is_text_kind(kind);
  if (kind == nc4to8("CHAR") && (w8 >= 2 || w8 <= -2)) w8 = 1;

  int64_t len = 0, nwds = 0, npack = 0;
  lblchk(len, nwds, npack, ibuf);
  if (len - 8 > maxpk || static_cast<size_t>(len) > ibuf.size()) {
    prtlab(ibuf);
    xit("RECPK2", -2);
  }
  if (static_cast<size_t>(nwds) > lcm.size()) {
    prtlab(ibuf);
    xit("RECPK2", -1);
  }
  const std::span<int64_t> data = ibuf.subspan(8, static_cast<size_t>(len - 8));

  if (npack == 0 || (npack == 1 && text)) {
    for (int64_t i = 1; i <= nwds; ++i) at1(data, i) = std::bit_cast<int64_t>(at1(lcm, i));
    return;
  }
  if (npack == 1) {
    ieeepk(nwds, lcm, data);
    return;
  }

  w8 = npack;
  const int64_t nbits = 64 / npack;
  double xmin = 0, xmax = 0;
  if (kind == nc4to8("SPEC")) {
    // The first value is kept apart in full precision; the others are packed.
    const int64_t n = nwds >= 1 ? nwds - 1 : 0;
    tovren(lcm.subspan(nwds >= 1 ? 1 : 0, static_cast<size_t>(n)), data.subspan(3), n, nbits, xmin, xmax, 1);
    encodr2(at1(data, 3), nwds >= 1 ? at1(lcm, 1) : 0.0);
  } else {
    tovren(lcm.first(static_cast<size_t>(nwds)), data.subspan(2), nwds, nbits, xmin, xmax, 1);
  }
  encodr2(at1(data, 1), xmin);
  encodr2(at1(data, 2), xmax);
}

}  // namespace zolka
