#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "main/dispatch.h"
#include "rmm/nonce_store.h"
#include "rmm/signed_command.h"
#include "rmm/verify.h"
#include "shared/fd_io.h"
#include "shared/guards.h"
#include "shared/spawn.h"
#include "shared/state_dir.h"
#include "shared/system_info.h"
#include "shared/text.h"

namespace mirvan::agentd {
namespace {

using json = nlohmann::json;

// The nonce store of terminate_process: loaded on first use, kept for the process's life.
struct LocalNonces {
  std::mutex lock;
  std::optional<rmm::NonceStore> store;
};

LocalNonces& local_nonces() {
  static LocalNonces nonces;
  return nonces;
}

}  // namespace

DispatchResult rpc_run_command(const json& params, const LocalConfig& config) {
  if (!config.allow_exec) {
    return DispatchResult::failure("run_command is disabled (read-only mode; start with --allow-exec)");
  }
  const auto command = string_param(params, "command");
  if (!command) return DispatchResult::failure("missing param: command");
  if (auto refused = command_guard(*command)) return DispatchResult::failure(*refused);

  SpawnRequest req;
  req.program = "sh";
  req.args = {"-c", *command};
  req.timeout = config.command_timeout;
  req.output_cap = config.command_output_cap;
  const SpawnResult run = run_program(req);
  if (run.spawn_error) return DispatchResult::failure("spawn failed: " + *run.spawn_error);
  json result = {{"exit_code", run.exit_code ? json(*run.exit_code) : json(nullptr)},
                 {"stderr", utf8_lossy(run.err)},
                 {"stdout", utf8_lossy(run.out)}};
  // Present only when they happened, so ordinary replies keep their three keys.
  if (run.timed_out) result["timed_out"] = true;
  if (run.out_truncated) result["stdout_truncated"] = true;
  if (run.err_truncated) result["stderr_truncated"] = true;
  return DispatchResult::success(std::move(result));
}

DispatchResult rpc_write_file(const json& params, const LocalConfig& config) {
  if (!config.allow_exec) {
    return DispatchResult::failure("write_file is disabled (read-only mode; start with --allow-exec)");
  }
  const auto path = string_param(params, "path");
  if (!path) return DispatchResult::failure("missing param: path");
  const auto content = string_param(params, "content");
  if (!content) return DispatchResult::failure("missing param: content");
  if (auto refused = read_path_guard(*path)) return DispatchResult::failure(*refused);
  if (auto refused = write_path_guard(*path)) return DispatchResult::failure(*refused);

  const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return DispatchResult::failure("write failed: " + errno_text(errno));
  int err = write_all(fd, *content);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return DispatchResult::failure("write failed: " + errno_text(err));
  return DispatchResult::success({{"bytes_written", content->size()}, {"path", *path}});
}

DispatchResult rpc_kill_process(const json& params, const LocalConfig& config) {
  if (!config.allow_exec) {
    return DispatchResult::failure("kill_process is disabled (read-only mode; start with --allow-exec)");
  }
  const auto pid = uint_param(params, "pid");
  if (!pid) return DispatchResult::failure("missing param: pid");
  // Zero and values above the signed range would signal process groups, not one process.
  if (*pid < 1 || *pid > static_cast<std::uint64_t>(INT32_MAX) ||
      !process_exists(static_cast<std::uint32_t>(*pid))) {
    return DispatchResult::failure("no such process: " + std::to_string(*pid));
  }
  const bool killed = ::kill(static_cast<pid_t>(*pid), SIGKILL) == 0;
  return DispatchResult::success({{"killed", killed}, {"pid", params.at("pid")}});
}

DispatchResult rpc_terminate_process(const json& params, const LocalConfig& config,
                                     const std::string* raw_body) {
  const std::int64_t now = config_now(config);
  LocalNonces& nonces = local_nonces();
  std::lock_guard<std::mutex> lock(nonces.lock);
  // Replays are refused only as long as nobody else can reach the used nonces.
  StateDirHandle dir;
  open_state_dir(config.state_dir, dir);
  if (!dir) return DispatchResult::failure(dir.refused);
  const std::string store_path = (config.state_dir / "procmon-nonces").string();
  if (!nonces.store || nonces.store->path() != store_path) {
    nonces.store = rmm::NonceStore::load(store_path);
  }

  const rmm::TrustAnchors anchors = config.trust ? rmm::trust_anchors_for(config.cabinet_url, *config.trust)
                                                 : rmm::trust_anchors_for(config.cabinet_url);

  // With the raw body at hand, a grant that names one of its fields twice is refused.
  std::optional<JsonReadResult> document;
  if (raw_body != nullptr) document.emplace(rmm::read_record_json(*raw_body));
  const bool have_document =
      document && document->ok && document->value.is_object() && document->value.contains("params");
  auto command = have_document ? rmm::parse_signed_command(document->value.at("params"),
                                                           &*document, "/params")
                               : rmm::parse_signed_command(params);
  if (!command) return DispatchResult::failure("bad_request: " + command.error());

  const std::string own_id = config.server_id.value_or("");
  if (own_id.empty() || own_id != command->server_id) return DispatchResult::failure("wrong_device");

  auto action = rmm::check_signature(command.value(), anchors);
  if (!action) return DispatchResult::failure(action.error());
  if (action.value() != "catalog:kill_process") {
    return DispatchResult::failure("bad_request: not a kill grant");
  }

  auto plan = rmm::verify_command(command.value(), anchors, own_id, now, *nonces.store);
  if (!plan) return DispatchResult::failure(plan.error());
  const auto* kill = std::get_if<rmm::KillProcessPlan>(&plan.value());
  if (kill == nullptr) return DispatchResult::failure("bad_request: not a kill grant");

  SharedSystemState& shared = shared_system_state();
  std::lock_guard<std::mutex> state_lock(shared.lock);
  const KillOutcome outcome =
      kill_verified_process(shared.reader, kill->pid, kill->name, kill->start_time);
  if (outcome != KillOutcome::kTerminated) return DispatchResult::failure(kill_outcome_word(outcome));
  return DispatchResult::success({{"terminated", true}});
}

}  // namespace mirvan::agentd
