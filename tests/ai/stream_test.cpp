// Provider streams read as they arrive: each style's events cut into reads at every
// position and byte by byte (inside UTF-8 characters and between "\r" and "\n"),
// the event rules of each style, request bodies and the tool list byte for byte.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "models/ai/agent_tools.h"
#include "models/ai/broker.h"
#include "models/ai/provider_stream.h"
#include "shared/guards.h"

using namespace mirvan;

namespace {

struct Parsed {
  MvLlmReply reply;
  QString pieces;  // the text callbacks, joined
  bool stopped = false;
};

// Feeds `body` in reads cut at `cuts` (offsets), then ends the stream.
Parsed parse(MvAiTransport style, const QByteArray& body, const QList<qsizetype>& cuts) {
  Parsed out;
  MvSseEventParser parser(style, [&](const QString& t) { out.pieces += t; });
  MvSseFeed feed(parser);
  qsizetype from = 0;
  for (qsizetype cut : cuts + QList<qsizetype>{body.size()}) {
    if (!feed.bytes(body.constData() + from, cut - from)) {
      out.stopped = true;
      break;
    }
    from = cut;
  }
  if (!out.stopped) feed.end();
  out.reply = parser.finish();
  return out;
}

QString callsText(const MvLlmReply& r) {
  QStringList out;
  for (const auto& c : r.toolCalls)
    out << c.id + "|" + c.name + "|" + QString::fromStdString(c.args.dump());
  return out.join(" ; ");
}

struct Stream {
  const char* name;
  MvAiTransport style;
  QByteArray body;
  QString text;
  QString calls;
  qint64 in, out;
};

const QList<Stream>& streams() {
  static const QList<Stream> list = {
      {"openai", MvAiTransport::openaiCompat,
       "event: x\r\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"При\"}}]}\r\n\r\n"
       "data:{\"choices\":[{\"delta\":{\"content\":\"вет 👋\"}}]}\r"
       ": comment\n"
       "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"call_a\","
       "\"function\":{\"name\":\"mv_list_devices\",\"arguments\":\"\"}}]}}]}\n"
       "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":"
       "{\"arguments\":\"{}\"}}]}}]}\n"
       "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":1,\"function\":"
       "{\"name\":\"mv_read_file\",\"arguments\":\"{\\\"pa\"}}]}}]}\n"
       "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":1,\"function\":"
       "{\"arguments\":\"th\\\":\\\"/é\\\"}\"}}]}}]}\n"
       "data: not json\n"
       "data: {\"usage\":{\"prompt_tokens\":12.9,\"completion_tokens\":\"x\"},\"choices\":[]}\n"
       "data: [DONE]\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"after done\"}}]}\n",
       "Привет 👋", "call_a|mv_list_devices|{} ; call_1|mv_read_file|{\"path\":\"/é\"}", 12, 0},
      {"anthropic", MvAiTransport::anthropic,
       "event: message_start\n"
       "data: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":30}}}\n\n"
       "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\","
       "\"text\":\"Ëñ 世界\"}}\n"
       "data: {\"type\":\"content_block_delta\",\"index\":5,\"delta\":{\"type\":"
       "\"input_json_delta\",\"partial_json\":\"{\\\"x\\\":1}\"}}\n"
       "data: {\"type\":\"content_block_start\",\"index\":1,\"content_block\":{\"type\":"
       "\"tool_use\",\"id\":\"tu_1\",\"name\":\"mv_run_command\"}}\n"
       "data: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":"
       "\"input_json_delta\",\"partial_json\":\"{\\\"command\\\":\"}}\n"
       "data: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":"
       "\"input_json_delta\",\"partial_json\":\"\\\"ls\\\"}\"}}\n"
       "data: [DONE]\n"
       "data: {\"type\":\"ping\"}\n"
       "data: {\"type\":\"message_delta\",\"usage\":{\"output_tokens\":7}}\n",
       "Ëñ 世界", "tu_1|mv_run_command|{\"command\":\"ls\"}", 30, 7},
      {"gemini", MvAiTransport::google,
       "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"ok \"},{\"functionCall\":"
       "{\"name\":\"mv_ui_tree\",\"args\":{\"device\":\"local\"}}},{\"functionCall\":{\"id\":"
       "\"g2\",\"name\":\"mv_list_dir\",\"args\":[1]}}]}}]}\r\n"
       "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"ß\"}]}}],"
       "\"usageMetadata\":{\"promptTokenCount\":4,\"candidatesTokenCount\":2}}",
       "ok ß", "|mv_ui_tree|{\"device\":\"local\"} ; g2|mv_list_dir|{}", 4, 2},
  };
  return list;
}

}  // namespace

TEST(SseStream, EveryStyleReadsTheSameWhereverTheBytesAreCut) {
  for (const Stream& s : streams()) {
    const Parsed whole = parse(s.style, s.body, {});
    EXPECT_EQ(whole.reply.text, s.text) << s.name;
    EXPECT_EQ(whole.pieces, s.text) << s.name;
    EXPECT_EQ(callsText(whole.reply), s.calls) << s.name;
    EXPECT_EQ(whole.reply.inputTokens, s.in) << s.name;
    EXPECT_EQ(whole.reply.outputTokens, s.out) << s.name;
    QList<qsizetype> bytes;
    for (qsizetype i = 1; i < s.body.size(); ++i) bytes << i;
    const Parsed single = parse(s.style, s.body, bytes);
    EXPECT_EQ(single.reply.text, s.text) << s.name << " byte by byte";
    EXPECT_EQ(callsText(single.reply), s.calls) << s.name << " byte by byte";
    for (qsizetype cut = 1; cut < s.body.size(); ++cut) {
      const Parsed two = parse(s.style, s.body, {cut});
      ASSERT_EQ(two.reply.text, s.text) << s.name << " cut at " << cut;
      ASSERT_EQ(callsText(two.reply), s.calls) << s.name << " cut at " << cut;
      ASSERT_EQ(two.reply.inputTokens, s.in) << s.name << " cut at " << cut;
    }
  }
}

TEST(SseStream, DoneEndsOnlyTheOpenAiStyleAndCancelStopsReading) {
  EXPECT_TRUE(parse(MvAiTransport::openaiCompat, "data: [DONE]\ndata: {}\n", {}).stopped);
  EXPECT_FALSE(parse(MvAiTransport::anthropic, "data: [DONE]\n", {}).stopped);
  EXPECT_FALSE(parse(MvAiTransport::google, "data: [DONE]\n", {}).stopped);

  bool cancelled = false;
  QString pieces;
  MvSseEventParser parser(MvAiTransport::openaiCompat, [&](const QString& t) {
    pieces += t;
    cancelled = true;  // cancel pressed while the answer streams
  });
  MvSseFeed feed(parser, [&] { return cancelled; });
  const QByteArray body =
      "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n";
  EXPECT_FALSE(feed.bytes(body.constData(), body.size()));
  EXPECT_EQ(parser.finish().text, "a");
}

TEST(SseStream, HugeToolIndexAndLineEndsAcrossReads) {
  const Parsed p = parse(MvAiTransport::openaiCompat,
                         "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":9e15,"
                         "\"function\":{\"name\":\"mv_ui_tree\"}}]}}]}\n",
                         {});
  EXPECT_EQ(callsText(p.reply), "call_9000000000000000|mv_ui_tree|{}");

  QStringList lines;
  MvSseLineSplitter split;
  auto take = [&](QByteArrayView l) {
    lines << QString::fromUtf8(l);
    return true;
  };
  for (const char* read : {"a\r", "\nb\r", "c\n", "\n", "d"}) split.feed(read, strlen(read), take);
  split.finish(take);
  EXPECT_EQ(lines, (QStringList{"a", "b", "c", "", "d"}));
}

// ---------------------------------------------------------------- requests

namespace {

QList<MvTurn> history() {
  MvToolCall call{"c1", "mv_read_file", MvJson::parse(R"({"path":"/tmp/x","device":"local"})")};
  MvToolCall bare{"", "mv_ui_tree", MvJson::object()};
  return {
      {"user", "hi", {}, {}},
      {"assistant", "", {call, bare}, {}},
      {"tool",
       "",
       {},
       {{"c1", "mv_read_file", "{\"ok\":true}", true}, {"", "mv_ui_tree", "no", false}}},
      {"assistant", "done", {}, {}},
  };
}

QList<MvAgentTool> oneTool() { return mvAgentToolsFor(false).mid(3, 1); }  // mv_list_dir

}  // namespace

TEST(StreamRequests, BodiesByteForByte) {
  EXPECT_EQ(
      mvOpenAiStreamBody("m", history(), "sys", oneTool(), true).toStdString(),
      R"({"model":"m","messages":[{"role":"system","content":"sys"},{"role":"user","content":"hi"},)"
      R"({"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function","function":)"
      R"({"name":"mv_read_file","arguments":"{\"path\":\"/tmp/x\",\"device\":\"local\"}"}},)"
      R"({"id":"","type":"function","function":{"name":"mv_ui_tree","arguments":"{}"}}]},)"
      R"({"role":"tool","tool_call_id":"c1","content":"{\"ok\":true}"},)"
      R"({"role":"tool","tool_call_id":"","content":"no"},{"role":"assistant","content":"done"}],)"
      R"("tools":[{"type":"function","function":{"name":"mv_list_dir","description":)"
      R"("List the contents of a directory on a device.","parameters":{"type":"object",)"
      R"("properties":{"device":{"type":"string","description":"Target device id (from )"
      R"(mv_list_devices). Omit only if the fleet has one device."},"path":{"type":"string"}},)"
      R"("required":["path"]}}}],"stream":true,"stream_options":{"include_usage":true}})");
  EXPECT_EQ(
      mvAnthropicStreamBody("m", history(), "sys", {}).toStdString(),
      R"({"model":"m","max_tokens":4096,"system":"sys","messages":[{"role":"user","content":"hi"},)"
      R"({"role":"assistant","content":[{"type":"tool_use","id":"c1","name":"mv_read_file",)"
      R"("input":{"path":"/tmp/x","device":"local"}},{"type":"tool_use","id":"","name":"mv_ui_tree",)"
      R"("input":{}}]},{"role":"user","content":[{"type":"tool_result","tool_use_id":"c1",)"
      R"("content":"{\"ok\":true}","is_error":false},{"type":"tool_result","tool_use_id":"",)"
      R"("content":"no","is_error":true}]},{"role":"assistant","content":[{"type":"text",)"
      R"("text":"done"}]}],"tools":[],"stream":true})");
  EXPECT_EQ(
      mvGeminiStreamBody(history(), "sys", {}).toStdString(),
      R"({"contents":[{"role":"user","parts":[{"text":"hi"}]},{"role":"model","parts":[)"
      R"({"functionCall":{"name":"mv_read_file","args":{"path":"/tmp/x","device":"local"},"id":"c1"}},)"
      R"({"functionCall":{"name":"mv_ui_tree","args":{}}}]},{"role":"user","parts":[)"
      R"({"functionResponse":{"name":"mv_read_file","response":{"content":"{\"ok\":true}"},"id":"c1"}},)"
      R"({"functionResponse":{"name":"mv_ui_tree","response":{"content":"no"}}}]},)"
      R"({"role":"model","parts":[{"text":"done"}]}],"tools":[{"functionDeclarations":[]}],)"
      R"("systemInstruction":{"parts":[{"text":"sys"}]}})");
}

TEST(AgentTools, CatalogueAndPrompt) {
  QStringList names;
  for (const auto& t : mvAgentToolsFor(true)) names << t.name;
  EXPECT_EQ(names,
            (QStringList{"mv_list_devices", "mv_get_system_info", "mv_list_processes",
                         "mv_list_dir", "mv_read_file", "mv_ui_tree", "mv_gather_diagnostics",
                         "mv_run_command", "mv_write_file", "mv_kill_process"}));
  EXPECT_EQ(mvAgentToolsFor(false).size(), 7);
  const auto tools = mvAgentToolsFor(true);
  EXPECT_EQ(tools[0].parameters.dump(), R"({"type":"object","properties":{}})");
  EXPECT_EQ(
      tools[2].parameters.dump(),
      R"({"type":"object","properties":{"device":{"type":"string","description":"Target device )"
      R"(id (from mv_list_devices). Omit only if the fleet has one device."},"limit":{"type":"integer"}}})");
  EXPECT_EQ(
      tools[8].parameters.dump(),
      R"({"type":"object","properties":{"device":{"type":"string","description":"Target device )"
      R"(id (from mv_list_devices). Omit only if the fleet has one device."},"path":{"type":"string"},)"
      R"("content":{"type":"string"}},"required":["path","content"]})");

  const QString off = mvAgentSystemPromptFor(false);
  const QString on = mvAgentSystemPromptFor(true);
  EXPECT_EQ(off.split("\n\n").size(), 8);
  EXPECT_EQ(on.split("\n\n").size(), 8);
  EXPECT_TRUE(off.contains("\n\nWHAT YOU CANNOT CHANGE RIGHT NOW."));
  EXPECT_FALSE(on.contains("CANNOT CHANGE"));
  EXPECT_TRUE(on.contains("\n\nWHAT YOU MAY CHANGE."));
  EXPECT_TRUE(on.contains("Every tool is read-only."));

  EXPECT_EQ(mvRpcParamsFor("list_processes",
                           MvJson::parse(R"({"device":"local","limit":5,"sort":"cpu"})"))
                .dump(),
            R"({"device":"local","limit":5,"sort":"mem"})");
  EXPECT_TRUE(mvBrokerRpcSucceeded(200, "not json"));
  EXPECT_TRUE(mvBrokerRpcSucceeded(200, R"({"result":1})"));
  EXPECT_FALSE(mvBrokerRpcSucceeded(200, R"({"ok":false})"));
  EXPECT_FALSE(mvBrokerRpcSucceeded(200, R"({"ok":"true"})"));
  EXPECT_FALSE(mvBrokerRpcSucceeded(401, R"({"ok":true})"));
  EXPECT_EQ(mvRefusalReason(MvHostConsent::denied, false)->kind, MvExecGateKind::operatorSwitchOff);
  EXPECT_EQ(mvRefusalReason(MvHostConsent::denied, true)->kind, MvExecGateKind::hostNotAllowed);
  EXPECT_FALSE(mvRefusalReason(MvHostConsent::unknown, true));
  const QString uuid = mvUuid4();
  EXPECT_TRUE(
      QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
          .match(uuid)
          .hasMatch())
      << uuid.toStdString();
}

TEST(BrokerGate, DenylistIsTheDaemonsList) {
  // One list on both sides: every entry the broker refuses, the daemon refuses too,
  // naming the same entry.
  ASSERT_EQ(mvCommandDenylist().size(), 15);
  for (const QString& entry : mvCommandDenylist()) {
    const QString command = "x " + entry.toUpper() + " y";
    const auto daemon = mirvan::agentd::command_guard(command.toStdString());
    const auto ours = mvDenylistMatch(command);
    ASSERT_TRUE(daemon.has_value() && ours.has_value()) << entry.toStdString();
    EXPECT_NE(daemon->find("(matched: " + ours->toStdString() + ")"), std::string::npos) << *daemon;
  }
  EXPECT_EQ(mvDenylistMatch("echo rm -rf /*"), std::optional<QString>("rm -rf /"));
  EXPECT_FALSE(mvDenylistMatch("ls -l"));
  EXPECT_FALSE(mirvan::agentd::command_guard("ls -l"));
  EXPECT_TRUE(mvNeedsPrompt(false, "write_file"));
  EXPECT_FALSE(mvNeedsPrompt(true, "write_file"));
  EXPECT_TRUE(mvNeedsPrompt(true, "run_command"));
  EXPECT_EQ(mvArgSummary("kill_process", MvJson::parse(R"({"pid":7})")).dump(), "7");
  EXPECT_TRUE(mvArgSummary("ui_tree", MvJson::parse(R"({"path":"/"})")).is_null());
  EXPECT_TRUE(mvIsLoopbackHost("127.0.0.1"));
  EXPECT_TRUE(mvIsLoopbackHost("[::1]:99"));
  EXPECT_FALSE(mvIsLoopbackHost("127.0.0.1.evil"));
  EXPECT_FALSE(mvIsLoopbackHost("localhost:x"));
  EXPECT_EQ(MvRpcOutcome::failure("no", true).toJson().dump(),
            R"({"ok":false,"denied":true,"error":"no"})");
}
