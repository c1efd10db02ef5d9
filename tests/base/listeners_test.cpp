#include <gtest/gtest.h>

#include "base/listeners.h"

using namespace sorvek;

TEST(Listeners, WhatAConnectionToLoopbackReaches) {
  // Port 8777 is 2249 in hex; state 0A listens, 01 is an established connection.
  const char* tcp =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:2249 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 111 1 0\n"
      "   1: 00000000:2249 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 222 1 0\n"
      "   2: 0200007F:2249 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 333 1 0\n"
      "   3: 0100007F:2249 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 444 1 0\n"
      "   4: 0100007F:224A 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 555 1 0\n"
      "   5: 0100007F:2249 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 0 1 0\n"
      "   6: garbage\n"
      "   7: 0100007F:ZZ49 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 666 1 0";
  EXPECT_EQ(loopbackListeners(tcp, 8777), (std::vector<uint64_t>{111, 222}));
  EXPECT_EQ(loopbackListeners(tcp, 8778), (std::vector<uint64_t>{555}));
  EXPECT_TRUE(loopbackListeners(tcp, 80).empty());

  const char* tcp6 =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000000000000:2249 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 777 1 0\n"
      "   1: 0000000000000000FFFF00000100007F:2249 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 888 1 0\n"
      "   2: 00000000000000000000000001000000:2249 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 999 1 0\n";
  // ::1 is not 127.0.0.1.
  EXPECT_EQ(loopbackListeners(tcp6, 8777), (std::vector<uint64_t>{777, 888}));
  EXPECT_TRUE(loopbackListeners("", 8777).empty());
}
