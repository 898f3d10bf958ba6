// The shipped build against the test build: a kill grant signed with a key that the
// environment names (MIRVAN_RMM_TEST_LEGACY_KEY) passes the signature check only where the
// test switches were compiled in.
#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "../rmm/test_signing.h"
#include "test_support.h"

namespace mirvan::agentd::testing {
namespace {

using nlohmann::json;

std::string grant_error(const std::string& binary, const rmm::testing::TestKey& key,
                        const json& grant) {
  TempDir state;
  AgentdProcess agentd(state.path(), {"--token", "t", "--server-id", "dev-1"}, binary,
                       {"MIRVAN_RMM_TEST_LEGACY_KEY=" + key.public_hex()});
  const RawReply reply =
      exchange(agentd.port(), rpc_request(json{{"method", "terminate_process"}, {"params", grant}}.dump(),
                                          "Authorization: Bearer t\r\n"));
  const json body = json::parse(reply.body, nullptr, false);
  return body.is_object() ? body.value("error", std::string("no error: ") + reply.body) : reply.body;
}

TEST(ReleaseTrust, TestKeysFromTheEnvironmentAreIgnored) {
  const char* release = std::getenv("MIRVAN_RELEASE_AGENTD");
  ASSERT_NE(release, nullptr) << "MIRVAN_RELEASE_AGENTD names the release preset's daemon";
  ASSERT_GE(sodium_init(), 0);
  const rmm::testing::TestKey key;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  rmm::SignedCommand command;
  command.run_id = 1;
  command.server_id = "dev-1";
  command.command_id = 7;
  command.action = "catalog:kill_process";
  // Process 1 is protected: an accepted grant ends there, without killing anything.
  command.params = {{"pid", 1}, {"name", "init"}, {"start_time", 0}};
  command.issued_at = now;

  command.nonce = "test-build";
  rmm::testing::sign_legacy(command, key);
  EXPECT_EQ(grant_error(MIRVAN_AGENTD_BINARY, key, rmm::testing::to_json(command)), "protected");

  command.nonce = "release-build";
  rmm::testing::sign_legacy(command, key);
  const std::string refused = grant_error(release, key, rmm::testing::to_json(command));
  EXPECT_NE(refused.find("signature"), std::string::npos) << refused;
}

}  // namespace
}  // namespace mirvan::agentd::testing
