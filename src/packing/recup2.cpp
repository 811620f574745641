// Rebuilding a field from its data record.
#include <bit>

#include "base.h"
#include "jobctl.h"
#include "label.h"
#include "numfmt.h"
#include "packing.h"

namespace zolka {

void recup2(std::span<double> lcm, std::span<int64_t> ibuf) {
  int64_t len = 0, nwds = 0, npack = 0;
  lblchk(len, nwds, npack, ibuf);
  if (static_cast<size_t>(len) > ibuf.size() || static_cast<size_t>(nwds) > lcm.size()) {
    // The record holds more values than the caller's field has room for.
    prtlab(ibuf);
    xit("RECUP2", -1);
  }
  const int64_t kind = at1(ibuf, 1);
  const bool text = is_text_kind(kind);
  const std::span<int64_t> data = ibuf.subspan(8, static_cast<size_t>(len - 8));

  if (npack == 0 || (npack == 1 && text)) {
    for (int64_t i = 1; i <= nwds; ++i) at1(lcm, i) = std::bit_cast<double>(at1(data, i));
    return;
  }
  if (npack == 1) {
    ieeeup(nwds, lcm, data);
    return;
  }

  double xmin = 0, xmax = 0;
  decodr2(at1(data, 1), xmin);
  decodr2(at1(data, 2), xmax);
  const int64_t nbits = 64 / npack;
  if (kind == nc4to8("SPEC")) {
    const int64_t n = nwds >= 1 ? nwds - 1 : 0;
    if (nwds >= 1) decodr2(at1(data, 3), at1(lcm, 1));
    tovren(lcm.subspan(nwds >= 1 ? 1 : 0, static_cast<size_t>(n)), data.subspan(3), n, nbits, xmin, xmax, -1);
    // The imaginary parts of the first c complex values are 0, within the field.
    const int64_t w7 = at1(ibuf, 7);
    const int64_t c = w7 <= 99999 ? w7 / 1000 : w7 / 10000;
    for (int64_t k = 1; k <= c && 2 * k <= nwds; ++k) at1(lcm, 2 * k) = 0.0;
  } else {
    tovren(lcm.first(static_cast<size_t>(nwds)), data.subspan(2), nwds, nbits, xmin, xmax, -1);
    if (kind == nc4to8("FOUR")) {
      // The first complex value of every row has no imaginary part.
      const int64_t w5 = at1(ibuf, 5), w6 = at1(ibuf, 6);
      for (int64_t r = 0; r < w6; ++r) {
        const int64_t idx = 2 + 2 * w5 * r;
        if (idx > nwds) break;
        at1(lcm, idx) = 0.0;
      }
    }
  }
}

}  // namespace zolka
