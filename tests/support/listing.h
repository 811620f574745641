// The listing seen from inside a test: what a call prints, how a run ends, and
// the listing as lines.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "jobctl.h"

namespace test_support {

// Split text into lines; a final newline ends the last line.
inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// What f prints on the listing.
inline std::string listing_of(const std::function<void()>& f) {
  std::string s;
  zolka::listing_capture(&s);
  try {
    f();
  } catch (...) {
    zolka::listing_capture(nullptr);
    throw;
  }
  zolka::listing_capture(nullptr);
  return s;
}

// How f ended the run, if it did, and what it printed on the listing.
struct ending {
  bool ended = false;
  std::string name;
  int64_t code = 0;
  bool abnormal = false;
  std::string listing;
};
inline ending run_end(const std::function<void()>& f) {
  ending e;
  zolka::listing_capture(&e.listing);
  try {
    f();
  } catch (const zolka::run_ended& r) {
    e.ended = true;
    e.name = r.name;
    e.code = r.code;
    e.abnormal = r.abnormal;
  }
  zolka::listing_capture(nullptr);
  return e;
}

// f must end the run as (name, code); returns what it printed on the listing.
inline std::string run_end(const std::function<void()>& f, const std::string& name, int64_t code) {
  const ending e = run_end(f);
  EXPECT_TRUE(e.ended) << "the run did not end (" << name << " " << code << ")";
  if (e.ended) {
    EXPECT_EQ(e.name, name);
    EXPECT_EQ(e.code, code);
  }
  return e.listing;
}

}  // namespace test_support
