// Time to the first token: what the provider adapter adds between the first
// content event leaving a loopback TLS server and the text reaching the App.
//
// Both paths send the same streamed chat request (OpenAI-compatible style) to the
// same stand-in server over a new TLS connection each time; the clock starts on
// the server's thread just before it writes the first content event:
//   adapter: mvCompleteStreaming until its text callback has the first piece;
//   bare:    a plain TLS socket until the first event's "data:" line is complete.
// Both wait in the event loop as the App's thread does (asleep until woken), so
// the difference of the two is the adapter's own cost (QNetworkAccessManager and
// its HTTP thread, the chunked body, line split, UTF-8, JSON, the callback).
// Printed: p50 and p95 of both and the p95 added, against its limit of 1 ms
// (ratio = added / limit); beside them, for reference, the same first text timed
// from the request's hand-off, which adds the connection and its TLS handshake.
#include <QCoreApplication>
#include <QEventLoop>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include "../../tests/ai/ai_fakes.h"
#include "client/cloud_client.h"
#include "fake_cloud_server.h"
#include "models/ai/ai_stores.h"
#include "models/ai/provider_stream.h"
#include "test_ca.h"

namespace {

using namespace mirvan;
using Clock = std::chrono::steady_clock;

constexpr int kWarmup = 20;
constexpr int kRounds = 300;
constexpr double kLimitMs = 1.0;
const QByteArray kPath = "/api.openai.com/v1/chat/completions";
const QByteArray kFirst =
    "data: {\"id\":\"c\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,"
    "\"delta\":{\"content\":\"Привет\"}}]}\n\n";

// The App's timers: the fakes' manual clock never fires and costs less per call.
struct AppTimersEnv : testing::FakeAiEnv {
  using FakeAiEnv::FakeAiEnv;
  kit::TimerSource& timers() override { return kit::TimerSource::system(); }
};

// When the server was about to write the first content event of the current round
// (nanoseconds of the steady clock; 0 before it did).
std::atomic<Clock::rep> firstWrite{0};

// One round's first text: since the server's write of it (the measure), and since
// the request was handed over on a new connection (TLS handshake included).
struct Round {
  double fromWrite = 0, fromHandOff = 0;
};

std::optional<Round> firstTextNow(Clock::time_point handOff) {
  const Clock::rep at = firstWrite.load();
  if (at == 0) return std::nullopt;
  const auto now = Clock::now();
  using Ms = std::chrono::duration<double, std::milli>;
  return Round{Ms(now - Clock::time_point(Clock::duration(at))).count(), Ms(now - handOff).count()};
}

// Runs the event loop, asleep between events as the App's is, until `quit` is
// called or 10 s passed.
bool runUntil(QEventLoop& loop) {
  QTimer limit;
  limit.setSingleShot(true);
  bool timedOut = false;
  QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
    timedOut = true;
    loop.quit();
  });
  limit.start(10000);
  loop.exec();
  return !timedOut;
}

// The adapter's way: until the first text piece.
std::optional<Round> adapterOnce(MvAiStores& stores) {
  std::optional<Round> first;
  QEventLoop loop;
  bool over = false;
  const QList<MvTurn> history{{"user", "hi", {}, {}}};
  firstWrite = 0;
  const auto handOff = Clock::now();
  mvCompleteStreaming(
      stores, *mvProviderById("openai"), "m", "sk-bench", history, "sys", {},
      [&](const QString&) {
        if (!first) first = firstTextNow(handOff);
      },
      std::make_shared<bool>(false),
      [&](const MvStreamOutcome&) {
        over = true;
        loop.quit();
      });
  if (!over && !runUntil(loop)) return std::nullopt;
  return first;
}

// A bare TLS reader: the same request, until the first event's line is complete.
std::optional<Round> bareOnce(quint16 port, const QByteArray& caDer, const QByteArray& body) {
  QSslSocket socket;
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setCaCertificates(QSslCertificate::fromData(caDer, QSsl::Der));
  socket.setSslConfiguration(tls);
  const QByteArray request = "POST " + kPath +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
                             "sk-bench\r\nContent-Type: application/json\r\nAccept: "
                             "text/event-stream\r\nContent-Length: " +
                             QByteArray::number(body.size()) + "\r\n\r\n" + body;
  QEventLoop loop;
  QByteArray in;
  std::optional<Round> first;
  firstWrite = 0;
  Clock::time_point handOff;
  QObject::connect(&socket, &QSslSocket::encrypted, [&] { socket.write(request); });
  QObject::connect(&socket, &QSslSocket::readyRead, [&] {
    in += socket.readAll();
    const qsizetype at = in.indexOf("data: ");
    if (!first && at >= 0 && in.indexOf('\n', at) >= 0) {
      first = firstTextNow(handOff);
      loop.quit();
    }
  });
  QObject::connect(&socket, &QSslSocket::disconnected, &loop, &QEventLoop::quit);
  QObject::connect(&socket, &QSslSocket::errorOccurred, &loop, &QEventLoop::quit);
  handOff = Clock::now();
  socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
  runUntil(loop);
  return first;
}

struct Figures {
  double p50 = 0, p95 = 0;
};

Figures figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testing::TestCa ca;
  const auto cert = ca.issueServer();
  testing::FakeCloudServer server;
  if (!server.start(testing::FakeCloudServer::TlsIdentity{cert.certPem, cert.keyPem})) {
    std::fprintf(stderr, "the stand-in provider did not start\n");
    return 1;
  }
  testing::FakeRoute stream;
  stream.contentType = "text/event-stream";
  stream.chunks = {kFirst, "data: [DONE]\n\n"};
  stream.streamEnd = testing::FakeRoute::StreamEnd::finish;
  stream.beforePiece = [](qsizetype piece) {
    if (piece == 0) firstWrite = Clock::now().time_since_epoch().count();
  };
  server.setRoute("POST", kPath, stream);
  auto options = std::make_shared<testing::FakeOptions>();
  MvOptionLedger ledger;
  auto env = std::make_shared<AppTimersEnv>(options, &ledger);
  env->routeBase = server.baseUrl();
  const QByteArray root = cert.certDer;
  mvInstallCertificateRule(env->network(), [root] { return std::vector<QByteArray>{root}; });
  auto stores = MvAiStores::create(env);
  // The adapter's own request body, so the bare reader sends the same bytes.
  if (!adapterOnce(*stores)) {
    std::fprintf(stderr, "the adapter got no text\n");
    return 1;
  }
  const QByteArray body = server.requests().last().body;

  std::vector<double> adapter, bare, adapterSetUp, bareSetUp;
  for (int i = 0; i < kWarmup + kRounds; ++i) {
    const auto a = adapterOnce(*stores);
    const auto b = bareOnce(server.port(), ca.root().certDer, body);
    if (!a || !b) {
      std::fprintf(stderr, "round %d failed (%s)\n", i, a ? "bare reader" : "adapter");
      return 1;
    }
    if (i < kWarmup) continue;
    adapter.push_back(a->fromWrite);
    bare.push_back(b->fromWrite);
    adapterSetUp.push_back(a->fromHandOff);
    bareSetUp.push_back(b->fromHandOff);
  }
  const Figures fa = figures(adapter), fb = figures(bare);
  const Figures sa = figures(adapterSetUp), sb = figures(bareSetUp);
  const double added = fa.p95 - fb.p95;
  std::printf(
      "first content event written to its text read, over loopback TLS, %d rounds after %d to "
      "warm up (ms)\n",
      kRounds, kWarmup);
  std::printf("%-14s %8s %8s   %s\n", "", "p50", "p95", "(from the hand-off: p50 p95)");
  std::printf("%-14s %8.3f %8.3f   %8.3f %8.3f\n", "bare reader", fb.p50, fb.p95, sb.p50, sb.p95);
  std::printf("%-14s %8.3f %8.3f   %8.3f %8.3f\n", "adapter", fa.p50, fa.p95, sa.p50, sa.p95);
  std::printf("added at p95: %.3f ms, limit %.1f ms, ratio %.2f %s\n", added, kLimitMs,
              added / kLimitMs, added <= kLimitMs ? "met" : "MISSED");
  return 0;
}
