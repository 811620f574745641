// Machine number formats and name words, the bottom layer of the record
// routines: the machine-type values, the host byte order, name words, byte
// reversal and the 64-bit IEEE words of reals.
#pragma once
#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zolka {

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

}  // namespace zolka
