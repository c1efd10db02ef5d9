#include <gtest/gtest.h>

#include <set>

#include "os/sysinfo.h"

using namespace sorvek;

TEST(SystemRandom, GivesFreshBytesOfTheLengthAsked) {
  for (size_t n : {size_t(0), size_t(1), size_t(32), size_t(4096)}) {
    const Result<std::string> r = os::randomBytes(n);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->size(), n);
  }
  // Two secrets in a row differ, and a long draw uses nearly every byte value
  // (4096 random bytes miss any given value with a chance of 1 in 9 million).
  EXPECT_NE(os::randomBytes(32).value_or(""), os::randomBytes(32).value_or(""));
  const std::string many = os::randomBytes(4096).value_or("");
  EXPECT_GE(std::set<char>(many.begin(), many.end()).size(), 250u);
}
