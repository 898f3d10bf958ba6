// The two automatic AI features of a remote session: a question about the remote
// screen answered by a vision model, and live translation of the chat messages the
// user sends. Both pause when the 24-hour spend limit is reached and need a key.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "models/ai/ai_complete.h"
#include "models/ai/ai_env.h"

namespace mirvan {

class MvAiStores;
class WindowEngine;

enum class ScreenHelpKind { gated, pending, ready, error };

struct ScreenHelpState {
  ScreenHelpKind kind = ScreenHelpKind::gated;
  QString answer;
  QString message;
  static ScreenHelpState gated(QString m) { return {ScreenHelpKind::gated, {}, std::move(m)}; }
  static ScreenHelpState ready(QString a) { return {ScreenHelpKind::ready, std::move(a), {}}; }
  static ScreenHelpState error(QString m) { return {ScreenHelpKind::error, {}, std::move(m)}; }
};
QString screenHelpKindText(ScreenHelpKind kind);

inline constexpr const char* kLiveTranslateKey = "mirvan-ai-translate";
inline constexpr const char* kLiveTranslateTargetKey = "mirvan-ai-translate-target";

QString screenHelpSystemPrompt();
QString spendLimitNotice();
QString translateSystemPrompt(const QString& language);

// Takes a Base64 PNG of a device's screen: `done` gets the image, or the error text
// (with an empty image).
using MvScreenCapture = std::function<void(const QString& device,
                                           std::function<void(QString png, QString error)> done)>;

// The message shown when the screen could not be taken; `translate` is the
// window's translation of fixed texts.
QString screenCaptureFailureText(const QString& error,
                                 const std::function<QString(const QString&)>& translate);

nlohmann::ordered_json buildVisionRequestBody(const QString& model, const QString& system,
                                              const QString& question, const QString& pngBase64);

// The vision request with failover over vision-capable OpenAI-compatible
// providers, counted as "vision".
void mvAiVisionOnce(MvAiStores& stores, const QString& system, const QString& question,
                    const QString& pngBase64, MvAiDone done, MvAiMayUse mayUse = {});

// Never fails: every failure becomes a gated or error state.
void askAboutScreen(MvAiStores& stores, const QString& device, const QString& question,
                    const MvScreenCapture& capture,
                    const std::function<QString(const QString&)>& translate,
                    std::function<void(ScreenHelpState)> done);

// askAboutScreen with the stores of `engine` and the screenshot of its broker
// (through a tunnel for a peer).
void mvAskAboutScreen(WindowEngine* engine, const QString& device, const QString& question,
                      std::function<void(ScreenHelpState)> done);

bool liveTranslateEnabled(MvAiEnv& env);
void setLiveTranslate(const std::shared_ptr<MvAiEnv>& env, bool on, MvAiEnv::Done done = {});
QString liveTranslateTarget(MvAiEnv& env);
void setLiveTranslateTarget(const std::shared_ptr<MvAiEnv>& env, const QString& language,
                            MvAiEnv::Done done = {});

// The text translated, or the text unchanged on any failure; never fails.
void translateText(MvAiStores& stores, const QString& text, const QString& language,
                   std::function<void(QString)> done);

}  // namespace mirvan
