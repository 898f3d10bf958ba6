#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "rmm/result.h"

namespace mirvan::rmm {

struct HttpResponse {
  long status = 0;
  std::string body;
};

struct HttpSettings {
  // PEM certificates trusted for HTTPS; nothing else is. Defaults to the
  // root set embedded at build time (plus the test CA, see tls_roots.h).
  std::string ca_pem;
  // The whole request: connecting, sending and reading the answer.
  std::chrono::milliseconds timeout{30000};
  // Answers longer than this fail instead of growing memory without bound.
  std::size_t max_response_bytes = 16 * 1024 * 1024;
};

// One blocking HTTPS (or loopback HTTP) client on libcurl. Redirects are
// never followed. Safe to use from several threads at once: every request
// uses its own handle.
class HttpClient {
 public:
  explicit HttpClient(HttpSettings settings);

  // `headers` are "Name: value" lines. An empty `method` body-less GET.
  Result<HttpResponse> request(const std::string& method, const std::string& url,
                               const std::vector<std::string>& headers,
                               const std::string* body) const;

 private:
  HttpSettings settings_;
};

// Standard reason phrase of an HTTP status, "<unknown status code>" if none.
std::string http_reason_phrase(long status);

}  // namespace mirvan::rmm
