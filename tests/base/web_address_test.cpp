#include <gtest/gtest.h>

#include "base/web_address.h"

using namespace sorvek;

TEST(WebAddress, OriginsOfWebAddressesOnly) {
  struct Case {
    const char* url;
    const char* origin;  // nullptr: none
  } cases[] = {
      {"http://127.0.0.1:8777/", "http://127.0.0.1:8777"},
      {"http://127.0.0.1:8777", "http://127.0.0.1:8777"},
      {"HTTP://LocalHost:8777/a/b?c#d", "http://localhost:8777"},
      {"http://example.com/", "http://example.com:80"},
      {"https://example.com:443/x", "https://example.com:443"},
      {"https://example.com/x", "https://example.com:443"},
      {"http://127.0.0.1:08777/", "http://127.0.0.1:8777"},
      {"http://user:pw@127.0.0.1:8777/", "http://127.0.0.1:8777"},
      // The host is what follows the last "@", whatever precedes it.
      {"http://127.0.0.1:8777@evil.example/", "http://evil.example:80"},
      {"http://evil.example\\@127.0.0.1:8777/", "http://evil.example:80"},
      {"http://[::1]:8777/", "http://[::1]:8777"},
      {"http://127.0.0.1:8777?x", "http://127.0.0.1:8777"},
      {"http://127.0.0.1:99999/", nullptr},
      {"http://127.0.0.1:87a7/", nullptr},
      {"http://:8777/", nullptr},
      {"http:127.0.0.1:8777", nullptr},
      {"http://127.0.%30.1/", nullptr},
      {"ftp://127.0.0.1/", nullptr},
      {"about:blank", nullptr},
      {"data:text/html,<p>", nullptr},
      {"mailto:a@b", nullptr},
      {"null", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto o = webOrigin(c.url);
    if (c.origin) {
      ASSERT_TRUE(o);
      EXPECT_EQ(*o, c.origin);
    } else {
      EXPECT_FALSE(o) << *o;
    }
  }
}

TEST(WebAddress, WebAddressesAndSameOrigin) {
  EXPECT_TRUE(isWebAddress("https://example.com/"));
  EXPECT_TRUE(isWebAddress("HTTP://example.com/"));
  EXPECT_FALSE(isWebAddress("mailto:a@b"));
  EXPECT_FALSE(isWebAddress("javascript:alert(1)"));
  EXPECT_FALSE(isWebAddress("httpx://example.com/"));
  EXPECT_TRUE(sameOrigin("http://127.0.0.1:8777/x", "http://127.0.0.1:8777"));
  EXPECT_FALSE(sameOrigin("http://127.0.0.1:8778/x", "http://127.0.0.1:8777"));
  EXPECT_FALSE(sameOrigin("about:blank", ""));
  EXPECT_FALSE(sameOrigin("http://127.0.0.1:8777/", ""));
}
