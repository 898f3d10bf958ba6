// A peer's daemon that answers the system monitor's "list_processes" (100 rows asked)
// with 100,000 rows, 7 MB: the App's thread must keep drawing while the answer is read.
// A stand-in daemon on its own thread writes the answer on a loopback connection; the
// main thread runs the App's daemon caller and a 1 ms timer, and the longest gap
// between the timer's ticks is the longest the window could not draw.
//
// Prints, per call, the longest stall of the main thread and the time until the answer
// was in (median of the rounds), against the limit of one frame at 60 Hz (ratio =
// stall / limit; met at <= 1). For reference it also prints what reading the same bytes
// as one JSON document on the main thread costs, as the caller did before.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/ai/ai_fakes.h"
#include "../common/ratio.h"
#include "models/ai/agentd_caller.h"
#include "models/ai/daemon_records.h"

namespace {

using namespace mirvan;

constexpr int kRounds = 15;
constexpr int kRows = 100'000;
constexpr double kFrameMs = 1000.0 / 60;

std::string floodBody() {
  std::string body = R"({"ok":true,"result":{"total":{"cpu":40,"proc_count":100000},"processes":[)";
  for (int i = 0; i < kRows; ++i)
    body += (i ? "," : "") + std::string(R"({"pid":)") + std::to_string(i + 1) +
            R"(,"name":"flood","cpu":0.5,"mem_bytes":1048576,"start_time":1765000000})";
  return body + "]}}";
}

// Answers every request of every connection with the flood, until stopped.
class FloodDaemon {
 public:
  explicit FloodDaemon(std::string body)
      : answer_("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 8);
    socklen_t length = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
    port = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FloodDaemon() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::uint16_t port = 0;

 private:
  void serve() {
    while (!stopping_) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::string in;
      char buf[16384];
      for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, std::size_t(n));
        const auto end = in.find("\r\n\r\n");
        const auto at = in.find("Content-Length: ");
        if (end == std::string::npos || at == std::string::npos) continue;
        const std::size_t length = std::stoul(in.substr(at + 16));
        if (in.size() < end + 4 + length) continue;
        in.erase(0, end + 4 + length);
        for (std::size_t sent = 0; sent < answer_.size();) {
          const ssize_t k =
              ::send(fd, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
          if (k <= 0) break;
          sent += std::size_t(k);
        }
      }
      ::close(fd);
    }
  }

  std::string answer_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The App's timers: the fakes' manual clock never fires.
struct AppTimersEnv : testing::FakeAiEnv {
  using FakeAiEnv::FakeAiEnv;
  kit::TimerSource& timers() override { return kit::TimerSource::system(); }
};

struct Round {
  double stallMs = 0;
  double answerMs = 0;
  bool ok = false;
};

Round call(MvHttpAgentdCaller& caller) {
  Round r;
  QEventLoop loop;
  QElapsedTimer since;
  QElapsedTimer lastTick;
  QTimer ticks;
  ticks.setTimerType(Qt::PreciseTimer);
  ticks.setInterval(1);
  QObject::connect(&ticks, &QTimer::timeout, [&] {
    r.stallMs = std::max(r.stallMs, double(lastTick.nsecsElapsed()) / 1e6);
    lastTick.restart();
  });
  MvJson params;
  params["limit"] = kMvProcessesAsked;
  params["sort"] = "cpu";
  since.start();
  lastTick.start();
  ticks.start();
  caller.call("local", "list_processes", params, [&](const MvAgentdAnswer& a) {
    r.answerMs = double(since.nsecsElapsed()) / 1e6;
    r.ok = a.ok && a.result["processes"].size() == std::size_t(kMvProcessesAsked);
    loop.quit();
  });
  loop.exec();
  // The gap up to the answer counts too.
  r.stallMs = std::max(r.stallMs, double(lastTick.nsecsElapsed()) / 1e6);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const std::string body = floodBody();
  FloodDaemon daemon(body);
  auto options = std::make_shared<testing::FakeOptions>();
  MvOptionLedger ledger;
  auto env = std::make_shared<AppTimersEnv>(options, &ledger);
  const int port = daemon.port;
  MvHttpAgentdCaller caller(
      env, [port](const QString&, std::function<void(int, QString)> done) { done(port, {}); },
      [](const QString&) { return QStringLiteral("bench"); });

  std::vector<double> stalls, answers, wholeParse;
  bool failed = false;
  call(caller);  // warm-up
  for (int i = 0; i < kRounds; ++i) {
    const Round r = call(caller);
    failed = failed || !r.ok;
    stalls.push_back(r.stallMs);
    answers.push_back(r.answerMs);
    wholeParse.push_back(1000.0 * bench::secondsOf([&] {
                           const MvJson j = MvJson::parse(body, nullptr, false);
                           if (j.is_discarded()) failed = true;
                         }));
  }
  if (failed) {
    std::fprintf(stderr, "the flood was not read as %d rows\n", kMvProcessesAsked);
    return 1;
  }
  const double stall = bench::median(stalls);
  std::printf("list_processes answered with %d rows (%.1f MB), %d rounds after 1 to warm up\n",
              kRows, double(body.size()) / 1e6, kRounds);
  std::printf("%-34s %10s %10s %8s %s\n", "", "median ms", "max ms", "ratio", "(limit 16.7 ms)");
  std::printf("%-34s %10.2f %10.2f %8.2f %s\n", "main thread's longest stall", stall,
              *std::max_element(stalls.begin(), stalls.end()), stall / kFrameMs,
              stall <= kFrameMs ? "met" : "MISSED");
  std::printf("%-34s %10.2f %10.2f\n", "answer in", bench::median(answers),
              *std::max_element(answers.begin(), answers.end()));
  std::printf("%-34s %10.2f %10.2f\n", "reference: whole parse on one thread",
              bench::median(wholeParse), *std::max_element(wholeParse.begin(), wholeParse.end()));
  return 0;
}
