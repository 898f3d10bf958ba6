// Fakes of the updater's platform layer.
#pragma once

#include <string>
#include <vector>

#include "process_util.h"
#include "update_platform.h"

namespace mirvan::update::testing {

class FakeClock : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return now_; }
  void sleep_for(std::chrono::milliseconds duration) override {
    sleeps.push_back(duration);
    now_ += duration;
  }
  std::vector<std::chrono::milliseconds> sleeps;

 private:
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
};

// Alive for the first `alive_polls` probes.
class FakeProbe : public ProcessProbe {
 public:
  explicit FakeProbe(int alive_polls = 0) : alive_polls_(alive_polls) {}
  bool alive(std::uint32_t pid) override {
    probed.push_back(pid);
    return static_cast<int>(probed.size()) <= alive_polls_;
  }
  std::vector<std::uint32_t> probed;

 private:
  int alive_polls_;
};

// Runs the script without asking anybody; `exit_override` stands for a
// cancelled prompt.
class FakeRunner : public AdminRunner {
 public:
  std::string name() const override { return "osascript"; }
  ProcessOutcome run(const std::string& script, const std::vector<std::string>& args,
                     const std::string& input) override {
    ++runs;
    if (exit_override) {
      ProcessOutcome outcome;
      outcome.kind = ProcessOutcome::Kind::kExited;
      outcome.exit_code = *exit_override;
      return outcome;
    }
    std::vector<std::string> argv{"/bin/sh", "-c", script, "mirvan-update"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, input);
  }
  int runs = 0;
  std::optional<int> exit_override;
};

class FakeOpener : public Opener {
 public:
  std::optional<std::string> open(const std::string& path) override {
    opened.push_back(path);
    return error;
  }
  std::vector<std::string> opened;
  std::optional<std::string> error;
};

class AcceptAll : public ArchiveVerifier {
 public:
  ArchiveCheck check(const std::string&) override { return {true, {}, {}}; }
};

}  // namespace mirvan::update::testing
