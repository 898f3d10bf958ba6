// The session report: the active AI provider writes a short Markdown report from
// what a remote-control session knows, and the technician saves it to the cloud
// account or posts it to a ticket webhook. The report text is never parsed.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "models/ai/ai_env.h"

namespace mirvan {

class MvAiStores;

struct SessionReportContext {
  QString host;
  QString platform;
  qint64 durationSeconds = 0;
  QString triageSummary;  // memory line and AI summary, joined by a line feed
  QStringList findings;   // "high: Title — detail"
  QStringList chatLines;  // "Name: text"
  qint64 startedUnix = 0;
};

enum class ReportKind { gated, loading, ready, error };

struct ReportState {
  ReportKind kind = ReportKind::loading;
  QString markdown;  // when ready
  QString message;   // the gate reason or the error text

  static ReportState gated(const QString& reason) { return {ReportKind::gated, {}, reason}; }
  static ReportState loading() { return {}; }
  static ReportState ready(const QString& text) { return {ReportKind::ready, text, {}}; }
  static ReportState error(const QString& message) { return {ReportKind::error, {}, message}; }
};

inline constexpr const char* kReportWebhookUrlKey = "session-report-webhook-url";
inline constexpr const char* kReportWebhookSecretKey = "session-report-webhook-secret";
inline constexpr int kReportUploadTimeoutMs = 20'000;

QString aiReportSystemPromptFor();
QString buildReportPrompt(const SessionReportContext& c);
// The one JSON body of both uploads, keys in their fixed order.
QByteArray mvReportBody(const QString& markdown, const SessionReportContext& c);

// Gated (no key), ready (the trimmed answer) or error; counted as "report". The key
// is looked for once the window's keychain has answered.
void runReport(MvAiStores& stores, const SessionReportContext& c,
               std::function<void(ReportState)> done);

// Never fail: a failed read is the empty text.
QString reportWebhookUrl(MvAiEnv& env);
QString reportWebhookSecret(MvAiEnv& env);
// Both trim; an empty text clears the setting.
void setReportWebhookUrl(const std::shared_ptr<MvAiEnv>& env, const QString& url,
                         MvAiEnv::Done done = {});
void setReportWebhookSecret(const std::shared_ptr<MvAiEnv>& env, const QString& secret,
                            MvAiEnv::Done done = {});

// `done` gets the empty text when the upload was accepted, else the text to show.
using MvReportPushDone = std::function<void(const QString& error)>;
// POST <built-in cloud>/api/reports/ with "Token <accessToken>".
void pushReportToCabinet(MvAiEnv& env, const QString& accessToken, const QString& markdown,
                         const SessionReportContext& c, MvReportPushDone done);
// POST to the stored webhook URL: https, or http only to a loopback host, and no
// redirect followed, since the body carries a shared secret and a report about
// someone else's machine.
void pushReportWebhook(MvAiEnv& env, const QString& markdown, const SessionReportContext& c,
                       MvReportPushDone done);
// Whether the webhook may be sent to `url`.
bool mvWebhookUrlAllowed(const QString& url);

}  // namespace mirvan
