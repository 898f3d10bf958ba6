#include "desktop/pages/mirvan_home_texts.h"

#include <QRegularExpression>

#include "common.h"
#include "common/support_links.h"
#include "desktop/pages/quick_run_page.h"
#include "models/peer_model.h"

namespace mirvan {

namespace {

QStringList nameParts(const QString& name) {
  static const QRegularExpression separators(QStringLiteral("[\\s\\-_.]+"));
  return name.split(separators, Qt::SkipEmptyParts);
}

// The text with its first "{}" replaced by `value`.
QString fillFirst(QString text, const QString& value) {
  const int at = text.indexOf(QStringLiteral("{}"));
  if (at >= 0) text.replace(at, 2, value);
  return text;
}

QString hostFirstPart(const QString& host) { return host.section(QLatin1Char('.'), 0, 0); }

}  // namespace

QString mvAccountName(const QString& userName, const QString& deviceName, const QString& hostName,
                      const std::function<QString(QString)>& tr) {
  if (!userName.isEmpty()) {
    const int at = userName.indexOf(QLatin1Char('@'));
    return at > 0 ? userName.left(at) : userName;
  }
  if (!deviceName.isEmpty()) return deviceName;
  if (hostName.isEmpty()) return tr("This device");
  return hostFirstPart(hostName);
}

QString mvMachineLabel(const QString& userName, const QString& loginName, const QString& hostName,
                       const std::function<QString(QString)>& tr) {
  if (!userName.isEmpty()) return userName;
  if (loginName.isEmpty()) return tr("Not signed in");
  const QString host = hostName.isEmpty() ? QStringLiteral("device") : hostFirstPart(hostName);
  return loginName + "@" + host;
}

QString mvAccountInitials(const QString& name) {
  if (name.isEmpty()) return QStringLiteral("MV");
  const QStringList parts = nameParts(name);
  if (parts.size() >= 2) return (parts[0].left(1) + parts[1].left(1)).toUpper();
  return name.left(2).toUpper();
}

QString mvGreetingKey(int hour) {
  if (hour < 5) return QStringLiteral("Good evening");
  if (hour < 12) return QStringLiteral("Good morning");
  if (hour < 18) return QStringLiteral("Good afternoon");
  return QStringLiteral("Good evening");
}

QString mvAccountFirstName(const QString& name) {
  const QStringList parts = nameParts(name);
  if (parts.isEmpty()) return {};
  return parts[0].left(1).toUpper() + parts[0].mid(1).toLower();
}

QString mvOneTimePasswordNote(bool permanentOnly, const std::function<QString(QString)>& tr) {
  return permanentOnly ? tr(QStringLiteral("Not used: only the permanent password is accepted"))
                       : tr(QStringLiteral("Stays until you ask for a new one"));
}

QString mvGreetingName(const QString& userName, const QString& deviceName,
                       const QString& hostName) {
  const int at = userName.indexOf(QLatin1Char('@'));
  for (const QString& name : {at > 0 ? userName.left(at) : userName, deviceName, hostName}) {
    const QString first = mvAccountFirstName(name);
    if (!first.isEmpty()) return first;
  }
  return {};
}

QString mvPeerDisplayName(const Peer& p) {
  if (!p.alias.isEmpty()) return p.alias;
  if (!p.hostname.isEmpty()) return p.hostname;
  if (!p.username.isEmpty()) return p.username;
  return p.id;
}

QColor mvPeerColor(const QString& id) {
  static const QRgb palette[] = {0xFF475569, 0xFF7C2D12, 0xFF1E40AF, 0xFF6B7280,
                                 0xFF9D174D, 0xFF065F46, 0xFF7C3AED, 0xFF92400E};
  if (id.isEmpty()) return QColor::fromRgba(palette[0]);
  quint64 h = 0;
  for (QChar c : id) h = (h * 31 + c.unicode()) % (quint64(1) << 31);
  return QColor::fromRgba(palette[h % 8]);
}

bool mvAddressBookIdValid(const QString& id) {
  static const QRegularExpression digits(QStringLiteral("^\\d{6,10}$"));
  static const QRegularExpression word(QStringLiteral("^[a-zA-Z]\\w{5,15}$"));
  // \d and \w mean ASCII here: IDs are never other scripts' digits or letters.
  for (QChar c : id)
    if (c.unicode() > 127) return false;
  return digits.match(id).hasMatch() || word.match(id).hasMatch();
}

QString mvPeerIdFromInput(const QString& typed) {
  // A pasted text can be long; an ID field's content that is longer is no ID.
  constexpr int kMostTyped = 64;
  const QString text = typed.trimmed();
  if (text.isEmpty() || text.size() > kMostTyped) return {};
  static const QRegularExpression digitGroups(QStringLiteral("^[0-9]+(?:\\s+[0-9]+)*$"));
  QString id = text;
  if (digitGroups.match(text).hasMatch()) id.remove(QRegularExpression(QStringLiteral("\\s+")));
  return mvAddressBookIdValid(id) ? id : QString();
}

QString mvPeerIdInText(const QString& text) {
  // Only the start of a pasted text is read: an invitation is a few short lines.
  constexpr int kMostRead = 4096;
  // Digits in groups of three with single spaces, or a run of digits, standing
  // alone (not part of a longer word, number or address).
  static const QRegularExpression candidate(
      QStringLiteral("(?<![\\w./#=-])(\\d{1,3}(?: \\d{3})+|\\d+)(?![\\w./#=-]|:\\d)"));
  QString found;
  auto it = candidate.globalMatch(text.left(kMostRead));
  while (it.hasNext()) {
    QString id = it.next().captured(1);
    id.remove(QLatin1Char(' '));
    if (!mvAddressBookIdValid(id) || id == found) continue;
    if (!found.isEmpty()) return {};
    found = id;
  }
  return found;
}

MvConnectInput mvReadConnectInput(const QString& typed, const QString& ownId,
                                  const std::function<QString(QString)>& tr) {
  MvConnectInput read;
  read.id = mvPeerIdFromInput(typed);
  if (read.id.isEmpty()) {
    // A pasted invitation names the ID among other words: offered, not dialled,
    // so the user sees what Connect will reach.
    read.offered = mvPeerIdInText(typed);
    read.isError = read.offered.isEmpty();
    read.note = read.isError
                    ? tr(QStringLiteral("Check the ID. Copy it exactly as the remote computer shows it."))
                    : tr(QStringLiteral("Found the ID {} in the pasted text. Press Connect to reach it."))
                          .replace(QStringLiteral("{}"), formatID(read.offered));
  } else if (read.id == ownId) {
    read.id.clear();
    read.isError = true;
    read.note = tr(QStringLiteral(
        "This is the ID of this computer. Enter the ID of the computer you want to reach."));
  }
  return read;
}

QString mvTagLabel(const QString& tag, const std::function<QString(QString)>& tr) {
  const QString up = tag.toUpper();
  if (up == "WORK") return tr("Work").toUpper();
  if (up == "HOME") return tr("tag_home").toUpper();
  if (up == "FAMILY") return tr("Family").toUpper();
  if (up == "FAVORITES") return tr("Favorites").toUpper();
  return tag;
}

QString mvIdPasswordText(const QString& id, const QString& password,
                         const std::function<QString(QString)>& tr) {
  const QString line = fillFirst(tr("ID: {}"), homeIdDisplay(id).value_or(QString()));
  if (password.isEmpty() || password == "-") return line;
  return line + "\n" + fillFirst(tr("Password: {}"), password);
}

QString mvHelperInviteText(const QString& id, const std::function<QString(QString)>& tr) {
  return fillFirst(tr("Connect to my computer with Zolta: {}"), mvHelperLink(id)) + "\n" +
         fillFirst(tr("ID: {}. I will tell you the password separately."),
                   homeIdDisplay(id).value_or(QString()));
}

QString mvInviteText(const QString& id, const QString& password, const QString& site,
                     const std::function<QString(QString)>& tr, bool* passwordCounted) {
  const bool counts = !password.isEmpty() && password != "-";
  if (passwordCounted) *passwordCounted = counts;
  QStringList lines;
  lines << tr("Connect to my computer with Zolta:");
  lines << tr("ID") + ": " + homeIdDisplay(id).value_or(id);
  lines << (counts ? tr("One-time password") + ": " + password : tr("Ask me for the password."));
  lines << tr("Get Zolta (free)") + ": " + site + "/download";
  return lines.join("\n");
}

}  // namespace mirvan
