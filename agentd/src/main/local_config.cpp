#include "main/local_config.h"

#include <algorithm>

#include "shared/text.h"

namespace mirvan::agentd {

std::int64_t system_unix_now() {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  return secs > 0 ? secs : 0;
}

bool token_usable(const std::string& token) {
  const std::string_view placeholder = kPlaceholderToken;
  // Lengths first, then a constant-time comparison of equal lengths.
  const bool is_placeholder =
      token.size() == placeholder.size() && constant_time_equal(token, placeholder);
  return !is_placeholder && !trim_ws(token).empty();
}

bool wants_management_mode(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--rmm") != args.end();
}

LocalConfig parse_local_args(const std::vector<std::string>& args,
                             const std::optional<std::string>& env_token,
                             const std::filesystem::path& state_dir) {
  LocalConfig cfg;
  cfg.state_dir = state_dir;
  cfg.audit_path = (state_dir / "agentd-audit.jsonl").string();
  cfg.unix_now = system_unix_now;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--allow-exec") {
      cfg.allow_exec = true;
      continue;
    }
    if (a == "--no-diagnostics") {
      cfg.no_diagnostics = true;
      continue;
    }
    const bool takes_value =
        a == "--port" || a == "--token" || a == "--audit" || a == "--parent-pid" ||
        a == "--cabinet-url";
    if (!takes_value || i + 1 >= args.size()) continue;
    const std::string& v = args[++i];
    if (a == "--port") {
      const auto port = parse_unsigned(v);
      cfg.port = port && *port <= 65535 ? static_cast<std::uint16_t>(*port) : 8765;
    } else if (a == "--token") {
      cfg.token = v;
    } else if (a == "--audit") {
      cfg.audit_path = v;
    } else if (a == "--parent-pid") {
      const auto pid = parse_unsigned(v);
      cfg.parent_pid = pid && *pid <= UINT32_MAX ? std::optional<std::uint32_t>(
                                                       static_cast<std::uint32_t>(*pid))
                                                 : std::nullopt;
    } else {
      cfg.cabinet_url = std::string(trim_ws(v));
    }
  }
  if (env_token) cfg.token = *env_token;
  const auto sid = std::find(args.begin(), args.end(), "--server-id");
  if (sid != args.end() && sid + 1 != args.end()) {
    const std::string_view v = trim_ws(*(sid + 1));
    if (!v.empty()) cfg.server_id = std::string(v);
  }
  return cfg;
}

}  // namespace mirvan::agentd
