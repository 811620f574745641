// Two labels describe fields of the same shape: kind, dimensions, descriptor.
#include "base.h"
#include "jobctl.h"
#include "label.h"

namespace zolka {

void cmplbl(int64_t /*nf1*/, std::span<const int64_t> kbuf, int64_t /*nf2*/,
            std::span<const int64_t> lbuf, bool& ok) {
  if (kbuf.size() < 8 || lbuf.size() < 8) abend("CMPLBL: label shorter than 8 words");
  ok = at1(kbuf, 1) == at1(lbuf, 1) && at1(kbuf, 5) == at1(lbuf, 5) &&
       at1(kbuf, 6) == at1(lbuf, 6) && at1(kbuf, 7) == at1(lbuf, 7);
}

}  // namespace zolka
