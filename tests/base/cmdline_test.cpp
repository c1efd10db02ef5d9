#include <gtest/gtest.h>

#include "base/cmdline.h"

using namespace sorvek;

TEST(CommandLine, QuotesOnlyWhatNeedsIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\tb", "\"a\tb\""},
      {"a\"b", "a\\\"b"},
      {"a\\\"b", "a\\\\\\\"b"},
      {"C:\\dir\\", "C:\\dir\\"},
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
      {"a\\\\b c", "\"a\\\\b c\""},
      {"歌 曲", "\"歌 曲\""},
  };
  for (const auto& [arg, want] : cases) EXPECT_EQ(quoteArgument(arg), want) << arg;
}
