// The AI chat over a scripted provider: the store turning agent events into items,
// "New chat" in the middle of a run, the panel as a user drives it (Enter, Send and
// Stop, chips, the host button, copy), a panel opened again during a run, and the
// list laying out only the bubble that changed.
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QScrollBar>
#include <QtTest>

#include "agent_fakes.h"
#include "ai_fakes.h"
#include "common/atoms.h"
#include "common/kit_text.h"
#include "common/mv_markdown.h"
#include "desktop/ai/mv_ai_chat.h"
#include "models/ai/ai_switches.h"
#include "models/ai/chat_store.h"
#include "test_main.h"

using namespace mirvan;
using mirvan::testing::Answer;
using mirvan::testing::call;
using mirvan::testing::FakeAiEnv;
using mirvan::testing::FakeOptions;
using mirvan::testing::Provider;
using mirvan::testing::Transport;

namespace {

struct ChatFixture {
  std::shared_ptr<FakeOptions> options = std::make_shared<FakeOptions>();
  MvOptionLedger ledger;
  std::shared_ptr<FakeAiEnv> env = std::make_shared<FakeAiEnv>(options, &ledger);
  std::shared_ptr<MvAiStores> stores = MvAiStores::create(env);
  Provider provider;
  std::shared_ptr<Transport> transport = std::make_shared<Transport>();
  MvHostConsent consent = MvHostConsent::unknown;
  std::shared_ptr<MirvanAgent> agent = std::make_shared<MirvanAgent>(
      stores, transport,
      MirvanAgent::Hooks{[] { return true; }, [this](const QString&) { return consent; },
                         provider.complete()});
  QStringList asked;
  std::function<void()> askDone;
  MirvanChatStore store{agent, {[this](const QString& device, std::function<void()> done) {
                          asked << device;
                          askDone = std::move(done);
                        }}};

  ChatFixture() {
    options->local[kAiActiveProviderKey] = "anthropic";
    env->secrets["mirvan-ai-key-anthropic"] = "k";
  }

  // Each item as "role: text", tool items with their outcome.
  QStringList shown() const {
    QStringList out;
    for (const MvChatItem& i : store.items()) {
      QString s = i.role + ": ";
      if (i.toolName)
        s += *i.toolName + " " + (!i.toolOk ? "running" : *i.toolOk ? "ok" : "failed") + " ";
      s += i.text;
      if (i.device) s += " @" + *i.device;
      if (i.asked) s += " (asked)";
      out << s;
    }
    return out;
  }
};

}  // namespace

class ChatTest : public QObject {
  Q_OBJECT

 private slots:
  void eventsBecomeItems() {
    struct Case {
      const char* name;
      QList<Answer> script;
      QStringList items;
    };
    const QList<Case> cases = {
        {"a streamed answer is one bubble, with its usage line",
         {{{"Hel", "lo", " there"}, {}, 2500, 1000, {}}},
         {"user: hi", "assistant: Hello there", "meta: 3.5k tok · ≈$0.0225"}},
        {"no tokens: no usage line", {{{"x"}, {}, 0, 0, {}}}, {"user: hi", "assistant: x"}},
        {"text after tool calls opens a new bubble below the tool lines",
         {{{"Looking"},
           {call("a", "mv_list_processes", R"({"device":"local"})"), call("b", "get_system_info")},
           0,
           0,
           {}},
          {{"Done"}, {}, 0, 0, {}}},
         {"user: hi", "assistant: Looking", "tool: mv_list_processes ok device=local",
          "tool: get_system_info ok ", "assistant: Done"}},
        {"a provider failure is an error bubble",
         {{{}, {}, 0, 0, "HTTP 500: upstream"}},
         {"user: hi", "error: HTTP 500: upstream"}},
    };
    for (const Case& c : cases) {
      ChatFixture f;
      f.provider.script = c.script;
      QVERIFY(f.store.send("  hi \n"));
      QVERIFY2(f.shown() == c.items, qPrintable(QString(c.name) + ": " + f.shown().join(" | ")));
      QVERIFY(!f.store.busy());
      QCOMPARE(f.store.streaming(), -1);
    }
  }

  void blankOrBusySendsNothing() {
    ChatFixture f;
    QVERIFY(!f.store.send(" \t\n"));
    QVERIFY(f.store.items().isEmpty());
    f.provider.hold = true;
    QVERIFY(f.store.send("first"));
    QVERIFY(f.store.busy());
    QVERIFY(!f.store.send("second"));
    QCOMPARE(f.provider.histories.size(), 1);
    f.provider.release();
    QVERIFY(!f.store.busy());
  }

  void aResultMarksTheNewestRunningLineOfItsTool() {
    ChatFixture f;
    QList<std::function<void(MvToolOutcome)>> pending;
    f.transport->hook = [&](std::function<void(MvToolOutcome)> done) { pending << done; };
    f.provider.script = {{{}, {call("a", "read_file"), call("b", "read_file")}, 0, 0, {}}};
    f.store.send("go");
    QCOMPARE(f.shown().mid(1), QStringList{"tool: read_file running "});
    pending.takeFirst()({false, "{\"error\":\"denied\"}"});
    QCOMPARE(f.shown().mid(1),
             (QStringList{"tool: read_file failed ", "tool: read_file running "}));
    pending.takeFirst()({true, "{}"});
    QCOMPARE(f.shown().mid(1, 2), (QStringList{"tool: read_file failed ", "tool: read_file ok "}));
  }

  void stoppedRunEndsWithStopped() {
    ChatFixture f;
    f.provider.hold = true;
    f.provider.script = {{{}, {call("a", "get_system_info")}, 0, 0, {}}};
    f.store.send("go");
    f.store.stop();
    f.provider.release();
    QCOMPARE(f.shown().last(), "meta: Stopped");
    QVERIFY(!f.store.busy());
  }

  void permissionBubbleAndTheHostButton() {
    ChatFixture f;
    kit::mvSetKitTranslator([](const QString& t) { return "«" + t + "»"; });
    auto untranslate = qScopeGuard([] { kit::mvSetKitTranslator({}); });
    f.options->local["mirvan_ai_exec_allowed"] = "true";
    f.consent = MvHostConsent::denied;
    f.provider.script = {
        {{}, {call("a", "run_command", R"({"device":"555","command":"ls"})")}, 0, 0, {}},
        {{"ok"}, {}, 0, 0, {}}};
    f.store.send("change it");
    const int at = f.shown().indexOf(QRegularExpression("^permission: .*"));
    QVERIFY(at > 0);
    QCOMPARE(f.store.items()[at].text, "«This machine has not allowed the AI to make changes»");
    QCOMPARE(f.store.items()[at].device, std::optional<QString>("555"));
    MirvanAiChatPanel panel(&f.store);
    panel.show();
    panel.list()->press(at, MvChatBubbleDelegate::Part::ask);
    QCOMPARE(f.asked, QStringList{"555"});
    QVERIFY(!f.store.items()[at].asked);  // not before the core took the request
    f.askDone();
    QVERIFY(f.store.items()[at].asked);
    panel.list()->press(at, MvChatBubbleDelegate::Part::ask);
    QCOMPARE(f.asked.size(), 1);  // asked once
  }

  // "New chat" during a run: idle at once, the old run's rest is dropped, and a new
  // message goes out before the old run ended without any of it in its history.
  void newChatMidRun() {
    ChatFixture f;
    f.provider.hold = true;
    f.provider.script = {{{"old ", "answer"}, {}, 10, 10, {}}, {{"new answer"}, {}, 0, 0, {}}};
    QSignalSpy resets(&f.store, &MirvanChatStore::reset);
    f.store.send("old question");
    auto oldAnswer = std::exchange(f.provider.pending, {});
    f.store.clear();
    QCOMPARE(resets.size(), 1);
    QVERIFY(f.store.items().isEmpty());
    QVERIFY(!f.store.busy());
    f.provider.hold = false;
    QVERIFY(f.store.send("new question"));
    QCOMPARE(f.shown(), (QStringList{"user: new question", "assistant: new answer"}));
    oldAnswer();  // the old run's stream and usage line arrive late
    QCOMPARE(f.shown(), (QStringList{"user: new question", "assistant: new answer"}));
    QVERIFY(!f.store.busy());
    QStringList history;
    for (const MvTurn& t : f.agent->history()) history << t.role + ": " + t.text;
    QCOMPARE(history, (QStringList{"user: new question", "assistant: new answer"}));
    // The new run's request carried nothing of the old one.
    QCOMPARE(f.provider.histories.last().size(), 1);
  }

  // The page may close during a run; a new panel shows everything that came.
  void panelOpenedAgainShowsTheWholeRun() {
    ChatFixture f;
    f.provider.hold = true;
    f.provider.script = {{{"part one", " part two"}, {}, 0, 0, {}}};
    auto* panel = new MirvanAiChatPanel(&f.store);
    panel->resize(600, 500);
    panel->show();
    panel->input()->setText("question");
    panel->send();
    QVERIFY(!panel->input()->field()->isEnabled());
    delete panel;
    f.provider.release();
    MirvanAiChatPanel again(&f.store);
    again.resize(600, 500);
    again.show();
    QCOMPARE(again.list()->model()->rowCount(), 2);
    QCOMPARE(again.list()->model()->index(1, 0).data().toString(), "part one part two");
    QVERIFY(again.input()->field()->isEnabled());
    QVERIFY(again.list()->isVisible());
  }

  void panelAsAUserDrivesIt() {
    ChatFixture f;
    kit::mvSetKitTranslator([](const QString& t) { return "«" + t + "»"; });
    auto untranslate = qScopeGuard([] { kit::mvSetKitTranslator({}); });
    MirvanAiChatPanel panel(&f.store);
    panel.resize(700, 500);
    panel.show();
    QVERIFY(panel.emptyState()->isVisible());
    QCOMPARE(panel.input()->field()->placeholderText(), "«Message Zolta AI…»");

    // White space alone: nothing is sent and the input keeps it.
    QTest::keyClicks(panel.input()->field(), "   ");
    QTest::keyClick(panel.input()->field(), Qt::Key_Return);
    QCOMPARE(panel.input()->text(), "   ");
    QVERIFY(f.store.items().isEmpty());

    // A chip sends its translated prompt.
    f.provider.hold = true;
    f.provider.script = {{{"**Fine**"}, {}, 0, 0, {}}};
    QTest::mouseClick(panel.chip(2), Qt::LeftButton);
    QCOMPARE(f.store.items().first().text, "«" + mvAiScenarios()[2].prompt + "»");
    QCOMPARE(panel.input()->text(), "");
    QVERIFY(panel.list()->isVisible());
    QCOMPARE(panel.sendButton()->label(), "Stop");
    QCOMPARE(panel.input()->field()->placeholderText(), "«Working…»");

    // Stop cancels the run; it ends at the next check point.
    QTest::mouseClick(panel.sendButton(), Qt::LeftButton);
    f.provider.release();
    QCOMPARE(panel.sendButton()->label(), "Send");
    QVERIFY(panel.input()->field()->isEnabled());

    // The assistant bubble's copy control copies its text as written.
    const int row = 1;
    QCOMPARE(f.store.items()[row].role, "assistant");
    QApplication::clipboard()->clear();
    panel.list()->press(row, MvChatBubbleDelegate::Part::copy);
    QCOMPARE(QApplication::clipboard()->text(), "**Fine**");

    // Enter sends.
    f.provider.script = {{{"ok"}, {}, 0, 0, {}}};
    panel.input()->setText("next");
    QTest::keyClick(panel.input()->field(), Qt::Key_Return);
    QCOMPARE(f.store.items()[2].text, "next");
  }

  void chipsDoNothingWhileBusy() {
    ChatFixture f;
    MirvanAiChatPanel panel(&f.store);
    panel.show();
    f.provider.hold = true;
    f.store.send("busy");
    QTest::mouseClick(panel.chip(0), Qt::LeftButton);
    QCOMPARE(f.store.items().size(), 1);
    f.provider.release();
  }

  // Streaming into a long conversation lays out only the streaming bubble, and the
  // list stays at its end.
  void streamingLaysOutOneBubble() {
    ChatFixture f;
    for (int i = 0; i < 60; ++i) {
      f.provider.script = {{{QString("answer %1 with `code` and **bold**").arg(i)}, {}, 0, 0, {}}};
      f.store.send(QString("question %1").arg(i));
    }
    MirvanAiChatPanel panel(&f.store);
    panel.resize(700, 500);
    panel.show();
    QApplication::processEvents();
    f.provider.hold = true;
    f.provider.script = {{{"."}, {}, 0, 0, {}}};
    f.store.send("stream");
    QApplication::processEvents();
    for (int i = 0; i < 20; ++i) {
      const int before = panel.list()->bubbles()->layouts();
      f.provider.onText(QString(" word%1").arg(i));
      QApplication::processEvents();
      QCOMPARE(panel.list()->bubbles()->layouts() - before, 1);
    }
    QCOMPARE(f.store.items().size(), 122);
    QCOMPARE(f.store.streaming(), 121);
    QScrollBar* bar = panel.list()->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    f.provider.release();
  }

  void markdownLayout() {
    using mirvan::kit::MvMdDocument;
    // A heading on the first line has no space above it; later ones have 8.
    MvMdDocument first("# Title\ntext");
    MvMdDocument later("text\n# Title");
    first.setWidth(300);
    later.setWidth(300);
    QCOMPARE(first.blockSpan(0).second + 8, later.blockSpan(1).second);
    // Two blank lines are two gaps of 6.
    MvMdDocument gaps("a\n\n\nb");
    gaps.setWidth(300);
    QCOMPARE(gaps.blockSpan(1).second, 6.0);
    QCOMPARE(gaps.blockSpan(2).second, 6.0);
    // Code takes the whole width; text only what it needs.
    MvMdDocument code("```\nx\n```");
    QCOMPARE(code.naturalWidth(396), 396.0);
    MvMdDocument word("word");
    QVERIFY(word.naturalWidth(396) < 100);
  }
};

MV_QTEST_MAIN(ChatTest)
#include "chat_test.moc"
