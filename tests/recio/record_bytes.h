// Record files written byte by byte by the tests themselves: words are given
// in their big-endian form and mirrored for a little-endian file.
#pragma once
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "jobctl.h"
#include "support/files.h"

namespace recio_test {

struct word {
  uint64_t value;  // the word read as a big-endian integer
};
inline word iw(int64_t v) { return {static_cast<uint64_t>(v)}; }
inline word rw(double x) { return {std::bit_cast<uint64_t>(x)}; }
// Eight characters in reading order (a name is four characters and four blanks).
inline word tw(std::string_view s) {
  std::string t(s);
  t.resize(8, ' ');
  uint64_t v = 0;
  for (char c : t) v = (v << 8) | static_cast<unsigned char>(c);
  return {v};
}
inline std::vector<word> label(std::string_view kind, int64_t nstep, std::string_view name, int64_t level,
                               int64_t w5, int64_t w6, int64_t w7, int64_t w8) {
  return {tw(kind), iw(nstep), tw(name), iw(level), iw(w5), iw(w6), iw(w7), iw(w8)};
}

class file_bytes {
 public:
  explicit file_bytes(bool big) : big_(big) {}
  file_bytes& marker(uint32_t v) {
    for (int k = 0; k < 4; ++k) put(static_cast<unsigned char>(v >> (big_ ? 24 - 8 * k : 8 * k)));
    return *this;
  }
  file_bytes& words(const std::vector<word>& ws) {
    for (word w : ws)
      for (int k = 0; k < 8; ++k) put(static_cast<unsigned char>(w.value >> (big_ ? 56 - 8 * k : 8 * k)));
    return *this;
  }
  file_bytes& record(const std::vector<word>& ws) {
    const auto n = static_cast<uint32_t>(8 * ws.size());
    return marker(n).words(ws).marker(n);
  }
  file_bytes& raw(std::string_view b) {
    bytes_ += b;
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  void put(unsigned char c) { bytes_.push_back(static_cast<char>(c)); }
  bool big_;
  std::string bytes_;
};

// A file in this program's temporary directory, removed when the program ends.
inline std::string temp_path(const std::string& name) {
  static const test_support::temp_dir dir("zolka_recio");
  EXPECT_FALSE(dir.path.empty());
  return dir / name;
}

using test_support::read_file;

// Connect unit u to a new file holding bytes.
inline void connect_with(int64_t u, const std::string& name, const std::string& bytes) {
  const std::string path = temp_path(name);
  test_support::write_file(path, bytes);
  ASSERT_EQ(zolka::unit_connect(u, path, false), 0);
}

// Unit u reads and writes in the given order, whatever the environment held.
inline void use_order(int64_t u, bool big) {
  ::unsetenv("F_UFMTENDIAN");
  ::setenv(("FORT_CONVERT" + std::to_string(u)).c_str(), big ? "BIG_ENDIAN" : "LITTLE_ENDIAN", 1);
}

}  // namespace recio_test
