// What the updater needs of the operating system, behind small interfaces so
// that the update run can be exercised with fakes. The system implementations
// live in update_platform_linux.cpp and update_platform_mac.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mirvan::update {

// How a child program ended.
struct ProcessOutcome {
  enum class Kind { kExited, kSignaled, kSpawnError };
  Kind kind = Kind::kSpawnError;
  int exit_code = -1;       // kExited
  std::string spawn_error;  // kSpawnError: the system's error text
  std::string output;       // what the child wrote to standard output and error
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

class ProcessProbe {
 public:
  virtual ~ProcessProbe() = default;
  // True while the process exists, also when it belongs to another user.
  virtual bool alive(std::uint32_t pid) = 0;
};

// Checks the downloaded archive before anything runs with administrator
// rights. `payload` is what the privileged script reads on standard input, so
// that it unpacks exactly the bytes that were checked.
struct ArchiveCheck {
  bool ok = false;
  std::string error;
  std::string payload;
};

class ArchiveVerifier {
 public:
  virtual ~ArchiveVerifier() = default;
  virtual ArchiveCheck check(const std::string& archive) = 0;
};

// Runs a shell script with administrator rights after the user confirms the
// system's authorisation prompt, and waits for it.
class AdminRunner {
 public:
  virtual ~AdminRunner() = default;
  // The program whose exit the log reports ("osascript", "pkexec").
  virtual std::string name() const = 0;
  virtual ProcessOutcome run(const std::string& script, const std::vector<std::string>& args,
                             const std::string& input) = 0;
};

// Runs `launchctl` with the given arguments to its end; the result is of no interest.
class JobReloader {
 public:
  virtual ~JobReloader() = default;
  virtual void launchctl(const std::vector<std::string>& args) = 0;
};

// Opens a bundle or file the way the desktop does, without waiting.
class Opener {
 public:
  virtual ~Opener() = default;
  // Nothing on success, else the system's error text.
  virtual std::optional<std::string> open(const std::string& path) = 0;
};

// The platform-specific steps of the privileged apply script. Each is a shell
// fragment that sees $archive, $stage, $src and $dest.
struct ApplySteps {
  std::string unpack;  // unpack into "$stage/unpacked"
  std::string verify;  // check the bundle at "$src"
  std::string copy;    // copy "$src" to "$dest" (which does not exist)
};

// Everything the update run needs from outside.
struct UpdatePlatform {
  std::unique_ptr<Clock> clock;
  std::unique_ptr<ProcessProbe> probe;
  std::unique_ptr<ArchiveVerifier> verifier;
  std::unique_ptr<AdminRunner> runner;
  std::unique_ptr<JobReloader> jobs;
  std::unique_ptr<Opener> opener;
  ApplySteps steps;
  std::string os_name;  // written to the start line
};

UpdatePlatform system_update_platform();

// The per-user temporary directory the system reports; empty when there is none.
std::string system_temp_dir();

}  // namespace mirvan::update
