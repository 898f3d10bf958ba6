// mirvan-fake-cloud <folder>: the cloud's account API on loopback over HTTPS for a
// local run of the App (`make run CLOUD=1`). It makes a self-signed certificate,
// writes the simulated core's scenario for the run into <folder>/scenario.json
// (the site URL and the certificate the App is to trust, merged into the scenario
// named by MIRVAN_SIM_SCENARIO when there is one), prints the demo accounts and
// serves until it is stopped.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <cstdio>

#include "fake_cloud_account.h"
#include "fake_cloud_server.h"
#include "sim_totp.h"
#include "test_ca.h"

using namespace mirvan::testing;

namespace {

constexpr const char* kDemoSecret = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP";

bool writeFile(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

QJsonObject baseScenario() {
  const QString path = qEnvironmentVariable("MIRVAN_SIM_SCENARIO");
  if (path.isEmpty()) return {};
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll()).object();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: mirvan-fake-cloud <folder>\n");
    return 2;
  }
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  if (!folder.exists() && !QDir().mkpath(folder.path())) {
    std::fprintf(stderr, "mirvan-fake-cloud: cannot make %s\n", argv[1]);
    return 1;
  }

  const TestCertificate cert = TestCa::selfSignedServer();
  FakeCloudServer server;
  if (!server.start(FakeCloudServer::TlsIdentity{cert.certPem, cert.keyPem})) {
    std::fprintf(stderr, "mirvan-fake-cloud: cannot listen on 127.0.0.1\n");
    return 1;
  }
  FakeCloudAccount account;
  account.addUser({"anna@mirvan.example", "demo-password", "Anna Petrova", "anna", {}, {}});
  account.addUser({"boris@mirvan.example", "demo-password", "Boris Orlov", "boris", kDemoSecret,
                   {"ABCDE-12345", "FGHIJ-67890"}});
  account.serveOn(server);

  const QString certPath = folder.filePath("cloud-certificate.der");
  QJsonObject scenario = baseScenario();
  QJsonObject options = scenario.value("core_options").toObject();
  options.insert("api-server", server.baseUrl());
  scenario.insert("core_options", options);
  QJsonArray roots = scenario.value("roots_der").toArray();
  roots.append(certPath);
  scenario.insert("roots_der", roots);
  if (!writeFile(certPath, cert.certDer) ||
      !writeFile(folder.filePath("scenario.json"), QJsonDocument(scenario).toJson())) {
    std::fprintf(stderr, "mirvan-fake-cloud: cannot write into %s\n", argv[1]);
    return 1;
  }

  const std::string now =
      mirvan::sim::totpCode(kDemoSecret, QDateTime::currentSecsSinceEpoch());
  std::printf(
      "Fake cloud at %s\n"
      "  anna@mirvan.example / demo-password  (no two-factor)\n"
      "  boris@mirvan.example / demo-password (two-factor: authenticator key %s,\n"
      "      code now %s; recovery codes ABCDE-12345, FGHIJ-67890)\n",
      qPrintable(server.baseUrl()), kDemoSecret, now.c_str());
  std::fflush(stdout);
  return app.exec();
}
