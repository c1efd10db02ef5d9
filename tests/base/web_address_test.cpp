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

TEST(WebAddress, ReferencesResolveAgainstTheirBase) {
  struct Case {
    const char* base;
    const char* reference;
    const char* address;  // nullptr: none
  } cases[] = {
      {"http://127.0.0.1:8777/api/ping", "http://127.0.0.1:8777/next", "http://127.0.0.1:8777/next"},
      {"http://127.0.0.1:8777/api/ping", "http://localhost:8777/api/ping", "http://localhost:8777/api/ping"},
      {"http://127.0.0.1:8777/api/ping", "//localhost:9/x?y", "http://localhost:9/x?y"},
      {"http://127.0.0.1:8777/api/ping?old", "/hop/1", "http://127.0.0.1:8777/hop/1"},
      {"http://127.0.0.1:8777/api/ping?old", "hop", "http://127.0.0.1:8777/api/hop"},
      {"http://127.0.0.1:8777/api/ping", "../a/./b/../c", "http://127.0.0.1:8777/a/c"},
      {"http://127.0.0.1:8777/api/ping", "/../../x", "http://127.0.0.1:8777/x"},
      {"http://127.0.0.1:8777/api/", ".", "http://127.0.0.1:8777/api/"},
      {"http://127.0.0.1:8777/api/ping?old", "?new", "http://127.0.0.1:8777/api/ping?new"},
      {"http://127.0.0.1:8777/api/ping?old#f", "", "http://127.0.0.1:8777/api/ping?old"},
      {"http://127.0.0.1:8777/api/ping", "#top", "http://127.0.0.1:8777/api/ping"},
      {"http://127.0.0.1:8777", "x", "http://127.0.0.1:8777/x"},
      {"http://127.0.0.1:8777/a", "https://127.0.0.1:8777/b#c", "https://127.0.0.1:8777/b"},
      {"http://127.0.0.1:8777/a", "mailto:a@b", "mailto:a@b"},
      // Only a web address is a base.
      {"about:blank", "/x", nullptr},
      {"/api/ping", "/x", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.reference);
    const auto got = resolveAddress(c.base, c.reference);
    if (c.address) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, c.address);
    } else {
      EXPECT_FALSE(got) << *got;
    }
  }
}
