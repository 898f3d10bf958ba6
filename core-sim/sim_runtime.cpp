#include "sim_runtime.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <queue>
#include <thread>

namespace mirvan::sim {
namespace {

using Clock = std::chrono::steady_clock;

struct Scheduled {
  Clock::time_point due;
  uint64_t seq;
  int64_t port;
  std::shared_ptr<Reply> reply;
  std::function<void(bool)> done;
  bool operator>(const Scheduled& o) const { return due != o.due ? due > o.due : seq > o.seq; }
};

std::atomic<MvPostCObjectFn> gPost{nullptr};

class Poster {
 public:
  ~Poster() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void push(int64_t port, Reply reply, std::chrono::milliseconds delay, std::function<void(bool)> done) {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    auto due = Clock::now() + delay;
    // One port's items keep their order even when an earlier one was delayed.
    auto& slot = perPort_[port];
    if (due < slot.lastDue) due = slot.lastDue;
    slot.lastDue = due;
    ++slot.queued;
    queue_.push(
        Scheduled{due, seq_++, port, std::make_shared<Reply>(std::move(reply)), std::move(done)});
    ++pending_;
    cv_.notify_all();
  }

  void drain() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return pending_ == 0 || stop_; });
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto due = queue_.top().due;
      if (Clock::now() < due) {
        cv_.wait_until(lock, due);
        continue;
      }
      Scheduled item = queue_.top();
      queue_.pop();
      if (auto it = perPort_.find(item.port); it != perPort_.end() && --it->second.queued == 0)
        perPort_.erase(it);
      lock.unlock();
      bool delivered = false;
      CoreValue* message = toMessage(std::move(*item.reply));
      if (auto post = gPost.load()) delivered = post(item.port, message);
      freeCoreValue(message);
      if (item.done) item.done(delivered);
      lock.lock();
      if (--pending_ == 0) idle_.notify_all();
    }
  }

  struct PortSlot {
    Clock::time_point lastDue;
    uint64_t queued = 0;
  };

  std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable idle_;
  std::priority_queue<Scheduled, std::vector<Scheduled>, std::greater<Scheduled>> queue_;
  std::map<int64_t, PortSlot> perPort_;
  uint64_t seq_ = 0;
  uint64_t pending_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

Poster& poster() {
  static Poster p;
  return p;
}

}  // namespace

void setPostFunction(MvPostCObjectFn post) { gPost.store(post); }
bool hasPostFunction() { return gPost.load() != nullptr; }

void postLater(int64_t port, Reply reply, std::chrono::milliseconds delay,
               std::function<void(bool)> done) {
  poster().push(port, std::move(reply), delay, std::move(done));
}

void drainPosts() { poster().drain(); }

void ensurePoster() { poster(); }

}  // namespace mirvan::sim
