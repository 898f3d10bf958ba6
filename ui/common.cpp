#include "common.h"

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <exception>

#include "common/log_files.h"

namespace mirvan {

namespace {

const QString kEnable = QStringLiteral("enable-");
const QString kAllow = QStringLiteral("allow-");

// Relay hosts of the build and the region each one serves.
struct RelayRegion {
  const char* host;
  const char* label;
};
constexpr RelayRegion kRelayRegions[] = {
    {"relay-eu1.zolta.example", "EU · Frankfurt"},
    {"relay-eu2.zolta.example", "EU · Frankfurt"},
    {"relay-eu3.zolta.example", "EU · Frankfurt"},
    {build_settings::kRelayHost, "RU · Moscow"},
};

QString translateOne(const QString& text, const CoreTranslator& core) {
  if (text.startsWith(QLatin1String("Failed to")) && text.contains(QLatin1String(": "))) {
    QStringList parts = text.split(QStringLiteral(": "));
    for (QString& part : parts) part = translateOne(part, core);
    return parts.join(QStringLiteral(": "));
  }
  QString translated = core ? core(text, QStringLiteral("ru")) : text;
  return mvRewriteBrandCopy(translated);
}

}  // namespace

bool optionToBool(const QString& key, const QString& value) {
  if (key.startsWith(kEnable)) return value != QLatin1String("N");
  if (key.startsWith(kAllow) || key == QLatin1String("stop-service") ||
      key == QLatin1String("direct-server")) {
    return value == QLatin1String("Y");
  }
  return value != QLatin1String("N") && !value.isEmpty();
}

QString boolToOption(const QString& key, bool on) {
  if (key.startsWith(kEnable)) return on ? QString() : QStringLiteral("N");
  if (key.startsWith(kAllow)) return on ? QStringLiteral("Y") : QString();
  return on ? QStringLiteral("Y") : QStringLiteral("N");
}

QString mvRewriteBrandCopy(const QString& text) {
  const QString secondDomain = QString::fromLatin1(build_settings::kSecondBrandDomain);
  const QString marker = QStringLiteral("%1HDR%1").arg(QChar(0));
  const QString header = QStringLiteral("X-Zolta-Secret");
  QString out = text;
  out.replace(secondDomain + QStringLiteral("/billing"),
              QString::fromLatin1(build_settings::kCloudHost) + QStringLiteral("/portal/billing"));
  out.replace(header, marker);
  out.replace(QStringLiteral("Zolta"), QStringLiteral("Mirvan"));
  out.replace(marker, header);
  out.replace(secondDomain, QString::fromLatin1(build_settings::kWebDomain));
  return out;
}

QString mvTranslate(const QString& text, const CoreTranslator& core) {
  try {
    return translateOne(text, core);
  } catch (...) {
    return text;
  }
}

QString mvCompactPeerId(const QString& id) {
  QString out = id;
  out.remove(QLatin1Char(' '));
  return out;
}

QString formatID(const QString& id) {
  const QString digits = mvCompactPeerId(id);
  static const QRegularExpression kInteger(QStringLiteral("^[+-]?\\d+$"));
  if (!kInteger.match(digits).hasMatch()) return id;
  if (digits.size() <= 3) return digits;
  int first = digits.size() % 3;
  if (first == 0) first = 3;
  QStringList groups{digits.left(first)};
  for (int i = first; i < digits.size(); i += 3) groups << digits.mid(i, 3);
  return groups.join(QLatin1Char(' '));
}

bool mvIsWellFormedPeerId(const QString& id) {
  static const QRegularExpression kPeer(
      QStringLiteral("^(?:\\d{6,10}|[a-zA-Z][a-zA-Z0-9_]{5,15})$"));
  return kPeer.match(mvCompactPeerId(id)).hasMatch();
}

std::optional<QString> uniLinkPeer(const QString& uri) {
  const QUrl url(uri, QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  if (url.authority(QUrl::FullyEncoded) != QLatin1String("connection")) return std::nullopt;
  const QString path = url.path(QUrl::FullyDecoded);
  if (!path.startsWith(QLatin1String("/new/"))) return std::nullopt;
  return path.mid(5);
}

std::optional<QString> connectArgFrom(const QStringList& args) {
  const qsizetype at = args.indexOf(QStringLiteral("--connect"));
  if (at < 0 || at + 1 >= args.size() || args.at(at + 1).isEmpty()) return std::nullopt;
  return args.at(at + 1);
}

ConnectTarget linkTargetFor(const QString& uri) {
  ConnectTarget target;
  const QUrl url(uri, QUrl::StrictMode);
  if (!url.isValid()) {
    target.kind = ConnectTarget::Kind::kInvalid;
    target.reason = QStringLiteral("uri is not valid: ") + uri;
    return target;
  }
  const std::optional<QString> peer = uniLinkPeer(uri);
  if (!peer) return target;
  if (!mvIsWellFormedPeerId(*peer)) {
    target.kind = ConnectTarget::Kind::kInvalid;
    target.reason = QStringLiteral("ignoring malformed peer ID in link: ") + uri;
    return target;
  }
  target.kind = ConnectTarget::Kind::kPeer;
  target.peerId = mvCompactPeerId(*peer);
  return target;
}

ConnectTarget connectTargetFor(const QString& value) {
  if (value.startsWith(QLatin1String("mirvan://")) || value.startsWith(QLatin1String("zolta://"))) {
    ConnectTarget target = linkTargetFor(value);
    if (target.kind == ConnectTarget::Kind::kNone) {
      target.kind = ConnectTarget::Kind::kInvalid;
      target.reason = QStringLiteral("link carries no peer: ") + value;
    }
    return target;
  }
  ConnectTarget target;
  if (!mvIsWellFormedPeerId(value)) {
    target.kind = ConnectTarget::Kind::kInvalid;
    target.reason = QStringLiteral("ignoring malformed peer ID: ") + value;
    return target;
  }
  target.kind = ConnectTarget::Kind::kPeer;
  target.peerId = mvCompactPeerId(value);
  return target;
}

QString readableFileSize(double bytes) {
  constexpr double kKb = 1024.0;
  constexpr double kMb = 1048576.0;
  constexpr double kGb = 1073741824.0;
  if (bytes < kKb) return QString::number(bytes, 'f', 2) + QStringLiteral(" B");
  if (bytes < kMb) return QString::number(bytes / kKb, 'f', 2) + QStringLiteral(" KB");
  if (bytes < kGb) return QString::number(bytes / kMb, 'f', 2) + QStringLiteral(" MB");
  return QString::number(bytes / kGb, 'f', 2) + QStringLiteral(" GB");
}

QString formatDurationToTime(qint64 seconds) {
  const qint64 hours = seconds / 3600;
  const qint64 minutes = (seconds / 60) % 60;
  const qint64 secs = seconds % 60;
  auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
  return two(hours) + QLatin1Char(':') + two(minutes) + QLatin1Char(':') + two(secs);
}

MvPluralForm mvPluralFormFor(qint64 n, const QString& locale) {
  QString lang = locale;
  const qsizetype cut = lang.indexOf(QRegularExpression(QStringLiteral("[_-]")));
  if (cut >= 0) lang = lang.left(cut);
  lang = lang.toLower();
  const qint64 a = n < 0 ? -n : n;
  static const QStringList kSlavic{"ru", "uk", "be", "pl", "cs", "sk", "sr", "hr"};
  if (!kSlavic.contains(lang)) return a == 1 ? MvPluralForm::one : MvPluralForm::many;
  const qint64 mod10 = a % 10;
  const qint64 mod100 = a % 100;
  if (mod10 == 1 && mod100 != 11) return MvPluralForm::one;
  if (mod10 >= 2 && mod10 <= 4 && (mod100 < 12 || mod100 > 14)) return MvPluralForm::few;
  return MvPluralForm::many;
}

QString exceptionText(const std::exception& e) { return QString::fromUtf8(e.what()); }

QString mvRegionBadgeLabel(const QString& relayAddress) {
  QString host = relayAddress.trimmed();
  const qsizetype colon = host.indexOf(QLatin1Char(':'));
  if (colon >= 0) host = host.left(colon);
  host = host.trimmed();
  if (host.isEmpty()) return QString();
  const QString lower = host.toLower();
  for (const RelayRegion& region : kRelayRegions) {
    if (lower == QLatin1String(region.host)) return QString::fromUtf8(region.label);
  }
  return host;
}

MvDelay mvQtDelay() {
  return [](int ms, QObject* context, std::function<void()> fn) {
    if (context) {
      QTimer::singleShot(ms, context, std::move(fn));
    } else {
      QTimer::singleShot(ms, std::move(fn));
    }
  };
}

QString mvTestLogPath() {
  const QString dir = mvPrivateLogDir(QDir::tempPath());
  return dir.isEmpty() ? QString() : dir + QStringLiteral("/mirvan-test.log");
}

void mvTestLog(const QString& message) {
  try {
    const QByteArray line = QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + " [ui] " +
                            message.toUtf8() + "\n";
    mvWriteLogFile(mvTestLogPath(), line, /*truncate=*/false);
  } catch (...) {
  }
}

QMap<QString, QString> httpHeadersForToken(const QString& accessToken) {
  if (accessToken.isEmpty()) return {};
  return {{QStringLiteral("Authorization"), QStringLiteral("Token ") + accessToken}};
}

}  // namespace mirvan
