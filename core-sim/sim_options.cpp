#include "sim_options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "sim_files.h"
#include "sim_state.h"

namespace mirvan::sim {
namespace {

using nlohmann::json;

struct FileStamp {
  bool exists = false;
  ino_t inode = 0;
  off_t size = 0;
  timespec mtime{};
  bool operator==(const FileStamp& o) const {
    return exists == o.exists && inode == o.inode && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? std::string(v) : fallback;
}

std::string computeConfigDir() {
  std::string dir = envOr("MIRVAN_SIM_CONFIG_DIR", "");
  if (!dir.empty()) return dir;
  std::string base = envOr("XDG_CONFIG_HOME", "");
  if (base.empty()) base = envOr("HOME", "/tmp") + "/.config";
  return base + "/Mirvan";
}

class OptionFile {
 public:
  std::string get(const char* section, const std::string& key) {
    std::lock_guard lock(mutex_);
    refresh();
    const json& s = data_[section];
    auto it = s.find(key);
    return (it != s.end() && it->is_string()) ? it->get<std::string>() : std::string();
  }

  bool set(const char* section, const std::vector<std::pair<std::string, std::string>>& values) {
    std::lock_guard lock(mutex_);
    refresh();
    json& s = data_[section];
    bool changed = false;
    for (const auto& [k, v] : values) changed = put(s, k, v) || changed;
    return changed ? write() : kept();
  }

  std::string getPeer(const std::string& peer, const std::string& key) {
    std::lock_guard lock(mutex_);
    if (isSecretPeerOption(key)) {
      auto it = secrets_.find(peer + '\n' + key);
      return it == secrets_.end() ? std::string() : it->second;
    }
    refresh();
    const json& peers = data_["peers"];
    auto p = peers.find(peer);
    if (p == peers.end() || !p->is_object()) return {};
    auto it = p->find(key);
    return (it != p->end() && it->is_string()) ? it->get<std::string>() : std::string();
  }

  bool setPeer(const std::string& peer, const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    // A peer's secrets (its OS password) stay in this process's memory: the
    // options file is plain JSON on disk.
    if (isSecretPeerOption(key)) {
      if (value.empty())
        secrets_.erase(peer + '\n' + key);
      else
        secrets_[peer + '\n' + key] = value;
      return true;
    }
    refresh();
    json& p = data_["peers"][peer];
    const bool made = !p.is_object();  // the peer's record is new
    if (made) p = json::object();
    return put(p, key, value) || made ? write() : kept();
  }

  json getPeerValue(const std::string& peer, const std::string& key) {
    std::lock_guard lock(mutex_);
    refresh();
    const json& peers = data_["peers"];
    auto p = peers.find(peer);
    if (p == peers.end() || !p->is_object()) return nullptr;
    auto it = p->find(key);
    return it == p->end() ? json(nullptr) : *it;
  }

  bool setPeerValue(const std::string& peer, const std::string& key, const json& value) {
    std::lock_guard lock(mutex_);
    refresh();
    json& p = data_["peers"][peer];
    if (!p.is_object()) p = json::object();
    if (value.is_null())
      p.erase(key);
    else
      p[key] = value;
    return write();
  }

  bool hasPeer(const std::string& peer) {
    std::lock_guard lock(mutex_);
    refresh();
    return data_["peers"].contains(peer);
  }

  std::string peerJson(const std::string& peer) {
    std::lock_guard lock(mutex_);
    refresh();
    auto& peers = data_["peers"];
    auto it = peers.find(peer);
    return it == peers.end() ? std::string("{}") : it->dump();
  }

  std::vector<std::string> list(const std::string& name) {
    std::lock_guard lock(mutex_);
    refresh();
    std::vector<std::string> out;
    const json& l = data_["lists"][name];
    if (l.is_array())
      for (const auto& e : l)
        if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
  }

  bool hasList(const std::string& name) {
    std::lock_guard lock(mutex_);
    refresh();
    const json& lists = data_["lists"];
    return lists.is_object() && lists.contains(name) && lists[name].is_array();
  }

  bool setList(const std::string& name, const std::vector<std::string>& items) {
    std::lock_guard lock(mutex_);
    refresh();
    data_["lists"][name] = items;
    return write();
  }

  std::string dir() {
    std::lock_guard lock(mutex_);
    ensurePaths();
    return dir_;
  }

  std::string path() {
    std::lock_guard lock(mutex_);
    ensurePaths();
    return path_;
  }

  void reset() {
    std::lock_guard lock(mutex_);
    secrets_.clear();
    dir_.clear();
    path_.clear();
    data_ = emptyData();
    stamp_ = {};
    loaded_ = false;
  }

 private:
  static json emptyData() {
    return json{{"options", json::object()}, {"local", json::object()},
                {"peers", json::object()}, {"lists", json::object()}};
  }

  void ensurePaths() {
    if (!dir_.empty()) return;
    dir_ = computeConfigDir();
    path_ = dir_ + "/core-options.json";
  }

  FileStamp statFile() const {
    FileStamp s;
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0) {
      s.exists = true;
      s.inode = st.st_ino;
      s.size = st.st_size;
      s.mtime = st.st_mtim;
    }
    return s;
  }

  // Another process may have written the file since we last read it.
  void refresh() {
    ensurePaths();
    FileStamp now = statFile();
    if (loaded_ && now == stamp_) return;
    loaded_ = true;
    stamp_ = now;
    data_ = emptyData();
    if (!now.exists) return;
    std::string text;
    const bool read = readWholeFile(path_, text);
    json parsed = read ? json::parse(text, nullptr, /*allow_exceptions=*/false) : json();
    if (!parsed.is_object()) {
      std::fprintf(stderr, "mirvan core: ignoring unreadable options file %s\n", path_.c_str());
      return;
    }
    for (const char* section : {"options", "local", "peers", "lists"})
      if (parsed.contains(section) && parsed[section].is_object()) data_[section] = parsed[section];
  }

  static bool makeDirs(const std::string& dir) {
    std::string partial;
    std::stringstream ss(dir);
    std::string part;
    if (!dir.empty() && dir[0] == '/') partial.push_back('/');
    while (std::getline(ss, part, '/')) {
      if (part.empty()) continue;
      partial += part + "/";
      if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
  }

  // Sets (or, with the empty value, removes) one key; whether that changed anything.
  static bool put(json& object, const std::string& key, const std::string& value) {
    auto it = object.find(key);
    if (value.empty()) {
      if (it == object.end()) return false;
      object.erase(it);
      return true;
    }
    if (it != object.end() && it->is_string() && it->get_ref<const std::string&>() == value)
      return false;
    object[key] = value;
    return true;
  }

  // A write that changes nothing the file holds is not made again: the App sets
  // several options to the values they already have at every start, and each
  // write waits for the disk (fsync) on the caller's thread. Without a file the
  // write is still made, so the folder and file exist as after any write.
  bool kept() { return stamp_.exists ? true : write(); }

  // Written to a private temporary file beside the target, then renamed over it,
  // so a reader never sees half a file and the options are never world-readable.
  bool write() {
    if (!makeDirs(dir_)) {
      std::fprintf(stderr, "mirvan core: cannot create %s: %s\n", dir_.c_str(), std::strerror(errno));
      return false;
    }
    std::string tmp = path_ + ".tmp-XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) {
      std::fprintf(stderr, "mirvan core: cannot write options: %s\n", std::strerror(errno));
      return false;
    }
    ::fchmod(fd, 0600);
    std::string text = data_.dump(2);
    bool ok = true;
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(tmp.c_str(), path_.c_str()) != 0) {
      std::fprintf(stderr, "mirvan core: cannot write options: %s\n", std::strerror(errno));
      ::unlink(tmp.c_str());
      return false;
    }
    stamp_ = statFile();
    return true;
  }

  std::mutex mutex_;
  std::string dir_;
  std::string path_;
  json data_ = emptyData();
  std::map<std::string, std::string> secrets_;  // "peer\nkey" -> value
  FileStamp stamp_;
  bool loaded_ = false;
};

OptionFile& file() {
  static OptionFile f;
  return f;
}

const char* sectionOf(Store s) { return s == Store::Core ? "options" : "local"; }

}  // namespace

std::string getOption(Store store, const std::string& key) { return file().get(sectionOf(store), key); }
bool setOption(Store store, const std::string& key, const std::string& value) {
  return file().set(sectionOf(store), {{key, value}});
}
bool setCoreOptions(const std::vector<std::pair<std::string, std::string>>& values) {
  return file().set("options", values);
}
std::string getPeerOption(const std::string& peer, const std::string& key) {
  return file().getPeer(peer, key);
}
bool setPeerOption(const std::string& peer, const std::string& key, const std::string& value) {
  return file().setPeer(peer, key, value);
}
bool hasPeer(const std::string& peer) { return file().hasPeer(peer); }
nlohmann::json getPeerValue(const std::string& peer, const std::string& key) {
  return file().getPeerValue(peer, key);
}
bool setPeerValue(const std::string& peer, const std::string& key, const nlohmann::json& value) {
  return file().setPeerValue(peer, key, value);
}
std::string peerJson(const std::string& peer) { return file().peerJson(peer); }
std::vector<std::string> getList(const std::string& name) { return file().list(name); }
bool hasList(const std::string& name) { return file().hasList(name); }
bool setList(const std::string& name, const std::vector<std::string>& items) {
  return file().setList(name, items);
}
std::string configDir() { return file().dir(); }
std::string optionsFilePath() { return file().path(); }
void resetOptions() { file().reset(); }

}  // namespace mirvan::sim
