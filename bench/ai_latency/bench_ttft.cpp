// Time to the first token: what the provider adapter adds between the first
// content event leaving a loopback TLS server and the text reaching the App.
//
// Both paths send the same streamed chat request (OpenAI-compatible style) to the
// same stand-in server, over a new TLS connection each time, and time it from the
// moment the request is handed to the network:
//   adapter: mvCompleteStreaming until its text callback has the first piece;
//   bare:    a plain TLS socket until the first event's "data:" line is complete.
// The server and everything before its first write are common to both, so the
// difference of the two is the adapter's own cost (QNetworkAccessManager, the
// chunked body, line split, UTF-8, JSON, the callback). Printed: p50 and p95 of
// both and the p95 added, against its limit of 1 ms (ratio = added / limit).
#include <QCoreApplication>
#include <QSslConfiguration>
#include <QSslSocket>
#include <algorithm>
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

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

bool waitFor(const std::function<bool()>& done) {
  const auto t0 = Clock::now();
  while (!done()) {
    if (msSince(t0) > 10000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  return true;
}

// The adapter's way: from the call to the first text piece.
std::optional<double> adapterOnce(MvAiStores& stores) {
  std::optional<double> first;
  bool over = false;
  const QList<MvTurn> history{{"user", "hi", {}, {}}};
  const auto t0 = Clock::now();
  mvCompleteStreaming(
      stores, *mvProviderById("openai"), "m", "sk-bench", history, "sys", {},
      [&](const QString&) {
        if (!first) first = msSince(t0);
      },
      std::make_shared<bool>(false), [&](const MvStreamOutcome&) { over = true; });
  if (!waitFor([&] { return over; })) return std::nullopt;
  return first;
}

// A bare TLS reader: the same request, until the first event's line is complete.
std::optional<double> bareOnce(quint16 port, const QByteArray& caDer, const QByteArray& body) {
  QSslSocket socket;
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setCaCertificates(QSslCertificate::fromData(caDer, QSsl::Der));
  socket.setSslConfiguration(tls);
  const QByteArray request = "POST " + kPath +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
                             "sk-bench\r\nContent-Type: application/json\r\nAccept: "
                             "text/event-stream\r\nContent-Length: " +
                             QByteArray::number(body.size()) + "\r\n\r\n" + body;
  const auto t0 = Clock::now();
  socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
  QObject::connect(&socket, &QSslSocket::encrypted, [&] { socket.write(request); });
  QByteArray in;
  std::optional<double> first;
  waitFor([&] {
    in += socket.readAll();
    const qsizetype at = in.indexOf("data: ");
    if (at >= 0 && in.indexOf('\n', at) >= 0) first = msSince(t0);
    return first || socket.state() == QAbstractSocket::UnconnectedState;
  });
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
  server.setRoute("POST", kPath, stream);

  auto options = std::make_shared<testing::FakeOptions>();
  MvOptionLedger ledger;
  auto env = std::make_shared<testing::FakeAiEnv>(options, &ledger);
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

  std::vector<double> adapter, bare;
  for (int i = 0; i < kWarmup + kRounds; ++i) {
    const auto a = adapterOnce(*stores);
    const auto b = bareOnce(server.port(), ca.root().certDer, body);
    if (!a || !b) {
      std::fprintf(stderr, "round %d failed (%s)\n", i, a ? "bare reader" : "adapter");
      return 1;
    }
    if (i < kWarmup) continue;
    adapter.push_back(*a);
    bare.push_back(*b);
  }
  const Figures fa = figures(adapter), fb = figures(bare);
  const double added = fa.p95 - fb.p95;
  std::printf("time to first token over loopback TLS, %d rounds after %d to warm up (ms)\n",
              kRounds, kWarmup);
  std::printf("%-14s %8s %8s\n", "", "p50", "p95");
  std::printf("%-14s %8.3f %8.3f\n", "bare reader", fb.p50, fb.p95);
  std::printf("%-14s %8.3f %8.3f\n", "adapter", fa.p50, fa.p95);
  std::printf("added at p95: %.3f ms, limit %.1f ms, ratio %.2f %s\n", added, kLimitMs,
              added / kLimitMs, added <= kLimitMs ? "met" : "MISSED");
  return 0;
}
