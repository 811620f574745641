// Bit-field packing of unsigned codes into 64-bit words and back.
#include "bitfield.h"
#include "jobctl.h"
#include "packing.h"

namespace zolka {

namespace {
// Codes wider than 32 bits cannot be laid out; the run ends abnormally.
void check_nbits(std::string_view who, int64_t nbits) {
  if (nbits > 32) {
    prt("0*** ERROR *** " + std::string(who) + ": NBITS > 32 IS ILLEGAL.");
    abend(who);
  }
  if (nbits < 1) {
    prt("0*** ERROR *** " + std::string(who) + ": NBITS < 1 IS ILLEGAL.");
    abend(who);
  }
}

void check_room(std::string_view who, size_t words, size_t codes, int64_t nbits, int64_t idim) {
  if (idim < 0 || codes < static_cast<size_t>(idim) ||
      words < static_cast<size_t>(words_for(idim, 2 * (32 / nbits))))
    abend(std::string(who) + ": arrays too short");
}
}  // namespace

void sbytesb(std::span<int64_t> jpak, std::span<const int64_t> j, int64_t nbits, int64_t idim) {
  check_nbits("SBYTESB", nbits);
  check_room("SBYTESB", jpak.size(), j.size(), nbits, idim);
  bitfield::put_codes(jpak, j, nbits, idim);
}

void gbytesb(std::span<const int64_t> jpak, std::span<int64_t> j, int64_t nbits, int64_t idim) {
  check_nbits("GBYTESB", nbits);
  check_room("GBYTESB", jpak.size(), j.size(), nbits, idim);
  bitfield::get_codes(jpak, j, nbits, idim);
}

}  // namespace zolka
