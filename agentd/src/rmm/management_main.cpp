#include "rmm/management_main.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "rmm/cabinet_client.h"
#include "rmm/collectors.h"
#include "rmm/management_config.h"
#include "rmm/phone_home.h"
#include "rmm/private_file.h"
#include "rmm/self_path.h"
#include "rmm/text_util.h"
#include "rmm/tls_roots.h"
#include "shared/state_dir.h"
#include "shared/text.h"

namespace mirvan::rmm {
namespace {

int cannot_start(const std::string& message) {
  std::cerr << "[rmm] cannot start: " << message << std::endl;
  return 1;
}

std::string read_trimmed(const std::string& path) {
  std::string text;
  if (!read_whole_file(path, text) || !agentd::utf8_valid(text)) return {};
  return std::string(agentd::trim_ws(text));
}

}  // namespace

int management_main(const std::vector<std::string>& args) {
  const EnvLookup env = process_env();
  ManagementConfig config =
      parse_management_config(args, env, [] { return agentd::state_dir().string(); });
  const std::string server_id_path = server_id_path_for(config.token_path);

  std::string own_id(agentd::trim_ws(config.server_id_arg));
  if (is_valid_server_id(own_id)) {
    write_private_file(server_id_path, own_id);
  } else {
    own_id = read_trimmed(server_id_path);
    if (!is_valid_server_id(own_id)) own_id.clear();
  }

  HttpSettings http;
  http.ca_pem = management_trust_pem();

  std::string token = config.device_token;
  if (token.empty()) token = read_trimmed(config.token_path);
  if (token.empty() && !config.enroll_token.empty()) {
    auto enrolled =
        enroll(config.cabinet_url, config.enroll_token, config.server_id_arg, config.uuid, http);
    if (!enrolled) return cannot_start(enrolled.error());
    write_private_file(config.token_path, enrolled.value());
    token = enrolled.value();
  }
  if (token.empty()) return cannot_start("no device token, no persisted token, and no enroll token");
  write_private_file(config.token_path, token);

  if (const std::string exe = executable_path(); !exe.empty()) {
    const std::string plist_path = launch_agent_plist_path(env);
    std::error_code ec;
    auto parent = std::filesystem::path(plist_path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    std::ofstream(plist_path, std::ios::binary | std::ios::trunc)
        << launch_agent_plist(launch_agent_arguments(exe, config, own_id));
  }

  auto client = CabinetClient::create(config.cabinet_url, token, http);
  if (!client) return cannot_start(client.error());

  LoopSettings settings;
  settings.trust = config.trust;
  settings.own_server_id = own_id;
  settings.server_id_path = server_id_path;
  settings.health_interval = config.health_interval;
  settings.inventory_interval = config.inventory_interval;
  LoopHooks hooks;
  hooks.collect_health = [] { return collect_health(); };
  hooks.collect_inventory = [] { return collect_inventory(); };
  hooks.log = [](const std::string& line) { std::cerr << line << std::endl; };
  PhoneHomeLoop loop(client.value(), NonceStore::load(config.nonce_path), settings, hooks);
  loop.run_forever();
}

}  // namespace mirvan::rmm
