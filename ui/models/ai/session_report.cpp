#include "models/ai/session_report.h"

#include <QHostAddress>
#include <QUrl>

#include "common.h"
#include "models/ai/agent_tools.h"
#include "models/ai/ai_complete.h"
#include "models/ai/ai_http.h"
#include "models/ai/ai_stores.h"
#include "models/ai/ai_switches.h"

namespace mirvan {

namespace {

// Stored with the second brand's name; the rewrite gives the product's own.
constexpr const char* kSystemText =
    "You are a senior IT-support technician writing a concise session report for Zolta (a "
    "remote-desktop product). Using ONLY the provided session context, output GitHub-flavored "
    "Markdown with these sections, each a short paragraph or bullet list: ## Problem, ## Actions "
    "taken, ## Resolution, ## Recommendations, ## Follow-up. Be factual; do not invent steps "
    "that are not supported by the context. No preamble before the first heading.";

// The webhook's secret header, named as the help desks that read it expect.
constexpr const char* kSecretHeader = "x-zolta-secret";

QString readOption(MvAiEnv& env, const char* key) {
  try {
    return env.localOption(QString::fromLatin1(key));
  } catch (...) {
    return {};
  }
}

}  // namespace

QString aiReportSystemPromptFor() { return mvRewriteBrandCopy(QString::fromUtf8(kSystemText)); }

QString buildReportPrompt(const SessionReportContext& c) {
  QString out;
  auto line = [&out](const QString& text) { out += text + u'\n'; };
  line(QStringLiteral("SESSION CONTEXT"));
  line(QStringLiteral("Host: ") + c.host + QStringLiteral(" (") + c.platform + u')');
  const qint64 minutes = c.durationSeconds / 60;
  const qint64 seconds = ((c.durationSeconds % 60) + 60) % 60;
  line(QStringLiteral("Duration: ") + QString::number(minutes) + QStringLiteral(" min ") +
       QString::number(seconds) + QStringLiteral(" s"));
  if (!c.triageSummary.isEmpty()) line(QStringLiteral("AI triage summary: ") + c.triageSummary);
  if (!c.findings.isEmpty()) {
    line(QStringLiteral("Findings:"));
    for (const QString& f : c.findings) line(QStringLiteral("- ") + f);
  }
  if (!c.chatLines.isEmpty()) {
    line(QStringLiteral("In-session chat:"));
    for (const QString& l : c.chatLines) line(QStringLiteral("  ") + l);
  }
  line(QStringLiteral("Write the report now."));
  return out;
}

QByteArray mvReportBody(const QString& markdown, const SessionReportContext& c) {
  MvJson body = MvJson::object();
  body["host"] = c.host.toStdString();
  body["platform"] = c.platform.toStdString();
  body["started_unix"] = c.startedUnix;
  body["duration_seconds"] = c.durationSeconds;
  body["report_markdown"] = markdown.toStdString();
  return mvDumpJson(body);
}

void runReport(MvAiStores& stores, const SessionReportContext& c,
               std::function<void(ReportState)> done) {
  const QString user = buildReportPrompt(c);
  aiTriageGateReasonWhenReady(stores, [user, done](MvAiStores& ready,
                                                   std::optional<QString> reason) {
    if (reason) return done(ReportState::gated(*reason));
    mvCountAi(ready, QStringLiteral("report"), [&](std::function<void(bool)> ended) {
      mvAiCompleteOnce(ready, aiReportSystemPromptFor(), user, [ended, done](const MvAiOutcome& o) {
        if (!o.ok()) {
          ended(false);
          return done(ReportState::error(o.error->message));
        }
        const QString text = o.text.trimmed();
        ended(!text.isEmpty());
        done(text.isEmpty() ? ReportState::error(QStringLiteral("The report came back empty"))
                            : ReportState::ready(text));
      });
    });
  });
}

QString reportWebhookUrl(MvAiEnv& env) { return readOption(env, kReportWebhookUrlKey); }

QString reportWebhookSecret(MvAiEnv& env) {
  try {
    return env.secret(QString::fromLatin1(kReportWebhookSecretKey));
  } catch (...) {
    return {};
  }
}

void setReportWebhookUrl(const std::shared_ptr<MvAiEnv>& env, const QString& url,
                         MvAiEnv::Done done) {
  env->setLocalOption(QString::fromLatin1(kReportWebhookUrlKey), url.trimmed(),
                      [done](const QString& error) {
                        if (done) done(error);
                      });
}

void setReportWebhookSecret(const std::shared_ptr<MvAiEnv>& env, const QString& secret,
                            MvAiEnv::Done done) {
  env->setSecret(QString::fromLatin1(kReportWebhookSecretKey), secret.trimmed(),
                 [done](const QString& error) {
                   if (done) done(error);
                 });
}

void pushReportToCabinet(MvAiEnv& env, const QString& accessToken, const QString& markdown,
                         const SessionReportContext& c, MvReportPushDone done) {
  const QString signIn = QStringLiteral("Sign in on this machine to save reports");
  if (accessToken.isEmpty()) return done(signIn);
  MvHttpRequest r;
  r.method = "POST";
  r.url = env.cloudBase() + QStringLiteral("/api/reports/");
  r.headers = {{"content-type", "application/json"},
               {"authorization", "Token " + accessToken.toUtf8()}};
  r.body = mvReportBody(markdown, c);
  r.timeoutMs = kReportUploadTimeoutMs;
  mvAiHttp(env, r, [done, signIn](const MvHttpReply& reply) {
    if (reply.failed()) return done(QStringLiteral("Couldn't reach your Mirvan account"));
    if (reply.status == 401 || reply.status == 403) return done(signIn);
    if (reply.status >= 200 && reply.status <= 299) return done(QString());
    done(QStringLiteral("Saving failed (HTTP %1)").arg(reply.status));
  });
}

bool mvWebhookUrlAllowed(const QString& url) {
  const QUrl u(url, QUrl::StrictMode);
  if (!u.isValid() || u.host().isEmpty()) return false;
  const QString scheme = u.scheme().toLower();
  if (scheme == QLatin1String("https")) return true;
  if (scheme != QLatin1String("http")) return false;
  const QString host = u.host().toLower();
  return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

void pushReportWebhook(MvAiEnv& env, const QString& markdown, const SessionReportContext& c,
                       MvReportPushDone done) {
  const QString url = reportWebhookUrl(env);
  if (url.isEmpty()) return done(QStringLiteral("Set a ticket webhook URL in AI settings"));
  const QString failed = QStringLiteral("Webhook request failed");
  if (!mvWebhookUrlAllowed(url)) return done(failed);
  MvHttpRequest r;
  r.method = "POST";
  r.url = url;
  r.routed = false;  // the user's own endpoint, never a stand-in
  r.headers = {{"content-type", "application/json"}};
  const QString secret = reportWebhookSecret(env);
  if (!secret.isEmpty()) r.headers.append({kSecretHeader, secret.toUtf8()});
  r.body = mvReportBody(markdown, c);
  r.timeoutMs = kReportUploadTimeoutMs;
  mvAiHttp(env, r, [done, failed](const MvHttpReply& reply) {
    if (reply.failed()) return done(failed);
    if (reply.status >= 200 && reply.status <= 299) return done(QString());
    done(QStringLiteral("Webhook returned HTTP %1").arg(reply.status));
  });
}

}  // namespace mirvan
