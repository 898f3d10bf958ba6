// The screen question as the technician drives it: an empty question asks nothing,
// the wait hides "Ask", the answer or the error shows, and an answer that arrives
// after a newer question or after the dialog closed reaches nothing.
#include <QLabel>
#include <QLineEdit>
#include <QtTest>
#include <memory>

#include "common/atoms.h"
#include "desktop/ai/mv_ai_screen_help.h"
#include "test_main.h"

using namespace mirvan;

class ScreenHelpTest : public QObject {
  Q_OBJECT

  struct Asked {
    QString question;
    std::function<void(ScreenHelpState)> done;
  };

 private slots:
  void askingAndAnswering() {
    QList<Asked> asked;
    MirvanAskScreenPanel panel([&](const QString& q, std::function<void(ScreenHelpState)> done) {
      asked << Asked{q, std::move(done)};
    });
    QWidget ask;
    panel.setAskButton(&ask);
    panel.show();
    ask.show();

    panel.field()->setText("   ");
    panel.submit();
    QVERIFY(asked.isEmpty());
    QVERIFY(!panel.busy());

    panel.field()->setText("  what is this error?  ");
    QTest::keyClick(panel.field()->field(), Qt::Key_Return);
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked[0].question, "what is this error?");
    QVERIFY(panel.busy());
    QVERIFY(ask.isHidden());

    asked[0].done(ScreenHelpState::ready("A disk-full warning <b>here</b>"));
    QVERIFY(!panel.busy());
    QVERIFY(!ask.isHidden());
    QCOMPARE(panel.answer(), "A disk-full warning <b>here</b>");
    QVERIFY(panel.error().isEmpty());
    bool selectable = false;
    for (QLabel* l : panel.findChildren<QLabel*>())
      if (l->text() == panel.answer())
        selectable = l->textInteractionFlags() & Qt::TextSelectableByMouse;
    QVERIFY(selectable);

    // A failure replaces the earlier answer; a gated state shows its text as well.
    panel.submit();
    asked[1].done(ScreenHelpState::error("Could not capture the screen: timeout"));
    QVERIFY(panel.answer().isEmpty());
    QCOMPARE(panel.error(), "Could not capture the screen: timeout");
    panel.submit();
    asked[2].done(ScreenHelpState::gated("AI unavailable: no key"));
    QCOMPARE(panel.error(), "AI unavailable: no key");
  }

  void lateAnswersReachNothing() {
    QList<Asked> asked;
    auto panel = std::make_unique<MirvanAskScreenPanel>(
        [&](const QString& q, std::function<void(ScreenHelpState)> done) {
          asked << Asked{q, std::move(done)};
        });
    panel->field()->setText("first");
    panel->submit();
    panel->field()->setText("second");
    panel->submit();
    asked[0].done(ScreenHelpState::ready("old"));
    QVERIFY(panel->busy());
    QVERIFY(panel->answer().isEmpty());
    asked[1].done(ScreenHelpState::ready("new"));
    QCOMPARE(panel->answer(), "new");

    panel->submit();
    panel.reset();  // the dialog closed
    asked[2].done(ScreenHelpState::ready("too late"));
  }
};

MV_QTEST_MAIN(ScreenHelpTest)
#include "screen_help_test.moc"
