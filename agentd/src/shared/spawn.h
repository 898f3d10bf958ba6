// Running external programs without ever hanging the daemon: both output streams are read
// together (no pipe deadlock), each is capped, and a program that outlives its time-out is
// killed together with its whole process group and reaped.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace mirvan::agentd {

struct SpawnRequest {
  // Found through PATH when it has no slash, as execvp does.
  std::string program;
  std::vector<std::string> args;  // without the program name
  // Killed (SIGKILL to its process group) once this much time has passed; zero means never.
  std::chrono::milliseconds timeout{0};
  // Bytes kept per stream; further output is read and dropped so the program never blocks.
  std::size_t output_cap = 8 * 1024 * 1024;
  bool capture_stderr = true;  // false: standard error is discarded
};

struct SpawnResult {
  // Set when the program could not be started: the system's error text.
  std::optional<std::string> spawn_error;
  std::optional<int> exit_code;    // set when the program exited normally
  std::optional<int> term_signal;  // set when a signal ended it
  std::string out;                 // raw bytes, not decoded
  std::string err;
  bool timed_out = false;
  bool out_truncated = false;
  bool err_truncated = false;
};

// Starts the program with the daemon's environment and working directory, an empty standard
// input, in a process group of its own, and waits until it ends or the time-out passes.
SpawnResult run_program(const SpawnRequest& request);

}  // namespace mirvan::agentd
