// A certificate authority made at test time, for TLS tests on loopback. Keys are
// P-256 and certificates live for a day; nothing is written to disk.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

namespace mirvan::testing {

struct TestCertificate {
  QByteArray certPem;
  QByteArray certDer;
  QByteArray keyPem;
};

class TestCa {
 public:
  explicit TestCa(const QString& commonName = QStringLiteral("Mirvan Test CA"));
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // The authority's own certificate.
  const TestCertificate& root() const { return root_; }

  // A server certificate signed by this authority for the given DNS names and IP
  // addresses (subject alternative names).
  TestCertificate issueServer(const QStringList& dnsNames = {QStringLiteral("localhost")},
                              const QStringList& ipAddresses = {QStringLiteral("127.0.0.1")});

  // A self-signed server certificate (its own issuer), as a pinned server would use.
  static TestCertificate selfSignedServer(
      const QStringList& dnsNames = {QStringLiteral("localhost")},
      const QStringList& ipAddresses = {QStringLiteral("127.0.0.1")});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  TestCertificate root_;
};

}  // namespace mirvan::testing
