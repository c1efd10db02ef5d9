/*
 * Pins the wording of log notes byte for byte, and the size above which the log is trimmed.
 */
#include <gtest/gtest.h>

#include "crashlog.h"

using namespace sorvek;

TEST(NoteLine, ExactFormat) {
  std::string line = noteLine({2025, 3, 7, 9, 5, 2}, kNotePingDead);
  EXPECT_EQ(line, "2025-03-07 09:05:02 [窗口] PING_DEAD 连着 3 次没回应，重启本地服务\n");
  // The size is in UTF-8 bytes, three for each Chinese character and the full-width comma.
  EXPECT_EQ(line.size(), 82u);
  EXPECT_EQ(line.find('\r'), std::string::npos);
  EXPECT_EQ(noteLine({1999, 12, 31, 23, 59, 59}, "X").substr(0, 20), "1999-12-31 23:59:59 ");
}

TEST(NoteLine, ExitNoteTexts) {
  EXPECT_EQ(serverExitNote(1, true), "SERVER_EXIT 退出码 1，运行中退出");
  EXPECT_EQ(serverExitNote(-1, false), "SERVER_EXIT 退出码 -1，没启动起来");
  // This code is above 2147483647, so it must not pass through a signed 32-bit type.
  EXPECT_EQ(serverExitNote(3221225477LL, false), "SERVER_EXIT 退出码 3221225477，没启动起来");
}

TEST(NoteLine, TrimThreshold) {
  // The limit is 512 * 1024 bytes, and a log of exactly that size is kept.
  EXPECT_FALSE(logNeedsTrim(524288));
  EXPECT_TRUE(logNeedsTrim(524289));
}
