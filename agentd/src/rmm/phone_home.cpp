#include "rmm/phone_home.h"

#include <algorithm>

#include "rmm/management_config.h"
#include "rmm/private_file.h"
#include "rmm/text_util.h"
#include "shared/text.h"

namespace mirvan::rmm {

using nlohmann::json;
using std::chrono::seconds;

seconds pause_after_pass(std::optional<std::uint64_t> next_poll_s, seconds health_interval) {
  if (!next_poll_s) return health_interval;
  auto hint = static_cast<seconds::rep>(std::clamp<std::uint64_t>(*next_poll_s, 3, 30));
  return std::min(health_interval, seconds(hint));
}

seconds next_backoff(seconds current) { return 2 * std::min(current, seconds(30)); }

WorkPool::WorkPool(std::size_t workers) {
  for (std::size_t i = 0; i < std::max<std::size_t>(workers, 1); ++i) {
    threads_.emplace_back([this] { work(); });
  }
}

WorkPool::~WorkPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkPool::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void WorkPool::wait_idle() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void WorkPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
    }
    job();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --running_;
      if (queue_.empty() && running_ == 0) idle_.notify_all();
    }
  }
}

PhoneHomeLoop::PhoneHomeLoop(std::shared_ptr<const CabinetClient> client, NonceStore nonces,
                             LoopSettings settings, LoopHooks hooks)
    : client_(std::move(client)),
      nonces_(std::move(nonces)),
      settings_(std::move(settings)),
      hooks_(std::move(hooks)),
      pool_(settings_.workers) {}

PhoneHomeLoop::~PhoneHomeLoop() = default;

std::size_t PhoneHomeLoop::pending_results() const {
  std::lock_guard<std::mutex> lock(pending_mutex_);
  return pending_.size();
}

void PhoneHomeLoop::post_or_keep(PendingResult r) {
  if (client_->post_result(r.command_id, r.exit_code, r.output, r.error_message)) return;
  // The nonce is already used, so the cabinet could never learn the outcome
  // if the result were dropped: keep it for the next pass.
  std::lock_guard<std::mutex> lock(pending_mutex_);
  pending_.push_back(std::move(r));
  while (pending_.size() > settings_.max_pending_results) pending_.pop_front();
}

void PhoneHomeLoop::retry_pending() {
  std::deque<PendingResult> batch;
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    batch.swap(pending_);
  }
  for (auto& r : batch) post_or_keep(std::move(r));
}

void PhoneHomeLoop::learn_server_id(const SignedCommand& command) {
  if (!settings_.own_server_id.empty()) return;
  if (!check_signature(command, settings_.trust)) return;
  std::string id(agentd::trim_ws(command.server_id));
  if (!is_valid_server_id(id)) return;
  write_private_file(settings_.server_id_path, id);
  settings_.own_server_id = id;
}

Status PhoneHomeLoop::pass(bool& health_due, bool& inventory_due,
                           std::optional<std::uint64_t>& hint) {
  const auto now = hooks_.wall_clock();
  inventory_due = now < last_inventory_ || now - last_inventory_ >= settings_.inventory_interval;
  health_due = now < last_health_ || now - last_health_ >= settings_.health_interval;
  const std::int64_t now_s = std::max<std::int64_t>(
      0, std::chrono::duration_cast<seconds>(now.time_since_epoch()).count());

  if (health_due) {
    ReportJson report = hooks_.collect_health ? hooks_.collect_health() : ReportJson::object();
    if (!report.is_object()) report = ReportJson::object();
    // Through a sorted object so rmm_trust lands in key order among the rest.
    json raw = report.contains("raw") && report["raw"].is_object() ? json(report["raw"])
                                                                    : json::object();
    raw["rmm_trust"] = {{"edition_key", settings_.trust.edition_key.has_value()},
                        {"legacy_accepted", !settings_.trust.legacy_key.empty()},
                        {"own_id_known", !settings_.own_server_id.empty()}};
    report["raw"] = ReportJson(raw);
    if (auto st = client_->post_health(report); !st) return st;
  }
  if (inventory_due) {
    pool_.post([client = client_, collect = hooks_.collect_inventory] {
      client->post_inventory(collect ? collect() : ReportJson::object());
    });
  }
  retry_pending();

  auto poll = client_->poll_commands();
  if (!poll) return fail(poll.error());
  hint = poll->next_poll_s;

  for (const SignedCommand& command : poll->commands) {
    learn_server_id(command);
    Result<CommandPlan> plan = fail("");
    {
      std::lock_guard<std::mutex> lock(nonce_mutex_);
      plan = verify_command(command, settings_.trust, settings_.own_server_id, now_s, nonces_);
    }
    if (plan) {
      const bool inventory = std::holds_alternative<InventoryRefreshPlan>(plan.value());
      pool_.post([this, id = command.command_id, p = std::move(plan.value()), inventory] {
        ExecResult r = hooks_.execute(p);
        if (r.failure) {
          post_or_keep({id, -1, "", *r.failure});
          return;
        }
        if (inventory && hooks_.collect_inventory) {
          client_->post_inventory(hooks_.collect_inventory());
        }
        post_or_keep({id, r.exit_code, std::move(r.output), std::move(r.error_output)});
      });
      continue;
    }
    auto st = client_->post_result(command.command_id, -1, "", plan.error());
    if (!st) {
      std::lock_guard<std::mutex> lock(pending_mutex_);
      pending_.push_back({command.command_id, -1, "", plan.error()});
      return st;
    }
  }
  return ok_status();
}

seconds PhoneHomeLoop::run_pass() {
  bool health_due = false, inventory_due = false;
  std::optional<std::uint64_t> hint;
  Status st = pass(health_due, inventory_due, hint);
  if (!st) {
    if (hooks_.log) hooks_.log("[rmm] loop error: " + st.error());
    seconds pause = backoff_;
    backoff_ = next_backoff(backoff_);
    return pause;
  }
  const auto now = hooks_.wall_clock();
  if (inventory_due) last_inventory_ = now;
  if (health_due) last_health_ = now;
  backoff_ = seconds(1);
  return pause_after_pass(hint, settings_.health_interval);
}

void PhoneHomeLoop::run_forever() {
  for (;;) hooks_.sleep(run_pass());
}

}  // namespace mirvan::rmm
