// Loopback service figures: ping throughput and latency with keep-alive and with one
// connection per request, 1 and 8 clients; ping while a diagnostics report runs; the cost of
// a refused request; gather_diagnostics and list_processes latency.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "../common/loopback_http.h"
#include "main/diagnostics.h"
#include "main/dispatch.h"
#include "main/rpc_server.h"

namespace {

using namespace mirvan::agentd;
using Clock = std::chrono::steady_clock;

const std::string kPingBody = R"({"method":"ping","params":{}})";

std::string request(const std::string& body, const std::string& extra = "") {
  return "POST /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + extra +
         "Authorization: Bearer bench\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

class Daemon {
 public:
  Daemon() {
    const auto dir = std::filesystem::temp_directory_path() / "mirvan-agentd-bench";
    std::filesystem::create_directories(dir);
    LocalConfig c;
    c.port = 0;
    c.token = "bench";
    c.state_dir = dir;
    c.audit_path = (dir / "audit.jsonl").string();
    c.unix_now = system_unix_now;
    server_ = std::make_unique<RpcServer>(c);
    server_->bind();
    port_ = server_->port();
    thread_ = std::thread([this] { server_->run(); });
  }
  ~Daemon() {
    server_->stop();
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  std::unique_ptr<RpcServer> server_;
  std::thread thread_;
  std::uint16_t port_ = 0;
};

Daemon& daemon() {
  static Daemon d;
  return d;
}

// Per-thread percentiles, averaged over the client threads by the counter flag.
void report_percentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  const double p50 = micros[micros.size() / 2];
  const double p99 = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  state.counters["p50_us"] = benchmark::Counter(p50, benchmark::Counter::kAvgThreads);
  state.counters["p99_us"] = benchmark::Counter(p99, benchmark::Counter::kAvgThreads);
}

void run_ping(benchmark::State& state, bool keep_alive, const std::string& req) {
  const std::uint16_t port = daemon().port();
  int fd = keep_alive ? mirvan::bench::connectLoopback(port) : -1;
  std::vector<double> mine;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (!keep_alive) fd = mirvan::bench::connectLoopback(port);
    if (mirvan::bench::roundTrip(fd, req) == 0) state.SkipWithError("request failed");
    if (!keep_alive) ::close(fd);
    mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  if (keep_alive) ::close(fd);
  state.SetItemsProcessed(state.iterations());
  report_percentiles(state, mine);
}

void BM_PingKeepAlive(benchmark::State& state) { run_ping(state, true, request(kPingBody)); }
void BM_PingNewConnection(benchmark::State& state) { run_ping(state, false, request(kPingBody)); }
BENCHMARK(BM_PingKeepAlive)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_PingNewConnection)->Threads(1)->Threads(8)->UseRealTime();

// One request per connection, answered in full.
void run_each_on_new_connection(benchmark::State& state, const std::string& req) {
  const std::uint16_t port = daemon().port();
  for (auto _ : state) {
    const int fd = mirvan::bench::connectLoopback(port);
    if (mirvan::bench::roundTrip(fd, req) == 0) state.SkipWithError("request failed");
    ::close(fd);
  }
  state.SetItemsProcessed(state.iterations());
}

// A refused request whose announced 1 MiB body is never read.
void BM_RefusedBadOrigin(benchmark::State& state) {
  run_each_on_new_connection(
      state,
      "POST /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n"
      "Content-Type: application/json\r\nContent-Length: 1048576\r\n\r\n");
}
BENCHMARK(BM_RefusedBadOrigin)->UseRealTime();

// The same request with its 1 MiB body accepted and parsed, for comparison.
void BM_AcceptedOneMiBBody(benchmark::State& state) {
  run_each_on_new_connection(state,
                             request(kPingBody + std::string(1048576 - kPingBody.size(), ' ')));
}
BENCHMARK(BM_AcceptedOneMiBBody)->UseRealTime();

// Ping on its own connection while another client keeps asking for diagnostics reports:
// requests are answered one at a time, so a ping waits for the report in front of it.
void BM_PingDuringDiagnostics(benchmark::State& state) {
  const std::uint16_t port = daemon().port();
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    const int fd = mirvan::bench::connectLoopback(port);
    const std::string diag = request(R"({"method":"gather_diagnostics"})");
    while (!stop.load()) mirvan::bench::roundTrip(fd, diag);
    ::close(fd);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int fd = mirvan::bench::connectLoopback(port);
  const std::string ping = request(kPingBody);
  std::vector<double> micros;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    mirvan::bench::roundTrip(fd, ping);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  ::close(fd);
  stop = true;
  busy.join();
  report_percentiles(state, micros);
}
BENCHMARK(BM_PingDuringDiagnostics)->UseRealTime()->Iterations(200);

// A hostile local process holds 1,000 connections (half idle, half stalled in a body) and opens
// each again as soon as the daemon cuts it; meanwhile a fresh client pings, one new connection
// per ping. Goal: at least 99 % of those pings answered, each within 100 ms.
class ConnectionHog {
 public:
  ConnectionHog(std::uint16_t port, std::size_t count) : port_(port), fds_(count, -1) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    for (std::size_t i = 0; i < count; ++i) open_one(i);
    thread_ = std::thread([this] { run(); });
  }
  ~ConnectionHog() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
    ::close(epoll_);
  }
  std::size_t reopened() const { return reopened_; }

 private:
  void open_one(std::size_t i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    epoll_event ev{};
    ev.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
    ev.data.u64 = i;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
    fds_[i] = fd;
  }
  void run() {
    static const std::string kStall =
        "POST /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: 1048576\r\n\r\n{\"method\":";
    epoll_event events[256];
    while (!stop_) {
      const int n = ::epoll_wait(epoll_, events, 256, 10);
      for (int k = 0; k < n; ++k) {
        const std::size_t i = events[k].data.u64;
        const int fd = fds_[i];
        char buf[256];
        if (events[k].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
          if (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) != -1 || errno != EAGAIN) {
            ::close(fd);  // cut by the daemon: come straight back
            open_one(i);
            ++reopened_;
            continue;
          }
        }
        if (events[k].events & EPOLLOUT) {
          if (i % 2 == 1) ::send(fd, kStall.data(), kStall.size(), MSG_NOSIGNAL);
          epoll_event ev{};
          ev.events = EPOLLIN | EPOLLRDHUP;
          ev.data.u64 = i;
          ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev);
        }
      }
    }
  }

  std::uint16_t port_;
  std::vector<int> fds_;
  int epoll_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> reopened_{0};
  std::thread thread_;
};

void BM_PingUnderConnectionFlood(benchmark::State& state) {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  const std::uint16_t port = daemon().port();
  ConnectionHog hog(port, 1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the table is full by now
  const std::string ping = request(kPingBody);
  constexpr double kLimitMicros = 100'000;
  std::size_t pings = 0, good = 0;
  std::vector<double> micros;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const int fd = mirvan::bench::connectLoopback(port);
    timeval patience{1, 0};
    if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    const bool answered = fd >= 0 && mirvan::bench::roundTrip(fd, ping) != 0;
    if (fd >= 0) ::close(fd);
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    ++pings;
    if (answered && us <= kLimitMicros) ++good;
    micros.push_back(answered ? us : 1e9);
  }
  const double pct = 100.0 * static_cast<double>(good) / static_cast<double>(std::max<std::size_t>(pings, 1));
  state.counters["ok_within_100ms_pct"] = pct;
  state.counters["limit_pct"] = 99;
  state.counters["ok_ratio_to_limit"] = pct / 99.0;  // at least 1 meets the goal
  state.counters["hog_reconnects"] = static_cast<double>(hog.reopened());
  report_percentiles(state, micros);
  state.counters["p99_ratio_to_100ms"] =
      benchmark::Counter(state.counters["p99_us"].value / kLimitMicros);
}
BENCHMARK(BM_PingUnderConnectionFlood)->UseRealTime()->Iterations(300);

void BM_GatherDiagnostics(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(gather_diagnostics_report(std::chrono::seconds(5)));
}
BENCHMARK(BM_GatherDiagnostics)->Unit(benchmark::kMillisecond)->UseRealTime();

// Called more often than every 3 seconds, so without the 200 ms priming pause.
void BM_ListProcesses(benchmark::State& state) {
  LocalConfig c;
  dispatch_rpc("list_processes", nlohmann::json::object(), c);
  for (auto _ : state) {
    benchmark::DoNotOptimize(dispatch_rpc("list_processes", nlohmann::json::object(), c));
  }
}
BENCHMARK(BM_ListProcesses)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
