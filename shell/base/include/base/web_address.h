// Where an address points, for the window's rules on what it shows and what
// it hands to the desktop's browser. Pure text rules: the web engines give
// their addresses in canonical form, and anything these rules cannot read is
// treated as foreign.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace sorvek {

// True for an http or https address.
bool isWebAddress(std::string_view url);

// The origin of an http or https address as "scheme://host:port", scheme and
// host in lower case and the port always written out ("http://127.0.0.1:80"),
// so that two spellings of one origin compare equal. None for any other
// scheme, an address without a host, or one this rule cannot read.
std::optional<std::string> webOrigin(std::string_view url);

// True when url is an http or https address of exactly this origin (as
// webOrigin gives it); false for everything else, an empty origin included.
bool sameOrigin(std::string_view url, std::string_view origin);

// The address a reference (a redirect's Location) names when read against
// base, an http or https address (RFC 3986, section 5.2): an absolute
// address as it is, "//host/x" with base's scheme, "/x" and "x" within
// base's host, "?q" on base's path, with "." and ".." segments removed. The
// fragment, which no request carries, is left off. None when base is not an
// http or https address with a host.
std::optional<std::string> resolveAddress(std::string_view base, std::string_view reference);

}  // namespace sorvek
