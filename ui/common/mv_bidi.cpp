#include "common/mv_bidi.h"

#include <QList>

namespace mirvan::kit {

namespace {

constexpr char16_t kFirstStrongIsolate = 0x2068;
constexpr char16_t kPopDirectionalIsolate = 0x2069;

bool mvTurnsNeighboursRound(char32_t c) {
  switch (QChar::direction(c)) {
    case QChar::DirR:
    case QChar::DirAL:
    case QChar::DirAN:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool mvIsBidiControl(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

QString mvEscapeBidiControls(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const char32_t c : text.toUcs4()) {
    if (mvIsBidiControl(c)) {
      out += QStringLiteral("<U+%1>").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0')).toUpper();
    } else {
      out += QString::fromUcs4(&c, 1);
    }
  }
  return out;
}

QString mvIsolatedPeerText(const QString& text) {
  // Escaped first: an isolate of ours could not hold a stray pop or override of theirs.
  QString shown = mvEscapeBidiControls(text);
  bool turns = false;
  for (const char32_t c : shown.toUcs4()) {
    if (mvTurnsNeighboursRound(c)) {
      turns = true;
      break;
    }
  }
  if (!turns) return shown;
  shown.prepend(QChar(kFirstStrongIsolate));
  shown.append(QChar(kPopDirectionalIsolate));
  return shown;
}

}  // namespace mirvan::kit
