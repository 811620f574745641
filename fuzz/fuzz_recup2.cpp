// Fuzz target: recup2 on an arbitrary label and data record. The first 64
// bytes are the label (8 words as they lie in memory), the whole words after
// it the data record; the buffer holds exactly those words and the field has
// room for the value count the label gives (up to the record loop's 2 * maxx).
// A run ended through xit is a normal outcome.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver.h"
#include "jobctl.h"
#include "label.h"
#include "numfmt.h"
#include "packing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string listing;
  static const bool once = [] {
    zolka::set_machtyp();
    zolka::listing_capture(&listing);
    return true;
  }();
  (void)once;
  if (size < 64) return 0;
  listing.clear();
  std::vector<int64_t> ibuf(8 + (size - 64) / 8);
  std::memcpy(ibuf.data(), data, ibuf.size() * 8);
  try {
    int64_t len = 0, nwds = 0, npack = 0;
    zolka::lblchk(len, nwds, npack, ibuf);
    std::vector<double> lcm(static_cast<size_t>(std::clamp<int64_t>(nwds, 0, 2 * zolka::maxx)));
    zolka::recup2(lcm, ibuf);
  } catch (const zolka::run_ended&) {
  }
  return 0;
}
