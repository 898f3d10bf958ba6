// One method call to an agent daemon: "local" on this machine's port, a peer
// through its tunnel's local port. The answer is the daemon's result or a failure
// text as the broker records it.
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "models/ai/agent_tools.h"
#include "models/ai/ai_env.h"

namespace mirvan {

inline constexpr int kLocalAgentdPort = 21118;

struct MvAgentdAnswer {
  bool ok = false;
  MvJson result;
  QString error;  // "Exception: …" for the failures the App raises itself
};
using MvAgentdDone = std::function<void(const MvAgentdAnswer&)>;

class MvAgentdCaller {
 public:
  virtual ~MvAgentdCaller() = default;
  virtual void call(const QString& device, const QString& method, const MvJson& params,
                    MvAgentdDone done) = 0;
};

// The caller over loopback HTTP/1.1 on the caller's own thread, each port's
// connections kept alive between calls. `port` answers the port for a device (21118 for
// "local", a tunnel's port for a peer) or fails with its message; `token` the
// bearer token for it.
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

  // Limits of one call: the head within 30 s of sending, the whole body within 30 s
  // of the head and at most 64 MiB.
  static constexpr int kHeadMs = 30'000;
  static constexpr int kBodyMs = 30'000;
  static constexpr qint64 kMaxBody = 64LL * 1024 * 1024;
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
