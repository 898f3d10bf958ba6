// Opening the activity log on a 100,000-line audit file: reading and decoding the
// file and the first paint of the list, against 1 s and against a plain nlohmann
// parse of the same lines. Headless.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QTemporaryDir>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "common/theme.h"
#include "desktop/ai/mv_ai_audit.h"

using namespace mirvan;

namespace {

constexpr int kLines = 100'000;
constexpr double kLimitMs = 1000;

QByteArray auditFile() {
  static const char* methods[] = {"list_processes", "read_file",  "run_command",
                                  "screenshot",     "write_file", "gather_diagnostics"};
  static const char* decisions[] = {"allow", "deny", "denylist", "pending"};
  QByteArray out;
  for (int i = 0; i < kLines; ++i) {
    nlohmann::json line = {{"ts", 1'760'000'000 + i},
                           {"decision", decisions[i % 4]},
                           {"method", methods[i % 6]},
                           {"device", i % 3 ? "123456789" : "local"},
                           {"arg", "/var/log/system.log --lines " + std::to_string(i % 500)}};
    if (i % 7 == 0) line["error"] = "agentd: path outside the allowed folders";
    out += QByteArray::fromStdString(line.dump()) + '\n';
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  kit::MyTheme::loadFonts();
  kit::MyTheme::apply(app);
  QTemporaryDir dir;
  const QString path = dir.filePath("audit.jsonl");
  const QByteArray bytes = auditFile();
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return 1;
  f.close();

  // The limit's companion: decoding the same lines and nothing else.
  QElapsedTimer t;
  t.start();
  size_t objects = 0;
  for (const QByteArray& line : bytes.split('\n'))
    if (!line.isEmpty() && nlohmann::json::parse(line.toStdString()).is_object()) ++objects;
  const double parseMs = t.nsecsElapsed() / 1e6;

  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    MirvanAiAuditPanel panel(path);
    panel.resize(500, 520);
    t.restart();
    panel.show();
    panel.reload();
    panel.list()->viewport()->repaint();
    const double ms = t.nsecsElapsed() / 1e6;
    best = std::min(best, ms);
    if (panel.model()->rowCount() != kLines) {
      std::printf("loaded %d of %d lines\n", panel.model()->rowCount(), kLines);
      return 1;
    }
  }
  std::printf(
      "%d lines (%.1f MB): load and first paint %.0f ms (best of 3), limit %.0f ms, ratio %.2f; "
      "nlohmann parse alone %.0f ms (%zu objects), load/parse %.2f\n",
      kLines, bytes.size() / 1e6, best, kLimitMs, best / kLimitMs, parseMs, objects,
      best / parseMs);
  return 0;
}
