// The loopback RPC front end: the HTTP checks in their fixed order, the access decision, the
// activity marker, the dispatch, the reply and the audit line.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/local_config.h"

namespace mirvan::agentd {

inline constexpr std::size_t kMaxBodyBytes = 1048576;

enum class BodyState {
  kComplete,
  kReadError,  // the body could not be read (broken chunking, reset)
  kTooLarge,   // more than kMaxBodyBytes arrived or were announced
};

struct HttpRequest {
  std::string method;  // as sent, e.g. "POST"
  std::string target;  // as sent, e.g. "/rpc"
  // Every header in arrival order, duplicates included.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  BodyState body_state = BodyState::kComplete;
};

struct HttpReply {
  int status = 200;
  std::string body;  // compact JSON; the content type is always application/json
};

// The reply for `value` with the given status.
HttpReply write_json_response(int status, const nlohmann::json& value);

// Steps that need only the head (header checks, content type, token, method and path). A
// refusal is returned; otherwise nothing, with `holds_token` set for finish_request.
std::optional<HttpReply> check_request_head(const HttpRequest& request, const LocalConfig& config,
                                            bool& holds_token);

// The remaining steps once the body has been read (or failed to be).
HttpReply finish_request(const HttpRequest& request, const LocalConfig& config, bool holds_token);

// Both of the above on a complete request.
HttpReply handle_request(const HttpRequest& request, const LocalConfig& config);

// Whether the remote-session marker in the state directory is younger than 21 seconds.
bool remote_session_fresh(const LocalConfig& config, std::int64_t now);

}  // namespace mirvan::agentd
