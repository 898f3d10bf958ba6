#include "file_sim.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "session_backend.h"
#include "sim_options.h"
#include "sim_world.h"

namespace mirvan::sim {

using core::FnId;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kSavedJobsKey = "transfer_jobs";
constexpr const char* kPartSuffix = ".mvpart";
constexpr const char* kDropSentinel = "\x01MVDROP\x01";
constexpr size_t kChunk = 8u << 20;
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct FsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& what, int err = errno) {
  throw FsError(what + ": " + std::strerror(err));
}

// Opens `rel` under `base`. With `beneath`, the path may not leave `base` by
// "..", an absolute name or a symbolic link.
int openAt(int base, const std::string& rel, int flags, bool beneath, mode_t mode = 0) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = beneath ? (RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS) : 0;
  const std::string path = rel.empty() ? "." : rel;
  for (;;) {
    long fd = ::syscall(SYS_openat2, base, path.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != EAGAIN) return static_cast<int>(fd);
  }
}

std::vector<std::string> splitPath(const std::string& path, bool windows) {
  std::vector<std::string> parts;
  std::string cur;
  for (char ch : path) {
    if (ch == '/' || (windows && ch == '\\')) {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += ch;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

std::string joinParts(const std::vector<std::string>& parts, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (!out.empty()) out += '/';
    out += parts[i];
  }
  return out;
}

bool isDriveName(const std::string& s) {
  return s.size() == 2 && s[1] == ':' && std::isalpha(static_cast<unsigned char>(s[0]));
}

bool isHiddenName(const std::string& name) { return !name.empty() && name[0] == '.'; }

int entryTypeAt(int dirFd, const char* name, struct stat* out) {
  struct stat st {};
  if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  *out = st;
  if (S_ISLNK(st.st_mode)) {
    struct stat target {};
    const bool dir = ::fstatat(dirFd, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
    return dir ? 1 : 5;
  }
  return S_ISDIR(st.st_mode) ? 0 : 4;
}

// One side of a transfer: this machine (plain paths) or a peer's sandbox.
struct Side {
  int rootFd = AT_FDCWD;
  bool confined = false;
  bool windows = false;
  std::string home;

  char sep() const { return windows ? '\\' : '/'; }

  // The path below the root; nullopt for a Windows peer's drive list.
  std::optional<std::string> rel(const std::string& path) const {
    if (!confined) return path;
    auto parts = splitPath(path, windows);
    if (windows) {
      if (parts.empty()) return std::nullopt;
      if (!isDriveName(parts[0])) throw FsError(path + ": not a drive path");
      parts[0] = std::string(1, static_cast<char>(std::toupper(parts[0][0])));
    } else if (path.empty() || path[0] != '/') {
      throw FsError(path + ": not an absolute path");
    }
    return joinParts(parts, 0, parts.size());
  }

  Fd open(const std::string& path, int flags) const {
    auto r = rel(path);
    if (!r) fail(path, ENOTDIR);
    Fd fd(openAt(rootFd, *r, flags, confined));
    if (!fd.ok()) fail(path);
    return fd;
  }

  // The folder holding `path` and the last component's name.
  std::pair<Fd, std::string> openParent(const std::string& path) const {
    auto parts = splitPath(path, confined && windows);
    if (parts.empty()) throw FsError(path + ": no name");
    const std::string name = parts.back();
    std::string parent;
    if (!confined) {
      parent = "/" + joinParts(parts, 0, parts.size() - 1);
    } else if (windows) {
      parent = joinParts(parts, 0, parts.size() - 1);
      if (parent.empty()) throw FsError(path + ": no name");
    } else {
      parent = "/" + joinParts(parts, 0, parts.size() - 1);
    }
    if (!confined) {
      Fd fd(openAt(AT_FDCWD, parent, O_RDONLY | O_DIRECTORY, false));
      if (!fd.ok()) fail(parent);
      return {std::move(fd), name};
    }
    return {open(windows ? parent + "\\" : parent, O_RDONLY | O_DIRECTORY), name};
  }

  json driveList() const {
    json entries = json::array();
    for (const char* d : {"C", "D"}) {
      struct stat st {};
      if (::fstatat(rootFd, d, &st, 0) == 0 && S_ISDIR(st.st_mode))
        entries.push_back({{"name", std::string(d) + ":"},
                           {"entry_type", 3},
                           {"modified_time", 0},
                           {"size", 0}});
    }
    return json{{"id", 0}, {"path", "/"}, {"entries", entries}};
  }
};

// Writes a small file unless it exists.
void seedFile(const std::string& path, const std::string& text) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return;
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.ok()) return;
  if (::write(fd.get(), text.data(), text.size()) < 0) return;
}

void makeDirs(const std::string& path) {
  std::string partial;
  for (const auto& part : splitPath(path, false)) {
    partial += "/" + part;
    ::mkdir(partial.c_str(), 0700);
  }
}

// The demo tree of a peer without its own folder.
void seedDemoTree(const PeerFiles& f) {
  std::string home = f.root;
  for (const auto& p : splitPath(f.home, f.windows))
    home += "/" + (isDriveName(p) ? std::string(1, static_cast<char>(std::toupper(p[0]))) : p);
  makeDirs(home + "/Desktop");
  makeDirs(home + "/Documents");
  seedFile(home + "/Desktop/welcome.txt", "Files dropped on the remote screen land here.\n");
  seedFile(home + "/Documents/notes.txt", "Meeting notes\n- ship the file window\n");
  seedFile(home + "/.profile", "# hidden settings of the demo user\n");
  if (f.windows) makeDirs(f.root + "/D/Data");
}

struct Item {
  std::string rel;      // below the job's source, '/'-separated ("" for a single file)
  std::string display;  // the same with the source side's separator
  int64_t size = 0;
  int64_t mtime = 0;
};

void walkFiles(int dirFd, const std::string& rel, const std::string& display, char sep,
               bool includeHidden, std::vector<Item>& out) {
  Fd dup(::dup(dirFd));
  if (!dup.ok()) fail("dup");
  DIR* d = ::fdopendir(dup.release());
  if (!d) fail("opendir");
  std::vector<std::pair<std::string, bool>> children;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || (!includeHidden && isHiddenName(name))) continue;
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::string r = rel.empty() ? name : rel + "/" + name;
    const std::string shown = display.empty() ? name : display + sep + name;
    if (S_ISREG(st.st_mode)) {
      out.push_back({r, shown, static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtime)});
    } else if (S_ISDIR(st.st_mode)) {
      children.emplace_back(name, true);
    }
  }
  ::closedir(d);
  for (const auto& [name, isDir] : children) {
    Fd sub(openAt(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, true));
    if (!sub.ok()) continue;
    walkFiles(sub.get(), rel.empty() ? name : rel + "/" + name,
              display.empty() ? name : display + sep + name, sep, includeHidden, out);
  }
}

// Removes every empty folder of the tree at `name` under `dirFd`, the tree too.
void removeEmptyTree(int dirFd, const std::string& name) {
  Fd sub(openAt(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, true));
  if (!sub.ok()) return;
  std::vector<std::string> dirs;
  {
    Fd dup(::dup(sub.get()));
    DIR* d = dup.ok() ? ::fdopendir(dup.release()) : nullptr;
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      struct stat st {};
      if (::fstatat(sub.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        dirs.push_back(n);
    }
    ::closedir(d);
  }
  for (const auto& n : dirs) removeEmptyTree(sub.get(), n);
  ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
}

// Copies from `in` (starting at `offset`) to `out` in chunks; `step` runs after
// each chunk with the bytes copied and answers false to stop.
template <class Step>
bool copyChunks(int in, int out, int64_t offset, int64_t size, Step step) {
  off_t inOff = offset;
  off_t outOff = offset;
  bool plain = false;
  std::vector<char> buffer;
  while (inOff < size) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(kChunk, size - inOff));
    ssize_t n = -1;
    if (!plain) {
      n = ::copy_file_range(in, &inOff, out, &outOff, want, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        plain = true;
        continue;
      }
    } else {
      if (buffer.empty()) buffer.resize(1u << 20);
      n = ::pread(in, buffer.data(), std::min(want, buffer.size()), inOff);
      if (n > 0) {
        for (ssize_t done = 0; done < n;) {
          ssize_t w = ::pwrite(out, buffer.data() + done, static_cast<size_t>(n - done),
                               outOff + done);
          if (w < 0) {
            if (errno == EINTR) continue;
            fail("write");
          }
          done += w;
        }
        inOff += n;
        outOff += n;
      }
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("copy");
    }
    if (n == 0) break;  // the source shrank
    if (!step(n)) return false;
  }
  return true;
}

}  // namespace

json listDirectoryJson(int dirFd, const std::string& path, bool showHidden) {
  json entries = json::array();
  Fd dup(::dup(dirFd));
  DIR* d = dup.ok() ? ::fdopendir(dup.release()) : nullptr;
  if (!d) fail(path);
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || (!showHidden && isHiddenName(name))) continue;
    struct stat st {};
    const int type = entryTypeAt(dirFd, name.c_str(), &st);
    if (type < 0) continue;
    entries.push_back({{"name", name},
                       {"entry_type", type},
                       {"modified_time", static_cast<int64_t>(st.st_mtime)},
                       {"size", type >= 4 ? static_cast<int64_t>(st.st_size) : 0}});
  }
  ::closedir(d);
  return json{{"id", 0}, {"path", path}, {"entries", entries}};
}

PeerFiles peerFilesFor(const std::string& peer, const json& scenarioFiles,
                       const std::string& platform) {
  PeerFiles f;
  f.windows = platform == "Windows";
  const bool given = scenarioFiles.is_object();
  if (given) {
    f.root = scenarioFiles.value("root", std::string());
    const std::string style = scenarioFiles.value("style", std::string());
    if (style == "windows") f.windows = true;
    if (style == "posix") f.windows = false;
    f.home = scenarioFiles.value("home", std::string());
    const json delay = scenarioFiles.value("read_delay_ms", json());
    if (delay.is_number_integer())
      f.readDelayMs = static_cast<int>(std::clamp<int64_t>(delay.get<int64_t>(), 0, 60000));
    const json unanswered = scenarioFiles.value("unanswered_reads", json());
    if (unanswered.is_array())
      for (const json& path : unanswered)
        if (path.is_string() && f.unansweredReads.size() < 64)
          f.unansweredReads.push_back(path.get<std::string>());
  }
  if (f.home.empty()) f.home = f.windows ? "C:\\Users\\demo" : "/Users/demo";
  if (f.root.empty()) {
    f.root = configDir() + "/peers/" + peer;
    makeDirs(f.root);
    seedDemoTree(f);
  }
  return f;
}

struct FileSim::Impl {
  struct Session {
    std::string peer;
    PeerFiles files;
    std::shared_ptr<Fd> root;
    Side peerSide() const {
      Side s;
      s.rootFd = root->get();
      s.confined = true;
      s.windows = files.windows;
      s.home = files.home;
      return s;
    }
  };

  struct Job {
    std::string key;
    std::string peer;
    int64_t id = 0;
    std::string source;
    std::string target;
    int64_t fileNum = 0;
    bool includeHidden = false;
    bool download = false;  // the source is on the peer
    bool resumed = false;
    enum class State { paused, queued, running } state = State::queued;
    bool cancel = false;
    bool closing = false;
    bool finished = false;
    std::optional<std::pair<bool, bool>> answer;  // need override, remember
    int64_t askedFile = -1;
  };
  using JobPtr = std::shared_ptr<Job>;

  std::mutex mutex;
  std::condition_variable cv;  // queue, answers, cancellation, stops
  std::map<std::string, Session> sessions;
  std::map<std::pair<std::string, int64_t>, JobPtr> jobs;
  std::deque<JobPtr> queue;
  std::thread worker;
  bool stopping = false;

  Impl() { worker = std::thread([this] { run(); }); }
  ~Impl() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
      for (auto& [k, j] : jobs) j->closing = true;
    }
    cv.notify_all();
    worker.join();
  }

  static void emit(const std::string& key, const json& ev) { emitSessionEvent(key, ev.dump()); }

  std::optional<Session> session(const std::string& key) {
    std::lock_guard lock(mutex);
    auto it = sessions.find(key);
    if (it == sessions.end()) return std::nullopt;
    return it->second;
  }

  static json savedRecord(const Job& j) {
    return {{"remote", j.download ? j.source : j.target},
            {"to", j.download ? j.target : j.source},
            {"show_hidden", j.includeHidden},
            {"file_num", j.fileNum},
            {"is_remote", j.download}};
  }

  // Appends to the peer's saved jobs in one write of the options file: a
  // session closed with many jobs would otherwise rewrite and flush the file
  // once per job, on the caller's thread.
  static void saveJobs(const std::string& peer, const std::vector<json>& records) {
    json saved = getPeerValue(peer, kSavedJobsKey);
    if (!saved.is_array()) saved = json::array();
    for (const json& record : records) saved.push_back(record);
    setPeerValue(peer, kSavedJobsKey, saved);
  }
  static void saveJob(const Job& j) { saveJobs(j.peer, {savedRecord(j)}); }

  // ---- directory functions ----------------------------------------------------

  Reply readLocal(const std::string& path, bool showHidden) {
    Side local;
    Fd fd = local.open(path.empty() ? world().homeDir() : path, O_RDONLY | O_DIRECTORY);
    return Reply::ok(cvStr(listDirectoryJson(fd.get(), path, showHidden).dump()));
  }

  void readRemote(const std::string& key, std::string path, bool showHidden) {
    auto s = session(key);
    if (!s) return;
    const Side side = s->peerSide();
    // The peer's home is answered under its own path.
    if (path.empty()) path = side.home;
    const auto& lost = s->files.unansweredReads;
    if (std::find(lost.begin(), lost.end(), path) != lost.end()) return;
    json listing;
    if (!side.rel(path)) {
      listing = side.driveList();
      listing["path"] = path;
    } else {
      Fd fd = side.open(path, O_RDONLY | O_DIRECTORY);
      listing = listDirectoryJson(fd.get(), path, showHidden);
    }
    const json ev = {{"name", "file_dir"}, {"value", listing.dump()}, {"is_local", "false"}};
    emitSessionEvent(key, ev.dump(), std::chrono::milliseconds(s->files.readDelayMs));
  }

  void readRecursive(const std::string& key, int64_t id, const std::string& path, bool isRemote,
                     bool includeHidden) {
    auto s = session(key);
    if (!s) return;
    const Side side = isRemote ? s->peerSide() : Side{};
    Fd fd = side.open(path, O_RDONLY | O_DIRECTORY);
    std::vector<Item> items;
    walkFiles(fd.get(), "", "", side.sep(), includeHidden, items);
    json entries = json::array();
    for (const auto& it : items)
      entries.push_back({{"name", it.display},
                         {"entry_type", 4},
                         {"modified_time", it.mtime},
                         {"size", it.size}});
    json listing = {{"id", id}, {"path", path}, {"entries", entries}};
    emit(key, {{"name", "file_dir"},
               {"value", listing.dump()},
               {"is_local", isRemote ? "false" : "true"}});
  }

  Side sideOf(const std::string& key, bool isRemote) {
    if (!isRemote) return Side{};
    auto s = session(key);
    if (!s) throw FsError("no such session");
    return s->peerSide();
  }

  void createDir(const std::string& key, int64_t id, const std::string& path, bool isRemote) {
    try {
      const Side side = sideOf(key, isRemote);
      auto [dir, name] = side.openParent(path);
      if (name == "." || name == "..") throw FsError(path + ": invalid name");
      if (::mkdirat(dir.get(), name.c_str(), 0755) != 0) fail(path);
      emit(key, {{"name", "job_done"}, {"id", std::to_string(id)}, {"file_num", "0"}});
    } catch (const std::exception& e) {
      emit(key, {{"name", "job_error"}, {"id", std::to_string(id)}, {"err", e.what()},
                 {"file_num", "0"}});
    }
  }

  void removeFile(const std::string& key, int64_t id, const std::string& path, int64_t fileNum,
                  bool isRemote) {
    try {
      const Side side = sideOf(key, isRemote);
      auto [dir, name] = side.openParent(path);
      if (::unlinkat(dir.get(), name.c_str(), 0) != 0) fail(path);
      emit(key, {{"name", "job_done"}, {"id", std::to_string(id)},
                 {"file_num", std::to_string(fileNum)}});
    } catch (const std::exception& e) {
      emit(key, {{"name", "job_error"}, {"id", std::to_string(id)}, {"err", e.what()},
                 {"file_num", std::to_string(fileNum)}});
    }
  }

  void removeEmptyDirs(const std::string& key, int64_t id, const std::string& path,
                       bool isRemote) {
    try {
      const Side side = sideOf(key, isRemote);
      auto [dir, name] = side.openParent(path);
      removeEmptyTree(dir.get(), name);
      emit(key, {{"name", "job_done"}, {"id", std::to_string(id)}, {"file_num", "0"}});
    } catch (const std::exception& e) {
      emit(key, {{"name", "job_error"}, {"id", std::to_string(id)}, {"err", e.what()},
                 {"file_num", "0"}});
    }
  }

  // ---- jobs ---------------------------------------------------------------------

  void addJob(const Call& c, bool start) {
    const Args& a = c.args;
    auto j = std::make_shared<Job>();
    j->key = a.str(0);
    j->peer = peerOfSession(j->key);
    j->id = a.integer(1);
    j->source = a.str(2);
    j->target = a.str(3);
    j->fileNum = std::max<int64_t>(0, a.integer(4));
    j->includeHidden = a.boolean(5);
    j->download = a.boolean(6);
    j->state = start ? Job::State::queued : Job::State::paused;
    j->resumed = !start;
    {
      std::lock_guard lock(mutex);
      jobs[{j->key, j->id}] = j;
      if (start) queue.push_back(j);
    }
    cv.notify_all();
  }

  void resumeJob(const std::string& key, int64_t id) {
    {
      std::lock_guard lock(mutex);
      auto it = jobs.find({key, id});
      if (it == jobs.end() || it->second->state != Job::State::paused) return;
      it->second->state = Job::State::queued;
      queue.push_back(it->second);
    }
    cv.notify_all();
  }

  void cancelJob(const std::string& key, int64_t id) {
    {
      std::lock_guard lock(mutex);
      auto it = jobs.find({key, id});
      if (it == jobs.end()) return;
      it->second->cancel = true;
      if (it->second->state != Job::State::running) jobs.erase(it);
    }
    cv.notify_all();
  }

  void answerOverride(const std::string& key, int64_t id, int64_t fileNum, bool need,
                      bool remember) {
    {
      std::lock_guard lock(mutex);
      auto it = jobs.find({key, id});
      if (it == jobs.end() || it->second->askedFile != fileNum) return;
      it->second->answer = std::make_pair(need, remember);
    }
    cv.notify_all();
  }

  void loadLastJobs(const std::string& key) {
    const std::string peer = peerOfSession(key);
    json saved = getPeerValue(peer, kSavedJobsKey);
    if (!saved.is_array() || saved.empty()) return;
    setPeerValue(peer, kSavedJobsKey, nullptr);
    for (const auto& rec : saved)
      emit(key, {{"name", "load_last_job"}, {"value", rec.dump()}});
  }

  void closeJobs(const std::string& key) {
    std::unique_lock lock(mutex);
    std::erase_if(queue, [&](const JobPtr& j) { return j->key == key; });
    std::map<std::string, std::vector<json>> saved;  // by peer, in the jobs' order
    for (auto it = jobs.begin(); it != jobs.end();) {
      Job& j = *it->second;
      if (j.key != key) {
        ++it;
        continue;
      }
      if (j.state == Job::State::running) {
        j.closing = true;
        ++it;
        continue;
      }
      saved[j.peer].push_back(savedRecord(j));
      it = jobs.erase(it);
    }
    for (const auto& [peer, records] : saved) saveJobs(peer, records);
    cv.notify_all();
    // The running job stops after its current chunk and saves itself.
    cv.wait(lock, [&] {
      for (const auto& [k, j] : jobs)
        if (j->key == key) return false;
      return true;
    });
  }

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      cv.wait(lock, [&] { return stopping || !queue.empty(); });
      if (stopping) return;
      JobPtr job = queue.front();
      queue.pop_front();
      if (job->cancel || job->closing) continue;
      job->state = Job::State::running;
      lock.unlock();
      runJob(*job);
      lock.lock();
      if (job->closing && !job->cancel && !job->finished) saveJob(*job);
      jobs.erase({job->key, job->id});
      cv.notify_all();
    }
  }

  // Whether the job must stop now (cancel or session close).
  bool interrupted(Job& j) {
    std::lock_guard lock(mutex);
    return j.cancel || j.closing || stopping;
  }

  // Asks the controller whether to overwrite; nullopt when the job stops first.
  std::optional<std::pair<bool, bool>> ask(Job& j, int64_t fileNum, const std::string& shown) {
    {
      std::lock_guard lock(mutex);
      j.askedFile = fileNum;
      j.answer.reset();
    }
    emit(j.key, {{"name", "override_file_confirm"},
                 {"id", std::to_string(j.id)},
                 {"file_num", std::to_string(fileNum)},
                 {"read_path", shown},
                 {"is_upload", j.download ? "false" : "true"}});
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return j.answer || j.cancel || j.closing || stopping; });
    j.askedFile = -1;
    return j.answer;
  }

  // The target folder and the name the job writes under it. A drop onto the
  // peer's screen goes to its Desktop (its home when it has none).
  std::pair<Fd, std::string> openTarget(const Job& j, const Side& side) {
    std::string target = j.target;
    if (!j.download && target.rfind(kDropSentinel, 0) == 0) {
      auto parts = splitPath(target, side.windows);
      const std::string name = parts.empty() ? std::string() : parts.back();
      const std::string desktop = side.home + side.sep() + "Desktop";
      Fd dir(openAt(side.rootFd, side.rel(desktop).value_or(""), O_RDONLY | O_DIRECTORY, true));
      if (!dir.ok()) dir = side.open(side.home, O_RDONLY | O_DIRECTORY);
      return {std::move(dir), name};
    }
    return side.openParent(target);
  }

  // One path component; a Windows side also refuses its separator and drive mark.
  static bool validName(const std::string& name, bool windows) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find_first_of(std::string("/\0", 2)) != std::string::npos) return false;
    return !windows || name.find_first_of("\\:") == std::string::npos;
  }

  // The folder for `rel`'s parent under `base`, made when missing, never
  // outside `base`.
  int folderFor(int base, const std::string& rel, bool windows, std::map<std::string, Fd>& cache) {
    const auto slash = rel.rfind('/');
    if (slash == std::string::npos) return base;
    const std::string dir = rel.substr(0, slash);
    auto it = cache.find(dir);
    if (it != cache.end()) return it->second.get();
    int parent = folderFor(base, dir, windows, cache);
    const auto s2 = dir.rfind('/');
    const std::string leaf = s2 == std::string::npos ? dir : dir.substr(s2 + 1);
    if (!validName(leaf, windows)) throw FsError(rel + ": invalid name");
    if (::mkdirat(parent, leaf.c_str(), 0755) != 0 && errno != EEXIST) fail(dir);
    Fd fd(openAt(parent, leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, true));
    if (!fd.ok()) fail(dir);
    return cache.emplace(dir, std::move(fd)).first->second.get();
  }

  void runJob(Job& j) {
    auto s = session(j.key);
    const std::string idText = std::to_string(j.id);
    auto error = [&](const std::string& text) {
      emit(j.key, {{"name", "job_error"}, {"id", idText}, {"err", text},
                   {"file_num", std::to_string(j.fileNum)}});
    };
    if (!s) return;
    try {
      const Side peer = s->peerSide();
      const Side local;
      const Side& from = j.download ? peer : local;
      const Side& to = j.download ? local : peer;

      auto [srcDir, srcName] = from.openParent(j.source);
      struct stat st {};
      if (::fstatat(srcDir.get(), srcName.c_str(), &st, 0) != 0) fail(j.source);
      std::vector<Item> items;
      Fd srcBase;
      if (S_ISDIR(st.st_mode)) {
        srcBase = Fd(openAt(srcDir.get(), srcName, O_RDONLY | O_DIRECTORY, from.confined));
        if (!srcBase.ok()) fail(j.source);
        walkFiles(srcBase.get(), "", "", from.sep(), j.includeHidden, items);
      } else {
        srcBase = std::move(srcDir);
        items.push_back({srcName, srcName, static_cast<int64_t>(st.st_size),
                         static_cast<int64_t>(st.st_mtime)});
      }
      const bool folder = S_ISDIR(st.st_mode);
      int64_t total = 0;
      for (const auto& it : items) total += it.size;

      // Totals first: the model sizes the job before any progress.
      if (j.download) {
        json entries = json::array();
        for (const auto& it : items)
          entries.push_back({{"name", it.display},
                             {"entry_type", 4},
                             {"modified_time", it.mtime},
                             {"size", it.size}});
        emit(j.key, {{"name", "file_dir"},
                     {"value", json{{"id", j.id}, {"path", j.source}, {"entries", entries}}.dump()},
                     {"is_local", "false"}});
      } else {
        emit(j.key, {{"name", "update_folder_files"},
                     {"info", json{{"id", j.id},
                                   {"num_entries", items.size()},
                                   {"total_size", total}}
                                  .dump()}});
      }

      auto [dstDir, dstName] = openTarget(j, to);
      if (!validName(dstName, to.windows))
        throw FsError(j.target + ": invalid target name");
      Fd jobDir;
      if (folder) {
        if (::mkdirat(dstDir.get(), dstName.c_str(), 0755) != 0 && errno != EEXIST)
          fail(j.target);
        jobDir = Fd(openAt(dstDir.get(), dstName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, true));
        if (!jobDir.ok()) fail(j.target);
      }
      const int base = folder ? jobDir.get() : dstDir.get();
      std::map<std::string, Fd> folders;

      int64_t done = 0;
      for (int64_t i = 0; i < j.fileNum && i < static_cast<int64_t>(items.size()); ++i)
        done += items[i].size;
      const auto started = Clock::now();
      auto lastProgress = started;
      bool overwriteAll = false;
      bool skipAll = false;
      const bool resumed = j.resumed;
      const int64_t firstFile = j.fileNum;
      auto progress = [&](int64_t fileNum) {
        const double secs =
            std::max(1e-3, std::chrono::duration<double>(Clock::now() - started).count());
        emit(j.key, {{"name", "job_progress"},
                     {"id", idText},
                     {"file_num", std::to_string(fileNum)},
                     {"speed", std::to_string(static_cast<double>(done) / secs)},
                     {"finished_size", std::to_string(done)}});
      };

      for (int64_t i = firstFile; i < static_cast<int64_t>(items.size()); ++i) {
        const Item& item = items[i];
        j.fileNum = i;
        const std::string rel = folder ? item.rel : dstName;
        const int dir = folderFor(base, rel, to.windows, folders);
        const auto slash = rel.rfind('/');
        const std::string leaf = slash == std::string::npos ? rel : rel.substr(slash + 1);
        if (!validName(leaf, to.windows)) throw FsError(rel + ": invalid name");

        struct stat existing {};
        if (::fstatat(dir, leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && !overwriteAll) {
          bool need = false;
          if (!skipAll) {
            std::string shown = j.target;
            if (folder) {
              std::string r = item.rel;
              if (to.windows) std::replace(r.begin(), r.end(), '/', '\\');
              shown += to.sep() + r;
            }
            auto answer = ask(j, i, shown);
            if (!answer) break;
            need = answer->first;
            if (answer->second) (need ? overwriteAll : skipAll) = true;
          }
          if (!need) {
            done += item.size;
            continue;
          }
        }

        Fd in(openAt(srcBase.get(), folder ? item.rel : srcName,
                     O_RDONLY | (folder ? O_NOFOLLOW : 0), from.confined || folder));
        if (!in.ok()) fail(j.source + "/" + item.rel);
        const std::string part = leaf + kPartSuffix;
        int64_t offset = 0;
        if (resumed && i == firstFile) {
          struct stat ps {};
          if (::fstatat(dir, part.c_str(), &ps, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(ps.st_mode) &&
              ps.st_size <= item.size)
            offset = ps.st_size;
        }
        Fd out(openAt(dir, part, O_WRONLY | O_CREAT | O_NOFOLLOW | (offset ? 0 : O_TRUNC), true,
                      0644));
        if (!out.ok()) fail(j.target);
        done += offset;
        bool stopped = false;
        const bool complete = copyChunks(in.get(), out.get(), offset, item.size, [&](ssize_t n) {
          done += n;
          if (interrupted(j)) {
            stopped = true;
            return false;
          }
          const auto now = Clock::now();
          if (now - lastProgress >= kProgressEvery) {
            lastProgress = now;
            progress(i);
          }
          return true;
        });
        if (!complete || stopped || interrupted(j)) {
          // A cancelled file goes; a stopped one keeps its bytes for a resume.
          bool cancelled = false;
          {
            std::lock_guard lock(mutex);
            cancelled = j.cancel;
          }
          if (cancelled) ::unlinkat(dir, part.c_str(), 0);
          return;
        }
        out.reset();
        if (::renameat(dir, part.c_str(), dir, leaf.c_str()) != 0) fail(j.target);
      }
      if (interrupted(j)) return;
      {
        std::lock_guard lock(mutex);
        j.finished = true;
      }
      j.fileNum = items.empty() ? 0 : static_cast<int64_t>(items.size()) - 1;
      progress(j.fileNum);
      emit(j.key, {{"name", "job_done"}, {"id", idText},
                   {"file_num", std::to_string(j.fileNum)}});
    } catch (const std::exception& e) {
      error(e.what());
    }
  }
};

FileSim::FileSim() : impl_(std::make_unique<Impl>()) {}
FileSim::~FileSim() = default;

void FileSim::openSession(const std::string& key, PeerFiles files) {
  auto root = std::make_shared<Fd>(openAt(AT_FDCWD, files.root, O_RDONLY | O_DIRECTORY, false));
  if (!root->ok()) {
    std::fprintf(stderr, "mirvan core: no files for %s: %s\n", key.c_str(), std::strerror(errno));
    return;
  }
  std::lock_guard lock(impl_->mutex);
  impl_->sessions[key] = Impl::Session{peerOfSession(key), std::move(files), std::move(root)};
}

void FileSim::closeSession(const std::string& key) {
  impl_->closeJobs(key);
  std::lock_guard lock(impl_->mutex);
  impl_->sessions.erase(key);
}

void FileSim::reset() {
  std::unique_lock lock(impl_->mutex);
  impl_->queue.clear();
  for (auto& [k, j] : impl_->jobs) j->cancel = true;
  impl_->cv.notify_all();
  impl_->cv.wait(lock, [&] {
    for (auto& [k, j] : impl_->jobs)
      if (j->state == Impl::Job::State::running) return false;
    return true;
  });
  impl_->jobs.clear();
  impl_->sessions.clear();
}

std::optional<Reply> FileSim::call(const Call& c) {
  const Args& a = c.args;
  try {
    switch (c.id) {
      case FnId::session_read_local_dir_sync:
        return impl_->readLocal(a.str(1), a.boolean(2));
      case FnId::session_read_remote_dir:
        impl_->readRemote(a.str(0), a.str(1), a.boolean(2));
        return Reply::unit();
      case FnId::session_read_dir_recursive:
        impl_->readRecursive(a.str(0), a.integer(1), a.str(2), a.boolean(3), a.boolean(4));
        return Reply::unit();
      case FnId::session_create_dir:
        impl_->createDir(a.str(0), a.integer(1), a.str(2), a.boolean(3));
        return Reply::unit();
      case FnId::session_remove_file:
        impl_->removeFile(a.str(0), a.integer(1), a.str(2), a.integer(3), a.boolean(4));
        return Reply::unit();
      case FnId::session_remove_all_empty_dirs:
        impl_->removeEmptyDirs(a.str(0), a.integer(1), a.str(2), a.boolean(3));
        return Reply::unit();
      case FnId::session_send_files:
        impl_->addJob(c, true);
        return Reply::unit();
      case FnId::session_add_job:
        impl_->addJob(c, false);
        return Reply::unit();
      case FnId::session_resume_job:
        impl_->resumeJob(a.str(0), a.integer(1));
        return Reply::unit();
      case FnId::session_cancel_job:
        impl_->cancelJob(a.str(0), a.integer(1));
        return Reply::unit();
      case FnId::session_set_confirm_override_file:
        impl_->answerOverride(a.str(0), a.integer(1), a.integer(2), a.boolean(3), a.boolean(4));
        return Reply::unit();
      case FnId::session_load_last_transfer_jobs:
        impl_->loadLastJobs(a.str(0));
        return Reply::unit();
      default:
        return std::nullopt;
    }
  } catch (const std::exception& e) {
    // A read that cannot be answered is never answered: the controller's
    // own time-out reports it, as with a peer that does not reply.
    if (c.id == FnId::session_read_local_dir_sync) return Reply::error(e.what());
    std::fprintf(stderr, "mirvan core: %s: %s\n", std::string(c.name).c_str(), e.what());
    return Reply::unit();
  }
}

}  // namespace mirvan::sim
