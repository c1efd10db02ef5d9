#include <gtest/gtest.h>

#include "base/page_codec.h"

using namespace sorvek;

TEST(PageCodec, DecodesOnlyWellFormedCalls) {
  struct Case {
    std::string text;
    bool ok;
    int64_t id = 0;
    std::string method = {};
    size_t params = 0;
  } cases[] = {
      {R"({"id":1,"method":"sorvekPickFolder","params":[]})", true, 1, "sorvekPickFolder", 0},
      {R"({"params":[null],"method":"m","id":9007199254740991})", true, 9007199254740991, "m", 1},
      {R"({"id":2,"method":"m","params":[1,"x",{}]})", true, 2, "m", 3},
      {R"({"id":"1","method":"m","params":[]})", false},
      {R"({"id":1.5,"method":"m","params":[]})", false},
      {R"({"id":1,"method":7,"params":[]})", false},
      {R"({"id":1,"method":"m","params":{}})", false},
      {R"({"id":1,"method":"m"})", false},
      {R"([1,"m",[]])", false},
      {"not json", false},
      {"", false},
      // Texts the stub cannot send: call numbers below 1 or beyond what a
      // page's number holds exactly, and repeated or extra members.
      {R"({"id":0,"method":"m","params":[]})", false},
      {R"({"id":-1,"method":"m","params":[]})", false},
      {R"({"id":9007199254740992,"method":"m","params":[]})", false},
      {R"({"id":18446744073709551615,"method":"m","params":[]})", false},
      {R"({"id":1,"id":2,"method":"m","params":[]})", false},
      {R"({"id":1,"method":"m","method":"m","params":[]})", false},
      {R"({"id":1,"method":"m","params":[],"extra":true})", false},
      {R"({"id":1,"method":"m","params":[{"id":1,"x":2,"y":3}]})", true, 1, "m", 1},
  };
  for (const Case& c : cases) {
    auto call = decodeCall(c.text);
    ASSERT_EQ(call.has_value(), c.ok) << c.text;
    if (!call) continue;
    EXPECT_EQ(call->id, c.id);
    EXPECT_EQ(call->method, c.method);
    EXPECT_EQ(call->paramCount, c.params);
  }
}

TEST(PageCodec, TextsAreValidJson) {
  EXPECT_EQ(jsonString(std::string("a\xff") + "b"), "\"a\xEF\xBF\xBD" "b\"");
  EXPECT_EQ(jsonString("line\nbreak"), "\"line\\nbreak\"");
  EXPECT_NE(bindingStub("sorvekPickFolder").find("var n=\"sorvekPickFolder\""), std::string::npos);
}
