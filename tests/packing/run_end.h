// Test helpers: the listing printed while a routine runs, and runs that must
// end through xit (or abend) with a given name and code.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "jobctl.h"

namespace zolka::test {

inline std::string listing_of(const std::function<void()>& f) {
  std::string s;
  listing_capture(&s);
  try {
    f();
  } catch (...) {
    listing_capture(nullptr);
    throw;
  }
  listing_capture(nullptr);
  return s;
}

// f must end the run as (name, code); returns what it printed on the listing.
inline std::string run_end(const std::function<void()>& f, const std::string& name, int64_t code) {
  std::string s;
  listing_capture(&s);
  bool ended = false;
  try {
    f();
  } catch (const run_ended& e) {
    ended = true;
    EXPECT_EQ(e.name, name);
    EXPECT_EQ(e.code, code);
  }
  listing_capture(nullptr);
  EXPECT_TRUE(ended) << "the run did not end (" << name << " " << code << ")";
  return s;
}

}  // namespace zolka::test
