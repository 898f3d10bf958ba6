#include "rmm/management_config.h"

#include <cstdlib>
#include <filesystem>

namespace mirvan::rmm {

EnvLookup process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

std::optional<std::string> option_value(const std::vector<std::string>& args,
                                        const std::string& option) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == option) {
      if (i + 1 < args.size()) return args[i + 1];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

ManagementConfig parse_management_config(const std::vector<std::string>& args,
                                         const EnvLookup& env,
                                         const std::function<std::string()>& state_dir,
                                         const BuiltInTrust& trust) {
  ManagementConfig c;
  auto from = [&](const char* option, const char* variable) {
    if (auto v = option_value(args, option)) return *v;
    if (variable) {
      if (auto v = env(variable)) return *v;
    }
    return std::string();
  };
  c.cabinet_url = from("--cabinet-url", "MIRVAN_RMM_CABINET_URL");
  c.device_token = from("--device-token", "MIRVAN_RMM_DEVICE_TOKEN");
  if (auto v = option_value(args, "--nonce-path")) {
    c.nonce_path = *v;
  } else {
    c.nonce_path = (std::filesystem::path(state_dir()) / "mirvan-rmm-nonces.txt").string();
  }
  if (auto v = option_value(args, "--token-path")) {
    c.token_path = *v;
  } else {
    c.token_path = (std::filesystem::path(state_dir()) / "mirvan-rmm-device-token.txt").string();
  }
  c.trust = trust_anchors_for(c.cabinet_url, trust);
  // The user interface passes the enroll token through the environment so it
  // never shows in the process list.
  c.enroll_token = from("--enroll-token", "MIRVAN_RMM_ENROLL_TOKEN");
  c.server_id_arg = from("--server-id", nullptr);
  c.uuid = from("--uuid", nullptr);
  return c;
}

std::string server_id_path_for(const std::string& token_path) {
  return (std::filesystem::path(token_path).parent_path() / "mirvan-rmm-server-id.txt").string();
}

namespace {

std::string xml_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> launch_agent_arguments(const std::string& executable,
                                                const ManagementConfig& config,
                                                const std::string& own_server_id) {
  std::vector<std::string> a{executable, "--rmm", "--cabinet-url", config.cabinet_url,
                             "--token-path", config.token_path};
  if (!own_server_id.empty()) {
    a.push_back("--server-id");
    a.push_back(own_server_id);
  }
  return a;
}

std::string launch_agent_plist(const std::vector<std::string>& program_arguments) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\"><dict>\n"
      "<key>Label</key><string>com.mirvan.agent.rmm</string>\n"
      "<key>ProgramArguments</key><array>\n";
  for (const auto& a : program_arguments) out += "    <string>" + xml_escape(a) + "</string>\n";
  out +=
      "</array>\n"
      "<key>RunAtLoad</key><true/>\n"
      "<key>KeepAlive</key><true/>\n"
      "</dict></plist>\n";
  return out;
}

std::string launch_agent_plist_path(const EnvLookup& env) {
  const std::string rel = "Library/LaunchAgents/com.mirvan.agent.rmm.plist";
  if (auto home = env("HOME")) return *home + "/" + rel;
  return rel;
}

}  // namespace mirvan::rmm
