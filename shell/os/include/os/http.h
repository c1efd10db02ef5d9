// A plain HTTP GET toward the loopback address.
#pragma once
#include <chrono>
#include <memory>
#include <string>

#include "base/result.h"

namespace sorvek::os {

class HttpClient {
 public:
  // One client for many requests. Each request is bounded by `limit` as a
  // whole (connect, send, every byte of the answer); no proxy is ever used,
  // whatever the environment or the system says; no cookies; redirects are
  // followed and the tenth in a row is an error.
  explicit HttpClient(std::chrono::milliseconds limit);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The final response's status code; an error on any transport failure.
  Result<int> get(const std::string& url);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sorvek::os
