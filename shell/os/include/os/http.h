// A plain HTTP GET toward the loopback address.
#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace sorvek::os {

class HttpClient {
 public:
  // One client for many requests. Each request is bounded by `limit` as a
  // whole (connect, send, every byte of the answer); no proxy is ever used,
  // whatever the environment or the system says; no cookies; redirects are
  // followed within the origin of the address asked for, and the tenth in a
  // row is an error, as is one to another origin (scheme, host or port).
  explicit HttpClient(std::chrono::milliseconds limit);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The final response's status code; an error on any transport failure.
  // The headers ("Name: value") go with every request of the exchange, all
  // to the same origin.
  Result<int> get(const std::string& url, const std::vector<std::string>& headers = {});

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sorvek::os
