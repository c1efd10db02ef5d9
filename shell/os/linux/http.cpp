#include "os/http.h"

#include <curl/curl.h>

#include <mutex>

namespace sorvek::os {

struct HttpClient::Impl {
  CURL* curl = nullptr;
  std::chrono::milliseconds limit;
};

namespace {
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }
}  // namespace

HttpClient::HttpClient(std::chrono::milliseconds limit) : impl_(std::make_unique<Impl>()) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  impl_->limit = limit;
  impl_->curl = curl_easy_init();
}

HttpClient::~HttpClient() {
  if (impl_->curl) curl_easy_cleanup(impl_->curl);
}

Result<int> HttpClient::get(const std::string& url) {
  CURL* c = impl_->curl;
  if (!c) return failure("no HTTP client");
  curl_easy_reset(c);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // The limit covers the whole exchange, a server that accepts and then
  // stays silent or trickles bytes included.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(impl_->limit.count()));
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 9L);  // the tenth redirect fails
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "SorvekMusic-shell");
  if (CURLcode rc = curl_easy_perform(c); rc != CURLE_OK) return failure(curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return int(status);
}

}  // namespace sorvek::os
