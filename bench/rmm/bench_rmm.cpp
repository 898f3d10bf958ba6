// Costs of management mode per command and per report.
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <unistd.h>

#include <filesystem>

#include "../common/ratio.h"
#include "rmm/collectors.h"
#include "rmm/verify.h"
#include "test_signing.h"

namespace mirvan::rmm {
namespace {

SignedCommand signed_script(const testing::TestKey& key) {
  SignedCommand c;
  c.run_id = 1;
  c.server_id = "dev-1";
  c.command_id = 42;
  c.nonce = "0123456789abcdef0123456789abcdef";
  c.params = nlohmann::json{{"b", {1, 2.5, "x"}}, {"a", {{"d", nullptr}, {"c", true}}}};
  c.issued_at = 1700000000;
  c.body = std::string(2000, 'e');
  c.interpreter = "bash";
  c.action = "script:" + sha256_hex(c.body);
  testing::sign_legacy(c, key);
  return c;
}

std::vector<unsigned char> from_hex(const std::string& hex) {
  std::vector<unsigned char> out(hex.size() / 2);
  sodium_hex2bin(out.data(), out.size(), hex.data(), hex.size(), nullptr, nullptr, nullptr);
  return out;
}

// Canonical text plus signature check of one command, against the bare
// Ed25519 check of the same bytes with the same key, taken in turn.
void BM_CanonicalAndVerify(benchmark::State& state) {
  testing::TestKey key;
  TrustAnchors anchors{std::nullopt, key.public_hex()};
  SignedCommand c = signed_script(key);
  const std::string message = canonical_bytes(c, c.action);
  const auto sig = from_hex(c.signature);
  const auto pk = from_hex(key.public_hex());
  constexpr int kBatch = 20;
  std::vector<double> check_us, bare_us;
  for (auto _ : state) {
    for (int round = 0; round < 150; ++round) {
      check_us.push_back(bench::secondsOf([&] {
                           for (int i = 0; i < kBatch; ++i) {
                             auto action = check_signature(c, anchors);
                             benchmark::DoNotOptimize(action);
                           }
                         }) *
                         1e6 / kBatch);
      bare_us.push_back(bench::secondsOf([&] {
                          for (int i = 0; i < kBatch; ++i) {
                            int r = crypto_sign_verify_detached(
                                sig.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                message.size(), pk.data());
                            benchmark::DoNotOptimize(r);
                          }
                        }) *
                        1e6 / kBatch);
    }
  }
  const double check = bench::median(check_us);
  const double bare = bench::median(bare_us);
  state.counters["check_us"] = check;
  state.counters["bare_verify_us"] = bare;
  bench::reportRatio(state, "check", check, bare, 1.3);
}
BENCHMARK(BM_CanonicalAndVerify)->Iterations(1)->Unit(benchmark::kMillisecond);

// check_and_record on a full store (10,000 live entries), file save included.
void BM_NonceCheckAndRecordFull(benchmark::State& state) {
  const bool save = state.range(0) != 0;
  const std::string path =
      (std::filesystem::temp_directory_path() / ("mv-bench-nonces-" + std::to_string(::getpid())))
          .string();
  NonceStore store(save ? path : "");
  const std::int64_t now = 1700000000;
  for (std::size_t i = 0; i < NonceStore::kLimit; ++i) {
    store.set("seed-" + std::to_string(i), now - static_cast<std::int64_t>(i % 500));
  }
  std::uint64_t n = 0;
  for (auto _ : state) {
    auto st = store.check_and_record("new-" + std::to_string(n++), now, now);
    benchmark::DoNotOptimize(st);
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_NonceCheckAndRecordFull)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"save"})
    ->Unit(benchmark::kMicrosecond);

// Report building from facts (the machine reading itself is measured below).
void BM_HealthReportFromFacts(benchmark::State& state) {
  HealthFacts f;
  f.per_core_percent.assign(16, 12.5f);
  f.disks.assign(8, DiskFacts{"/", "apfs", "d", false, 500ull << 30, 100ull << 30});
  for (int i = 0; i < 500; ++i)
    f.processes.push_back({"p" + std::to_string(i), float(i % 97), 1u << 20});
  for (auto _ : state) benchmark::DoNotOptimize(health_report(f).dump());
}
BENCHMARK(BM_HealthReportFromFacts)->Unit(benchmark::kMicrosecond);

// Whole collections on this machine; health includes its 200 ms sampling pause.
void BM_CollectHealth(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(collect_health());
}
BENCHMARK(BM_CollectHealth)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CollectInventory(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(collect_inventory());
}
BENCHMARK(BM_CollectInventory)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mirvan::rmm

BENCHMARK_MAIN();
