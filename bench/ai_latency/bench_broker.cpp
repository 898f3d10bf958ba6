// What the local AI broker adds to a daemon call: `ping` through the broker's
// /v1/rpc (door checks, gate, audit line, the daemon call over loopback HTTP)
// against the same `ping` sent straight to the same daemon on a keep-alive
// connection, with 1 and 8 clients. The daemon runs in this process on its own
// thread; the broker answers on the main thread's event loop, as in the App; the
// clients are threads with blocking keep-alive sockets.
//
// Prints p50 and p95 per request of both paths and the p50 the broker adds,
// against its limit of 0.5 ms (ratio = added / limit; met at <= 1), and the CPU
// time of the broker's thread per request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/ai/ai_fakes.h"
#include "../common/loopback_http.h"
#include "main/rpc_server.h"
#include "models/ai/ai_stores.h"
#include "models/ai/broker.h"

namespace {

using namespace mirvan;
using Clock = std::chrono::steady_clock;

constexpr int kWarmup = 100;
constexpr int kRequests = 2000;
constexpr double kLimitMs = 0.5;

struct Daemon {
  std::unique_ptr<agentd::RpcServer> server;
  std::thread thread;
  std::uint16_t port = 0;

  explicit Daemon(const std::filesystem::path& dir) {
    agentd::LocalConfig c;
    c.port = 0;
    c.token = "bench";
    c.state_dir = dir;
    c.audit_path = (dir / "agentd-audit.jsonl").string();
    c.unix_now = agentd::system_unix_now;
    server = std::make_unique<agentd::RpcServer>(c);
    server->bind();
    port = server->port();
    thread = std::thread([this] { server->run(); });
  }
  ~Daemon() {
    server->stop();
    thread.join();
  }
};

// The App's timers: the fakes' manual clock never fires and costs less per call.
struct AppTimersEnv : testing::FakeAiEnv {
  using FakeAiEnv::FakeAiEnv;
  kit::TimerSource& timers() override { return kit::TimerSource::system(); }
};

struct Host : MvBrokerHost {
  std::string audit;
  int daemonPort = 0;
  QList<MvBrokerPeer> addressBook() override { return {}; }
  QList<MvBrokerPeer> favourites() override { return {}; }
  void reloadFavourites() override {}
  std::function<void()> askOperator(const MvApprovalRequest&,
                                    std::function<void(MvDecision)> done) override {
    done(MvDecision::once);
    return [] {};
  }
  QString auditPath() override { return QString::fromStdString(audit); }
  int localAgentdPort() override { return daemonPort; }
  QString agentdToken(const QString&) override { return QStringLiteral("bench"); }
  void fetchKillGrant(const QString&, const ProcRow&, MvKillGrantDone done) override {
    done(std::nullopt, QStringLiteral("none"));
  }
};

std::string post(const std::string& path, const std::string& token, const std::string& body) {
  return "POST " + path +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: "
         "Bearer " +
         token + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct Figures {
  double p50 = 0, p95 = 0;
  double threadCpuUs = 0;  // the event loop's thread, per request
  bool failed = false;
};

// CPU time the calling thread has used: the broker's own cost per request, which
// the load of other programs on the machine does not stretch as it does wall time.
double threadCpuUs() {
  rusage r{};
  ::getrusage(RUSAGE_THREAD, &r);
  return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e6 +
         double(r.ru_utime.tv_usec + r.ru_stime.tv_usec);
}

// `clients` threads, each on its own keep-alive connection; the main thread runs
// the event loop (the broker's) until all are through, asleep between events as the
// App's is (a spinning loop would take a core from the clients and the daemon).
Figures measure(std::uint16_t port, const std::string& request, int clients) {
  std::vector<std::vector<double>> micros(static_cast<std::size_t>(clients));
  std::atomic<int> running{clients};
  QEventLoop loop;
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      const int fd = bench::connectLoopback(port);
      for (int i = 0; fd >= 0 && i < kWarmup + kRequests; ++i) {
        const auto t0 = Clock::now();
        if (bench::roundTrip(fd, request) != 200) {
          failed = true;
          break;
        }
        if (i >= kWarmup)
          micros[std::size_t(c)].push_back(
              std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
      if (fd < 0) failed = true;
      if (fd >= 0) ::close(fd);
      if (--running == 0) QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
  }
  const double cpu0 = threadCpuUs();
  loop.exec();
  const double cpu = threadCpuUs() - cpu0;
  for (auto& t : threads) t.join();
  std::vector<double> all;
  for (auto& m : micros) all.insert(all.end(), m.begin(), m.end());
  Figures f;
  f.threadCpuUs = cpu / double(clients * (kWarmup + kRequests));
  f.failed = failed || all.empty();
  if (f.failed) return f;
  std::sort(all.begin(), all.end());
  f.p50 = all[all.size() / 2] / 1000.0;
  f.p95 = all[std::min(all.size() - 1, all.size() * 95 / 100)] / 1000.0;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  Daemon daemon(dir.path().toStdString());

  auto options = std::make_shared<testing::FakeOptions>();
  MvOptionLedger ledger;
  auto env = std::make_shared<AppTimersEnv>(options, &ledger);
  auto host = std::make_shared<Host>();
  host->audit = (dir.path() + "/broker-audit.jsonl").toStdString();
  host->daemonPort = daemon.port;
  MirvanBroker broker(MvAiStores::create(env), host);
  broker.setListenPort(0);
  if (const QString error = broker.start(); !error.isEmpty()) {
    std::fprintf(stderr, "the broker did not start: %s\n", qPrintable(error));
    return 1;
  }
  const std::string direct = post("/rpc", "bench", R"({"method":"ping","params":{}})");
  const std::string brokered =
      post("/v1/rpc", broker.token().toStdString(), R"({"method":"ping","params":{}})");

  std::printf("ping, %d requests per client after %d to warm up (ms per request)\n", kRequests,
              kWarmup);
  std::printf("%-8s %10s %10s %10s %10s %12s %8s %-7s %s\n", "clients", "direct p50", "direct p95",
              "broker p50", "broker p95", "added p50", "ratio", "", "broker CPU us");
  int status = 0;
  for (int clients : {1, 8}) {
    const Figures d = measure(daemon.port, direct, clients);
    const Figures b = measure(std::uint16_t(broker.port()), brokered, clients);
    if (d.failed || b.failed) {
      std::fprintf(stderr, "requests failed with %d clients\n", clients);
      status = 1;
      continue;
    }
    const double added = b.p50 - d.p50;
    std::printf("%-8d %10.3f %10.3f %10.3f %10.3f %12.3f %8.2f %-7s %.1f\n", clients, d.p50, d.p95,
                b.p50, b.p95, added, added / kLimitMs, added <= kLimitMs ? "met" : "MISSED",
                b.threadCpuUs);
  }
  return status;
}
