#include <gtest/gtest.h>

#include "base/page_secret.h"

using namespace sorvek;

TEST(PageSecret, TextIsTwoLowerCaseHexDigitsPerByte) {
  EXPECT_EQ(secretText(std::string("\x00\x0f\xa0\xff\x5c", 5)), "000fa0ff5c");
  EXPECT_EQ(secretText(std::string(kSecretBytes, '\xab')).size(), 64u);
}

TEST(PageSecret, CookieForTheAddressHostAndPort) {
  struct Case {
    const char* url;
    std::optional<std::string> name, domain;
  } cases[] = {
      {"http://127.0.0.1:8777/", "sorvek_token_8777", "127.0.0.1"},
      {"http://127.0.0.1:40123/some/page?x=1#y", "sorvek_token_40123", "127.0.0.1"},
      {"HTTP://LocalHost:5/", "sorvek_token_5", "localhost"},
      {"http://127.0.0.1/", "sorvek_token_80", "127.0.0.1"},
      // Never for an address the server is not at.
      {"https://127.0.0.1:8777/", std::nullopt, std::nullopt},
      {"http://[::1]:8777/", std::nullopt, std::nullopt},
      {"file:///etc/passwd", std::nullopt, std::nullopt},
      {"about:blank", std::nullopt, std::nullopt},
      {"http://127.0.0.1:99999/", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<SecretCookie> got = secretCookie(c.url, "abc");
    ASSERT_EQ(got.has_value(), c.name.has_value()) << c.url;
    if (!got) continue;
    EXPECT_EQ(got->name, *c.name) << c.url;
    EXPECT_EQ(got->domain, *c.domain) << c.url;
    EXPECT_EQ(got->value, "abc");
    EXPECT_EQ(got->path, "/");
  }
  EXPECT_FALSE(secretCookie("http://127.0.0.1:8777/", ""));
}
