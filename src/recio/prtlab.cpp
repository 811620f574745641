// One label as one line of the listing.
#include "at1.h"
#include "jobctl.h"
#include "packing.h"
#include "recio.h"

namespace zolka {

using onebased::at1;

void prtlab(std::span<const int64_t> ibuf) {
  if (ibuf.size() < 8) abend("PRTLAB: label shorter than 8 words");
  std::string line = " " + name_chars(at1(ibuf, 1)) + fmt_i(at1(ibuf, 2), 10) + "  " +
                     name_chars(at1(ibuf, 3)) + fmt_i(at1(ibuf, 4), 10);
  for (int64_t k = 5; k <= 8; ++k) line += fmt_i(at1(ibuf, k), 8);
  prt(line);
}

}  // namespace zolka
