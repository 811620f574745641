// Writing the label record and the data record held in a record buffer.
#include "base.h"
#include "jobctl.h"
#include "label.h"
#include "numfmt.h"
#include "recio.h"

namespace zolka {

namespace {
// Name words and text words are kept in memory order; the file holds them in
// reading order (their big-endian form), so a little-endian host reverses them.
void reverse_words(std::span<int64_t> ibuf, int64_t from, int64_t to) {
  for (int64_t k = from; k <= to; ++k) reverse(at1(ibuf, k), 8);
}
}  // namespace

void recput(int64_t nf, std::span<int64_t> ibuf) {
  int64_t len = 0, nwds = 0, npack = 0;
  lblchk(len, nwds, npack, ibuf);
  if (static_cast<size_t>(len) > ibuf.size()) abend("RECPUT: buffer shorter than the record");
  const bool le = lendian();
  const bool flip_text = le && is_text_kind(at1(ibuf, 1));

  if (flip_text) reverse_words(ibuf, 9, len);
  if (le) {
    reverse(at1(ibuf, 1), 8);
    reverse(at1(ibuf, 3), 8);
  }
  bool ok = false;
  wrtbuf(nf, ibuf, 8, ok);
  if (le) {
    reverse(at1(ibuf, 1), 8);
    reverse(at1(ibuf, 3), 8);
  }
  if (!ok) {
    if (flip_text) reverse_words(ibuf, 9, len);
    xit("RECPUT", -1);
  }
  wrtbuf(nf, ibuf.subspan(8), len - 8, ok);
  if (flip_text) reverse_words(ibuf, 9, len);
  if (!ok) xit("RECPUT", -2);
}

}  // namespace zolka
