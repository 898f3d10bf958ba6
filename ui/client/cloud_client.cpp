#include "client/cloud_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>
#include <exception>
#include <memory>

#include "common.h"

namespace mirvan {

namespace {

bool sameOrigin(const QUrl& a, const QUrl& b) {
  return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
         a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
         a.port(a.scheme() == QLatin1String("http") ? 80 : 443) ==
             b.port(b.scheme() == QLatin1String("http") ? 80 : 443);
}

bool isAbsoluteHttpUrl(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http")) &&
         !url.host().isEmpty();
}

}  // namespace

bool mvCertificateMatchesRoots(const QSslCertificate& serverCertificate,
                               const std::vector<QByteArray>& rootsDer) {
  if (serverCertificate.isNull()) return false;
  const QByteArray der = serverCertificate.toDer();
  for (const QByteArray& root : rootsDer) {
    if (!root.isEmpty() && root == der) return true;
  }
  return false;
}

void mvInstallCertificateRule(QNetworkAccessManager* network, RootsProvider roots) {
  QObject::connect(network, &QNetworkAccessManager::sslErrors, network,
                   [roots](QNetworkReply* reply, const QList<QSslError>& errors) {
                     if (!roots) return;
                     std::vector<QByteArray> der;
                     try {
                       der = roots();
                     } catch (const std::exception& e) {
                       qWarning("config_get_roots_der failed: %s", e.what());
                       return;
                     }
                     QSslCertificate server = reply->sslConfiguration().peerCertificate();
                     if (server.isNull() && !errors.isEmpty())
                       server = errors.first().certificate();
                     if (mvCertificateMatchesRoots(server, der)) reply->ignoreSslErrors(errors);
                   });
}

QString mvBuiltinCloudAddress() { return QString::fromLatin1(build_settings::kCloudAddress); }

QString mvResolveApiBase(const QString& siteUrl) {
  QString text = siteUrl.trimmed();
  if (text.isEmpty()) return mvBuiltinCloudAddress();
  if (text.endsWith(QLatin1Char('/'))) text.chop(1);
  const QUrl url(text, QUrl::StrictMode);
  // A relative or scheme-less address would send the token who knows where.
  if (!isAbsoluteHttpUrl(url)) return mvBuiltinCloudAddress();
  if (url.host().toLower().startsWith(QLatin1String("relay."))) return mvBuiltinCloudAddress();
  return text;
}

std::optional<QJsonValue> CloudResponse::json(QString* why) const {
  QJsonParseError error{};
  // Wrapping lets a bare number or string parse too.
  const QJsonDocument doc = QJsonDocument::fromJson("[" + body + "]", &error);
  if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1) {
    if (why) {
      *why = QStringLiteral("the cloud answer is not JSON (HTTP %1)").arg(status);
    }
    return std::nullopt;
  }
  return doc.array().first();
}

CloudRequest& CloudRequest::setJson(const QJsonValue& value) {
  if (value.isObject()) {
    body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
  } else if (value.isArray()) {
    body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
  } else {
    QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    body = wrapped.mid(1, wrapped.size() - 2);
  }
  return *this;
}

CloudClient::CloudClient(const QString& accessToken, RootsProvider roots, QObject* parent)
    : QObject(parent),
      network_(new QNetworkAccessManager(this)),
      token_(accessToken),
      base_(mvBuiltinCloudAddress()) {
  mvInstallCertificateRule(network_, std::move(roots));
}

CloudClient::~CloudClient() = default;

QUrl CloudClient::urlFor(const QString& path) const {
  const QUrl asGiven(path, QUrl::StrictMode);
  if (isAbsoluteHttpUrl(asGiven)) return asGiven;
  QString suffix = path;
  if (!suffix.isEmpty() && !suffix.startsWith(QLatin1Char('/'))) suffix.prepend(QLatin1Char('/'));
  return QUrl(base_ + suffix, QUrl::StrictMode);
}

QMap<QString, QString> CloudClient::defaultHeaders() const {
  QMap<QString, QString> headers = httpHeadersForToken(token_);
  headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
  return headers;
}

void CloudClient::send(const CloudRequest& request, QObject* context,
                       std::function<void(const CloudResponse&)> done) {
  const QUrl url = urlFor(request.path);
  QPointer<QObject> guard(context);
  const bool hasContext = context != nullptr;
  auto finish = [guard, hasContext, done](const CloudResponse& response) {
    if (hasContext && !guard) return;
    if (done) done(response);
  };
  if (!isAbsoluteHttpUrl(url)) {
    CloudResponse failed;
    failed.error = QStringLiteral("invalid cloud URL: ") + request.path;
    QTimer::singleShot(0, this, [finish, failed] { finish(failed); });
    return;
  }
  QNetworkRequest net(url);
  QMap<QString, QString> headers;
  const bool toCloud =
      sameOrigin(url, QUrl(base_)) || sameOrigin(url, QUrl(mvBuiltinCloudAddress()));
  if (toCloud) {
    headers = defaultHeaders();
  } else {
    headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
  }
  for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it) {
    headers.insert(it.key(), it.value());
  }
  for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
    net.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
  }
  if (request.timeoutMs > 0) net.setTransferTimeout(request.timeoutMs);
  QNetworkReply* reply = network_->sendCustomRequest(net, request.method, request.body);
  ++pending_;
  connect(reply, &QNetworkReply::finished, this, [this, reply, finish] {
    reply->deleteLater();
    if (--pending_ == 0 && retired_) deleteLater();
    CloudResponse response;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    response.status = status.isValid() ? status.toInt() : 0;
    if (reply->isOpen()) response.body = reply->readAll();
    for (const auto& [name, value] : reply->rawHeaderPairs()) {
      response.headers.insert(name.toLower(), value);
    }
    // An HTTP answer of any status is a response; only a missing answer is an error.
    if (response.status == 0) {
      response.timedOut = reply->error() == QNetworkReply::OperationCanceledError ||
                          reply->error() == QNetworkReply::TimeoutError;
      response.error =
          response.timedOut ? QStringLiteral("the request timed out") : reply->errorString();
      if (response.error.isEmpty()) response.error = QStringLiteral("no answer");
    }
    finish(response);
  });
}

void CloudClient::retire() {
  retired_ = true;
  if (pending_ == 0) deleteLater();
}

void CloudClient::refreshSiteUrl(const SiteUrlGetter& getSiteUrl, const Delay& delay, int limitMs) {
  if (!getSiteUrl) return;
  auto settled = std::make_shared<bool>(false);
  QPointer<CloudClient> self(this);
  if (delay) {
    delay(limitMs, this, [settled] { *settled = true; });
  }
  try {
    getSiteUrl([self, settled](QString siteUrl) {
      if (*settled || !self) return;
      *settled = true;
      if (siteUrl.isEmpty()) return;
      const QString base = mvResolveApiBase(siteUrl);
      if (base == self->base_) return;
      self->base_ = base;
      emit self->baseAddressChanged(base);
    });
  } catch (const std::exception& e) {
    *settled = true;
    qWarning("site URL refresh failed: %s", e.what());
  }
}

}  // namespace mirvan
