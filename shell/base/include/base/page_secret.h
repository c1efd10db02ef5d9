// The secret of one start of the shell, which keeps the server's pages to
// the shell's own window: the server gets it in its environment, the window
// presents it as a cookie, the health check as a header. Anything else on
// the machine (a web page in the user's browser, another program) can reach
// the loopback port but not the secret.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sorvek {

// Bytes drawn from the system's random source for one start.
inline constexpr size_t kSecretBytes = 32;
// The server's environment variable and the health check's header.
inline constexpr std::string_view kSecretVariable = "SORVEK_TOKEN";
inline constexpr std::string_view kSecretHeader = "X-Sorvek-Token";

// The secret as the server, the cookie and the header carry it: two lower
// case hex digits per byte.
std::string secretText(std::string_view bytes);

// The cookie the window's store holds before the window loads an address.
// Cookies do not tell ports apart, so the port is part of the name. For the
// address's host alone (no domain cookie), path "/", HttpOnly,
// SameSite=Strict, not Secure, ending with the session.
struct SecretCookie {
  std::string name;    // "sorvek_token_<port>"
  std::string value;   // the secret
  std::string domain;  // the host, without a leading dot
  std::string path = "/";
};
// None for an address that is not http with a host and a port that can be
// read, or for an empty secret.
std::optional<SecretCookie> secretCookie(std::string_view url, std::string_view secret);

}  // namespace sorvek
