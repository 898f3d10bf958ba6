#include "models/ai/ai_env.h"

#include <QDebug>
#include <QUrl>

namespace mirvan {

QString mvRouteToStandIn(const QString& url, const QString& base) {
  if (base.isEmpty()) return url;
  const QUrl u(url);
  const QString port = u.port() > 0 ? QStringLiteral(":%1").arg(u.port()) : QString();
  return base + QLatin1Char('/') + u.host() + port + u.path(QUrl::FullyEncoded) +
         (u.hasQuery() ? QLatin1Char('?') + u.query(QUrl::FullyEncoded) : QString());
}

void MvAiEnv::log(const QString& line) { qDebug().noquote() << line; }

}  // namespace mirvan
