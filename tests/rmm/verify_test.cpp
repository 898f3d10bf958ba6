#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "rmm/verify.h"
#include "test_signing.h"

namespace mirvan::rmm {
namespace {

using nlohmann::json;
using testing::TestKey;

SignedCommand base_command() {
  SignedCommand c;
  c.run_id = 7;
  c.server_id = "dev-1";
  c.command_id = 42;
  c.nonce = "n-1";
  c.action = "catalog:list_processes";
  c.params = json::object();
  c.issued_at = 1700000000;
  return c;
}

// --- canonical envelope ---------------------------------------------------

struct CanonicalCase {
  const char* params_json;
  const char* expected_params;
};

class CanonicalParams : public ::testing::TestWithParam<CanonicalCase> {};

TEST_P(CanonicalParams, WritesTheSignedLayout) {
  const auto& tc = GetParam();
  std::string text = std::string(R"({"run_id":1,"server_id":"s","command_id":2,"nonce":"n",)") +
                     R"("action":"a","issued_at":3,"signature":"","params":)" + tc.params_json +
                     "}";
  auto c = parse_signed_command(text);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(canonical_bytes(c.value(), "a"),
            std::string(R"({"action":"a","command_id":2,"issued_at":3,"nonce":"n","params":)") +
                tc.expected_params + R"(,"server_id":"s"})");
}

INSTANTIATE_TEST_SUITE_P(
    Table, CanonicalParams,
    ::testing::Values(
        CanonicalCase{R"({ "b": 1, "a": {"d": true, "c": null} })", R"({"a":{"c":null,"d":true},"b":1})"},
        CanonicalCase{R"({"ab":1,"a":2,"B":3,"é":4})", R"({"B":3,"a":2,"ab":1,"é":4})"},
        CanonicalCase{R"({"k":1,"k":2})", R"({"k":2})"},
        CanonicalCase{R"(["z", {"y":1,"x":[3,2]}])", R"(["z",{"x":[3,2],"y":1}])"},
        CanonicalCase{R"("\t\"é/\u007f")", "\"\\t\\\"\xC3\xA9/\x7F\""},
        CanonicalCase{R"("\b\f\n\r\\\u0001\u001f")", R"("\b\f\n\r\\\u0001\u001f")"},
        CanonicalCase{R"("\u00e9\ud83d\ude00")", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
        CanonicalCase{"1.0", "1.0"}, CanonicalCase{"1e3", "1000.0"},
        CanonicalCase{"100", "100"}, CanonicalCase{"-0", "0"},
        CanonicalCase{"1.5", "1.5"}, CanonicalCase{"0.001", "0.001"},
        CanonicalCase{"0.00001", "0.00001"}, CanonicalCase{"0.000001", "1e-6"},
        CanonicalCase{"1e21", "1e21"}, CanonicalCase{"1e15", "1000000000000000.0"},
        CanonicalCase{"1e16", "1e16"}, CanonicalCase{"1.5e-7", "1.5e-7"},
        CanonicalCase{"-2.50", "-2.5"}, CanonicalCase{"0.0", "0.0"},
        CanonicalCase{"123456.789e3", "123456789.0"},
        CanonicalCase{"-9223372036854775808", "-9223372036854775808"},
        CanonicalCase{"18446744073709551615", "18446744073709551615"},
        CanonicalCase{"18446744073709551616", "1.8446744073709552e19"},
        CanonicalCase{"null", "null"}, CanonicalCase{"[]", "[]"}, CanonicalCase{"{}", "{}"}));

// --- reading the record ---------------------------------------------------

struct ParseCase {
  const char* name;
  const char* text;
  const char* error;  // empty: valid
};

class ParseSignedCommand : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseSignedCommand, AcceptsOrNamesTheFault) {
  const auto& tc = GetParam();
  auto c = parse_signed_command(tc.text);
  if (std::string(tc.error).empty()) {
    EXPECT_TRUE(c) << c.error();
  } else {
    ASSERT_FALSE(c);
    EXPECT_NE(c.error().find(tc.error), std::string::npos) << c.error();
  }
}

#define MV_EIGHT R"("run_id":1,"server_id":"s","command_id":2,"nonce":"n","action":"a","params":{},"issued_at":3,"signature":"")"

INSTANTIATE_TEST_SUITE_P(
    Table, ParseSignedCommand,
    ::testing::Values(
        ParseCase{"required_only", "{" MV_EIGHT "}", ""},
        ParseCase{"unknown_key_ignored", "{" MV_EIGHT R"(,"extra":[1])" "}", ""},
        ParseCase{"params_null", R"({"run_id":1,"server_id":"s","command_id":2,"nonce":"n","action":"a","params":null,"issued_at":3,"signature":""})", ""},
        ParseCase{"missing_params", R"({"run_id":1,"server_id":"s","command_id":2,"nonce":"n","action":"a","issued_at":3,"signature":""})", "missing field `params`"},
        ParseCase{"missing_signature", R"({"run_id":1,"server_id":"s","command_id":2,"nonce":"n","action":"a","params":{},"issued_at":3})", "missing field `signature`"},
        ParseCase{"field_twice", "{" MV_EIGHT R"(,"nonce":"m"})", "duplicate field `nonce`"},
        ParseCase{"field_twice_after_unknown_twice", R"({"extra":1,"extra":2,)" MV_EIGHT R"(,"nonce":"m"})", "duplicate field `nonce`"},
        ParseCase{"unknown_key_twice", "{" MV_EIGHT R"(,"extra":1,"extra":2})", ""},
        ParseCase{"params_key_twice", R"({"run_id":1,"server_id":"s","command_id":2,"nonce":"n","action":"a","params":{"pid":1,"pid":2},"issued_at":3,"signature":""})", ""},
        ParseCase{"byte_order_mark", "\xEF\xBB\xBF{" MV_EIGHT "}", ""},
        ParseCase{"optional_null", "{" MV_EIGHT R"(,"body":null})", "body"},
        ParseCase{"fraction_id", R"({"run_id":1.0,"server_id":"s","command_id":2,"nonce":"n","action":"a","params":{},"issued_at":3,"signature":""})", "run_id"},
        ParseCase{"id_above_i64", R"({"run_id":9223372036854775808,"server_id":"s","command_id":2,"nonce":"n","action":"a","params":{},"issued_at":3,"signature":""})", "run_id"},
        ParseCase{"string_for_int", R"({"run_id":1,"server_id":"s","command_id":"2","nonce":"n","action":"a","params":{},"issued_at":3,"signature":""})", "command_id"},
        ParseCase{"array_eight", R"([1,"s",2,"n","a",{},3,""])", ""},
        ParseCase{"array_twelve", R"([1,"s",2,"n","a",{},3,"","bash","b","e","f"])", ""},
        ParseCase{"array_seven", R"([1,"s",2,"n","a",{},3])", "invalid length 7, expected struct SignedCommand with 12 elements"},
        ParseCase{"array_thirteen", R"([1,"s",2,"n","a",{},3,"","","","","",""])", "invalid length 13"},
        ParseCase{"not_json", "{", "parse error"},
        ParseCase{"too_deep", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]", "recursion limit"},
        ParseCase{"number_root", "5", "invalid type"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseSignedCommand, OptionalFieldsDefaultToEmpty) {
  auto c = parse_signed_command("{" MV_EIGHT "}");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->interpreter, "");
  EXPECT_EQ(c->body, "");
  EXPECT_EQ(c->edition_action, "");
  EXPECT_EQ(c->edition_signature, "");
  EXPECT_EQ(c->params, json::object());
}

// --- trust anchors --------------------------------------------------------

BuiltInTrust test_trust() {
  return {"own.example", "11", "second.example", "22", "33"};
}

TEST(TrustAnchors, EditionKeyFollowsTheCabinetHost) {
  struct Case {
    const char* url;
    const char* edition;  // nullptr: none
  } cases[] = {
      {"https://own.example", "11"},
      {"  https://OWN.Example/path?x#y ", "11"},
      {"https://second.example/", "22"},
      {"https://own.example:443/", nullptr},
      {"http://own.example/", nullptr},
      {"HTTPS://own.example/", nullptr},
      {"https://user@own.example/", nullptr},
      {"https://own.example.evil/", nullptr},
      {"", nullptr},
  };
  for (const auto& tc : cases) {
    auto a = trust_anchors_for(tc.url, test_trust());
    EXPECT_EQ(a.legacy_key, "33") << tc.url;
    if (tc.edition) {
      ASSERT_TRUE(a.edition_key) << tc.url;
      EXPECT_EQ(*a.edition_key, tc.edition) << tc.url;
    } else {
      EXPECT_FALSE(a.edition_key) << tc.url;
    }
  }
}

TEST(TrustAnchors, BuiltInKeysAreValidPoints) {
  const auto& t = built_in_trust();
  for (const auto& key : {t.own_edition_key, t.second_edition_key, t.legacy_key}) {
    auto st = ed25519_verify(key, "m", std::string(128, '0'));
    EXPECT_EQ(st.error(), "signature verify failed: Ed25519 signature does not match");
  }
}

// --- Ed25519 --------------------------------------------------------------

TEST(Ed25519Verify, ChecksKeySignatureAndMessage) {
  TestKey key;
  const std::string sig = key.sign_hex("hello");
  std::string upper_key = key.public_hex();
  for (char& ch : upper_key) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The identity point (small order) is 32 bytes of hex but not a usable key.
  const std::string identity = "01" + std::string(62, '0');
  struct Case {
    std::string key, message, sig, error;
  } cases[] = {
      {key.public_hex(), "hello", sig, ""},
      {upper_key, "hello", sig, ""},
      {key.public_hex(), "hellO", sig, "signature verify failed: "},
      {"abc", "hello", sig, "bad pubkey hex: Odd number of digits"},
      {"zz" + key.public_hex().substr(2), "hello", sig,
       "bad pubkey hex: Invalid character 'z' at position 0"},
      {key.public_hex().substr(0, 62), "hello", sig, "pubkey must be 32 bytes"},
      {identity, "hello", sig, "bad pubkey: "},
      {key.public_hex(), "hello", sig.substr(1), "bad signature hex: Odd number of digits"},
      {key.public_hex(), "hello", sig.substr(0, 126) + "g0",
       "bad signature hex: Invalid character 'g' at position 126"},
      {key.public_hex(), "hello", sig.substr(2), "signature must be 64 bytes"},
  };
  for (const auto& tc : cases) {
    // A key is checked once, when it is made: it answers every later call
    // alike, and a key refused once stays refused.
    const TrustKey checked_key(tc.key);
    for (const auto& st : {ed25519_verify(checked_key, tc.message, tc.sig),
                           ed25519_verify(checked_key, tc.message, tc.sig)}) {
      if (tc.error.empty()) {
        EXPECT_TRUE(st) << st.error();
      } else {
        ASSERT_FALSE(st) << tc.error;
        EXPECT_EQ(st.error().substr(0, tc.error.size()), tc.error);
      }
    }
  }
}

// --- signature policy -----------------------------------------------------

struct PolicyFixture : ::testing::Test {
  TestKey edition, legacy, stranger;
  TrustAnchors with_edition() const { return {edition.public_hex(), legacy.public_hex()}; }
  TrustAnchors without_edition() const { return {std::nullopt, legacy.public_hex()}; }
};

TEST_F(PolicyFixture, Matrix) {
  enum Pair { kNone, kLegacy, kEdition, kBoth };
  struct Case {
    const char* name;
    Pair pair;
    bool edition_key;
    std::string legacy_action, edition_action;
    std::string expected;  // effective action, or "!" + refusal
  } cases[] = {
      {"nothing_with_key", kNone, true, "catalog:reboot", "", "!no acceptable signature: no edition pair came and no legacy pair came"},
      {"nothing_without_key", kNone, false, "catalog:reboot", "", "!no acceptable signature: edition key unknown for this cabinet and no legacy pair came"},
      {"edition_only_without_key", kEdition, false, "", "catalog:reboot", "!no acceptable signature: edition key unknown for this cabinet and no legacy pair came"},
      {"legacy_catalog", kLegacy, true, "catalog:reboot", "", "catalog:reboot"},
      {"legacy_script", kLegacy, false, "script:abc", "", "script:abc"},
      {"legacy_script2", kLegacy, true, "script2:bash:abc", "", "!legacy pair cannot carry script2"},
      {"edition_catalog", kEdition, true, "", "catalog:reboot", "catalog:reboot"},
      {"edition_script2", kEdition, true, "", "script2:bash:abc", "script2:bash:abc"},
      {"edition_script", kEdition, true, "", "script:abc", "!edition pair must name script2, not script"},
      {"both_prefers_edition", kBoth, true, "catalog:reboot", "catalog:clear_temp", "catalog:clear_temp"},
      {"both_without_key_uses_legacy", kBoth, false, "catalog:reboot", "catalog:clear_temp", "catalog:reboot"},
  };
  for (const auto& tc : cases) {
    SignedCommand c = base_command();
    c.action = tc.legacy_action;
    c.edition_action = tc.edition_action;
    if (tc.pair == kLegacy || tc.pair == kBoth) sign_legacy(c, legacy);
    if (tc.pair == kEdition || tc.pair == kBoth) sign_edition(c, edition);
    auto r = check_signature(c, tc.edition_key ? with_edition() : without_edition());
    if (tc.expected[0] == '!') {
      EXPECT_FALSE(r) << tc.name;
      EXPECT_EQ(r.error(), tc.expected.substr(1)) << tc.name;
    } else {
      EXPECT_TRUE(r) << tc.name << ": " << r.error();
      if (r) {
        EXPECT_EQ(r.value(), tc.expected) << tc.name;
      }
    }
  }
}

TEST_F(PolicyFixture, WrongKeyOrTamperedEnvelopeIsRefused) {
  SignedCommand c = base_command();
  c.edition_action = "catalog:reboot";
  sign_edition(c, stranger);
  sign_legacy(c, legacy);  // a right legacy pair does not rescue a wrong edition pair
  auto r = check_signature(c, with_edition());
  EXPECT_EQ(r.error().rfind("signature (edition key): signature verify failed: ", 0), 0u)
      << r.error();

  SignedCommand tampered = base_command();
  sign_legacy(tampered, legacy);
  tampered.params = json{{"x", 1}};
  EXPECT_EQ(check_signature(tampered, without_edition()).error().rfind("signature: ", 0), 0u);

  SignedCommand moved = base_command();
  sign_legacy(moved, legacy);
  moved.server_id = "dev-2";
  EXPECT_FALSE(check_signature(moved, without_edition()));
}

// --- plans ----------------------------------------------------------------

TEST(PlanForAction, CatalogueAndScripts) {
  const std::string hello_hash = sha256_hex("echo hi");
  ASSERT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  struct Case {
    const char* name;
    std::string action;
    json params;
    std::string interpreter, body;
    std::variant<CommandPlan, std::string> expected;
  } cases[] = {
      {"inventory", "catalog:collect_inventory_now", nullptr, "", "", InventoryRefreshPlan{}},
      {"processes", "catalog:list_processes", nullptr, "", "", ProcessListPlan{}},
      {"clear_temp", "catalog:clear_temp", json::object(), "", "", ScriptPlan{"bash", "rm -rf /tmp/* 2>/dev/null || true"}},
      {"reboot", "catalog:reboot", nullptr, "", "", ScriptPlan{"bash", "shutdown -r now"}},
      {"service", "catalog:restart_service", {{"name", "ssh.service@1_a-b"}}, "", "", ScriptPlan{"bash", "systemctl restart ssh.service@1_a-b"}},
      {"service_no_name", "catalog:restart_service", json::object(), "", "", std::string("restart_service requires params.name")},
      {"service_params_array", "catalog:restart_service", json::array({"x"}), "", "", std::string("restart_service requires params.name")},
      {"service_number", "catalog:restart_service", {{"name", 5}}, "", "", std::string("restart_service requires params.name")},
      {"service_space", "catalog:restart_service", {{"name", "a b"}}, "", "", std::string("invalid service name: \"a b\"")},
      {"service_empty", "catalog:restart_service", {{"name", ""}}, "", "", std::string("invalid service name: \"\"")},
      {"service_quoted", "catalog:restart_service", {{"name", "x;\"\t\n\x01"}}, "", "", std::string("invalid service name: \"x;\\\"\\t\\n\\u{1}\"")},
      {"kill", "catalog:kill_process", {{"pid", 42}, {"name", "Finder"}, {"start_time", 0}}, "", "", KillProcessPlan{42, "Finder", 0}},
      {"kill_max", "catalog:kill_process", {{"pid", 4294967295u}, {"name", std::string(260, 'x')}, {"start_time", 18446744073709551615u}}, "", "", KillProcessPlan{4294967295u, std::string(260, 'x'), 18446744073709551615u}},
      {"kill_pid0", "catalog:kill_process", {{"pid", 0}, {"name", "a"}, {"start_time", 0}}, "", "", std::string("kill_process requires params.pid")},
      {"kill_pid_string", "catalog:kill_process", {{"pid", "42"}, {"name", "a"}, {"start_time", 0}}, "", "", std::string("kill_process requires params.pid")},
      {"kill_pid_big", "catalog:kill_process", {{"pid", 4294967296u}, {"name", "a"}, {"start_time", 0}}, "", "", std::string("kill_process requires params.pid")},
      {"kill_pid_float", "catalog:kill_process", {{"pid", 42.0}, {"name", "a"}, {"start_time", 0}}, "", "", std::string("kill_process requires params.pid")},
      {"kill_name_long", "catalog:kill_process", {{"pid", 42}, {"name", std::string(261, 'x')}, {"start_time", 0}}, "", "", std::string("kill_process requires params.name")},
      {"kill_name_empty", "catalog:kill_process", {{"pid", 42}, {"name", ""}, {"start_time", 0}}, "", "", std::string("kill_process requires params.name")},
      {"kill_start_negative", "catalog:kill_process", {{"pid", 42}, {"name", "a"}, {"start_time", -1}}, "", "", std::string("kill_process requires params.start_time")},
      {"kill_no_start", "catalog:kill_process", {{"pid", 42}, {"name", "a"}}, "", "", std::string("kill_process requires params.start_time")},
      {"unknown_entry", "catalog:format_disk", nullptr, "", "", std::string("unknown catalog action: format_disk")},
      {"script2", "script2:bash:" + hello_hash, nullptr, "bash", "echo hi", ScriptPlan{"bash", "echo hi"}},
      {"script2_python", "script2:python:" + hello_hash, nullptr, "python", "echo hi", ScriptPlan{"python", "echo hi"}},
      {"script2_one_part", "script2:bash", nullptr, "bash", "echo hi", std::string("malformed script2 action: script2:bash")},
      {"script2_three_parts", "script2:bash:x:y", nullptr, "bash", "echo hi", std::string("malformed script2 action: script2:bash:x:y")},
      {"script2_served_other", "script2:bash:" + hello_hash, nullptr, "python", "echo hi", std::string("interpreter mismatch: signed \"bash\", served \"python\"")},
      {"script2_unknown_interp", "script2:cmd:" + hello_hash, nullptr, "cmd", "echo hi", std::string("interpreter mismatch: signed \"cmd\", served \"cmd\"")},
      {"script2_body_changed", "script2:bash:" + hello_hash, nullptr, "bash", "echo ho", std::string("script body hash mismatch")},
      {"script2_upper_hash", "script2:bash:" + [&] { std::string h = hello_hash; for (char& ch : h) ch = static_cast<char>(std::toupper(ch)); return h; }(), nullptr, "bash", "echo hi", std::string("script body hash mismatch")},
      {"script2_empty_body", "script2:bash:" + sha256_hex(""), nullptr, "bash", "", std::string("empty interpreter or body")},
      {"script", "script:" + hello_hash, nullptr, "anything", "echo hi", ScriptPlan{"anything", "echo hi"}},
      {"script_no_interp", "script:" + hello_hash, nullptr, "", "echo hi", std::string("empty interpreter or body")},
      {"script_body_changed", "script:" + hello_hash, nullptr, "bash", "rm -rf ~", std::string("script body hash mismatch")},
      {"other", "run:whatever", nullptr, "", "", std::string("unrecognized action: run:whatever")},
  };
  for (const auto& tc : cases) {
    SignedCommand c = base_command();
    c.params = tc.params;
    c.interpreter = tc.interpreter;
    c.body = tc.body;
    auto r = plan_for_action(c, tc.action);
    if (auto* want = std::get_if<std::string>(&tc.expected)) {
      EXPECT_FALSE(r) << tc.name;
      EXPECT_EQ(r.error(), *want) << tc.name;
    } else {
      ASSERT_TRUE(r) << tc.name << ": " << r.error();
      EXPECT_TRUE(r.value() == std::get<CommandPlan>(tc.expected)) << tc.name;
    }
  }
}

// --- verify_command -------------------------------------------------------

struct VerifyFixture : PolicyFixture {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("mv-verify-" + std::to_string(::getpid()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string store_path() const { return (dir / "nonces.txt").string(); }

  SignedCommand signed_command(std::int64_t issued_at, const std::string& nonce,
                               const std::string& action = "catalog:list_processes") {
    SignedCommand c = base_command();
    c.issued_at = issued_at;
    c.nonce = nonce;
    c.action = action;
    sign_legacy(c, legacy);
    return c;
  }
};

TEST_F(VerifyFixture, FreshnessDeviceAndReplay) {
  const std::int64_t now = 1700000000;
  NonceStore store(store_path());
  struct Case {
    const char* name;
    SignedCommand command;
    std::string own_id;
    std::string error;  // empty: accepted
  } cases[] = {
      {"past_600", signed_command(now - 600, "a"), "dev-1", ""},
      {"future_600", signed_command(now + 600, "b"), "dev-1", ""},
      {"past_601", signed_command(now - 601, "c"), "dev-1", "command outside freshness window: issued_at=1699999399 now=1700000000"},
      {"future_601", signed_command(now + 601, "d"), "dev-1", "command outside freshness window: issued_at=1700000601 now=1700000000"},
      {"extreme_past", signed_command(INT64_MIN, "e"), "dev-1", "command outside freshness window: issued_at=-9223372036854775808 now=1700000000"},
      {"replay", signed_command(now, "a"), "dev-1", "replayed nonce"},
      {"other_device", signed_command(now, "f"), "dev-2", "wrong_device"},
      {"own_id_unknown", signed_command(now, "g"), "", "wrong_device"},
      {"case_differs", signed_command(now, "h"), "DEV-1", "wrong_device"},
      {"unknown_entry_uses_nonce", signed_command(now, "i", "catalog:nope"), "dev-1", "unknown catalog action: nope"},
      {"after_refused_plan", signed_command(now, "i"), "dev-1", "replayed nonce"},
      {"wrong_device_keeps_nonce", signed_command(now, "f"), "dev-1", ""},
  };
  for (auto& tc : cases) {
    auto r = verify_command(tc.command, without_edition(), tc.own_id, now, store);
    EXPECT_EQ(r.error(), tc.error) << tc.name;
  }
}

TEST_F(VerifyFixture, ReplayIsRefusedAfterRestart) {
  const std::int64_t now = 1700000000;
  auto command = signed_command(now, "once");
  {
    NonceStore store = NonceStore::load(store_path());
    ASSERT_TRUE(verify_command(command, without_edition(), "dev-1", now, store));
  }
  NonceStore reloaded = NonceStore::load(store_path());
  EXPECT_EQ(verify_command(command, without_edition(), "dev-1", now + 5, reloaded).error(),
            "replayed nonce");
}

}  // namespace
}  // namespace mirvan::rmm
