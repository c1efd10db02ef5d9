/*
 * Writes bytes as lower-case hex, two digits each, and builds the cookie record that carries a
 * secret to a plain-http page, with the port in its name because browsers share a host's cookies
 * across ports.
 */
#include "base/page_secret.h"

#include "base/web_address.h"

namespace sorvek {

std::string secretText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::optional<SecretCookie> secretCookie(std::string_view url, std::string_view secret) {
  if (secret.empty()) return std::nullopt;
  // webOrigin gives "http://host:port" with the port written out.
  const std::optional<std::string> origin = webOrigin(url);
  constexpr std::string_view kHttp = "http://";
  if (!origin || origin->compare(0, kHttp.size(), kHttp) != 0) return std::nullopt;
  const size_t colon = origin->rfind(':');
  std::string host = origin->substr(kHttp.size(), colon - kHttp.size());
  if (host.front() == '[') return std::nullopt;  // the server listens on IPv4 loopback only
  return SecretCookie{"sorvek_token_" + origin->substr(colon + 1), std::string(secret), std::move(host)};
}

}  // namespace sorvek
