#include <gtest/gtest.h>

#include "jobctl.h"

using namespace zolka;

TEST(Fmt, TerminationLine) {
  EXPECT_EQ(termination_line("ZOLKA", 0),
            "0--------  END  ZOLKA   " + std::string(72, '-') + "       0");
}
