#include "models/ai/agentd_caller.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include "models/ai/ai_http.h"

namespace mirvan {

namespace {

MvAgentdAnswer raised(const QString& message) {
  return {false, nullptr, QStringLiteral("Exception: ") + message};
}

class DaemonCall : public MvReplyCall {
 public:
  DaemonCall(MvAiEnv& env, int port, const QString& token, const QByteArray& body,
             MvAgentdDone done, std::function<void()> connectionFailed)
      : env_(env), done_(std::move(done)), connectionFailed_(std::move(connectionFailed)) {
    QNetworkRequest req{QUrl(QStringLiteral("http://127.0.0.1:%1/rpc").arg(port))};
    req.setRawHeader("content-type", "application/json");
    req.setRawHeader("authorization", "Bearer " + token.toUtf8());
    reply_ = env.network()->post(req, body);
    reply_->setParent(this);
    timer_ = env.timers().singleShot(MvHttpAgentdCaller::kHeadMs, [this] {
      finish(
          {false, nullptr, QStringLiteral("TimeoutException: no answer from agentd within 30 s")});
    });
    connect(reply_, &QNetworkReply::metaDataChanged, this, [this] {
      // A stalled or flooding daemon must not hold the broker: the body has its own
      // deadline and size cap.
      timer_ = env_.timers().singleShot(MvHttpAgentdCaller::kBodyMs, [this] {
        finish({false, nullptr,
                QStringLiteral("TimeoutException: agentd body not complete within 30 s")});
      });
    });
    connect(reply_, &QNetworkReply::readyRead, this, [this] {
      body_ += reply_->readAll();
      if (body_.size() > MvHttpAgentdCaller::kMaxBody)
        finish({false, nullptr, QStringLiteral("agentd answer larger than 64 MiB")});
    });
    connect(reply_, &QNetworkReply::finished, this, [this] {
      const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      if (status == 0) {
        // Qt's codes below 100 are the connection's own failures, not the daemon's.
        const int error = reply_->error();
        if (error > 0 && error < 100 && connectionFailed_) connectionFailed_();
        return finish({false, nullptr, reply_->errorString()});
      }
      body_ += reply_->readAll();
      if (status != 200) return finish(raised(QStringLiteral("agentd HTTP %1").arg(status)));
      const MvJson j = MvJson::parse(body_.begin(), body_.end(), nullptr, false);
      if (j.is_discarded() || !j.is_object())
        return finish({false, nullptr,
                       QStringLiteral("FormatException: agentd answer is not a JSON object")});
      if (j.contains("ok") && j["ok"] == true)
        return finish({true, j.contains("result") ? j["result"] : MvJson(nullptr), {}});
      const MvJson error = j.contains("error") ? j["error"] : MvJson(nullptr);
      if (error.is_null()) return finish(raised(QStringLiteral("agentd error")));
      finish(raised(error.is_string() ? QString::fromStdString(error.get<std::string>())
                                      : QString::fromUtf8(mvDumpJson(error))));
    });
  }

 private:
  void finish(const MvAgentdAnswer& answer) {
    if (!endOnce()) return;
    auto done = std::move(done_);
    if (done) done(answer);
  }

  MvAiEnv& env_;
  MvAgentdDone done_;
  std::function<void()> connectionFailed_;
  QByteArray body_;
};

}  // namespace

void MvHttpAgentdCaller::call(const QString& device, const QString& method, const MvJson& params,
                              MvAgentdDone done) {
  MvJson body;
  body["method"] = method.toStdString();
  body["params"] = params;
  const QByteArray bytes = mvDumpJson(body);
  auto env = env_;
  auto token = token_;
  auto failed = connectionFailed_;
  QPointer<QObject> alive(env_->context());
  port_(device, [env, token, failed, device, bytes, done, alive](int port, const QString& error) {
    if (!alive) return;
    if (!error.isEmpty()) return done(raised(error));
    std::function<void()> onFailure;
    if (failed) onFailure = [failed, device, port] { failed(device, port); };
    new DaemonCall(*env, port, token(device), bytes, done, std::move(onFailure));
  });
}

}  // namespace mirvan
