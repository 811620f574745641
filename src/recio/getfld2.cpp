// Reading the next matching field and unpacking it.
#include "packing.h"
#include "recio.h"

namespace zolka {

void getfld2(int64_t nf, std::span<double> g, int64_t kind, int64_t nstep, int64_t name, int64_t level,
             std::span<int64_t> ibuf, int64_t maxpk, bool& ok, read_outcome* how) {
  recget(nf, kind, nstep, name, level, ibuf, maxpk, ok, how);
  if (ok) recup2(g, ibuf);
}

}  // namespace zolka
