#include "models/ai/ai_screen_help.h"

#include <QPointer>

#include "common/kit_text.h"
#include "models/ai/ai_http.h"
#include "models/ai/ai_stores.h"
#include "models/ai/ai_switches.h"
#include "models/ai/broker.h"
#include "models/ai/option_ledger.h"
#include "models/window_engine.h"

namespace mirvan {

namespace {

constexpr int kVisionTimeoutMs = 60'000;

}  // namespace

QString screenHelpKindText(ScreenHelpKind kind) {
  static const char* names[] = {"gated", "pending", "ready", "error"};
  return QStringLiteral("ScreenHelpKind.") + names[static_cast<int>(kind)];
}

QString screenHelpSystemPrompt() {
  return QStringLiteral(
      "You are an IT-support assistant looking at a screenshot of the remote machine. Answer the "
      "technician's question about what is on screen concisely. If they ask where to click, "
      "describe the location precisely.");
}

QString spendLimitNotice() {
  return QStringLiteral(
      "The 24-hour AI spend limit is reached, so automatic AI (live translation and screen help) "
      "is paused. Raise or clear the limit in AI settings.");
}

QString translateSystemPrompt(const QString& language) {
  return QStringLiteral("You are a translation engine. Translate the user message into ") +
         language +
         QStringLiteral(
             ". Output ONLY the translation — no quotes, no notes, no original text. Preserve "
             "technical terms, file paths, and product names verbatim.");
}

QString screenCaptureFailureText(const QString& error,
                                 const std::function<QString(const QString&)>& translate) {
  if (error.contains(QLatin1String("ai_diagnostics_disabled"))) {
    const QString text = QStringLiteral(
        "The owner of this computer has turned off AI diagnostics (screen, windows, diagnostics)");
    return translate ? translate(text) : text;
  }
  return QStringLiteral("Could not capture screen. Ensure Mirvan host is running (") + error +
         QStringLiteral(").");
}

nlohmann::ordered_json buildVisionRequestBody(const QString& model, const QString& system,
                                              const QString& question, const QString& pngBase64) {
  using J = nlohmann::ordered_json;
  J body;
  body["model"] = model.toStdString();
  J user;
  user["role"] = "user";
  user["content"] =
      J::array({{{"type", "text"}, {"text", question.toStdString()}},
                {{"type", "image_url"},
                 {"image_url", {{"url", "data:image/png;base64," + pngBase64.toStdString()}}}}});
  body["messages"] = J::array({{{"role", "system"}, {"content", system.toStdString()}}, user});
  body[mvOpenAiMaxTokensKey(model).toStdString()] = 700;
  return body;
}

void mvAiVisionOnce(MvAiStores& stores, const QString& system, const QString& question,
                    const QString& pngBase64, MvAiDone done, MvAiMayUse mayUse) {
  std::weak_ptr<MvAiStores> weak = stores.weak();
  mvCountAi(stores, QStringLiteral("vision"), [&](std::function<void(bool)> ended) {
    ai_detail::FailoverSpec spec;
    spec.canServe = [](const MvAiProvider& p) {
      return p.transport == MvAiTransport::openaiCompat && p.vision;
    };
    spec.noneServes = QStringLiteral(
        "AI vision needs an OpenAI-compatible provider (e.g. OpenRouter). Switch provider in AI "
        "settings.");
    spec.send = [weak, system, question, pngBase64](const MvAiProvider& p, const QString& model,
                                                    const QString& key, MvAiDone answered) {
      auto s = weak.lock();
      if (!s) return;
      MvHttpRequest r;
      r.method = "POST";
      r.url = p.baseUrl + QStringLiteral("/chat/completions");
      r.headers = {{"content-type", "application/json"},
                   {"authorization", "Bearer " + key.toUtf8()}};
      r.body = QByteArray::fromStdString(
          buildVisionRequestBody(model, system, question, pngBase64).dump());
      r.timeoutMs = kVisionTimeoutMs;
      mvAiHttp(s->env(), r, [weak, model, answered](const MvHttpReply& reply) {
        auto s = weak.lock();
        if (!s) return;
        answered(ai_detail::readOneShotAnswer(
            *s, {reply.status, reply.body, reply.failed() ? reply.error : QString()},
            MvAiTransport::openaiCompat, model, QStringLiteral("AI vision request failed: ")));
      });
    };
    ai_detail::runWithFailover(
        stores, std::move(spec),
        [done, ended](const MvAiOutcome& o) {
          ended(o.ok());
          done(o);
        },
        mayUse);
  });
}

void askAboutScreen(MvAiStores& stores, const QString& device, const QString& question,
                    const MvScreenCapture& capture,
                    const std::function<QString(const QString&)>& translate,
                    std::function<void(ScreenHelpState)> done) {
  aiTriageGateReasonWhenReady(stores, [device, question, capture, translate, done](
                                          MvAiStores& ready, std::optional<QString> reason) {
    if (reason) return done(ScreenHelpState::gated(*reason));
    if (ready.budget().blockedNow(QStringLiteral("vision")))
      return done(ScreenHelpState::gated(spendLimitNotice()));
    std::weak_ptr<MvAiStores> weak = ready.weak();
    capture(device, [weak, question, translate, done](const QString& png, const QString& error) {
      auto s = weak.lock();
      if (!s) return;
      if (!error.isEmpty() || png.isEmpty())
        return done(ScreenHelpState::error(screenCaptureFailureText(
            error.isEmpty() ? QStringLiteral("empty screenshot") : error, translate)));
      mvAiVisionOnce(*s, screenHelpSystemPrompt(), question, png, [done](const MvAiOutcome& o) {
        done(o.ok() ? ScreenHelpState::ready(o.text) : ScreenHelpState::error(o.error->message));
      });
    });
  });
}

void mvAskAboutScreen(WindowEngine* engine, const QString& device, const QString& question,
                      std::function<void(ScreenHelpState)> done) {
  const std::function<QString(const QString&)> translate = [](const QString& t) {
    return kit::mvKitTr(t);
  };
  auto stores = mvShareAiStores(engine);
  if (!stores || !mvBrokerOf(engine))
    return done(ScreenHelpState::error(
        screenCaptureFailureText(QStringLiteral("this window has no AI broker"), translate)));
  QPointer<WindowEngine> guard(engine);
  auto capture = [guard](const QString& d, std::function<void(QString, QString)> captured) {
    MirvanBroker* broker = mvBrokerOf(guard);
    if (!broker) return captured({}, QStringLiteral("window closed"));
    broker->captureScreenshot(d, std::move(captured));
  };
  askAboutScreen(*stores, device, question, capture, translate, std::move(done));
}

bool liveTranslateEnabled(MvAiEnv& env) {
  try {
    return env.ledger().read(env, QString::fromLatin1(kLiveTranslateKey)) == QLatin1String("Y");
  } catch (...) {
    return false;
  }
}

void setLiveTranslate(const std::shared_ptr<MvAiEnv>& env, bool on, MvAiEnv::Done done) {
  env->ledger().write(env, QString::fromLatin1(kLiveTranslateKey),
                      on ? QStringLiteral("Y") : QString(), std::move(done));
}

QString liveTranslateTarget(MvAiEnv& env) {
  try {
    const QString v = env.ledger().read(env, QString::fromLatin1(kLiveTranslateTargetKey));
    if (!v.isEmpty()) return v;
  } catch (...) {
  }
  return QStringLiteral("English");
}

void setLiveTranslateTarget(const std::shared_ptr<MvAiEnv>& env, const QString& language,
                            MvAiEnv::Done done) {
  env->ledger().write(env, QString::fromLatin1(kLiveTranslateTargetKey), language.trimmed(),
                      std::move(done));
}

void translateText(MvAiStores& stores, const QString& text, const QString& language,
                   std::function<void(QString)> done) {
  if (text.trimmed().isEmpty()) return done(text);
  aiTriageGateReasonWhenReady(
      stores, [text, language, done](MvAiStores& ready, std::optional<QString> reason) {
        if (reason || ready.budget().blockedNow(QStringLiteral("translate"))) return done(text);
        const QString target = language.trimmed().isEmpty() ? QStringLiteral("English") : language;
        mvCountAi(ready, QStringLiteral("translate"), [&](std::function<void(bool)> ended) {
          mvAiCompleteOnce(ready, translateSystemPrompt(target), text,
                           [text, done, ended](const MvAiOutcome& o) {
                             ended(o.ok());
                             const QString answer = o.ok() ? o.text.trimmed() : QString();
                             done(answer.isEmpty() ? text : answer);
                           });
        });
      });
}

}  // namespace mirvan
