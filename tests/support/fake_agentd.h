// A stand-in for the agent daemons of several machines, on the test's thread:
// each peer gets its own loopback port that serves "POST /rpc" with a bearer
// check and a scripted answer per method (a report, the disabled stub, an error,
// a stall after the head). Answers can be held back and released one by one, and
// the number of requests in flight is counted, so a test can see how many a
// client keeps open at once.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class QTcpServer;
class QTcpSocket;

namespace mirvan::testing {

struct FakeAgentdReply {
  int status = 200;
  QByteArray body;
  bool stallAfterHead = false;  // the head (with its length) goes out, the body never
  int delayMs = 0;              // real time; for benchmarks (tests hold and release)

  // {"ok": true, "result": <json>}
  static FakeAgentdReply result(const QByteArray& json);
  // {"ok": false, "error": <message>}
  static FakeAgentdReply error(const QString& message);
  FakeAgentdReply stalled() const {
    FakeAgentdReply r = *this;
    r.stallAfterHead = true;
    return r;
  }
};

// Diagnostics reports as a daemon writes them.
namespace agentd_reports {
// Online, nothing wrong.
QByteArray healthy();
// The root disk at `percent`.
QByteArray diskAt(double percent);
// Only a low finding: many pending updates.
QByteArray manyUpdates();
// What a daemon started with --no-diagnostics answers.
QByteArray disabledStub();
}  // namespace agentd_reports

class FakeAgentd : public QObject {
 public:
  explicit FakeAgentd(QByteArray token, QObject* parent = nullptr);
  ~FakeAgentd() override;

  // Listens for `peer` on an ephemeral loopback port and returns it (0: failed).
  quint16 addPeer(const QString& peer);
  quint16 port(const QString& peer) const;

  // The answer of `method` on `peer`, or on every peer without a script of its
  // own when `peer` is empty. Unscripted methods answer an "unknown method"
  // error; "ping" answers with `mutating` as set.
  void script(const QString& peer, const QString& method, const FakeAgentdReply& reply);
  void setMutating(bool on) { mutating_ = on; }

  // While holding, answers wait for release().
  void setHolding(bool on) { holding_ = on; }
  int held() const { return int(held_.size()); }
  // Answers the oldest held request (or the last one); false when none waits.
  bool releaseOne(bool newest = false);
  void releaseAll();

  // Requests whose whole answer has not left yet and whose client still waits.
  int inFlight() const { return inFlight_; }
  int maxInFlight() const { return maxInFlight_; }
  // "peer method", in the order the requests arrived (refused ones included).
  QStringList calls() const { return calls_; }
  int refused() const { return refused_; }

 private:
  struct Conn;
  void onConnection(const QString& peer, QTcpServer* server);
  void onReadable(const std::shared_ptr<Conn>& conn);
  void answer(const std::shared_ptr<Conn>& conn);
  FakeAgentdReply replyFor(const QString& peer, const QString& method) const;
  void leave(Conn& conn);

  QByteArray token_;
  bool mutating_ = false;
  bool holding_ = false;
  QHash<QString, QTcpServer*> servers_;
  QHash<QString, FakeAgentdReply> scripts_;  // "peer\nmethod"
  QList<std::shared_ptr<Conn>> held_;
  QList<std::shared_ptr<Conn>> conns_;
  QStringList calls_;
  int inFlight_ = 0;
  int maxInFlight_ = 0;
  int refused_ = 0;
};

}  // namespace mirvan::testing
