// The App's client of the cloud service: one per engine (window). Requests go to
// one resolved base address, carry the JSON content type and the account token,
// and every HTTP status comes back to the caller as a response; only transport
// failures (no connection, refused certificate, time-out) are errors.
#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <vector>

#include "common.h"

class QNetworkAccessManager;
class QNetworkReply;
class QSslCertificate;

namespace mirvan {

// The core's root certificates (DER), asked afresh for each certificate decision.
using RootsProvider = std::function<std::vector<QByteArray>()>;

// True when a server certificate that failed the system's verification may still be
// trusted: its DER bytes equal one of the core's roots.
bool mvCertificateMatchesRoots(const QSslCertificate& serverCertificate,
                               const std::vector<QByteArray>& rootsDer);

// Applies the certificate rule to every HTTPS reply of `network`: the system's roots,
// plus a server certificate whose DER equals one of `roots()`. Anything else is
// refused. A null provider trusts the system's roots only.
void mvInstallCertificateRule(QNetworkAccessManager* network, RootsProvider roots);

// The built-in cloud address (no trailing "/").
QString mvBuiltinCloudAddress();

// The one resolver of the cloud's base address, used by every cloud request: the
// trimmed site URL without one trailing "/", unless it is empty, is not an absolute
// http(s) URL with a host, or names a relay host ("relay." at the start of the host):
// then the built-in address.
QString mvResolveApiBase(const QString& siteUrl);

struct CloudResponse {
  int status = 0;  // 0 when no HTTP answer arrived
  QByteArray body;
  QMap<QByteArray, QByteArray> headers;  // names in lower case
  QString error;                         // transport failure; empty when an answer arrived
  bool timedOut = false;

  bool transportFailed() const { return !error.isEmpty(); }
  // The body as JSON; none (with `why` set) when it is not JSON.
  std::optional<QJsonValue> json(QString* why = nullptr) const;
};

struct CloudRequest {
  QByteArray method = "GET";
  // A path on the resolved base ("/api/..."), or an absolute https URL for the few
  // requests that go elsewhere.
  QString path;
  QByteArray body;                 // sent as is; see setJson
  QMap<QString, QString> headers;  // added to (and overriding) the defaults
  int timeoutMs = 0;               // 0: no time-out of its own

  CloudRequest& setJson(const QJsonValue& value);
};

class CloudClient : public QObject {
  Q_OBJECT
 public:
  // `accessToken` is read once, when the client is made; the Authorization header of
  // later requests should come from the current token (httpHeadersForToken).
  CloudClient(const QString& accessToken, RootsProvider roots, QObject* parent = nullptr);
  ~CloudClient() override;

  QString baseAddress() const { return base_; }
  void setBaseAddress(const QString& base) { base_ = base; }

  // The URL a request path goes to.
  QUrl urlFor(const QString& path) const;

  // "Content-Type": "application/json" and, with a token, "Authorization".
  QMap<QString, QString> defaultHeaders() const;

  // Sends the request; `done` runs once on this thread with the response, unless
  // `context` is destroyed first. The default headers (and so the token) go only to
  // the base address or the built-in address, never to another origin.
  void send(const CloudRequest& request, QObject* context,
            std::function<void(const CloudResponse&)> done);

  // Asks for the site URL and, when it arrives within `limitMs` and is not empty,
  // moves the base address to mvResolveApiBase of it. `getSiteUrl` answers through
  // its callback; `delay` runs a function after a number of milliseconds (injectable
  // so that tests need not wait). Failures leave the base as it was.
  using SiteUrlGetter = std::function<void(std::function<void(QString)>)>;
  using Delay = MvDelay;
  void refreshSiteUrl(const SiteUrlGetter& getSiteUrl, const Delay& delay, int limitMs = 2000);

  QNetworkAccessManager* network() const { return network_; }

  // Requests sent and not answered yet.
  int pendingRequests() const { return pending_; }
  // Deletes the client once its pending requests have answered (at once when none
  // is pending): a client replaced by a newer one still delivers what it was asked.
  void retire();

 signals:
  void baseAddressChanged(const QString& base);

 private:
  QNetworkAccessManager* network_;
  QString token_;
  QString base_;
  int pending_ = 0;
  bool retired_ = false;
};

}  // namespace mirvan
