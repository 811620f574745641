// Name words: four characters and four blanks as the memory image of an integer.
#include <cstring>

#include "numfmt.h"

namespace zolka {

int64_t nc4to8(std::string_view cho4) {
  // The first name word of the run sets the machine-type values.
  static const bool machine_values_set = [] {
    set_machtyp();
    return true;
  }();
  (void)machine_values_set;
  char image[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  std::memcpy(image, cho4.data(), cho4.size() < 4 ? cho4.size() : 4);
  int64_t word = 0;
  std::memcpy(&word, image, 8);
  return word;
}

std::string name_chars(int64_t word) {
  char image[8];
  std::memcpy(image, &word, 8);
  return std::string(image, 4);
}

}  // namespace zolka
