#include "models/connection_prompts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>

#include "models/session_event.h"

namespace mirvan {

MvPasswordPrompt mvPasswordPromptKind(const QString& type) {
  if (type == QLatin1String("input-password-waiting")) return MvPasswordPrompt::waitingForAccept;
  if (type == QLatin1String("input-password")) return MvPasswordPrompt::password;
  return MvPasswordPrompt::none;
}

QString mvPasswordPromptTitle(bool waitingForAccept) {
  return mvSessionTr(waitingForAccept ? QStringLiteral("Waiting for Accept")
                                      : QStringLiteral("Password Required"));
}

QString mvPasswordPromptNote(bool waitingForAccept) {
  if (!waitingForAccept) return {};
  return mvSessionTr(QStringLiteral(
      "Waiting for the person at that computer to press Accept. If you know the password for "
      "this computer, enter it below."));
}

namespace {
const QString kTfaReused = QStringLiteral("This code was already used, wait for the next one");
const QString kTfaClock = QStringLiteral(
    "The clock on this computer is off, the code can't be checked. Fix the time on this "
    "computer.");
}  // namespace

MvTfaReply mvTfaReply(const QString& text) {
  if (text == QLatin1String("Wrong 2FA Code")) return MvTfaReply::wrong;
  if (text == kTfaReused) return MvTfaReply::reused;
  if (text == kTfaClock) return MvTfaReply::clock;
  return MvTfaReply::required;
}

QString mvTfaReplyLine(MvTfaReply reply) {
  switch (reply) {
    case MvTfaReply::wrong:
      return mvSessionTr(QStringLiteral("Wrong code. Try again."));
    case MvTfaReply::reused:
      return mvSessionTr(kTfaReused);
    case MvTfaReply::clock:
      return mvSessionTr(kTfaClock);
    case MvTfaReply::required:
      break;
  }
  return {};
}

QString mvFriendlyConnError(const QString& type, const QString& title, const QString& text) {
  const bool connectionError =
      type.startsWith(QLatin1String("error")) || title.contains(QLatin1String("Connection"));
  if (connectionError && text.toLower().contains(QLatin1String("http format"))) {
    return mvSessionTr(QStringLiteral(
        "Could not establish a secure connection to the relay server. Please check your network "
        "and try again."));
  }
  return text;
}

UserSessionInfoDto UserSessionInfoDto::fromJson(const QJsonObject& json) {
  const QJsonValue id = json.value(QLatin1String("id"));
  const QJsonValue domain = json.value(QLatin1String("domain"));
  const QJsonValue username = json.value(QLatin1String("username"));
  if (!id.isDouble() || !domain.isString() || !username.isString())
    throw SessionEventError("user session without id, domain or username");
  const double whole = std::trunc(id.toDouble());
  if (!std::isfinite(whole) || std::abs(whole) > 2147483647.0)
    throw SessionEventError("user session id out of range");
  return {static_cast<int>(whole), domain.toString(), username.toString()};
}

QJsonObject UserSessionInfoDto::toJson() const {
  return {{QStringLiteral("id"), id},
          {QStringLiteral("domain"), domain},
          {QStringLiteral("username"), username}};
}

QString UserSessionInfoDto::toString() const {
  return QStringLiteral("UserSessionInfoDto(id: %1, domain: %2, username: %3)")
      .arg(id)
      .arg(domain, username);
}

std::vector<UserSessionInfoDto> mvParseUserSessions(const QString& content) {
  const QJsonDocument doc = QJsonDocument::fromJson(content.toUtf8());
  if (!doc.isArray()) throw SessionEventError("user sessions: not a JSON list");
  std::vector<UserSessionInfoDto> out;
  for (const QJsonValue& v : doc.array()) {
    if (!v.isObject()) throw SessionEventError("user sessions: an entry is not an object");
    out.push_back(UserSessionInfoDto::fromJson(v.toObject()));
  }
  return out;
}

}  // namespace mirvan
