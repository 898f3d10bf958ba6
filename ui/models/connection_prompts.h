#pragma once
// The rules of the session's connection prompts that need no window: which
// login dialog a prompt asks for, the two-factor verdicts, the body shown
// for a connection error, and the peer's user-session records.

#include <QJsonObject>
#include <QString>
#include <optional>
#include <vector>

#include "models/session_services.h"

namespace mirvan {

enum class MvPasswordPrompt { none, password, waitingForAccept };
MvPasswordPrompt mvPasswordPromptKind(const QString& type);
QString mvPasswordPromptTitle(bool waitingForAccept);
// Empty for the plain form.
QString mvPasswordPromptNote(bool waitingForAccept);

MvTfaReply mvTfaReply(const QString& text);
// The line a two-factor dialog shows for a verdict; empty for `required`.
QString mvTfaReplyLine(MvTfaReply reply);

// The body shown for a prompt: a relay's failed handshake gets a plain
// explanation, anything else its own text.
QString mvFriendlyConnError(const QString& type, const QString& title, const QString& text);

struct UserSessionInfoDto {
  int id = 0;
  QString domain;
  QString username;

  // Throws SessionEventError unless "id" is a number and "domain" and
  // "username" are texts; a fractional id is cut to its integer part.
  static UserSessionInfoDto fromJson(const QJsonObject& json);
  QJsonObject toJson() const;
  QString toString() const;
  bool operator==(const UserSessionInfoDto&) const = default;
};

// A "content" text holding a JSON list of user sessions; throws
// SessionEventError when it is not one.
std::vector<UserSessionInfoDto> mvParseUserSessions(const QString& content);

}  // namespace mirvan
