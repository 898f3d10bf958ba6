#include "rmm/nonce_store.h"

#include "rmm/private_file.h"
#include "shared/text.h"

namespace mirvan::rmm {

std::int64_t parse_store_time(std::string_view text) {
  return agentd::parse_signed(text).value_or(0);
}

NonceStore NonceStore::load(const std::string& path) {
  NonceStore store(path);
  std::string text;
  if (!read_whole_file(path, text) || !agentd::utf8_valid(text)) return store;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) {
      auto space = line.find(' ');
      if (space == std::string_view::npos) {
        store.entries_[std::string(line)] = 0;
      } else {
        store.entries_[std::string(line.substr(0, space))] =
            parse_store_time(line.substr(space + 1));
      }
    }
    start = end + 1;
  }
  return store;
}

Status NonceStore::check_and_record(const std::string& nonce, std::int64_t issued_at,
                                    std::int64_t now) {
  // 128-bit differences: times come from the network and may be extreme.
  std::erase_if(entries_, [now](const auto& e) {
    return static_cast<__int128>(now) - e.second > kMaxAgeSeconds;
  });
  if (entries_.count(nonce)) return fail("replayed nonce");
  // The store file separates entries by line feeds and the nonce from its time by the first
  // space: a nonce holding either would load back as a different nonce after a restart and
  // could then be replayed, so it is never accepted.
  if (nonce.find_first_of(" \n\r") != std::string::npos) return fail("replayed nonce");
  if (entries_.size() >= kLimit) {
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->second < oldest->second) oldest = it;
    }
    entries_.erase(oldest);
  }
  entries_.emplace(nonce, issued_at);
  save();
  return ok_status();
}

std::string NonceStore::serialize() const {
  std::string out;
  out.reserve(entries_.size() * 48);
  bool first = true;
  for (const auto& [nonce, time] : entries_) {
    if (!first) out += '\n';
    first = false;
    out += nonce;
    out += ' ';
    out += std::to_string(time);
  }
  return out;
}

void NonceStore::save() const {
  if (path_.empty()) return;
  replace_file_privately(path_, serialize());
}

}  // namespace mirvan::rmm
