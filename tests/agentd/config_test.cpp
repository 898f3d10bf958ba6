// The local mode's command line and environment.
#include <gtest/gtest.h>

#include "main/local_config.h"

namespace mirvan::agentd {
namespace {

TEST(LocalArgs, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> env_token;
    std::uint16_t port;
    std::string token;
    bool allow_exec;
    std::optional<std::uint32_t> parent;
    std::optional<std::string> server_id;
  };
  const Case cases[] = {
      {"defaults", {"agentd"}, std::nullopt, 8765, "nil-value", false, std::nullopt, std::nullopt},
      {"port and token", {"agentd", "--port", "+21118", "--token", " t "}, std::nullopt, 21118, " t ",
       false, std::nullopt, std::nullopt},
      {"later bad port resets", {"agentd", "--port", "9000", "--port", "abc"}, std::nullopt, 8765,
       "nil-value", false, std::nullopt, std::nullopt},
      {"port out of range", {"agentd", "--port", "65536"}, std::nullopt, 8765, "nil-value", false,
       std::nullopt, std::nullopt},
      {"flag taken as a value", {"agentd", "--port", "--allow-exec"}, std::nullopt, 8765,
       "nil-value", false, std::nullopt, std::nullopt},
      {"value option last is ignored", {"agentd", "--allow-exec", "--token"}, std::nullopt, 8765,
       "nil-value", true, std::nullopt, std::nullopt},
      {"empty environment token wins", {"agentd", "--token", "real"}, std::string(""), 8765, "",
       false, std::nullopt, std::nullopt},
      {"first server id, trimmed", {"agentd", "--server-id", "  abc  ", "--server-id", "xyz"},
       std::nullopt, 8765, "nil-value", false, std::nullopt, std::string("abc")},
      {"server id last", {"agentd", "--server-id"}, std::nullopt, 8765, "nil-value", false,
       std::nullopt, std::nullopt},
      {"blank server id is none", {"agentd", "--server-id", " "}, std::nullopt, 8765, "nil-value",
       false, std::nullopt, std::nullopt},
      {"server id is not a value-taking option", {"agentd", "--server-id", "--allow-exec"},
       std::nullopt, 8765, "nil-value", true, std::nullopt, std::string("--allow-exec")},
      {"parent pid", {"agentd", "--parent-pid", "+4242"}, std::nullopt, 8765, "nil-value", false,
       4242u, std::nullopt},
      {"bad parent pid", {"agentd", "--parent-pid", "4242", "--parent-pid", "4294967296"},
       std::nullopt, 8765, "nil-value", false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LocalConfig cfg = parse_local_args(c.args, c.env_token, "/state/Mirvan");
    EXPECT_EQ(cfg.port, c.port);
    EXPECT_EQ(cfg.token, c.token);
    EXPECT_EQ(cfg.allow_exec, c.allow_exec);
    EXPECT_EQ(cfg.parent_pid, c.parent);
    EXPECT_EQ(cfg.server_id, c.server_id);
    EXPECT_EQ(cfg.audit_path, "/state/Mirvan/agentd-audit.jsonl");
  }
  const LocalConfig full = parse_local_args(
      {"agentd", "--audit", "/x/a.jsonl", "--no-diagnostics", "--cabinet-url", " https://c.example/ "},
      std::nullopt, "/s");
  EXPECT_EQ(full.audit_path, "/x/a.jsonl");
  EXPECT_TRUE(full.no_diagnostics);
  EXPECT_EQ(full.cabinet_url, "https://c.example/");
}

TEST(LocalArgs, ModeAndToken) {
  EXPECT_TRUE(wants_management_mode({"agentd", "--token", "--rmm"}));
  EXPECT_TRUE(wants_management_mode({"--rmm"}));
  EXPECT_FALSE(wants_management_mode({"agentd", "--rmm=1"}));
  EXPECT_FALSE(token_usable("nil-value"));
  EXPECT_FALSE(token_usable(""));
  EXPECT_FALSE(token_usable(" \t\xE3\x80\x80"));
  EXPECT_TRUE(token_usable("nil-value2"));
  EXPECT_TRUE(token_usable(" x "));
}

}  // namespace
}  // namespace mirvan::agentd
