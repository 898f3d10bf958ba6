#include <gtest/gtest.h>

#include "rmm/cabinet_client.h"
#include "rmm/phone_home.h"

namespace mirvan::rmm {
namespace {

TEST(CabinetUrl, OnlyHttpsOrLoopbackHttp) {
  struct Case {
    const char* url;
    const char* used;  // nullptr: refused
  } cases[] = {
      {"https://cabinet.example", "https://cabinet.example"},
      {"  https://cabinet.example/base/ \n", "https://cabinet.example/base/"},
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"http://localhost:8080/x", "http://localhost:8080/x"},
      {"http://[::1]/", "http://[::1]/"},
      {"http://LOCALHOST:1", "http://LOCALHOST:1"},
      {"http://localhost:80@evil.example/", nullptr},
      {"https://user:pw@cabinet.example/", nullptr},
      {"http://localhost.evil.example/", nullptr},
      {"http://127.0.0.1.evil.example/", nullptr},
      {"http://cabinet.example/", nullptr},
      {"HTTPS://cabinet.example/", nullptr},
      {"Http://localhost/", nullptr},
      {"ftp://localhost/", nullptr},
      {"https://", nullptr},
      {"", nullptr},
  };
  for (const auto& tc : cases) {
    auto r = cabinet_url_allowed(tc.url);
    if (tc.used) {
      ASSERT_TRUE(r) << tc.url;
      EXPECT_EQ(*r, tc.used);
    } else {
      EXPECT_FALSE(r) << tc.url;
    }
  }
  auto refused = CabinetClient::create("http://example.org", "t", {});
  EXPECT_EQ(refused.error(),
            "refusing non-HTTPS cabinet url (token would be sent in cleartext): http://example.org");
}

TEST(CabinetUrl, RequestUrlDropsTrailingSlashes) {
  EXPECT_EQ(cabinet_request_url("https://c.example///", "health/"),
            "https://c.example/api/rmm/health/");
  EXPECT_EQ(cabinet_request_url("https://c.example/base", "commands/-5/result/"),
            "https://c.example/base/api/rmm/commands/-5/result/");
}

TEST(PollResponse, WholeAnswerOrNothing) {
  const std::string cmd =
      R"({"run_id":1,"server_id":"s","command_id":2,"nonce":"n","action":"a","params":{"k":1,"k":2},"issued_at":3,"signature":""})";
  struct Case {
    std::string body;
    int commands;  // -1: unusable
    std::optional<std::uint64_t> hint;
  } cases[] = {
      {R"({"commands": [], "next_poll_s": null})", 0, std::nullopt},
      {R"({"commands": [], "next_poll_s": 0, "extra": true})", 0, 0},
      {R"({"commands": [)" + cmd + "," + cmd + R"(]})", 2, std::nullopt},
      {R"([[)" + cmd + R"(], 45])", 1, 45},
      {R"([[], null])", 0, std::nullopt},
      {R"([[]])", -1, std::nullopt},
      {R"({"next_poll_s": 5})", -1, std::nullopt},
      {R"({"commands": [], "commands": []})", -1, std::nullopt},
      {R"({"commands": [], "next_poll_s": -1})", -1, std::nullopt},
      {R"({"commands": [], "next_poll_s": 1.5})", -1, std::nullopt},
      {R"({"commands": [], "next_poll_s": "5"})", -1, std::nullopt},
      {R"({"commands": {}})", -1, std::nullopt},
      {R"({"commands": [)" + cmd + R"(, {"run_id": 1}]})", -1, std::nullopt},
      {R"({"commands": [{"run_id":1,"run_id":1,"server_id":"s","command_id":2,"nonce":"n","action":"a","params":{},"issued_at":3,"signature":""}]})", -1, std::nullopt},
      {"not json", -1, std::nullopt},
  };
  for (const auto& tc : cases) {
    auto r = parse_poll_response(tc.body);
    if (tc.commands < 0) {
      EXPECT_EQ(r.error(), "error decoding response body") << tc.body;
      continue;
    }
    ASSERT_TRUE(r) << tc.body;
    EXPECT_EQ(r->commands.size(), static_cast<std::size_t>(tc.commands)) << tc.body;
    EXPECT_EQ(r->next_poll_s, tc.hint) << tc.body;
  }
}

TEST(PhoneHomeSchedule, PauseAndBackoff) {
  using std::chrono::seconds;
  struct Case {
    std::optional<std::uint64_t> hint;
    seconds pause;
  } cases[] = {{std::nullopt, seconds(30)}, {0, seconds(3)},   {3, seconds(3)},
               {10, seconds(10)},           {45, seconds(30)}, {UINT64_MAX, seconds(30)}};
  for (const auto& tc : cases) EXPECT_EQ(pause_after_pass(tc.hint, seconds(30)), tc.pause);
  EXPECT_EQ(pause_after_pass(20, seconds(5)), seconds(5));

  std::vector<long> pauses;
  seconds b(1);
  for (int i = 0; i < 9; ++i) {
    pauses.push_back(static_cast<long>(b.count()));
    b = next_backoff(b);
  }
  EXPECT_EQ(pauses, (std::vector<long>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
}

TEST(HttpReason, KnownAndUnknown) {
  EXPECT_EQ(http_reason_phrase(401), "Unauthorized");
  EXPECT_EQ(http_reason_phrase(302), "Found");
  EXPECT_EQ(http_reason_phrase(599), "<unknown status code>");
}

}  // namespace
}  // namespace mirvan::rmm
