// Data packing and number formats: the machine-type values, name words, the
// 64-bit IEEE word conversions, the bit-field packer and the packed field
// encoding of data records.
#pragma once
#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zolka {

// ---- Number formats and name words (library zolka_numfmt) -------------------

// The machine-type values: file words per host integer word and host integer
// words per real. Both 0 until set, then 1 for the rest of the run.
struct machtyp_values {
  int64_t machine = 0;
  int64_t intsize = 0;
};
const machtyp_values& machtyp();
// set_machtyp: set the machine-type values (done by the first nc4to8 as well).
void set_machtyp();
// me32o64: 1 when a real copied through one host integer word comes back whole.
int64_t me32o64(int64_t idummy);
// inteflt: 1 when one real occupies one host integer word.
int64_t inteflt(int64_t idummy);
// lendian: true when the host stores the least significant byte first.
bool lendian();
// nc4to8: the name word of the first four characters of cho4 (memory image:
// the four characters, then four blanks). The first call sets the machine-type values.
int64_t nc4to8(std::string_view cho4);
// name_chars: the first four characters of the memory image of a name word.
std::string name_chars(int64_t word);
// reverse: nbytes 8 reverses the 8 bytes of ix; nbytes 4 reverses its low 4
// bytes and clears the high 4. Any other nbytes stops the run (status 0).
void reverse(int64_t& ix, int64_t nbytes);
// The bit pattern of a negative zero.
inline constexpr int64_t negative_zero_word = static_cast<int64_t>(uint64_t{1} << 63);
// encodr2: ieeef = the IEEE bit pattern of x, a negative zero stored as 0.
inline void encodr2(int64_t& ieeef, double x) {
  const int64_t bits = std::bit_cast<int64_t>(x);
  ieeef = bits == negative_zero_word ? 0 : bits;
}
// decodr2: x = the real of ieeef; a negative-zero pattern is first set to 0 in place.
inline void decodr2(int64_t& ieeef, double& x) {
  if (ieeef == negative_zero_word) ieeef = 0;
  x = std::bit_cast<double>(ieeef);
}
// ieeepk: encodr2 of lcm(1..nwds) into ieeef(1..nwds).
void ieeepk(int64_t nwds, std::span<const double> lcm, std::span<int64_t> ieeef);
// ieeeup: decodr2 of ieeef(1..nwds) into lcm(1..nwds), normalising ieeef in place.
void ieeeup(int64_t nwds, std::span<double> lcm, std::span<int64_t> ieeef);

// ---- Bit fields and the packed field encoding (library zolka_packing) -------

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
