// Finding and reading the next field that matches a request.
#include <array>
#include <limits>

#include "base.h"
#include "jobctl.h"
#include "label.h"
#include "numfmt.h"
#include "recio.h"

namespace zolka {

namespace {
// The label in RECGET's layout (words 4 to 8 in 6 columns), then the room the caller gave.
std::string too_small_line(std::span<const int64_t> ibuf, int64_t maxpk) {
  return label_line(ibuf, '0', 6, 6) + "     " + " BUFFER IS TOO SMALL" + fmt_i(maxpk, 6);
}

bool matches(std::span<const int64_t> label, int64_t kind, int64_t nstep, int64_t name, int64_t level) {
  if (kind != -1 && kind != at1(label, 1)) return false;
  if (name == 0 || name == nc4to8("NEXT")) return true;
  if (name != -1 && name != nc4to8("  -1") && name != at1(label, 3)) return false;
  if (nstep != -1 && nstep != at1(label, 2)) return false;
  if (level != -1 && level != at1(label, 4)) return false;
  return true;
}
}  // namespace

void recget(int64_t nfl, int64_t kind, int64_t nstep, int64_t name, int64_t level,
            std::span<int64_t> ibuf, int64_t maxpk, bool& ok, read_outcome* how) {
  read_outcome outcome = read_outcome::failure;
  ok = false;
  const int64_t nf = nfl >= 0 ? nfl : (nfl == std::numeric_limits<int64_t>::min() ? 0 : -nfl);
  if (nfl < 0) unit_rewind(nf);
  const bool le = lendian();
  const auto done = [&](read_outcome o) {
    if (how) *how = o;
  };
  if (ibuf.size() < 8) return done(outcome);

  // The label is read apart and enters the buffer only when read whole, so a
  // failed or ended search leaves the buffer's label as it was.
  std::array<int64_t, 8> label{};
  const std::span<int64_t> lab(label);
  for (;;) {
    int64_t length = 8;
    rdbuf(nf, lab, length, ok);
    if (!ok) return done(length == 0 ? read_outcome::end_of_file : read_outcome::failure);
    if (le) {
      reverse(at1(lab, 1), 8);
      reverse(at1(lab, 3), 8);
    }
    if (at1(lab, 4) > 2147483647) at1(lab, 4) -= 4294967296;
    if (matches(lab, kind, nstep, name, level)) break;
    rdskip(nf, length, ok);
    if (!ok) return done(read_outcome::failure);  // a label without its data record
  }
  for (int64_t k = 1; k <= 8; ++k) at1(ibuf, k) = at1(lab, k);

  // Density first (an invalid one ends the run in lblchk), then a value count
  // that cannot be formed (an unreadable record), then the caller's room.
  ok = false;
  if (at1(ibuf, 8) >= -32 && at1(ibuf, 8) <= 32 && !label_count_ok(ibuf)) return done(read_outcome::failure);
  int64_t len = 0, nwds = 0, npack = 0;
  lblchk(len, nwds, npack, ibuf);
  if (len - 8 > maxpk || static_cast<size_t>(len) > ibuf.size()) {
    prt(too_small_line(ibuf, maxpk));
    xit("RECGET", -1);
  }

  int64_t length = len - 8;
  rdbuf(nf, ibuf.subspan(8), length, ok);
  if (!ok) return done(read_outcome::failure);
  if (le && is_text_kind(at1(ibuf, 1)))
    for (int64_t k = 9; k <= len; ++k) reverse(at1(ibuf, k), 8);
  done(read_outcome::field);
}

}  // namespace zolka
