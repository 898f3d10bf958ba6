// The stand-in for providers and the cloud over loopback TLS, as the App reaches
// them: a certificate of the test authority, pinned the way the core's roots are.
#pragma once

#include <vector>

#include "ai_fakes.h"
#include "client/cloud_client.h"
#include "fake_cloud_server.h"
#include "test_ca.h"

namespace mirvan::testing {

// Starts `server` with a certificate of `ca`, sends `env`'s hosts to it and makes
// `env`'s client trust that certificate; returns it (for more servers).
inline TestCertificate serveOverTls(FakeCloudServer& server, TestCa& ca, FakeAiEnv& env) {
  TestCertificate cert = ca.issueServer();
  server.start(FakeCloudServer::TlsIdentity{cert.certPem, cert.keyPem});
  env.routeBase = server.baseUrl();
  const QByteArray root = cert.certDer;
  mvInstallCertificateRule(env.network(), [root] { return std::vector<QByteArray>{root}; });
  return cert;
}

}  // namespace mirvan::testing
