#include "models/session_core.h"

#include <QObject>
#include <QPointer>

#include "generated/core_bridge.h"
#include "generated/frb.h"
#include "generated/port_runtime.h"

namespace mirvan {

namespace {

// A stream handle owns the QObject the bindings' stream is tied to:
// destroying it cancels delivery.
class BindingsStreamHandle final : public SessionStreamHandle {
 public:
  explicit BindingsStreamHandle(core::CoreStream<core::EventToUI> stream)
      : owner_(new QObject), stream_(std::move(stream)) {}
  ~BindingsStreamHandle() override {
    stream_.cancel();
    delete owner_;
  }
  QObject* owner() const { return owner_; }
  const core::CoreStream<core::EventToUI>& stream() const { return stream_; }

 private:
  QObject* owner_;
  core::CoreStream<core::EventToUI> stream_;
};

// The frame fetches of one receiver: main_get_frame answers on one port kept
// open from one frame to the next, and the reply goes straight to the
// receiver, so a running session's fetch allocates nothing.
class BindingsFrameChannel final : public FrameReceiver::Channel {
 public:
  BindingsFrameChannel(core::CoreBridge& bridge, FrameReceiver& receiver)
      : call_(
            bridge, [this](const QByteArray& bytes) { receiver_.onFrame(ticket_, bytes); },
            [this](const core::CoreFailure&) { receiver_.onFrame(ticket_, FrameBytes()); }),
        receiver_(receiver) {}

  const core::CoreBridge* bridge() const { return call_.bridge(); }
  bool busy() const { return call_.inFlight(); }
  void fetch(std::uint64_t ticket) {
    ticket_ = ticket;
    call_.call();
  }

 private:
  core::RepeatedCall<core::fn::main_get_frame> call_;
  FrameReceiver& receiver_;
  std::uint64_t ticket_ = 0;
};

// An event's text as UTF-8 for the sink, in storage kept from one event to the
// next: short text of ASCII only (every progress event) is copied without
// allocating. A long one (a listing) gets storage of its own, which goes with
// it, rather than keeping its size for the session's life. A handler that runs
// the loop may get the next event meanwhile; that one gets its own too.
class EventText {
 public:
  void pass(const QString& text, const std::function<void(const std::string&)>& onEvent) {
    constexpr qsizetype kKept = 4096;
    if (busy_ || text.size() > kKept || !ascii(text)) return onEvent(text.toStdString());
    busy_ = true;
    struct Release {
      bool& busy;
      ~Release() { busy = false; }
    } release{busy_};
    onEvent(buffer_);
  }

 private:
  bool ascii(const QString& text) {
    const qsizetype n = text.size();
    buffer_.resize(static_cast<std::size_t>(n));
    const QChar* in = text.constData();
    for (qsizetype i = 0; i < n; ++i) {
      const char16_t c = in[i].unicode();
      if (c >= 0x80) return false;
      buffer_[static_cast<std::size_t>(i)] = static_cast<char>(c);
    }
    return true;
  }
  std::string buffer_;
  bool busy_ = false;
};

// The window's bindings. Every call goes to the current engine's bridge.
class BindingsSessionCore final : public SessionCore {
 public:
  QString sessionAddSync(const QString& key, SessionConnType type) override {
    return FRB::sessionAddSync(key, static_cast<core::ConnType>(static_cast<int>(type)));
  }

  std::unique_ptr<SessionStreamHandle> sessionStart(const QString& key,
                                                    SessionStreamSink sink) override {
    auto handle = std::make_unique<BindingsStreamHandle>(FRB::sessionStart(key));
    if (sink.eventKey) {
      core::PortRuntime::setKeyReader(
          handle->stream().state()->port,
          [eventKey = sink.eventKey](const ::CoreValue* message, std::int64_t* k) {
            std::string_view text;
            return core::codec::readEventText(message, &text) && eventKey(text, k);
          });
    }
    auto shared = std::make_shared<SessionStreamSink>(std::move(sink));
    auto text = std::make_shared<EventText>();
    handle->stream().listen(
        handle->owner(),
        [shared, text](const core::EventToUI& item) {
          if (item.isEvent()) {
            if (shared->onEvent) text->pass(item.eventJson(), shared->onEvent);
          } else if (shared->onRgba) {
            shared->onRgba(item.rgba());
          }
        },
        [shared](const core::CoreFailure& failure) {
          if (shared->onError) shared->onError(failure.text());
        },
        [shared] {
          if (shared->onEnd) shared->onEnd();
        });
    return handle;
  }

  void sessionClose(const QString& key) override { FRB::sessionClose(key); }
  std::optional<QString> sessionGetOption(const QString& key, const QString& name) override {
    return FRB::sessionGetOption(key, name);
  }
  void sessionPeerOption(const QString& key, const QString& name, const QString& value) override {
    FRB::sessionPeerOption(key, name, value);
  }
  std::optional<bool> sessionGetToggleOption(const QString& key, const QString&) override {
    // The bindings fix the toggle name ("show-quality-monitor").
    return FRB::sessionGetToggleOption(key);
  }
  bool sessionGetToggleOptionSync(const QString& key, const QString& name) override {
    return FRB::sessionGetToggleOptionSync(key, name);
  }
  void sessionSetCustomFps(const QString& key, int fps) override {
    FRB::sessionSetCustomFps(key, fps);
  }
  void sessionRecordScreen(const QString& key, bool start, std::uint64_t width,
                           std::uint64_t height) override {
    FRB::sessionRecordScreen(key, start, width, height);
  }
  void sessionRefresh(const QString& key) override { FRB::sessionRefresh(key); }
  void sessionReconnect(const QString& key) override { FRB::sessionReconnect(key); }
  std::optional<bool> sessionGetRemember(const QString& key) override {
    return FRB::sessionGetRemember(key);
  }
  void sessionLogin(const QString& key, const QString& password, bool remember) override {
    FRB::sessionLogin(key, password, remember);
  }
  void sessionSendTfaCode(const QString& key, const QString& code) override {
    FRB::sessionSendTfaCode(key, code);
  }
  void sessionOnSessionSelect(const QString& key, int userSessionId) override {
    FRB::sessionOnSessionSelect(key, userSessionId);
  }
  void sessionRemoteUpdate(const QString& key, const QString& action) override {
    FRB::sessionRemoteUpdate(key, action);
  }
  void startAudioService() override { FRB::startAudioService(); }

  void mainGetFrame(FrameBytes reuse, FrameReceiver& receiver, std::uint64_t ticket) override {
    // The bindings make the one copy out of the core's buffer; the bytes
    // reach the image model shared, not copied. The buffer handed back goes
    // to the pool before the core is asked: the reply may be copied before
    // this call returns, and should land in that very buffer.
    reuse = FrameBytes();
    core::CoreBridge& bridge = core::CoreBridge::instance();
    auto* channel = dynamic_cast<BindingsFrameChannel*>(receiver.frameChannel().get());
    if (channel == nullptr || channel->bridge() != &bridge) {
      auto made = std::make_unique<BindingsFrameChannel>(bridge, receiver);
      channel = made.get();
      receiver.frameChannel() = std::move(made);
    }
    if (!channel->busy()) {
      channel->fetch(ticket);
      return;
    }
    // A second fetch before the first one's reply (the session itself keeps
    // one in flight): its own reply port, as any call.
    FrameReceiver* r = &receiver;
    FRB::mainGetFrame().then(
        receiver.frameOwner(), [r, ticket](const QByteArray& bytes) { r->onFrame(ticket, bytes); },
        [r, ticket](const core::CoreFailure&) { r->onFrame(ticket, FrameBytes()); });
  }
  QString mainGetOption(const QString& key) override { return FRB::mainGetOption(key); }

  QString mainDefaultVideoSaveDirectory() override { return FRB::mainDefaultVideoSaveDirectory(); }
  void mainSetLocalOption(const QString& key, const QString& value) override {
    FRB::mainSetLocalOption(key, value);
  }
  void mainLoadRecentPeers() override { FRB::mainLoadRecentPeers(); }
};

SessionCore*& installedCore() {
  static SessionCore* core = nullptr;
  return core;
}

}  // namespace

SessionCore& sessionCore() {
  static BindingsSessionCore bindings;
  SessionCore* core = installedCore();
  return core ? *core : bindings;
}

void setSessionCore(SessionCore* core) { installedCore() = core; }

}  // namespace mirvan
