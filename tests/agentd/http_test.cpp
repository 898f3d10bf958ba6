// Raw HTTP requests against a daemon on an ephemeral loopback port: every refusal of the
// front end in its order and with its text, token and session access, body limits, markers
// and the audit log.
#include <gtest/gtest.h>
#include <pwd.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "shared/spawn.h"
#include "shared/state_dir.h"
#include "test_support.h"

namespace mirvan::agentd::testing {
namespace {

constexpr std::int64_t kNow = 1'700'000'000;
const std::string kAuth = "Authorization: Bearer T0ken\r\n";
const std::string kPing = R"({"method":"ping","params":{}})";
const std::string kBadFraming = R"({"error":"bad request framing","ok":false})";
const std::string kPingReply =
    R"({"ok":true,"result":{"agent":"mirvan-agentd","mutating":false,"ok":true,"version":"0.1.0"}})";

std::string raw(const std::string& start_line, const std::string& headers, const std::string& body) {
  return start_line + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

std::string hex(std::size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%zx", n);
  return buf;
}

std::size_t count_lines(const std::filesystem::path& file) {
  const std::string text = read_text(file);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class HttpFrontEnd : public ::testing::Test {
 protected:
  HttpFrontEnd() : now_(std::make_shared<std::atomic<std::int64_t>>(kNow)) {}
  void SetUp() override { daemon_ = std::make_unique<TestDaemon>(test_config(dir_.path(), now_)); }

  std::filesystem::path audit() const { return dir_.path() / "agentd-audit.jsonl"; }
  void write_marker(const std::string& content) {
    ASSERT_TRUE(write_private_file(dir_.path() / "remote-session-active", content, WriteMode::kTruncate));
  }

  TempDir dir_;
  std::shared_ptr<std::atomic<std::int64_t>> now_;
  std::unique_ptr<TestDaemon> daemon_;
};

struct HttpCase {
  const char* name;
  std::string request;
  int status;
  std::string body;  // exact reply body
  bool audited;
};

TEST_F(HttpFrontEnd, RequestTable) {
  const std::string big_json_ping = kPing + std::string(1048576 - kPing.size(), ' ');
  const std::string unknown_empty = R"({"error":"unknown method: ","ok":false})";
  const std::string read_hosts = R"({"method":"read_file","params":{"path":"/etc/hostname"}})";
  const HttpCase cases[] = {
      {"ping needs no token", rpc_request(kPing), 200, kPingReply, true},
      {"origin refused", rpc_request(kPing, "Origin: http://localhost\r\n" + kAuth), 403,
       R"({"error":"cross-origin forbidden","ok":false})", false},
      {"empty origin refused", rpc_request(kPing, "Origin:\r\n"), 403,
       R"({"error":"cross-origin forbidden","ok":false})", false},
      {"same-origin fetch refused", rpc_request(kPing, "Sec-Fetch-Site: same-origin\r\n"), 403,
       R"({"error":"cross-site forbidden","ok":false})", false},
      {"fetch site NONE passes", rpc_request(kPing, "Sec-Fetch-Site:  NONE \r\n"), 200, kPingReply,
       true},
      {"empty fetch site passes", rpc_request(kPing, "sec-fetch-site:\r\n"), 200, kPingReply, true},
      {"host with capitals and port passes",
       raw("POST /rpc HTTP/1.1", "Host: LOCALHOST:21118\r\nContent-Type: application/json\r\n", kPing),
       200, kPingReply, true},
      {"ipv6 loopback host passes",
       raw("POST /rpc HTTP/1.1", "Host: [::1]\r\nContent-Type: application/json\r\n", kPing), 200,
       kPingReply, true},
      {"no host header passes",
       raw("POST /rpc HTTP/1.1", "Content-Type: application/json\r\n", kPing), 200, kPingReply, true},
      {"look-alike host refused",
       raw("POST /rpc HTTP/1.1", "Host: 127.0.0.1.evil\r\nContent-Type: application/json\r\n", kPing),
       403, R"({"error":"invalid host","ok":false})", false},
      {"host colon without digits refused",
       raw("POST /rpc HTTP/1.1", "Host: localhost:\r\nContent-Type: application/json\r\n", kPing),
       403, R"({"error":"invalid host","ok":false})", false},
      {"second host header checked too",
       raw("POST /rpc HTTP/1.1",
           "Host: 127.0.0.1\r\nHost: evil.example\r\nContent-Type: application/json\r\n", kPing),
       403, R"({"error":"invalid host","ok":false})", false},
      {"first offending header decides (host before origin)",
       raw("POST /rpc HTTP/1.1", "Host: evil\r\nOrigin: x\r\nContent-Type: application/json\r\n", kPing),
       403, R"({"error":"invalid host","ok":false})", false},
      {"first offending header decides (origin before host)",
       raw("POST /rpc HTTP/1.1", "Origin: x\r\nHost: evil\r\nContent-Type: application/json\r\n", kPing),
       403, R"({"error":"cross-origin forbidden","ok":false})", false},
      {"origin beats a missing content type",
       raw("POST /rpc HTTP/1.1", "Host: 127.0.0.1\r\nOrigin: x\r\n", kPing), 403,
       R"({"error":"cross-origin forbidden","ok":false})", false},
      {"text/plain refused", raw("POST /rpc HTTP/1.1", "Host: 127.0.0.1\r\nContent-Type: text/plain\r\n", kPing),
       415, R"({"error":"content-type must be application/json","ok":false})", false},
      {"content type with charset passes",
       raw("POST /rpc HTTP/1.1", "Content-Type:  Application/JSON; charset=utf-8\r\n", kPing), 200,
       kPingReply, true},
      {"one json content type among several passes",
       raw("POST /rpc HTTP/1.1", "Content-Type: text/plain\r\nContent-Type: application/json\r\n", kPing),
       200, kPingReply, true},
      {"content type checked before the path", raw("GET / HTTP/1.1", "Host: localhost\r\n", ""), 415,
       R"({"error":"content-type must be application/json","ok":false})", false},
      {"wrong path", raw("GET / HTTP/1.1", "Content-Type: application/json\r\n", ""), 404,
       R"({"error":"not found","ok":false})", false},
      {"trailing slash", raw("POST /rpc/ HTTP/1.1", "Content-Type: application/json\r\n", kPing), 404,
       R"({"error":"not found","ok":false})", false},
      {"query string", raw("POST /rpc?x=1 HTTP/1.1", "Content-Type: application/json\r\n", kPing), 404,
       R"({"error":"not found","ok":false})", false},
      {"GET /rpc", raw("GET /rpc HTTP/1.1", "Content-Type: application/json\r\n", kPing), 404,
       R"({"error":"not found","ok":false})", false},
      {"body of exactly 1 MiB is read", rpc_request(big_json_ping), 200, kPingReply, true},
      {"one byte more is too large", rpc_request(big_json_ping + " "), 413,
       R"({"error":"body too large","ok":false})", false},
      {"announced size too large", "POST /rpc HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 99999999\r\n\r\n", 413,
       R"({"error":"body too large","ok":false})", false},
      {"bad origin costs no body", "POST /rpc HTTP/1.1\r\nOrigin: x\r\nContent-Type: application/json\r\nContent-Length: 99999999\r\n\r\n", 403,
       R"({"error":"cross-origin forbidden","ok":false})", false},
      {"chunked body over 1 MiB",
       "POST /rpc HTTP/1.1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
       "100001\r\n" + std::string(0x100001, ' ') + "\r\n0\r\n\r\n",
       413, R"({"error":"body too large","ok":false})", false},
      {"chunked body is read",
       "POST /rpc HTTP/1.1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5\r\n{\"met\r\n" + hex(kPing.size() - 5) + "\r\n" + kPing.substr(5) + "\r\n0\r\n\r\n",
       200, kPingReply, true},
      // A body's end must be known the same way on both sides: only a lone "chunked" or a
      // Content-Length frames it.
      {"identity coding next to a length",
       raw("POST /rpc HTTP/1.1", "Content-Type: application/json\r\nTransfer-Encoding: identity\r\n", kPing),
       400, kBadFraming, false},
      {"look-alike coding next to a length",
       raw("POST /rpc HTTP/1.1", "Content-Type: application/json\r\nTransfer-Encoding: xchunked\r\n", kPing),
       400, kBadFraming, false},
      {"chunked not last next to a length",
       raw("POST /rpc HTTP/1.1",
           "Content-Type: application/json\r\nTransfer-Encoding: chunked, identity\r\n", kPing),
       400, kBadFraming, false},
      {"unknown coding without a length",
       "POST /rpc HTTP/1.1\r\nContent-Type: application/json\r\nTransfer-Encoding: gzip\r\n\r\n",
       400, kBadFraming, false},
      {"length before chunked",
       "POST /rpc HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 5\r\n"
       "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       400, kBadFraming, false},
      {"invalid UTF-8 body", rpc_request("{\"method\":\"ping\xff\"}"), 400,
       R"({"error":"bad body","ok":false})", false},
      {"not JSON with the token is dispatched", rpc_request("hello", kAuth), 200, unknown_empty, true},
      {"not JSON without the token", rpc_request("hello"), 401,
       R"({"error":"unauthorized","ok":false})", false},
      {"method not a string", rpc_request(R"({"method":5})", kAuth), 200, unknown_empty, true},
      {"unknown method without token", rpc_request(R"({"method":"nope"})"), 401,
       R"({"error":"unauthorized","ok":false})", false},
      {"unknown method with token", rpc_request(R"({"method":"nope"})", kAuth), 200,
       R"({"error":"unknown method: nope","ok":false})", true},
      {"read_file without token", rpc_request(read_hosts), 401,
       R"({"error":"unauthorized","ok":false})", false},
      {"two right authorization headers", rpc_request(read_hosts, kAuth + kAuth), 401,
       R"({"error":"unauthorized","ok":false})", false},
      {"bearer in small letters", rpc_request(read_hosts, "Authorization: bearer T0ken\r\n"), 401,
       R"({"error":"unauthorized","ok":false})", false},
      {"token with a trailing blank", rpc_request(read_hosts, "Authorization: Bearer T0ken \r\n"),
       200, "", true},  // header values lose surrounding blanks on the wire
      {"session-class method without token or marker", rpc_request(R"({"method":"ui_tree"})"), 401,
       R"({"error":"unauthorized","ok":false})", false},
      {"token-class method without the token", rpc_request(R"({"method":"get_system_info"})"),
       401, R"({"error":"unauthorized","ok":false})", false},
      {"grant naming a field twice",
       rpc_request(R"({"method":"terminate_process","params":{"run_id":1,"run_id":1,"server_id":"s",)"
                   R"("command_id":7,"nonce":"n","action":"a","params":{},"issued_at":1,"signature":""}})",
                   kAuth),
       200, R"({"error":"bad_request: duplicate field `run_id`","ok":false})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = count_lines(audit());
    const RawReply reply = exchange(daemon_->port(), c.request);
    EXPECT_EQ(reply.status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(reply.body, c.body);
    }
    EXPECT_NE(reply.head.find("Content-Type: application/json"), std::string::npos);
    EXPECT_EQ(count_lines(audit()), before + (c.audited ? 1 : 0));
  }
}

TEST_F(HttpFrontEnd, SessionMarkerAges) {
  struct Case {
    const char* name;
    std::optional<std::string> marker;
    int status;
  };
  const Case cases[] = {
      {"no marker", std::nullopt, 401},
      {"now", std::to_string(kNow), 200},
      {"20 seconds old", std::to_string(kNow - 20), 200},
      {"21 seconds old", std::to_string(kNow - 21), 401},
      {"5 seconds ahead", std::to_string(kNow + 5), 200},
      {"blanks and plus sign", " +" + std::to_string(kNow) + "\n", 200},
      {"malformed", "soon", 401},
      {"negative", "-5", 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_.path() / "remote-session-active");
    if (c.marker) write_marker(*c.marker);
    EXPECT_EQ(exchange(daemon_->port(), rpc_request(R"({"method":"ui_tree"})")).status, c.status);
    // The session never opens token-only methods.
    EXPECT_EQ(exchange(daemon_->port(), rpc_request(R"({"method":"list_dir","params":{"path":"/"}})")).status,
              401);
  }
}

TEST_F(HttpFrontEnd, ActivityMarkerAndAuditLines) {
  const auto activity = dir_.path() / "agentd-activity";
  EXPECT_EQ(exchange(daemon_->port(), rpc_request(kPing, kAuth)).status, 200);
  EXPECT_FALSE(std::filesystem::exists(activity));
  EXPECT_EQ(exchange(daemon_->port(), rpc_request(R"({"method":"list_processes","params":{"limit":1}})", kAuth)).status, 200);
  EXPECT_FALSE(std::filesystem::exists(activity));
  EXPECT_EQ(exchange(daemon_->port(), rpc_request(R"({"method":"ui_tree"})", kAuth)).status, 200);
  EXPECT_EQ(read_text(activity), std::to_string(kNow));
  EXPECT_EQ(std::filesystem::status(activity).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  EXPECT_EQ(exchange(daemon_->port(), rpc_request(R"({"method":"read_file","params":{"path":7}})", kAuth)).status, 200);
  EXPECT_EQ(exchange(daemon_->port(), rpc_request(R"({"method":"terminate_process","params":{"params":{"pid":42}}})", kAuth)).status, 200);
  const std::string log = read_text(audit());
  const std::string expected =
      "{\"arg\":null,\"error\":null,\"method\":\"ping\",\"ok\":true,\"ts\":1700000000}\n"
      "{\"arg\":null,\"error\":null,\"method\":\"list_processes\",\"ok\":true,\"ts\":1700000000}\n"
      "{\"arg\":null,\"error\":\"CGWindowListCopyWindowInfo returned null\",\"method\":\"ui_tree\",\"ok\":false,\"ts\":1700000000}\n"
      "{\"arg\":7,\"error\":\"missing param: path\",\"method\":\"read_file\",\"ok\":false,\"ts\":1700000000}\n";
  EXPECT_EQ(log.substr(0, expected.size()), expected);
  EXPECT_NE(log.find("{\"arg\":42,\"error\":\"bad_request: "), std::string::npos);
}

TEST_F(HttpFrontEnd, UnusableTokenStillAnswersPing) {
  for (const std::string& token : {std::string("nil-value"), std::string(""), std::string(" \t")}) {
    SCOPED_TRACE(token);
    auto config = test_config(dir_.path(), now_);
    config.token = token;
    TestDaemon daemon(config);
    EXPECT_EQ(exchange(daemon.port(), rpc_request(kPing)).body, kPingReply);
    const std::string auth = "Authorization: Bearer " + token + "\r\n";
    EXPECT_EQ(exchange(daemon.port(), rpc_request(R"({"method":"list_dir","params":{"path":"/"}})", auth)).status, 401);
    EXPECT_EQ(exchange(daemon.port(), rpc_request(R"({"method":"ui_tree"})", auth)).status, 401);
    write_marker(std::to_string(kNow));
    EXPECT_EQ(exchange(daemon.port(), rpc_request(R"({"method":"ui_tree"})", auth)).status, 200);
    std::filesystem::remove(dir_.path() / "remote-session-active");
  }
}

TEST_F(HttpFrontEnd, KeepAliveAndContinue) {
  RawClient client(daemon_->port());
  ASSERT_TRUE(client.send(rpc_request(kPing) + rpc_request(kPing)));
  EXPECT_EQ(client.read_reply().body, kPingReply);
  EXPECT_EQ(client.read_reply().body, kPingReply);

  // The interim answer comes only after the header checks passed.
  const std::string head =
      "POST /rpc HTTP/1.1\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
      "Content-Length: " + std::to_string(kPing.size()) + "\r\n\r\n";
  ASSERT_TRUE(client.send(head));
  EXPECT_EQ(client.read_available(2000), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(client.send(kPing));
  EXPECT_EQ(client.read_reply().body, kPingReply);

  RawClient refused(daemon_->port());
  ASSERT_TRUE(refused.send(
      "POST /rpc HTTP/1.1\r\nOrigin: x\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
      "Content-Length: 10\r\n\r\n"));
  const RawReply r = refused.read_reply();
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.head.find("100 Continue"), std::string::npos);
  EXPECT_TRUE(refused.closed_by_peer(2000));
}

TEST_F(HttpFrontEnd, BadFramingClosesTheConnection) {
  // The smuggled second request must never be answered.
  RawClient client(daemon_->port());
  ASSERT_TRUE(client.send(
      raw("POST /rpc HTTP/1.1", "Content-Type: application/json\r\nTransfer-Encoding: identity\r\n",
          rpc_request(kPing))));
  const RawReply reply = client.read_reply();
  EXPECT_EQ(reply.status, 400);
  EXPECT_NE(reply.head.find("Connection: close"), std::string::npos);
  EXPECT_TRUE(client.closed_by_peer(2000));
}

TEST_F(HttpFrontEnd, IdleConnectionDoesNotHoldTheLoop) {
  auto config = test_config(dir_.path(), now_);
  config.read_timeout = std::chrono::milliseconds(200);
  TestDaemon daemon(config);
  RawClient idle(daemon.port());
  RawClient half(daemon.port());
  ASSERT_TRUE(half.send("POST /rpc HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 50\r\n\r\n{"));
  EXPECT_EQ(exchange(daemon.port(), rpc_request(kPing)).body, kPingReply);
  // Both slow clients are cut off at the read time-out.
  EXPECT_TRUE(idle.closed_by_peer(3000));
  EXPECT_TRUE(half.closed_by_peer(3000));
}

}  // namespace
}  // namespace mirvan::agentd::testing

namespace mirvan::agentd::testing {
namespace {

// More idle and stalled connections than the table holds, as one local process can open.
class ConnectionFlood : public HttpFrontEnd {
 protected:
  void SetUp() override {
    auto config = test_config(dir_.path(), now_);
    config.read_timeout = std::chrono::minutes(5);  // only the table may make room
    daemon_ = std::make_unique<TestDaemon>(config);
  }
  void flood(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      auto& c = *hogs_.emplace_back(std::make_unique<RawClient>(daemon_->port()));
      if (i % 2 == 1) {  // half of them stall inside a body
        ASSERT_TRUE(c.send("POST /rpc HTTP/1.1\r\nContent-Type: application/json\r\n"
                           "Content-Length: 1000\r\n\r\n{\"method\""));
      }
    }
  }
  std::vector<std::unique_ptr<RawClient>> hogs_;
};

TEST_F(ConnectionFlood, FreshClientIsServed) {
  flood(300);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(exchange(daemon_->port(), rpc_request(kPing)).body, kPingReply);
    flood(50);  // the flood goes on while others are served
  }
  // The longest-waiting ones made room first.
  EXPECT_TRUE(hogs_.front()->closed_by_peer(2000));
}

TEST_F(ConnectionFlood, ReplyBeingSentIsNeverEvicted) {
  const auto file = dir_.path() / "big.txt";
  std::ofstream(file) << std::string(4 * 1024 * 1024, 'x');
  // A reader that takes its reply slowly: the answer is still being written while the table
  // fills up.
  RawClient slow(daemon_->port(), 4096);
  ASSERT_TRUE(slow.send(rpc_request(
      R"({"method":"read_file","params":{"max_bytes":8388608,"path":")" + file.string() + R"("}})",
      kAuth)));
  ASSERT_TRUE(slow.readable(5000));  // the answer has begun
  flood(400);
  const RawReply reply = slow.read_reply();
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(nlohmann::json::parse(reply.body)["result"]["bytes"], 4 * 1024 * 1024);
}

}  // namespace
}  // namespace mirvan::agentd::testing

namespace mirvan::agentd::testing {
namespace {

// Runs a shell script as the unprivileged user "nobody"; false when that cannot be done here.
bool run_as_other_user(const std::string& script) {
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr) return false;
  const SpawnResult r = run_program(
      {"setpriv",
       {"--reuid=" + std::to_string(nobody->pw_uid), "--regid=" + std::to_string(nobody->pw_gid),
        "--clear-groups", "sh", "-c", script},
       std::chrono::seconds(10)});
  return r.exit_code == 0;
}

// With neither HOME nor XDG_STATE_HOME the state directory sits in the shared temporary
// folder; it can vanish while the daemon runs and be made again by anybody.
TEST(SharedStateDir, AnotherUsersFolderIsNeverTrusted) {
  TempDir shared;
  std::filesystem::permissions(shared.path(), std::filesystem::perms(01777));
  const auto state = shared.path() / "Mirvan";
  const auto now = std::make_shared<std::atomic<std::int64_t>>(kNow);
  ensure_state_dir(state);
  TestDaemon daemon(test_config(state, now));
  const std::string ui_tree = R"({"method":"ui_tree"})";
  ASSERT_EQ(exchange(daemon.port(), rpc_request(ui_tree, kAuth)).status, 200);
  ASSERT_EQ(count_lines(state / "agentd-audit.jsonl"), 1u);

  std::filesystem::remove_all(state);
  // Open to all, a fresh session marker, and an audit file that its maker can read along.
  const std::string plant = "umask 0 && mkdir -m 0777 " + state.string() + " && printf " +
                            std::to_string(kNow) + " > " + state.string() +
                            "/remote-session-active && : > " + state.string() +
                            "/agentd-audit.jsonl";
  if (!run_as_other_user(plant)) GTEST_SKIP() << "needs root to act as a second user";

  for (const char* method : {"list_processes", "gather_diagnostics", "terminate_process"}) {
    SCOPED_TRACE(method);
    const std::string body = std::string(R"({"method":")") + method + R"(","params":{}})";
    EXPECT_EQ(exchange(daemon.port(), rpc_request(body)).status, 401);
  }
  // Still answered with the token, but nothing of it lands in that folder.
  EXPECT_EQ(exchange(daemon.port(), rpc_request(ui_tree, kAuth)).status, 200);
  EXPECT_FALSE(std::filesystem::exists(state / "agentd-activity"));
  EXPECT_EQ(read_text(state / "agentd-audit.jsonl"), "");
  EXPECT_EQ(std::filesystem::status(state).permissions(), std::filesystem::perms(0777));
}

TEST_F(HttpFrontEnd, OnlyAMarkerOfThisUserCounts) {
  const auto marker = dir_.path() / "remote-session-active";
  const std::string ui_tree = R"({"method":"ui_tree"})";
  write_marker(std::to_string(kNow));
  EXPECT_EQ(exchange(daemon_->port(), rpc_request(ui_tree)).status, 200);

  // A link in its place, even to a fresh time, is not a marker.
  std::filesystem::rename(marker, dir_.path() / "elsewhere");
  std::filesystem::create_symlink(dir_.path() / "elsewhere", marker);
  EXPECT_EQ(exchange(daemon_->port(), rpc_request(ui_tree)).status, 401);
  std::filesystem::remove(marker);

  if (::geteuid() != 0) GTEST_SKIP() << "handing the marker to another user needs root";
  write_marker(std::to_string(kNow));
  ASSERT_EQ(::chown(marker.c_str(), 65534, 65534), 0);
  EXPECT_EQ(exchange(daemon_->port(), rpc_request(ui_tree)).status, 401);
}

}  // namespace
}  // namespace mirvan::agentd::testing
