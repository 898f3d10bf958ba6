#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "rmm/result.h"

namespace mirvan::rmm {

// Nonces of recently accepted commands with the issue time of the command
// that used each one. Kept on disk so that a restart does not reopen the
// replay window. Not thread-safe: the owner holds one lock across the whole
// verification of a command.
class NonceStore {
 public:
  static constexpr std::size_t kLimit = 10000;
  static constexpr std::int64_t kMaxAgeSeconds = 600;

  explicit NonceStore(std::string path = {}) : path_(std::move(path)) {}

  // A missing, unreadable or non-UTF-8 file gives an empty store.
  static NonceStore load(const std::string& path);

  // Prunes entries older than ten minutes, refuses a nonce already present
  // ("replayed nonce"), evicts the oldest entry when full, records the nonce
  // and saves the file.
  Status check_and_record(const std::string& nonce, std::int64_t issued_at, std::int64_t now);

  // Replaces the file atomically, mode 0600. Failures are ignored.
  void save() const;

  // The file content: "nonce time" lines joined by line feeds.
  std::string serialize() const;

  const std::string& path() const { return path_; }
  std::size_t size() const { return entries_.size(); }
  const std::unordered_map<std::string, std::int64_t>& entries() const { return entries_; }
  void set(const std::string& nonce, std::int64_t time) { entries_[nonce] = time; }

 private:
  std::string path_;
  std::unordered_map<std::string, std::int64_t> entries_;
};

// Reads a decimal integer with an optional sign; 0 when the text is not
// wholly such a number or does not fit.
std::int64_t parse_store_time(std::string_view text);

}  // namespace mirvan::rmm
