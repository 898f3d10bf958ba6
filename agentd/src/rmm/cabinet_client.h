#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "rmm/collectors.h"
#include "rmm/http_client.h"
#include "rmm/result.h"
#include "rmm/signed_command.h"

namespace mirvan::rmm {

// The cabinet URL that requests go to (trimmed), or nothing when the URL is
// refused: only "https://" (lower case), or "http://" to a loopback host.
// The URL is parsed, user information is refused and the decision is made on
// the real host, so "http://localhost:80@evil.example/" is refused.
std::optional<std::string> cabinet_url_allowed(std::string_view url);

// "<base without trailing slashes>/api/rmm/<path>".
std::string cabinet_request_url(std::string_view base, std::string_view path);

struct PollResponse {
  std::vector<SignedCommand> commands;
  std::optional<std::uint64_t> next_poll_s;
};

// The poll answer, or "error decoding response body" when any part of it is
// unusable (then no command of it is looked at).
Result<PollResponse> parse_poll_response(std::string_view body);

// Client of the management API under /api/rmm/. Shared by every thread of
// the agent; all fields are fixed after creation.
class CabinetClient {
 public:
  // Refuses URLs that cabinet_url_allowed refuses (the token would travel in
  // clear text).
  static Result<std::shared_ptr<CabinetClient>> create(std::string_view base_url,
                                                       std::string device_token,
                                                       HttpSettings settings);

  Status post_health(const ReportJson& report) const;
  Result<PollResponse> poll_commands() const;
  Status post_result(std::int64_t command_id, std::int32_t exit_code, const std::string& output,
                     const std::string& error_message) const;
  Status post_inventory(const ReportJson& report) const;

  const std::string& base_url() const { return base_url_; }

 private:
  CabinetClient(std::string base_url, std::string device_token, HttpSettings settings)
      : base_url_(std::move(base_url)), token_(std::move(device_token)), http_(std::move(settings)) {}

  Result<HttpResponse> call(const char* word, const std::string& method, std::string_view path,
                            const std::string* body) const;

  std::string base_url_;
  std::string token_;
  HttpClient http_;
};

// Enrollment (no Authorization header): returns the device token.
Result<std::string> enroll(std::string_view cabinet_url, const std::string& enroll_token,
                           const std::string& server_id, const std::string& uuid,
                           const HttpSettings& settings);

}  // namespace mirvan::rmm
