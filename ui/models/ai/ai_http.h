// One plain HTTP exchange of the AI features (one-shot requests, key tests, model
// lists, telemetry): the whole answer at once, a time-out on the window's clock.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "common/mv_timers.h"
#include "models/ai/ai_env.h"

class QNetworkReply;

namespace mirvan {

struct MvHttpRequest {
  QByteArray method = "GET";
  QString url;  // before MvAiEnv::routeUrl
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;
  int timeoutMs = 0;
  // The time-out covers the request up to the answer's head only (an upload
  // whose answer may take long to read).
  bool timeoutEndsAtHead = false;
  bool routed = true;  // false for loopback services of this machine (the broker)
};

struct MvHttpReply {
  int status = 0;  // 0 when no HTTP answer arrived
  QByteArray body;
  QString error;      // transport failure; empty when an answer arrived
  QString errorType;  // "TimeoutException", "SocketException", "HandshakeException", ...
  bool timedOut = false;

  bool failed() const { return status == 0; }
};

// `done` runs once on the UI thread, unless the env's context is gone first.
void mvAiHttp(MvAiEnv& env, const MvHttpRequest& request,
              std::function<void(const MvHttpReply&)> done);

// A call that owns one network reply and its time-out. It ends once: a signal or time-out
// after the end does nothing, and the object is deleted only after the caller's callback has
// run, so that callback may start the next call from inside it.
class MvReplyCall : public QObject {
 protected:
  // Stops the reply and the time-out; false when the call had ended already.
  bool endOnce();
  bool ended() const { return over_; }

  QPointer<QNetworkReply> reply_;
  std::unique_ptr<kit::MvTimer> timer_;

 private:
  bool over_ = false;
};

}  // namespace mirvan
