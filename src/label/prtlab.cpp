// One label as one line of the listing.
#include "base.h"
#include "jobctl.h"
#include "label.h"
#include "numfmt.h"

namespace zolka {

// Words 1 and 3 come out as characters, the rest as integers; level_width sizes word 4 alone,
// word_width words 5 to 8.
std::string label_line(std::span<const int64_t> ibuf, char lead, int level_width, int word_width) {
  std::string line = std::string(1, lead) + name_chars(at1(ibuf, 1)) + fmt_i(at1(ibuf, 2), 10) + "  " +
                     name_chars(at1(ibuf, 3)) + fmt_i(at1(ibuf, 4), level_width);
  for (int64_t k = 5; k <= 8; ++k) line += fmt_i(at1(ibuf, k), word_width);
  return line;
}

void prtlab(std::span<const int64_t> ibuf) {
  // Word 8 is read below, so a shorter span must stop here.
  if (ibuf.size() < 8) abend("PRTLAB: label shorter than 8 words");
  prt(label_line(ibuf, ' ', 10, 8));
}

}  // namespace zolka
