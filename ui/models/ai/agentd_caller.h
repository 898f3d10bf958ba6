// One method call to an agent daemon: "local" on this machine's port, a peer
// through its tunnel's local port. The answer is the daemon's result or a failure
// text as the broker records it.
#pragma once

#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "models/ai/agent_tools.h"
#include "models/ai/ai_env.h"

namespace mirvan {

inline constexpr int kLocalAgentdPort = 21118;

// "Port <port> is in use by another program": the daemon found its port taken, or a
// listener on it is not this user's.
QString mvPortInUseText(int port);

// How long a call waits for the answer's head: the daemon's own limit for the method
// (five minutes for what runs a program) and a margin, so that a slow command is
// reported as the daemon answers it, never as failed while it still runs.
int mvAgentdAnswerLimitMs(const QString& method);

struct MvAgentdAnswer {
  bool ok = false;
  MvJson result;
  QString error;  // "Exception: …" for the failures the App raises itself
};
using MvAgentdDone = std::function<void(const MvAgentdAnswer&)>;

// How many items a list of the answer to `method` may hold: for "list_processes" the
// rows asked (as the daemon reads "limit"); none for the other methods.
std::optional<std::size_t> mvAnswerListCap(const QString& method, const MvJson& params);
// A daemon's HTTP body as the answer it carries. Items of a list beyond `listCap` are
// read past and never stored, so a peer that sends more than it was asked for costs
// the App no memory for them.
MvAgentdAnswer mvReadAgentdReply(std::string_view body, std::optional<std::size_t> listCap);

class MvAgentdCaller {
 public:
  virtual ~MvAgentdCaller() = default;
  virtual void call(const QString& device, const QString& method, const MvJson& params,
                    MvAgentdDone done) = 0;
};

// The caller over loopback HTTP/1.1 on the caller's own thread, each port's
// connections kept alive between calls. `port` answers the port for a device (21118 for
// "local", a tunnel's port for a peer) or fails with its message; `token` the
// bearer token for it (none is sent when it is empty). A new connection sends
// nothing before the listener's end of it is known to be this user's: another
// user who took the port first gets neither the token nor the request.
class MvHttpAgentdCaller : public MvAgentdCaller {
 public:
  using PortFor =
      std::function<void(const QString& device, std::function<void(int port, QString error)> done)>;
  // `connectionFailed` hears of each call whose connection to the device's port
  // failed (refused, reset, closed before an answer).
  using ConnectionFailed = std::function<void(const QString& device, int port)>;
  MvHttpAgentdCaller(std::shared_ptr<MvAiEnv> env, PortFor port,
                     std::function<QString(const QString& device)> token,
                     ConnectionFailed connectionFailed = {});
  ~MvHttpAgentdCaller() override;
  void call(const QString& device, const QString& method, const MvJson& params,
            MvAgentdDone done) override;

  // Limits of one call: the head within 30 s of sending (longer for a method the
  // daemon may take longer with, mvAgentdAnswerLimitMs), the whole body within 30 s
  // of the head and at most 64 MiB, an announced size judged before the body is read.
  static constexpr int kHeadMs = 30'000;
  static constexpr int kCommandMs = 300'000;  // the daemon's own limit for a program it runs
  static constexpr int kMarginMs = 15'000;
  static constexpr int kBodyMs = 30'000;
  static constexpr qint64 kMaxBody = 64LL * 1024 * 1024;
  // A body larger than this is read on a worker thread: tens of megabytes of JSON
  // take the UI thread far longer than a frame.
  static constexpr std::size_t kInlineReplyBytes = 64 * 1024;
  // Idle keep-alive connections kept per port for the next calls.
  static constexpr int kIdlePerPort = 8;

  class Links;

 private:
  std::shared_ptr<MvAiEnv> env_;
  PortFor port_;
  std::function<QString(const QString&)> token_;
  ConnectionFailed connectionFailed_;
  std::shared_ptr<Links> links_;
};

}  // namespace mirvan
