#include "models/ai/kill_grant.h"

#include "models/ai/ai_http.h"

namespace mirvan {

QString mvKillGrantRefusalText(MvKillGrantRefusal kind) {
  const char* name = kind == MvKillGrantRefusal::notSignedIn     ? "notSignedIn"
                     : kind == MvKillGrantRefusal::notYourDevice ? "notYourDevice"
                                                                 : "cabinetUnreachable";
  return QStringLiteral("SysMonGrantException(SysMonError.%1)").arg(QLatin1String(name));
}

QString mvKillGrantBase(const QString& siteUrl, const QString& builtIn) {
  QString base = siteUrl.trimmed();
  if (base.isEmpty()) base = builtIn;
  if (base.endsWith(QLatin1Char('/'))) base.chop(1);
  return base;
}

void mvFetchKillGrant(MvAiEnv& env, const QString& accessToken, const QString& base,
                      const QString& peer, const ProcRow& row, MvKillGrantDone done) {
  if (accessToken.isEmpty())
    return done(std::nullopt, mvKillGrantRefusalText(MvKillGrantRefusal::notSignedIn));
  MvJson body;
  body["peer_id"] = QString(peer).remove(QLatin1Char(' ')).toStdString();
  body["pid"] = row.pid;
  body["name"] = row.name.toStdString();
  body["start_time"] = row.startTime;
  MvHttpRequest request;
  request.method = "POST";
  request.url = base + QStringLiteral("/api/rmm/procmon/kill-grant/");
  request.headers = {{"Authorization", "Token " + accessToken.toUtf8()},
                     {"Content-Type", "application/json"}};
  request.body = QByteArray::fromStdString(body.dump());
  request.timeoutMs = kKillGrantLimitMs;
  mvAiHttp(env, request, [done](const MvHttpReply& reply) {
    auto refuse = [&done](MvKillGrantRefusal kind) {
      done(std::nullopt, mvKillGrantRefusalText(kind));
    };
    if (reply.failed() || (reply.status != 200 && reply.status != 401 && reply.status != 403))
      return refuse(MvKillGrantRefusal::cabinetUnreachable);
    if (reply.status == 401) return refuse(MvKillGrantRefusal::notSignedIn);
    if (reply.status == 403) return refuse(MvKillGrantRefusal::notYourDevice);
    const MvJson grant = MvJson::parse(reply.body.constData(),
                                       reply.body.constData() + reply.body.size(), nullptr, false);
    if (!grant.is_object())
      return done(std::nullopt,
                  QStringLiteral("FormatException: the kill grant is not a JSON object"));
    done(grant, {});
  });
}

}  // namespace mirvan
