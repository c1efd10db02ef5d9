/*
 * Reduces web addresses to comparable origins and resolves references against a base address.
 * webOrigin accepts http and https alone and writes scheme, host and port in one fixed form, so
 * that sameOrigin can compare plain text. resolveAddress first requires a base that has such an
 * origin, then splits both inputs with partsOf, chooses each part from one or the other, and takes
 * the dot segments out of a path the reference supplies. The views in Parts point into the input,
 * which must outlive them.
 */
#include "base/web_address.h"

#include <algorithm>
#include <cctype>

namespace sorvek {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The scheme before the first ':' in lower case; none when the address does
// not start with one.
std::optional<std::string> schemeOf(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    if (!(std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'))))
      return std::nullopt;
  }
  return lower(url.substr(0, colon));
}

// An address or a reference in its parts (RFC 3986, section 3), without
// the fragment: [scheme ":"] ["//" authority] path ["?" query].
struct Parts {
  std::optional<std::string> scheme;
  std::optional<std::string_view> authority, query;
  std::string_view path;
};

Parts partsOf(std::string_view s) {
  s = s.substr(0, s.find('#'));
  Parts p;
  if ((p.scheme = schemeOf(s))) s.remove_prefix(p.scheme->size() + 1);
  if (s.substr(0, 2) == "//") {
    s.remove_prefix(2);
    const size_t end = std::min(s.find_first_of("/?"), s.size());
    p.authority = s.substr(0, end);
    s.remove_prefix(end);
  }
  const size_t query = s.find('?');
  p.path = s.substr(0, query);
  if (query != std::string_view::npos) p.query = s.substr(query + 1);
  return p;
}

// The path with its "." and ".." segments taken out (RFC 3986, section 5.2.4).
std::string withoutDotSegments(std::string_view in) {
  std::string out;
  // With no slash left in out, rfind gives npos; min turns that into the end, where erase removes
  // nothing instead of throwing.
  const auto dropLastSegment = [&out] { out.erase(std::min(out.rfind('/'), out.size())); };
  // "/a/b/../c" runs so: "/a" and "/b" move to out, "/../c" shrinks to "/c" and drops "/b", then
  // "/c" follows, giving "/a/c".
  while (!in.empty()) {
    if (in.substr(0, 3) == "../") {
      in.remove_prefix(3);
    } else if (in.substr(0, 2) == "./" || in.substr(0, 3) == "/./") {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.substr(0, 4) == "/../") {
      in.remove_prefix(3);
      dropLastSegment();
    } else if (in == "/..") {
      in = "/";
      dropLastSegment();
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // Searching from 1 keeps a leading slash with its segment and takes at least one character,
      // so the loop ends.
      const size_t next = std::min(in.find('/', 1), in.size());
      out.append(in.substr(0, next));
      in.remove_prefix(next);
    }
  }
  return out;
}

}  // namespace

bool isWebAddress(std::string_view url) {
  const std::optional<std::string> scheme = schemeOf(url);
  return scheme && (*scheme == "http" || *scheme == "https");
}

std::optional<std::string> webOrigin(std::string_view url) {
  if (!isWebAddress(url)) return std::nullopt;
  const std::string scheme = *schemeOf(url);
  std::string_view rest = url.substr(scheme.size() + 1);
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);
  // The authority ends where the path, query or fragment begins; browsers
  // read a backslash as a slash in these schemes.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  // "user:password@" names no part of the origin.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host = authority, port;
  if (!authority.empty() && authority.front() == '[') {  // an IPv6 literal
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  // The port was cut at the last colon, so "a:b:80" leaves "a:b" here and is refused; only a
  // bracketed host may hold colons.
  for (char c : host)
    if (std::isspace(static_cast<unsigned char>(c)) || c == '%' || (c == ':' && host.front() != '['))
      return std::nullopt;

  unsigned long number = scheme == "https" ? 443 : 80;
  if (!port.empty()) {
    number = 0;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      number = number * 10 + unsigned(c - '0');
      // Checking after each digit keeps number at 655359 or less, so a long row of digits cannot
      // overflow it.
      if (number > 65535) return std::nullopt;
    }
  }
  return scheme + "://" + lower(host) + ":" + std::to_string(number);
}

bool sameOrigin(std::string_view url, std::string_view origin) {
  if (origin.empty()) return false;
  const std::optional<std::string> o = webOrigin(url);
  return o && *o == origin;
}

std::optional<std::string> resolveAddress(std::string_view base, std::string_view reference) {
  if (!webOrigin(base)) return std::nullopt;
  const Parts b = partsOf(base), r = partsOf(reference);
  // A reference with its own scheme takes nothing from base's authority, even when it names none,
  // as in "mailto:a".
  std::optional<std::string_view> authority = r.scheme || r.authority ? r.authority : b.authority;
  std::optional<std::string_view> query = r.query;
  std::string path;
  if (r.scheme || r.authority || r.path.substr(0, 1) == "/") {
    path = withoutDotSegments(r.path);
  } else if (r.path.empty()) {
    path = b.path;
    // Only an empty path inherits base's query: against "/p?x=1", "" keeps x=1, while "?y=2"
    // replaces it.
    if (!query) query = b.query;
  } else {
    // The reference takes the place of the last segment of base's path.
    const std::string_view directory = b.path.empty() ? "/" : b.path.substr(0, b.path.rfind('/') + 1);
    // Base path "/a/b/c" with "../d" joins as "/a/b/../d" and ends as "/a/d".
    path = withoutDotSegments(std::string(directory) + std::string(r.path));
  }
  std::string out = *(r.scheme ? r.scheme : b.scheme) + ":";
  if (authority) out += "//" + std::string(*authority);
  out += path;
  if (query) out += "?" + std::string(*query);
  return out;
}

}  // namespace sorvek
