// UI-thread time per streamed piece while a 20,000-character answer streams into a
// conversation, with the AI page's panel shown: the piece reaching the chat store,
// the list laying the bubble out again, scrolling to the end and painting. Run with
// 20 and with 200 items before the answer: the time must not grow with the items.
// Limit: p95 ≤ 4 ms. Headless, with a scripted provider.
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "agent_fakes.h"
#include "ai_fakes.h"
#include "common/theme.h"
#include "desktop/ai/mv_ai_chat.h"
#include "models/ai/ai_switches.h"

using namespace mirvan;
using namespace mirvan::testing;

namespace {

constexpr double kLimitMs = 4.0;
constexpr int kAnswerChars = 20'000;

double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// An answer as models write them: paragraphs, lists, code, inline markup.
QString answerText() {
  const QStringList parts = {
      "## Findings\n",
      "The machine spends most of its time in **kernel_task**, which usually ",
      "means it is too warm. ",
      "Check `pmset -g therm` first.\n\n",
      "- fans run at full speed\n",
      "- `WindowServer` uses 30 % CPU\n",
      "1. close the lid for a minute\n",
      "```\nsudo powermetrics --samplers smc -n 1\n```\n",
      "Then look again at the numbers above. "};
  QString out;
  for (int i = 0; out.size() < kAnswerChars; ++i) out += parts[i % parts.size()];
  return out.left(kAnswerChars);
}

struct Figures {
  double p50 = 0, p95 = 0, max = 0;
  int pieces = 0;
  int layoutsPerPiece = 0;
};

Figures stream(int itemsBefore, const QString& answer, int pieceChars) {
  auto options = std::make_shared<FakeOptions>();
  MvOptionLedger ledger;
  auto env = std::make_shared<FakeAiEnv>(options, &ledger);
  auto stores = MvAiStores::create(env);
  options->local[kAiActiveProviderKey] = "anthropic";
  env->secrets["mirvan-ai-key-anthropic"] = "k";
  Provider provider;
  auto agent = std::make_shared<MirvanAgent>(
      stores, std::make_shared<Transport>(),
      MirvanAgent::Hooks{[] { return true; }, {}, provider.complete()});
  MirvanChatStore store(agent, {});
  for (int i = 0; i < itemsBefore / 2; ++i) {
    provider.script = {{{answer.left(400 + (i % 5) * 150)}, {}, 0, 0, {}}};
    store.send(QStringLiteral("question %1").arg(i));
  }
  MirvanAiChatPanel panel(&store);
  panel.resize(900, 760);
  panel.show();
  for (int i = 0; i < 5; ++i) QApplication::processEvents();

  provider.hold = true;
  provider.script = {{{"."}, {}, 0, 0, {}}};
  store.send(QStringLiteral("stream a long answer"));
  QApplication::processEvents();
  std::vector<double> times;
  const int layouts0 = panel.list()->bubbles()->layouts();
  for (qsizetype at = 0; at < answer.size(); at += pieceChars) {
    const QString piece = answer.mid(at, pieceChars);
    const double t0 = threadCpuMs();
    provider.onText(piece);
    QApplication::processEvents();
    times.push_back(threadCpuMs() - t0);
  }
  Figures f;
  f.pieces = static_cast<int>(times.size());
  f.layoutsPerPiece = (panel.list()->bubbles()->layouts() - layouts0) / f.pieces;
  std::sort(times.begin(), times.end());
  f.p50 = times[times.size() / 2];
  f.p95 = times[static_cast<size_t>(times.size() * 0.95)];
  f.max = times.back();
  provider.release();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  kit::MyTheme::loadFonts();
  kit::MyTheme::apply(app);
  const QString answer = answerText();
  bool ok = true;
  double p95At20 = 0;
  for (const int items : {20, 200}) {
    const Figures f = stream(items, answer, 20);
    std::printf(
        "items %3d: %d pieces of 20 chars, UI-thread CPU per piece p50 %.2f ms, p95 %.2f ms, max "
        "%.2f ms; p95/limit %.2f (limit %.0f ms); bubble layouts per piece %d\n",
        items, f.pieces, f.p50, f.p95, f.max, f.p95 / kLimitMs, kLimitMs, f.layoutsPerPiece);
    if (items == 20) p95At20 = f.p95;
    if (items == 200)
      std::printf("p95 with 200 items / p95 with 20 items: %.2f\n", f.p95 / p95At20);
    ok = ok && f.p95 <= kLimitMs;
  }
  std::printf("%s\n", ok ? "within the limit" : "OVER THE LIMIT");
  return 0;
}
