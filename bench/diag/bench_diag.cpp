// AI diagnostics at scale.
//
// BM_ScanFleet: scanFleet through the broker's daemon caller over 100 online fake
//   daemons on loopback, each answering gather_diagnostics after 50 ms. With four
//   workers the scan cannot beat 25 rounds of 50 ms; the goal is wall time at most
//   1.2 times that (scan_ratio_to_limit <= 1). A 2 ms timer on the same thread
//   measures the longest gap between its turns (stall_ms, goal <= 16 ms) and the
//   most CPU time the thread spent within one gap (stall_cpu_ms): on a loaded
//   machine the wall gap also holds time spent waiting for a core.
// BM_ReadReport: Diagnostics::fromJson and evaluateRules on a report of about
//   1 MiB (a long process list and crash list) as the daemon caller hands it over,
//   decoded; parse_ms is that decoding of the text, which the caller does once for
//   every daemon answer. BM_ParseTriage: parseAiTriage on an answer of about 1 MiB
//   with prose before it and trailing commas that need the repair pass, from text.
//   Each reports ms against the 20 ms goal, and the cost per byte at 1 MiB over
//   that at 256 KiB (per_byte_growth; about 1 when linear).

#include <benchmark/benchmark.h>
#include <time.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "../common/ratio.h"
#include "ai_fakes.h"
#include "fake_agentd.h"
#include "models/ai/ai_stores.h"
#include "models/ai/ai_triage.h"
#include "models/ai/broker.h"
#include "models/ai/fleet_scan.h"

namespace mirvan {
namespace {

using testing::FakeAgentd;
using testing::FakeAgentdReply;

struct Host : MvBrokerHost {
  FakeAgentd* daemons = nullptr;
  QList<MvBrokerPeer> book;
  QList<MvBrokerPeer> addressBook() override { return book; }
  QList<MvBrokerPeer> favourites() override { return {}; }
  void reloadFavourites() override {}
  std::function<void()> askOperator(const MvApprovalRequest&,
                                    std::function<void(MvDecision)>) override {
    return [] {};
  }
  QString agentdToken(const QString&) override { return "t"; }
  void tunnelPort(const QString& peer, std::function<void(int, QString)> done) override {
    done(daemons->port(peer), {});
  }
  void fetchKillGrant(const QString&, const ProcRow&, MvKillGrantDone done) override {
    done(std::nullopt, "none");
  }
};

// The CPU time this thread has used: the part of a gap it spent working rather than
// waiting for a core of the busy machine.
double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

void BM_ScanFleet(benchmark::State& state) {
  constexpr int kPeers = 100;
  constexpr double kAnswerMs = 50;
  auto options = std::make_shared<testing::FakeOptions>();
  MvOptionLedger ledger;
  auto env = std::make_shared<testing::FakeAiEnv>(options, &ledger);
  auto stores = MvAiStores::create(env);
  FakeAgentd daemons("t");
  auto host = std::make_shared<Host>();
  host->daemons = &daemons;
  for (int i = 0; i < kPeers; ++i) {
    const QString id = QString::number(100000000 + i);
    daemons.addPeer(id);
    FakeAgentdReply reply = FakeAgentdReply::result(testing::agentd_reports::diskAt(i % 100));
    reply.delayMs = int(kAnswerMs);
    daemons.script(id, "gather_diagnostics", reply);
    host->book << MvBrokerPeer{id, {}, {}, "macos", true};
  }
  MirvanBroker broker(stores, host);
  std::vector<double> walls, stalls, stallCpus;
  for (auto _ : state) {
    bool done = false;
    double stallMs = 0;
    double stallCpuMs = 0;
    QElapsedTimer tick;
    double tickCpuMs = threadCpuMs();
    QTimer probe;
    probe.setInterval(2);
    QObject::connect(&probe, &QTimer::timeout, [&] {
      stallMs = std::max(stallMs, double(tick.nsecsElapsed()) / 1e6);
      tick.restart();
      const double cpu = threadCpuMs();
      stallCpuMs = std::max(stallCpuMs, cpu - tickCpuMs);
      tickCpuMs = cpu;
    });
    const double wall = bench::secondsOf([&] {
      tick.start();
      tickCpuMs = threadCpuMs();
      probe.start();
      scanFleet(
          broker.knownPeers(),
          [&](const QString& device, auto answered) {
            broker.gatherDiagnostics(device, std::move(answered));
          },
          [&](QList<FleetDeviceHealth> r) {
            done = true;
            benchmark::DoNotOptimize(r);
          });
      while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
      probe.stop();
    });
    walls.push_back(wall * 1000);
    stalls.push_back(stallMs);
    stallCpus.push_back(stallCpuMs);
  }
  const double limitMs = 1.2 * (kPeers / kFleetWorkers) * kAnswerMs;
  state.counters["wall_ms"] = bench::median(walls);
  state.counters["scan_ratio_to_limit"] = bench::median(walls) / limitMs;
  state.counters["stall_ms"] = *std::max_element(stalls.begin(), stalls.end());
  state.counters["stall_ratio_to_limit"] = state.counters["stall_ms"] / 16.0;
  state.counters["stall_cpu_ms"] = *std::max_element(stallCpus.begin(), stallCpus.end());
  state.counters["stall_cpu_ratio_to_limit"] = state.counters["stall_cpu_ms"] / 16.0;
  state.counters["max_in_flight"] = daemons.maxInFlight();
}
BENCHMARK(BM_ScanFleet)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

MvJson reportOfSize(qsizetype bytes) {
  MvJson r = MvJson::parse(testing::agentd_reports::diskAt(93).toStdString());
  MvJson procs = MvJson::array();
  MvJson crashes = MvJson::array();
  std::size_t size = 0;
  for (int i = 0; size < std::size_t(bytes); ++i) {
    MvJson proc = {{"pid", i},
                   {"name", "process-" + std::to_string(i)},
                   {"cpu", 0.5},
                   {"mem_bytes", 1024 * i}};
    MvJson crash = {{"app", "App " + std::to_string(i % 7)}, {"time_unix", 1765000000 + i}};
    size += proc.dump().size() + crash.dump().size() + 2;
    procs.push_back(std::move(proc));
    crashes.push_back(std::move(crash));
  }
  r["top_processes"] = procs;
  r["recent_crashes"] = crashes;
  return r;
}

QString answerOfSize(qsizetype bytes) {
  QString issues;
  for (int i = 0; issues.size() < bytes; ++i)
    issues += QStringLiteral(R"({"title": "Issue %1 {braced}", "why": "a \"quoted\" cause",
 "fix_steps": ["Step one", "Step two",], "severity": "medium", "confidence": 0.5},
)")
                  .arg(i);
  return QStringLiteral(
             "Here is the analysis you asked for:\n```json\n{\"summary\": \"Many.\", "
             "\"issues\": [") +
         issues + QStringLiteral("], \"notes\": \"\",}\n```\nDone.");
}

template <class Fn>
double medianMs(Fn&& fn, int runs = 7) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) t.push_back(bench::secondsOf(fn) * 1000);
  return bench::median(t);
}

void BM_ReadReport(benchmark::State& state) {
  const std::string bigText = reportOfSize(1 << 20).dump();
  const MvJson big = MvJson::parse(bigText);
  const MvJson quarter = reportOfSize(1 << 18);
  auto read = [](const MvJson& report) {
    const Diagnostics d = Diagnostics::fromJson(report);
    benchmark::DoNotOptimize(evaluateRules(d));
  };
  for (auto _ : state) read(big);
  const double bigMs = medianMs([&] { read(big); });
  const double quarterMs = medianMs([&] { read(quarter); });
  const double parseMs = medianMs([&] { benchmark::DoNotOptimize(MvJson::parse(bigText)); });
  state.counters["bytes"] = double(bigText.size());
  state.counters["ms"] = bigMs;
  state.counters["ms_ratio_to_limit"] = bigMs / 20.0;
  state.counters["per_byte_growth"] =
      (bigMs / double(bigText.size())) / (quarterMs / double(quarter.dump().size()));
  state.counters["parse_ms"] = parseMs;
}
BENCHMARK(BM_ReadReport)->Unit(benchmark::kMillisecond);

void BM_ParseTriage(benchmark::State& state) {
  const QString big = answerOfSize(1 << 20);
  const QString quarter = answerOfSize(1 << 18);
  auto parse = [](const QString& text) {
    const auto r = parseAiTriage(text);
    if (!r || r->issues.isEmpty()) std::abort();  // the repair pass must have worked
    benchmark::DoNotOptimize(r);
  };
  for (auto _ : state) parse(big);
  const double bigMs = medianMs([&] { parse(big); });
  const double quarterMs = medianMs([&] { parse(quarter); });
  state.counters["bytes"] = double(big.toUtf8().size());
  state.counters["ms"] = bigMs;
  state.counters["ms_ratio_to_limit"] = bigMs / 20.0;
  state.counters["per_byte_growth"] =
      (bigMs / double(big.size())) / (quarterMs / double(quarter.size()));
}
BENCHMARK(BM_ParseTriage)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mirvan

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
