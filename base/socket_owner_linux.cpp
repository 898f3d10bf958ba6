#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "socket_end.h"

namespace mirvan::socket_owner_detail {

namespace {

// "0100007F:1F90": each group of eight hex digits is one 32-bit word of the address
// as the kernel holds it, printed as a number of this machine's byte order.
std::optional<SocketEnd> parseEnd(const char* text, bool six) {
  const char* colon = std::strchr(text, ':');
  const size_t digits = six ? 32 : 8;
  if (!colon || static_cast<size_t>(colon - text) != digits) return std::nullopt;
  SocketEnd e;
  unsigned char* out = six ? e.address.data() : e.address.data() + 12;
  if (!six) e.address[10] = e.address[11] = 0xff;
  for (size_t word = 0; word < digits / 8; ++word) {
    char group[9] = {};
    std::memcpy(group, text + word * 8, 8);
    char* end = nullptr;
    const auto value = static_cast<std::uint32_t>(std::strtoul(group, &end, 16));
    if (end != group + 8) return std::nullopt;
    std::memcpy(out + word * 4, &value, 4);
  }
  char* end = nullptr;
  e.port = static_cast<unsigned>(std::strtoul(colon + 1, &end, 16));
  if (end != colon + 5) return std::nullopt;
  return e;
}

constexpr unsigned kEstablished = 0x01;
constexpr unsigned kSynReceived = 0x03;

// The owner of the socket with these ends, from one of the system's socket tables.
std::optional<uid_t> ownerIn(const char* table, bool six, const SocketEnd& end,
                             const SocketEnd& other) {
  FILE* f = std::fopen(table, "re");
  if (!f) return std::nullopt;
  std::optional<uid_t> owner;
  char line[512];
  const bool named = std::fgets(line, sizeof line, f) != nullptr;  // the column names
  while (named && !owner && std::fgets(line, sizeof line, f)) {
    char localText[64], remoteText[64];
    unsigned state = 0;
    unsigned long uid = 0, inode = 0;
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
    if (std::sscanf(line, " %*s %63s %63s %x %*s %*s %*s %lu %*s %lu", localText, remoteText,
                    &state, &uid, &inode) != 5)
      continue;
    const auto l = parseEnd(localText, six);
    const auto r = parseEnd(remoteText, six);
    if (!l || !r || !(*l == end) || !(*r == other)) continue;
    // A socket that no process holds any more (one closing, or waiting out its time)
    // is printed with user 0 and tells nothing. A connection still waiting in a
    // listener's queue has no holder yet either, but carries the listener's user.
    if (inode == 0 && state != kEstablished && state != kSynReceived) continue;
    owner = static_cast<uid_t>(uid);
  }
  std::fclose(f);
  return owner;
}

}  // namespace

bool socket_of_user(const SocketEnd& end, const SocketEnd& other, uid_t user) {
  std::optional<uid_t> owner = ownerIn("/proc/net/tcp", false, end, other);
  if (!owner) owner = ownerIn("/proc/net/tcp6", true, end, other);
  return owner && *owner == user;
}

}  // namespace mirvan::socket_owner_detail
