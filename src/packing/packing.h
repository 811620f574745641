// Data packing: the bit-field packer and the packed field encoding of data
// records (the number formats below it are in numfmt.h, the length rule in
// label.h).
#pragma once
#include <cstdint>
#include <span>

namespace zolka {

// sbytesb: lay idim codes of nbits bits (1 to 32) into ceil(idim/npack64) words
// of jpak, two half-words a word, no code across the middle of a word.
void sbytesb(std::span<int64_t> jpak, std::span<const int64_t> j, int64_t nbits, int64_t idim);
// gbytesb: take idim codes of nbits bits out of jpak into j(1..idim).
void gbytesb(std::span<const int64_t> jpak, std::span<int64_t> j, int64_t nbits, int64_t idim);
// tovren: kind >= 0 quantises x(1..nwds) into nbits-bit codes packed into ixpak
// and returns xmin, xmax; kind < 0 restores x from ixpak, xmin and xmax. Either
// way x ends holding the values a reader reconstructs.
void tovren(std::span<double> x, std::span<int64_t> ixpak, int64_t nwds, int64_t nbits,
            double& xmin, double& xmax, int64_t kind);
// recpk2: build the data record (ibuf words 9 on) of the field lcm under the
// label in ibuf(1..8); maxpk is the room for the data record.
void recpk2(std::span<int64_t> ibuf, int64_t maxpk, std::span<double> lcm);
// recup2: rebuild the field lcm from the label and data record in ibuf.
void recup2(std::span<double> lcm, std::span<int64_t> ibuf);
// The packer's once-per-run message flags: density cap warning, density-3 advisory.
struct packer_flags {
  bool ipkgt4 = false;
  bool ipk3wr = false;
};
packer_flags& recpk2_flags();

}  // namespace zolka
