// Numeric fields of the control cards: one row per case.
#include <gtest/gtest.h>

#include <cstdint>

#include "driver.h"

using namespace zolka;

namespace {

struct int_case {
  const char* card;
  int64_t c, w;  // first column (from 1) and width
  bool ok;
  int64_t value;  // expected value when ok
};

struct real_case {
  const char* card;
  int64_t c, w;
  bool ok;
  double value;
};

const int_case int_cases[] = {
    {"   42", 1, 5, true, 42},
    {"  -42", 1, 5, true, -42},
    {"  +42", 1, 5, true, 42},
    {"     ", 1, 5, true, 0},
    {"", 1, 5, true, 0},        // short card: all blank
    {"   7", 1, 10, true, 7},   // short card: missing columns are blanks
    {" 4 2 ", 1, 5, true, 42},  // blanks inside are ignored
    {"-  12", 1, 5, true, -12},
    {"XXXXXXXXXX   64YYYY", 11, 5, true, 64},  // only the field's columns count
    {"          6412345", 11, 5, true, 64123},
    {"  4.0", 1, 5, false, 0},
    {"    -", 1, 5, false, 0},
    {"    +", 1, 5, false, 0},
    {" +-5 ", 1, 5, false, 0},
    {"  1e3", 1, 5, false, 0},
    {"  12a", 1, 5, false, 0},
    {"\t  12", 1, 5, false, 0},
    {"9223372036854775807", 1, 19, true, INT64_MAX},
    {"9223372036854775808", 1, 19, false, 0},
    {"-9223372036854775808", 1, 20, true, INT64_MIN},
    {"-9223372036854775809", 1, 20, false, 0},
};

const real_case real_cases[] = {
    {"    1.0E38", 1, 10, true, 1.0E38}, {"     1.D38", 1, 10, true, 1.0E38},
    {"     1.d38", 1, 10, true, 1.0E38}, {"   1.5e-3 ", 1, 10, true, 1.5E-3},
    {"    -999. ", 1, 10, true, -999.0}, {"        .5", 1, 10, true, 0.5},
    {"       -.5", 1, 10, true, -0.5},   {"        +5", 1, 10, true, 5.0},
    {"        15", 1, 10, true, 15.0},                                         // no point: a whole number
    {"      15E2", 1, 10, true, 1500.0}, {" 1 . 5 E 3", 1, 10, true, 1500.0},  // blanks inside are ignored
    {"          ", 1, 10, true, 0.0},    {"   2.5", 1, 10, true, 2.5},         // short card
    {"1.7E308", 1, 10, true, 1.7E308},   {"1E-400", 1, 10, true, 0.0},         // below the smallest real: reads as zero
    {"         .", 1, 10, false, 0},     {"         -", 1, 10, false, 0},
    {"        +.", 1, 10, false, 0},     {"      1.5E", 1, 10, false, 0},
    {"     1.5E+", 1, 10, false, 0},     {"        E5", 1, 10, false, 0},
    {"     1.5+3", 1, 10, false, 0},  // exponent without its letter
    {"    1.5Q3 ", 1, 10, false, 0},     {"     1.2.3", 1, 10, false, 0},
    {"   1.8E308", 1, 10, false, 0},  // too large
    {"  -1.8E308", 1, 10, false, 0},     {"       inf", 1, 10, false, 0},
    {"       nan", 1, 10, false, 0},     {"     0x1p3", 1, 10, false, 0},
    {"      1,5 ", 1, 10, false, 0},
};

}  // namespace

TEST(CardField, Integers) {
  for (const int_case& t : int_cases) {
    int64_t v = -7;
    const bool ok = card_int(t.card, t.c, t.w, v);
    EXPECT_EQ(ok, t.ok) << "'" << t.card << "'";
    if (ok && t.ok) {
      EXPECT_EQ(v, t.value) << "'" << t.card << "'";
    }
  }
}

TEST(CardField, Reals) {
  for (const real_case& t : real_cases) {
    double v = -7;
    const bool ok = card_real(t.card, t.c, t.w, v);
    EXPECT_EQ(ok, t.ok) << "'" << t.card << "'";
    if (ok && t.ok) {
      EXPECT_EQ(v, t.value) << "'" << t.card << "'";
    }
  }
}
