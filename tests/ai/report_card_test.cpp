// The session report card driven by hand: edits that survive rebuilds, a new
// report replacing them, save and send at once with their own buttons, the status
// colour by its last sign, Copy, and Save .md through a stand-in save dialog.
#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QtTest>

#include "common/mv_text.h"
#include "desktop/ai/mirvan_report_card.h"
#include "test_main.h"

using namespace mirvan;
using namespace mirvan::kit;

namespace {

struct Card {
  QList<MvReportPushDone> saves, sends;
  std::function<void()> onClose;
  QStringList saved, sent;
  QString pickedPath;  // what the save dialog answers
  int picks = 0, retries = 0;
  std::unique_ptr<MirvanReportCard> card;

  void open(ReportState state, bool webhook = true) {
    MirvanReportCard::Inputs in;
    in.state = std::move(state);
    in.onRetry = [this] { ++retries; };
    in.onClose = [this] {
      if (onClose) onClose();
    };
    in.onSaveToCabinet = [this](const QString& text, MvReportPushDone done) {
      saved << text;
      saves << done;
    };
    if (webhook)
      in.onWebhook = [this](const QString& text, MvReportPushDone done) {
        sent << text;
        sends << done;
      };
    in.pickSavePath = [this](QWidget*, const QString&, const QString& name,
                             std::function<void(QString)> done) {
      ++picks;
      QVERIFY(name == "session-report.md");
      done(pickedPath);
    };
    card = std::make_unique<MirvanReportCard>(in);
  }
  QWidget* child(const char* name) const { return card->findChild<QWidget*>(name); }
  void press(const char* name) {
    QWidget* w = child(name);
    QVERIFY2(w, name);
    QTest::mouseClick(w, Qt::LeftButton);
  }
  QString saveLabel() const {
    auto* t = child("reportSave") ? child("reportSave")->findChild<MvText*>() : nullptr;
    return t ? t->text() : QString();
  }
  QColor statusColour() const {
    auto* t = card->findChild<MvText*>("reportStatus");
    return t ? t->style().color : QColor();
  }
};

}  // namespace

class ReportCardTest : public QObject {
  Q_OBJECT

 private slots:
  void editsSurviveRebuildsUntilANewReport() {
    Card c;
    c.open(ReportState::ready("## Problem\nDisk"));
    QCOMPARE(c.card->editorText(), "## Problem\nDisk");
    c.card->editor()->setPlainText("## Problem\nDisk, edited");
    c.card->setState(ReportState::ready("## Other"));  // still ready: nothing changes
    QCOMPARE(c.card->editorText(), "## Problem\nDisk, edited");

    c.press("reportCopy");
    QCOMPARE(c.card->statusText(), "Copied ✓");
    c.card->setState(ReportState::loading());
    c.card->setState(ReportState::ready("## Problem\nDisk"));  // the same text again
    QCOMPARE(c.card->editorText(), "## Problem\nDisk, edited");
    QCOMPARE(c.card->statusText(), "Copied ✓");

    c.card->setState(ReportState::error("AI provider error (HTTP 500)."));
    c.press("reportRetry");
    QCOMPARE(c.retries, 1);
    c.card->setState(ReportState::loading());
    c.card->setState(ReportState::ready("## New"));
    QCOMPARE(c.card->editorText(), "## New");
    QCOMPARE(c.card->statusText(), "");
  }

  void saveAndSendRunAtOnceEachWithItsOwnButton() {
    Card c;
    c.open(ReportState::ready("# R"));
    c.card->editor()->setPlainText("# R edited");
    c.press("reportSave");
    QVERIFY(c.card->savingToAccount());
    c.press("reportSave");  // no action while saving
    QCOMPARE(c.saved, QStringList{"# R edited"});
    c.press("reportWebhook");
    QVERIFY(c.card->sendingWebhook());
    QCOMPARE(c.sent, QStringList{"# R edited"});

    c.sends.first()("Webhook returned HTTP 302");
    QVERIFY(!c.card->sendingWebhook());
    QVERIFY(c.card->savingToAccount());
    QCOMPARE(c.card->statusText(), "Webhook returned HTTP 302");
    QCOMPARE(c.statusColour(), QColor(0xDC2626));
    c.saves.first()("");
    QVERIFY(!c.card->savingToAccount());
    QCOMPARE(c.card->statusText(), "Saved to Mirvan ✓");
    QCOMPARE(c.statusColour(), QColor(0x16A34A));
  }

  // The card closed with its button while a save runs (the page hides it, as it
  // does): the save goes on, and the card shown again for the next report tells
  // how it ended and can save again.
  void aSaveAnsweredAfterTheCardClosed() {
    Card c;
    c.onClose = [&c] { c.card->hide(); };
    c.open(ReportState::ready("# R"));
    c.card->show();
    c.press("reportSave");
    QCOMPARE(c.saveLabel(), "Saving…");
    c.press("cardClose");
    QVERIFY(!c.card->isVisible());
    c.saves.last()("Sign in on this machine to save reports");

    c.card->setState(ReportState::ready("# R"));
    c.card->show();
    QCOMPARE(c.card->statusText(), "Sign in on this machine to save reports");
    QCOMPARE(c.statusColour(), QColor(0xDC2626));
    QCOMPARE(c.saveLabel(), "Save to Mirvan");
    c.press("reportSave");
    QCOMPARE(c.saved, (QStringList{"# R", "# R"}));
  }

  void withoutAWebhookTheRowHasTwoButtons() {
    Card c;
    c.open(ReportState::ready("# R"), false);
    QVERIFY(!c.child("reportWebhook"));
    c.card->resize(MirvanReportCard::kWidth, c.card->sizeHint().height());
    QCOMPARE(c.child("reportCopy")->width(), c.child("reportSaveMd")->width());
  }

  void saveMarkdownWritesTheEditorText() {
    QTemporaryDir dir;
    Card c;
    c.open(ReportState::ready("# Отчёт"));
    c.press("reportSaveMd");  // cancelled
    QCOMPARE(c.card->statusText(), "");
    c.pickedPath = dir.filePath("r.md");
    QFile old(c.pickedPath);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("a much longer older file");
    old.close();
    c.press("reportSaveMd");
    QCOMPARE(c.picks, 2);
    QCOMPARE(c.card->statusText(), "Saved ✓");
    QFile f(c.pickedPath);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(f.readAll()), "# Отчёт");
    c.pickedPath = dir.filePath("missing/dir/r.md");  // cannot be written: nothing shown
    c.card->setState(ReportState::ready("# R"));
    c.press("reportCopy");
    c.press("reportSaveMd");
    QCOMPARE(c.card->statusText(), "Copied ✓");
  }

  void otherBodies() {
    Card c;
    c.open(ReportState::gated("Add an API key in AI settings"));
    QVERIFY(c.child("reportGate"));
    QVERIFY(!c.child("reportSave"));
    c.card->setState(ReportState::error(""));
    QVERIFY(!c.child("reportError"));
    c.card->setState(ReportState::error("The report came back empty"));
    QVERIFY(c.child("reportError"));
  }
};

MV_QTEST_MAIN(ReportCardTest)
#include "report_card_test.moc"
