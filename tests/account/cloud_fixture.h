// The fake cloud account over TLS on loopback, with a certificate of the test CA
// that the App's certificate rule trusts (its DER is among the core's roots).
#pragma once

#include <QByteArray>
#include <QString>
#include <QTest>
#include <atomic>
#include <vector>

#include "fake_cloud_account.h"
#include "fake_cloud_server.h"
#include "test_ca.h"

namespace mirvan::testing {

class CloudFixture {
 public:
  // A clock the tests move by hand (Unix seconds).
  std::atomic<qint64> now{1'700'000'000};
  TestCa ca;
  TestCertificate cert = ca.issueServer();
  FakeCloudServer server;
  FakeCloudAccount account{[this] { return now.load(); }};

  bool start() {
    if (!server.start(FakeCloudServer::TlsIdentity{cert.certPem, cert.keyPem})) return false;
    account.serveOn(server);
    return true;
  }
  std::vector<QByteArray> roots() const { return {cert.certDer}; }
  QString url() const { return server.baseUrl(); }
};

// Turns the event loop until the server has recorded `count` requests (the requests
// leave from this thread, so it must not block).
inline bool requested(const FakeCloudServer& server, int count) {
  return QTest::qWaitFor([&] { return server.requests().size() >= count; }, 10000);
}

}  // namespace mirvan::testing
