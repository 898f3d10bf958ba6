#pragma once
// The calls a session object makes into the core, behind one interface so the
// session's models can be driven by the real bindings, by the simulated core,
// or by a recording fake in tests. Every call runs on the UI thread; callbacks
// of asynchronous calls and stream items arrive on the UI thread too.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirvan {

// Session kind as the core numbers it (index passed to session_add_sync).
enum class SessionConnType { defaultConn = 0, fileTransfer = 1, portForward = 2 };

// Frame bytes. Implicitly shared, so handing a frame from the bindings to the
// image model copies nothing. The caller hands back the buffer of an earlier
// frame, which an implementation may fill instead of allocating.
using FrameBytes = QByteArray;

// Receiver of fetched frames. Replies stop reaching it once frameOwner() is
// destroyed. An interface rather than a callback so a running session's
// fetches allocate nothing.
class FrameReceiver {
 public:
  virtual ~FrameReceiver() = default;
  // `bytes` is empty when the core had no frame or the fetch failed.
  virtual void onFrame(std::uint64_t ticket, FrameBytes bytes) = 0;
  virtual QObject* frameOwner() = 0;

  // What a core keeps for this receiver from one fetch to the next (the
  // bindings: the port the replies come back on). It goes with the receiver,
  // so replies stop reaching it then.
  class Channel {
   public:
    virtual ~Channel() = default;
  };
  std::unique_ptr<Channel>& frameChannel() { return frameChannel_; }

 private:
  std::unique_ptr<Channel> frameChannel_;
};

// Receiver of one session stream. Items arrive one at a time in order.
struct SessionStreamSink {
  std::function<void(const std::string& eventJson)> onEvent;
  std::function<void(std::int64_t notice)> onRgba;
  std::function<void(const QString& error)> onError;  // the stream ends after it
  std::function<void()> onEnd;
  // Tells whether an event is one of which the receiver only needs the newest
  // per key (a transfer job's progress), and its key; such events may reach
  // onEvent paced to the display, the newest of each key. Called on the
  // core's threads.
  std::function<bool(std::string_view eventJson, std::int64_t* key)> eventKey;
};

// An open session stream. Destroying it stops delivery to the sink; the core
// is not told (closing the session is session_close's job).
class SessionStreamHandle {
 public:
  virtual ~SessionStreamHandle() = default;
};

class SessionCore {
 public:
  virtual ~SessionCore() = default;

  virtual QString sessionAddSync(const QString& key, SessionConnType type) = 0;
  // Throws std::runtime_error with the core's text when the core refuses.
  virtual std::unique_ptr<SessionStreamHandle> sessionStart(const QString& key,
                                                            SessionStreamSink sink) = 0;
  virtual void sessionClose(const QString& key) = 0;
  virtual std::optional<QString> sessionGetOption(const QString& key, const QString& name) = 0;
  virtual void sessionPeerOption(const QString& key, const QString& name, const QString& value) = 0;
  virtual std::optional<bool> sessionGetToggleOption(const QString& key, const QString& name) = 0;
  virtual bool sessionGetToggleOptionSync(const QString& key, const QString& name) = 0;
  virtual void sessionSetCustomFps(const QString& key, int fps) = 0;
  virtual void sessionRecordScreen(const QString& key, bool start, std::uint64_t width,
                                   std::uint64_t height) = 0;
  virtual void sessionRefresh(const QString& key) = 0;
  // Connection prompts and reconnection.
  virtual void sessionReconnect(const QString& key) = 0;
  virtual std::optional<bool> sessionGetRemember(const QString& key) = 0;
  virtual void sessionLogin(const QString& key, const QString& password, bool remember) = 0;
  virtual void sessionSendTfaCode(const QString& key, const QString& code) = 0;
  // Not awaited: the core answers with further events.
  virtual void sessionOnSessionSelect(const QString& key, int userSessionId) = 0;
  // Asks the peer to "check" for or "install" an update of its own copy.
  virtual void sessionRemoteUpdate(const QString& key, const QString& action) = 0;
  // The core's audio path for a voice call; not awaited.
  virtual void startAudioService() = 0;

  // main_get_frame: the latest frame as BGRA bytes. `reuse` is an earlier
  // frame's buffer the implementation may fill instead of allocating. The
  // receiver gets `ticket` and the bytes, or nothing when the reply never comes.
  virtual void mainGetFrame(FrameBytes reuse, FrameReceiver& receiver, std::uint64_t ticket) = 0;
  virtual QString mainGetOption(const QString& key) = 0;
  virtual QString mainDefaultVideoSaveDirectory() = 0;
  virtual void mainSetLocalOption(const QString& key, const QString& value) = 0;
  virtual void mainLoadRecentPeers() = 0;
};

// The core of this window: the real bindings once they are initialised. Tests
// install a fake with setSessionCore(); nullptr restores the default.
SessionCore& sessionCore();
void setSessionCore(SessionCore* core);

}  // namespace mirvan
