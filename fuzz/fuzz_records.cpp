// Fuzz target: the record reader on arbitrary bytes. The bytes are read as a
// record file twice, little-endian on unit 11 and big-endian on unit 12, field
// after field as the record loop reads its input (getfld2 with every request
// word -1, unpacking included) until a read is not ok; then the last label is
// printed. A run ended through xit is a normal outcome.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "driver.h"
#include "jobctl.h"
#include "label.h"
#include "numfmt.h"
#include "recio.h"
#include "scratch_file.h"

namespace {

struct harness {
  zolka_fuzz::scratch_file file;
  std::string listing;
  // The record loop's buffers: a record buffer of 8 + maxout words of which
  // the reader is given 8 + maxx, and an input field of 2 * maxx values.
  std::vector<int64_t> ibuf = std::vector<int64_t>(8 + zolka::maxout);
  std::vector<double> gl = std::vector<double>(2 * zolka::maxx);
  harness() {
    ::unsetenv("F_UFMTENDIAN");
    ::setenv("FORT_CONVERT11", "LITTLE_ENDIAN", 1);
    ::setenv("FORT_CONVERT12", "BIG_ENDIAN", 1);
    zolka::set_machtyp();
    zolka::listing_capture(&listing);
  }
};

void read_all(harness& h, int64_t unit) {
  if (zolka::unit_connect(unit, h.file.path(), false) != 0) std::abort();
  const std::span<int64_t> rbuf(h.ibuf.data(), static_cast<size_t>(8 + zolka::maxx));
  try {
    for (;;) {
      bool ok = false;
      zolka::read_outcome how = zolka::read_outcome::field;
      zolka::getfld2(unit, h.gl, -1, -1, -1, -1, rbuf, zolka::maxx, ok, &how);
      if (!ok) break;
    }
    zolka::prtlab(h.ibuf);
  } catch (const zolka::run_ended&) {
  }
  zolka::unit_close(unit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static harness h;
  h.file.assign(data, size);
  for (const int64_t unit : {11, 12}) {
    h.listing.clear();
    read_all(h, unit);
  }
  return 0;
}
