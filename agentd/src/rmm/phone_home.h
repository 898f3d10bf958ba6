#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "rmm/cabinet_client.h"
#include "rmm/collectors.h"
#include "rmm/executor.h"
#include "rmm/nonce_store.h"
#include "rmm/verify.h"

namespace mirvan::rmm {

// Pause after a successful pass: the cabinet's hint clamped to 3..30 s, never
// longer than the health interval.
std::chrono::seconds pause_after_pass(std::optional<std::uint64_t> next_poll_s,
                                      std::chrono::seconds health_interval);
// Back-off after the one just slept: 1, 2, 4, ... 32, 60, 60 s.
std::chrono::seconds next_backoff(std::chrono::seconds current);

// Runs queued jobs on a few worker threads, so a burst of commands (or one
// that never ends) cannot pile up threads without bound.
class WorkPool {
 public:
  explicit WorkPool(std::size_t workers);
  ~WorkPool();
  void post(std::function<void()> job);
  // Waits until the queue is empty and no job runs (tests and benchmarks).
  void wait_idle();

 private:
  void work();
  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<std::function<void()>> queue_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

struct LoopHooks {
  std::function<std::chrono::system_clock::time_point()> wall_clock = [] {
    return std::chrono::system_clock::now();
  };
  std::function<void(std::chrono::seconds)> sleep = [](std::chrono::seconds s) {
    std::this_thread::sleep_for(s);
  };
  std::function<ReportJson()> collect_health;
  std::function<ReportJson()> collect_inventory;
  std::function<ExecResult(const CommandPlan&)> execute = [](const CommandPlan& p) {
    return rmm::execute(p);
  };
  std::function<void(const std::string&)> log;  // one line, no line end
};

struct LoopSettings {
  TrustAnchors trust;
  std::string own_server_id;
  std::string server_id_path;
  std::chrono::seconds health_interval{30};
  std::chrono::seconds inventory_interval{3600};
  std::size_t workers = 4;
  std::size_t max_pending_results = 256;
};

// The management agent's life after start-up: health, inventory, poll,
// verify, execute, report; for ever.
class PhoneHomeLoop {
 public:
  PhoneHomeLoop(std::shared_ptr<const CabinetClient> client, NonceStore nonces,
                LoopSettings settings, LoopHooks hooks);
  ~PhoneHomeLoop();

  // One pass; answers the pause before the next one.
  std::chrono::seconds run_pass();
  [[noreturn]] void run_forever();

  void wait_idle() { pool_.wait_idle(); }
  const std::string& own_server_id() const { return settings_.own_server_id; }
  std::size_t pending_results() const;

 private:
  struct PendingResult {
    std::int64_t command_id;
    std::int32_t exit_code;
    std::string output;
    std::string error_message;
  };

  Status pass(bool& health_due, bool& inventory_due, std::optional<std::uint64_t>& hint);
  void post_or_keep(PendingResult result);
  void retry_pending();
  void learn_server_id(const SignedCommand& command);

  std::shared_ptr<const CabinetClient> client_;
  std::mutex nonce_mutex_;
  NonceStore nonces_;
  LoopSettings settings_;
  LoopHooks hooks_;
  std::chrono::system_clock::time_point last_health_{};
  std::chrono::system_clock::time_point last_inventory_{};
  std::chrono::seconds backoff_{1};
  mutable std::mutex pending_mutex_;
  std::deque<PendingResult> pending_;
  WorkPool pool_;  // last: its workers stop before the rest goes away
};

}  // namespace mirvan::rmm
