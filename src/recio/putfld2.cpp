// Packing a field and writing it; the caller's label comes back unchanged.
#include <array>

#include "jobctl.h"
#include "packing.h"
#include "recio.h"

namespace zolka {

void putfld2(int64_t nf, std::span<double> g, std::span<int64_t> ibuf, int64_t maxpk) {
  if (ibuf.size() < 8) abend("PUTFLD2: label shorter than 8 words");
  std::array<int64_t, 8> kept{};
  for (size_t k = 0; k < 8; ++k) kept[k] = ibuf[k];
  recpk2(ibuf, maxpk, g);
  recput(nf, ibuf);
  for (size_t k = 0; k < 8; ++k) ibuf[k] = kept[k];
}

}  // namespace zolka
