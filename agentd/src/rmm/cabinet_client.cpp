#include "rmm/cabinet_client.h"

#include <curl/curl.h>

#include "rmm/signed_command.h"
#include "shared/json_write.h"
#include "shared/text.h"

namespace mirvan::rmm {
namespace {

using nlohmann::json;

constexpr const char* kDecodeError = "error decoding response body";

// Host of `url` as libcurl reads it, or nothing when the URL cannot be parsed
// or carries user information.
std::optional<std::string> parsed_host(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> host;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* user = nullptr;
    char* password = nullptr;
    char* h = nullptr;
    bool has_user = curl_url_get(u, CURLUPART_USER, &user, 0) == CURLUE_OK;
    bool has_password = curl_url_get(u, CURLUPART_PASSWORD, &password, 0) == CURLUE_OK;
    if (!has_user && !has_password && curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h &&
        *h) {
      host = agentd::ascii_lower(h);
    }
    curl_free(user);
    curl_free(password);
    curl_free(h);
  }
  curl_url_cleanup(u);
  return host;
}

}  // namespace

std::optional<std::string> cabinet_url_allowed(std::string_view url) {
  std::string trimmed(agentd::trim_ws(url));
  const bool https = trimmed.rfind("https://", 0) == 0;
  const bool http = trimmed.rfind("http://", 0) == 0;
  if (!https && !http) return std::nullopt;
  auto host = parsed_host(trimmed);
  if (!host) return std::nullopt;
  if (https) return trimmed;
  if (*host == "127.0.0.1" || *host == "localhost" || *host == "[::1]") return trimmed;
  return std::nullopt;
}

std::string cabinet_request_url(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string out(base);
  out += "/api/rmm/";
  out += path;
  return out;
}

Result<PollResponse> parse_poll_response(std::string_view body) {
  const agentd::JsonReadResult doc = read_record_json(body);
  if (!doc.ok) return fail(kDecodeError);
  const json& root = doc.value;
  const json* commands = nullptr;
  const json* hint = nullptr;
  std::string commands_pointer;
  if (root.is_object()) {
    if (!doc.repeated_keys_at("").empty()) return fail(kDecodeError);
    auto it = root.find("commands");
    if (it == root.end()) return fail(kDecodeError);
    commands = &*it;
    commands_pointer = "/commands";
    auto h = root.find("next_poll_s");
    if (h != root.end()) hint = &*h;
  } else if (root.is_array() && root.size() == 2) {
    commands = &root[0];
    commands_pointer = "/0";
    hint = &root[1];
  } else {
    return fail(kDecodeError);
  }
  if (!commands->is_array()) return fail(kDecodeError);
  PollResponse out;
  if (hint && !hint->is_null()) {
    if (!hint->is_number_unsigned()) {
      // A non-negative value without fraction is read as unsigned; anything
      // else (negative, fractional, not a number) is unusable.
      return fail(kDecodeError);
    }
    out.next_poll_s = hint->get<std::uint64_t>();
  }
  for (std::size_t i = 0; i < commands->size(); ++i) {
    auto c = parse_signed_command((*commands)[i], &doc,
                                  agentd::json_pointer_child(commands_pointer, std::to_string(i)));
    if (!c) return fail(kDecodeError);
    out.commands.push_back(std::move(c.value()));
  }
  return out;
}

Result<std::shared_ptr<CabinetClient>> CabinetClient::create(std::string_view base_url,
                                                             std::string device_token,
                                                             HttpSettings settings) {
  auto allowed = cabinet_url_allowed(base_url);
  if (!allowed) {
    return fail("refusing non-HTTPS cabinet url (token would be sent in cleartext): " +
                std::string(base_url));
  }
  return std::shared_ptr<CabinetClient>(
      new CabinetClient(*allowed, std::move(device_token), std::move(settings)));
}

Result<HttpResponse> CabinetClient::call(const char* word, const std::string& method,
                                         std::string_view path, const std::string* body) const {
  std::vector<std::string> headers{"Authorization: Device " + token_};
  if (body) headers.push_back("Content-Type: application/json");
  auto r = http_.request(method, cabinet_request_url(base_url_, path), headers, body);
  if (!r) return r;
  if (r->status < 200 || r->status > 299) {
    return fail(std::string(word) + " HTTP " + std::to_string(r->status) + " " +
                http_reason_phrase(r->status));
  }
  return r;
}

namespace {

// Reports are made valid where their texts come in; replacing here as well means a text that
// slipped through costs one character, never the agent.
std::string report_body(const ReportJson& report) {
  return report.dump(-1, ' ', false, ReportJson::error_handler_t::replace);
}

}  // namespace

Status CabinetClient::post_health(const ReportJson& report) const {
  const std::string body = report_body(report);
  auto r = call("health", "POST", "health/", &body);
  return r ? ok_status() : Status(fail(r.error()));
}

Result<PollResponse> CabinetClient::poll_commands() const {
  auto r = call("poll", "GET", "commands/poll/", nullptr);
  if (!r) return fail(r.error());
  return parse_poll_response(r->body);
}

Status CabinetClient::post_result(std::int64_t command_id, std::int32_t exit_code,
                                  const std::string& output,
                                  const std::string& error_message) const {
  std::string body = "{\"error_message\":";
  agentd::append_json_string(body, error_message);
  body += ",\"exit_code\":" + std::to_string(exit_code) + ",\"output\":";
  agentd::append_json_string(body, output);
  body += '}';
  auto r = call("result", "POST", "commands/" + std::to_string(command_id) + "/result/", &body);
  return r ? ok_status() : Status(fail(r.error()));
}

Status CabinetClient::post_inventory(const ReportJson& report) const {
  const std::string body = report_body(report);
  auto r = call("inventory", "POST", "inventory/", &body);
  return r ? ok_status() : Status(fail(r.error()));
}

Result<std::string> enroll(std::string_view cabinet_url, const std::string& enroll_token,
                           const std::string& server_id, const std::string& uuid,
                           const HttpSettings& settings) {
  auto allowed = cabinet_url_allowed(cabinet_url);
  if (!allowed) {
    return fail("refusing non-HTTPS cabinet url (enroll token would be sent in cleartext): " +
                std::string(cabinet_url));
  }
  std::string body = "{\"enroll_token\":";
  agentd::append_json_string(body, enroll_token);
  body += ",\"server_id\":";
  agentd::append_json_string(body, server_id);
  body += ",\"uuid\":";
  agentd::append_json_string(body, uuid);
  body += '}';
  HttpClient http(settings);
  auto r = http.request("POST", cabinet_request_url(*allowed, "enroll/"),
                        {"Content-Type: application/json"}, &body);
  if (!r) return fail(r.error());
  if (r->status < 200 || r->status > 299) {
    return fail("enroll HTTP " + std::to_string(r->status) + " " + http_reason_phrase(r->status));
  }
  const agentd::JsonReadResult doc = read_record_json(r->body);
  if (!doc.ok || !doc.value.is_object()) return fail(kDecodeError);
  auto it = doc.value.find("device_token");
  if (it == doc.value.end() || !it->is_string()) return fail("no device_token in enroll response");
  return it->get<std::string>();
}

}  // namespace mirvan::rmm
