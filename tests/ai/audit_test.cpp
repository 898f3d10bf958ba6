// The activity log: reading the audit file (order, skipped lines, a missing or
// unreadable file), each entry's row, and the panel's views and reload.
#include <QDateTime>
#include <QFile>
#include <QListView>
#include <QTemporaryDir>
#include <QtTest>

#include "desktop/ai/mv_ai_audit.h"
#include "test_main.h"

using namespace mirvan;

namespace {

void write(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

}  // namespace

class AuditTest : public QObject {
  Q_OBJECT

 private slots:
  void loading() {
    QTemporaryDir dir;
    const QString path = dir.filePath("audit.jsonl");
    struct Case {
      const char* name;
      QByteArray file;
      QStringList methods;  // newest first
    };
    const QList<Case> cases = {
        {"one blank and one invalid line", "  \n{not json\n", {}},
        {"newest first",
         "{\"method\":\"a\"}\n{\"method\":\"b\"}\n{\"method\":\"c\"}",
         {"c", "b", "a"}},
        {"lines that are not objects", "[1]\n\"text\"\n42\n{\"method\":\"kept\"}\r\n", {"kept"}},
        {"empty file", "", {}},
    };
    for (const Case& c : cases) {
      write(path, c.file);
      const MvAuditLoad load = mvLoadAuditFile(path);
      QVERIFY2(!load.error, c.name);
      QStringList methods;
      for (const auto& e : load.entries) methods << QString::fromStdString(e["method"]);
      QVERIFY2(methods == c.methods, c.name);
    }
    const MvAuditLoad missing = mvLoadAuditFile(dir.filePath("none.jsonl"));
    QVERIFY(!missing.error);
    QVERIFY(missing.entries.empty());
    // A folder in the file's place cannot be read.
    QVERIFY(QDir(dir.path()).mkdir("folder.jsonl"));
    QVERIFY(mvLoadAuditFile(dir.filePath("folder.jsonl")).error.has_value());
  }

  void rows() {
    const qint64 ts = QDateTime(QDate(2026, 3, 7), QTime(9, 5, 1)).toSecsSinceEpoch();
    struct Case {
      std::string entry;
      QString time, chip;
      QRgb color;
      QString head, detail;
    };
    const QString at = QStringLiteral("03-07 09:05:01");
    const QList<Case> cases = {
        {R"({"ts":TS,"decision":"allow","method":"read_file","device":"123","arg":"/etc/hosts"})",
         at, "allow", 0xFF4CAF50, "read_file  ·  123", "/etc/hosts"},
        {R"({"decision":"denylist","method":"run_command","arg":{"command":"rm"}})", "", "denylist",
         0xFFDC2626, "run_command", R"({"command":"rm"})"},
        {R"({"decision":"deny","method":"write_file","device":""})", "", "deny", 0xFFDC2626,
         "write_file", ""},
        {R"({"decision":"pending","method":"x"})", "", "pending", 0xFFFF9800, "x", ""},
        {R"({"decision":"allow","method":"x","arg":null,"error":"agentd: refused"})", "", "allow",
         0xFF4CAF50, "x", "agentd: refused"},
        {R"({"ok":false,"method":"y","error":"unknown device"})", "", "error", 0xFFDC2626, "y",
         "unknown device"},
        {R"({"decision":"operator-run","method":"z"})", "", "ok", 0xFF6B6862, "z", ""},
        {R"({"ts":"1700000000"})", "", "ok", 0xFF6B6862, "?", ""},
        {R"({"ts":1.5,"ok":true,"method":7})", "", "ok", 0xFF6B6862, "7", ""},
    };
    for (const Case& c : cases) {
      std::string text = c.entry;
      if (auto p = text.find("TS"); p != std::string::npos) text.replace(p, 2, std::to_string(ts));
      const MvAuditRow r = mvAuditRow(nlohmann::json::parse(text));
      const QByteArray name = QByteArray::fromStdString(c.entry);
      QVERIFY2(r.time == c.time, name);
      QVERIFY2(r.chip == c.chip, name);
      QVERIFY2(r.chipColor.rgba() == c.color, name);
      QVERIFY2(r.head == c.head, name);
      QVERIFY2(r.detail == c.detail, name);
    }
  }

  void panelViewsAndReload() {
    QTemporaryDir dir;
    const QString path = dir.filePath("audit.jsonl");
    MirvanAiAuditPanel panel(path);
    panel.resize(500, 520);
    QCOMPARE(panel.view(), "loading");
    panel.show();
    QCoreApplication::processEvents();  // the load waits for the spinner to show
    QCOMPARE(panel.view(), "empty");    // no file yet
    write(path, "{\"method\":\"first\"}\n");
    QCOMPARE(panel.view(), "empty");  // not followed while open
    panel.reload();
    QCOMPARE(panel.view(), "entries");
    QCOMPARE(panel.model()->rowCount(), 1);
    write(path, "{\"method\":\"first\"}\n{\"method\":\"second\"}\n");
    panel.reload();
    QCOMPARE(panel.model()->row(0).head, "second");
    QVERIFY(panel.list()->isVisible());
    QVERIFY(QFile::remove(path));
    QVERIFY(QDir(dir.path()).mkdir("audit.jsonl"));
    panel.reload();
    QCOMPARE(panel.view(), "error");
    QCOMPARE(panel.model()->rowCount(), 0);
  }
};

MV_QTEST_MAIN(AuditTest)
#include "audit_test.moc"
