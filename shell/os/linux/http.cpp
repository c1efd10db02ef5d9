#include "os/http.h"

#include <curl/curl.h>

#include <cctype>
#include <mutex>

#include "base/web_address.h"

namespace sorvek::os {

struct HttpClient::Impl {
  CURL* curl = nullptr;
  std::chrono::milliseconds limit;
};

namespace {

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// The origin of url as curl reads it, in webOrigin's form; "" when curl
// cannot read it.
std::string curlOrigin(const char* url) {
  CURLU* u = curl_url();
  if (!u) return "";
  std::string out;
  char *scheme = nullptr, *host = nullptr, *port = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    out = std::string(scheme) + "://" + host + ":" + port;
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(u);
  return out;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
};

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

Result<int> HttpClient::get(const std::string& url, const std::vector<std::string>& headers) {
  CURL* c = impl_->curl;
  if (!c) return failure("no HTTP client");
  const std::optional<std::string> origin = webOrigin(url);
  if (!origin) return failure("not an http address: " + url);
  HeaderList list;
  for (const std::string& h : headers)
    if (curl_slist* more = curl_slist_append(list.list, h.c_str()))
      list.list = more;
    else
      return failure("out of memory");

  // Redirects are followed here rather than by curl, which would send the
  // headers to any host a redirect names.
  const auto deadline = std::chrono::steady_clock::now() + impl_->limit;
  std::string at = url;
  for (int redirects = 0;; ++redirects) {
    // The limit covers the whole exchange, a server that accepts and then
    // stays silent or trickles bytes included.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return failure(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
    curl_easy_reset(c);
    curl_easy_setopt(c, CURLOPT_URL, at.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(left.count()));
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.list);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "SorvekMusic-shell");
    if (CURLcode rc = curl_easy_perform(c); rc != CURLE_OK) return failure(curl_easy_strerror(rc));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    char* next = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
    if (!next) return int(status);  // not a redirect, or one without a Location
    if (redirects == 9) return failure(curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS));
    // The next request goes where curl reads the address to go, which must
    // be the origin by the browser's rules too ("http://a:1\\@b:2/" is a's
    // to a browser and b's to some parsers).
    if (!sameOrigin(next, *origin) || curlOrigin(next) != *origin) return failure("redirected to another origin");
    at = next;
  }
}

}  // namespace sorvek::os
