#include "models/ai/ai_http.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <memory>

namespace mirvan {

namespace {

QString errorTypeOf(QNetworkReply::NetworkError e) {
  switch (e) {
    case QNetworkReply::SslHandshakeFailedError:
      return QStringLiteral("HandshakeException");
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::UnknownNetworkError:
      return QStringLiteral("SocketException");
    default:
      return QStringLiteral("ClientException");
  }
}

}  // namespace

void mvAiHttp(MvAiEnv& env, const MvHttpRequest& request,
              std::function<void(const MvHttpReply&)> done) {
  QNetworkRequest req{QUrl(request.routed ? env.routeUrl(request.url) : request.url)};
  for (const auto& [name, value] : request.headers) req.setRawHeader(name, value);
  req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  QNetworkReply* reply = env.network()->sendCustomRequest(req, request.method, request.body);
  struct State {
    QPointer<QNetworkReply> reply;
    std::unique_ptr<kit::MvTimer> timer;
    std::function<void(const MvHttpReply&)> done;
    bool finished = false;
    void finish(const MvHttpReply& r) {
      if (finished) return;
      finished = true;
      timer.reset();
      auto d = std::move(done);
      if (d) d(r);
    }
  };
  auto state = std::make_shared<State>();
  state->reply = reply;
  state->done = std::move(done);
  QPointer<QObject> context(env.context());
  if (request.timeoutMs > 0) {
    const int seconds = request.timeoutMs / 1000;
    // The reply's handler owns the state: a request still out when the window's
    // network goes away leaves nothing behind in the clock.
    std::weak_ptr<State> weak = state;
    state->timer = env.timers().singleShot(request.timeoutMs, [weak, context, seconds] {
      std::shared_ptr<State> state = weak.lock();
      if (!state) return;
      MvHttpReply r;
      r.timedOut = true;
      r.errorType = QStringLiteral("TimeoutException");
      r.error = QStringLiteral("TimeoutException: no answer within %1 s").arg(seconds);
      if (state->reply) {
        state->reply->disconnect();
        state->reply->abort();
        state->reply->deleteLater();
      }
      if (context) state->finish(r);
    });
  }
  if (request.timeoutEndsAtHead) {
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [state] {
      if (state->timer) state->timer->cancel();
    });
  }
  QObject::connect(reply, &QNetworkReply::finished, reply, [state, reply, context] {
    reply->deleteLater();
    MvHttpReply r;
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (r.status > 0) {
      r.body = reply->readAll();
    } else {
      r.error = reply->errorString();
      r.errorType = errorTypeOf(reply->error());
    }
    if (context) state->finish(r);
  });
}

bool MvReplyCall::endOnce() {
  if (over_) return false;
  over_ = true;
  timer_.reset();
  if (reply_) {
    reply_->disconnect(this);
    if (reply_->isRunning()) reply_->abort();
  }
  deleteLater();
  return true;
}

}  // namespace mirvan
