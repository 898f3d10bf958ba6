#include "desktop/pages/remote_page_helpers.h"

#include <QRegularExpression>

namespace mirvan {

QString mvFormatPeerIdGroups(const QString& id) {
  QString digits;
  for (QChar c : id) {
    if (c >= u'0' && c <= u'9') digits += c;
  }
  if (digits.size() != 9) return id;
  return digits.left(3) + u' ' + digits.mid(3, 3) + u' ' + digits.mid(6);
}

QString mvPlatformLabel(const QString& platform) {
  const QString p = platform.toLower();
  if (p.startsWith(QLatin1String("mac")) || p == QLatin1String("darwin")) return "macOS";
  if (p.startsWith(QLatin1String("win"))) return "Windows";
  if (p.startsWith(QLatin1String("lin"))) return "Linux";
  if (p.startsWith(QLatin1String("and"))) return "Android";
  if (p.startsWith(QLatin1String("ios"))) return "iOS";
  return platform.isEmpty() ? QStringLiteral("—") : platform;
}

std::optional<int> mvParseFirstInt(const std::optional<QString>& text) {
  if (!text || text->isEmpty()) return std::nullopt;
  static const QRegularExpression digits(QStringLiteral("[0-9]+"));
  const auto m = digits.match(*text);
  if (!m.hasMatch()) return std::nullopt;
  bool ok = false;
  const int value = m.captured(0).toInt(&ok);
  if (!ok) return std::nullopt;  // too long for an integer
  return value;
}

QString mvInitialsFor(const QString& name) {
  static const QRegularExpression separators(QStringLiteral("[\\s\\-_.·]+"));
  const QStringList parts = name.trimmed().split(separators, Qt::SkipEmptyParts);
  if (parts.isEmpty()) return QStringLiteral("??");
  if (parts.size() >= 2) return (parts[0].left(1) + parts[1].left(1)).toUpper();
  return parts[0].left(2).toUpper();
}

}  // namespace mirvan
