#include "main/front_end.h"

#include "main/dispatch.h"
#include "shared/audit.h"
#include "shared/json_read.h"
#include "shared/json_write.h"
#include "shared/state_dir.h"
#include "shared/text.h"

namespace mirvan::agentd {
namespace {

using json = nlohmann::json;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

HttpReply refusal(int status, std::string_view text) {
  std::string body = "{\"error\":";
  append_json_string(body, text);
  body += ",\"ok\":false}";
  return {status, std::move(body)};
}

bool host_allowed(std::string_view raw) {
  const std::string host = ascii_lower(trim_ws(raw));
  for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (host.compare(0, name.size(), name) != 0) continue;
    const std::string_view rest = std::string_view(host).substr(name.size());
    if (rest.empty()) return true;
    if (rest.size() < 2 || rest[0] != ':') return false;
    for (char c : rest.substr(1)) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  }
  return false;
}

enum class Access { kOpen, kTokenOrSession, kToken };

Access access_class(std::string_view method) {
  if (method == "ping") return Access::kOpen;
  if (method == "screenshot" || method == "ui_tree" || method == "list_processes" ||
      method == "terminate_process" || method == "gather_diagnostics") {
    return Access::kTokenOrSession;
  }
  return Access::kToken;
}

// The call's main argument as the audit log records it.
json audit_arg(std::string_view method, const json& params) {
  const char* key = nullptr;
  if (method == "list_dir" || method == "read_file" || method == "write_file") key = "path";
  if (method == "run_command") key = "command";
  if (method == "kill_process") key = "pid";
  if (method == "terminate_process") {
    if (params.is_object()) {
      const auto inner = params.find("params");
      if (inner != params.end() && inner->is_object()) {
        const auto pid = inner->find("pid");
        if (pid != inner->end()) return *pid;
      }
    }
    return nullptr;
  }
  if (key == nullptr || !params.is_object()) return nullptr;
  const auto it = params.find(key);
  return it == params.end() ? json(nullptr) : *it;
}

}  // namespace

HttpReply write_json_response(int status, const json& value) { return {status, write_json(value)}; }

bool remote_session_fresh(const LocalConfig& config, std::int64_t now) {
  // Only a marker of this user's counts: anybody else could have written it.
  const auto text = read_state_file(config.state_dir, "remote-session-active", 4096);
  if (!text) return false;
  const auto t = parse_unsigned(trim_ws(*text));
  if (!t) return false;
  const std::uint64_t n = now > 0 ? static_cast<std::uint64_t>(now) : 0;
  const std::uint64_t age = *t > n ? 0 : n - *t;
  return age < 21;
}

std::optional<HttpReply> check_request_head(const HttpRequest& request, const LocalConfig& config,
                                            bool& holds_token) {
  for (const auto& [name, value] : request.headers) {
    if (equalsIgnoringCase(name, "origin")) return refusal(403, "cross-origin forbidden");
    if (equalsIgnoringCase(name, "sec-fetch-site")) {
      const std::string_view v = trim_ws(value);
      if (!v.empty() && !equalsIgnoringCase(v, "none")) return refusal(403, "cross-site forbidden");
    }
    if (equalsIgnoringCase(name, "host") && !host_allowed(value))
      return refusal(403, "invalid host");
  }

  bool json_type = false;
  for (const auto& [name, value] : request.headers) {
    if (equalsIgnoringCase(name, "content-type") &&
        ascii_lower(trim_ws(value)).rfind("application/json", 0) == 0) {
      json_type = true;
      break;
    }
  }
  if (!json_type) return refusal(415, "content-type must be application/json");

  const std::string* authorization = nullptr;
  int authorization_count = 0;
  for (const auto& [name, value] : request.headers) {
    if (equalsIgnoringCase(name, "authorization")) {
      ++authorization_count;
      authorization = &value;
    }
  }
  holds_token = false;
  if (token_usable(config.token) && authorization_count == 1) {
    const std::string expected = "Bearer " + config.token;
    holds_token = authorization->size() == expected.size() &&
                  constant_time_equal(*authorization, expected);
  }

  if (request.method != "POST" || request.target != "/rpc") return refusal(404, "not found");
  return std::nullopt;
}

HttpReply finish_request(const HttpRequest& request, const LocalConfig& config, bool holds_token) {
  if (request.body_state == BodyState::kTooLarge || request.body.size() > kMaxBodyBytes) {
    return refusal(413, "body too large");
  }
  if (request.body_state == BodyState::kReadError || !utf8_valid(request.body)) {
    return refusal(400, "bad body");
  }

  JsonReadResult parsed = read_json(request.body);
  const json& root = parsed.value;  // null when the body is not JSON
  std::string method;
  json params = json::object();
  if (root.is_object()) {
    const auto m = root.find("method");
    if (m != root.end() && m->is_string()) method = m->get<std::string>();
    const auto p = root.find("params");
    if (p != root.end()) params = *p;
  }

  const std::int64_t now = config_now(config);
  const Access access = access_class(method);
  if (access != Access::kOpen && !holds_token &&
      !(access == Access::kTokenOrSession && remote_session_fresh(config, now))) {
    return refusal(401, "unauthorized");
  }

  if (method != "ping" && method != "list_processes" && method != "terminate_process") {
    (void)write_state_file(config.state_dir, "agentd-activity", std::to_string(now),
                           WriteMode::kTruncate);
  }

  // A method that runs out of memory fails alone; the daemon goes on serving the others.
  DispatchResult result;
  std::string body;
  bool out_of_memory = false;
  try {
    result = dispatch_rpc(method, params, config, &request.body);
    if (result.ok) {
      body = "{\"ok\":true,\"result\":";
      append_json(body, result.value);
      body += "}";
    }
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
  } catch (const std::length_error&) {
    out_of_memory = true;
  }
  if (out_of_memory) {
    std::string().swap(body);
    result = DispatchResult::failure(kOutOfMemory);
  }
  if (!result.ok) body = refusal(200, result.error).body;
  result.value = nullptr;  // the reply holds the only copy from here on

  const std::int64_t ts = config_now(config);
  append_audit(config.audit_path,
               audit_line(audit_arg(method, params),
                          result.ok ? std::nullopt : std::optional<std::string>(result.error),
                          method, result.ok, ts),
               config.state_dir);
  return {200, std::move(body)};
}

HttpReply handle_request(const HttpRequest& request, const LocalConfig& config) {
  bool holds_token = false;
  if (auto refused = check_request_head(request, config, holds_token)) return *refused;
  return finish_request(request, config, holds_token);
}

}  // namespace mirvan::agentd
