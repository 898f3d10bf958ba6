// Server-sent-event reading of the provider adapters.
//
// For each API style, a stream of realistic events (text deltas with non-ASCII text,
// tool-call pieces, usage) is fed in reads of 1, 16 and 4096 bytes:
//   BM_Adapter:  the full adapter (line split, UTF-8 lines, JSON, interpretation);
//   BM_Framing:  the line split alone;
//   BM_Memchr:   a plain memchr split of the same bytes in one pass (the limit).
// Each reports bytes per second; BM_Framing also reports framing_vs_memchr, its
// speed over the memchr split measured in the same run (target >= 0.5 at 4096-byte
// reads). Sizes 64 KiB and 4 MiB show whether the cost per byte stays flat.

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <chrono>
#include <cstring>
#include <map>

#include "models/ai/provider_stream.h"

namespace mirvan {
namespace {

QByteArray event(MvAiTransport style, int i) {
  switch (style) {
    case MvAiTransport::anthropic:
      return "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
             "\"delta\":{\"type\":\"text_delta\",\"text\":\"Диск заполнен на " +
             QByteArray::number(i % 100) + "%, проверьте /var/log \"}}\n\n";
    case MvAiTransport::google:
      return "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"Диск заполнен на " +
             QByteArray::number(i % 100) +
             "%, проверьте /var/log \"}],\"role\":\"model\"}}],"
             "\"usageMetadata\":{\"promptTokenCount\":12,\"candidatesTokenCount\":" +
             QByteArray::number(i) + "}}\r\n\r\n";
    default:
      return "data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"choices\":[{"
             "\"index\":0,\"delta\":{\"content\":\"Диск заполнен на " +
             QByteArray::number(i % 100) + "%, проверьте /var/log \"}}]}\n\n";
  }
}

const QByteArray& body(MvAiTransport style, qsizetype size) {
  static std::map<std::pair<int, qsizetype>, QByteArray> cache;
  QByteArray& b = cache[{static_cast<int>(style), size}];
  if (b.isEmpty()) {
    for (int i = 0; b.size() < size; ++i) b += event(style, i);
  }
  return b;
}

MvAiTransport styleOf(int64_t s) { return static_cast<MvAiTransport>(s); }

void feedInReads(const QByteArray& b, qsizetype read, const auto& feed) {
  for (qsizetype at = 0; at < b.size(); at += read)
    feed(b.constData() + at, std::min(read, b.size() - at));
}

void BM_Adapter(benchmark::State& state) {
  const QByteArray& b = body(styleOf(state.range(0)), state.range(2));
  for (auto _ : state) {
    qsizetype chars = 0;
    MvSseEventParser parser(styleOf(state.range(0)), [&](const QString& t) { chars += t.size(); });
    MvSseFeed feed(parser);
    feedInReads(b, state.range(1), [&](const char* d, qsizetype n) { feed.bytes(d, n); });
    feed.end();
    benchmark::DoNotOptimize(parser.finish());
    benchmark::DoNotOptimize(chars);
  }
  state.SetBytesProcessed(state.iterations() * b.size());
}

double memchrSeconds(const QByteArray& b, int rounds) {
  const auto start = std::chrono::steady_clock::now();
  qsizetype lines = 0;
  for (int r = 0; r < rounds; ++r) {
    const char* p = b.constData();
    const char* end = p + b.size();
    while (const void* hit = std::memchr(p, '\n', static_cast<size_t>(end - p))) {
      ++lines;
      p = static_cast<const char*>(hit) + 1;
    }
  }
  benchmark::DoNotOptimize(lines);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

void BM_Framing(benchmark::State& state) {
  const QByteArray& b = body(styleOf(state.range(0)), state.range(2));
  qsizetype lines = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    MvSseLineSplitter split;
    feedInReads(b, state.range(1), [&](const char* d, qsizetype n) {
      split.feed(d, n, [&](QByteArrayView) {
        ++lines;
        return true;
      });
    });
    split.finish([&](QByteArrayView) { return true; });
  }
  const double perRound =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
  benchmark::DoNotOptimize(lines);
  state.SetBytesProcessed(state.iterations() * b.size());
  state.counters["framing_vs_memchr"] = memchrSeconds(b, 20) / perRound;
}

void BM_Memchr(benchmark::State& state) {
  const QByteArray& b = body(styleOf(state.range(0)), state.range(2));
  for (auto _ : state) benchmark::DoNotOptimize(memchrSeconds(b, 1));
  state.SetBytesProcessed(state.iterations() * b.size());
}

void args(benchmark::internal::Benchmark* b) {
  for (int style : {0, 1, 2})
    for (int read : {1, 16, 4096})
      for (int size : {64 * 1024, 4 * 1024 * 1024}) b->Args({style, read, size});
  b->ArgNames({"style", "read", "bytes"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Adapter)->Apply(args);
BENCHMARK(BM_Framing)->Apply(args);
BENCHMARK(BM_Memchr)
    ->Args({0, 0, 64 * 1024})
    ->Args({0, 0, 4 * 1024 * 1024})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mirvan

BENCHMARK_MAIN();
