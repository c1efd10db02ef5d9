// Placeholder until the WinHTTP client lands: every check fails.
#include "http.h"

namespace sorvek::os {
struct HttpClient::Impl {};
HttpClient::HttpClient(std::chrono::milliseconds) : impl_(std::make_unique<Impl>()) {}
HttpClient::~HttpClient() = default;
int HttpClient::get(const std::string&) { return -1; }
}  // namespace sorvek::os
