#pragma once
// Small reactive values of one peer that widgets without the session object
// need (remote view, toolbar, cursor logic). Each value lives in the window's
// registry under a tag made of a fixed prefix and the peer ID; `find` fails
// when nothing is registered, `tryFind` answers nullptr instead.

#include <QObject>
#include <QString>
#include <QVariant>
#include <map>
#include <memory>
#include <stdexcept>

namespace mirvan {

// A value widgets can watch: changed() fires only when the value changes.
class PeerSharedValue : public QObject {
  Q_OBJECT
 public:
  explicit PeerSharedValue(QVariant initial) : value_(std::move(initial)) {}
  const QVariant& value() const { return value_; }
  bool toBool() const { return value_.toBool(); }
  int toInt() const { return value_.toInt(); }
  void set(const QVariant& v);

 signals:
  void changed();

 private:
  QVariant value_;
};

// How the connection to the peer runs: "secure"/"insecure" and ""/"_relay".
class ConnectionType : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kInvalid = "InvalidValueStr";
  const QString& secure() const { return secure_; }
  const QString& direct() const { return direct_; }
  void setSecure(bool secure);
  void setDirect(bool direct);

 signals:
  void changed();

 private:
  QString secure_ = kInvalid;
  QString direct_ = kInvalid;
};

class PeerStateNotFound : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The window's registry of tagged values.
class PeerStateRegistry {
 public:
  QObject* get(const QString& tag) const;
  // Registers when the tag is free; keeps an existing value otherwise.
  void putIfAbsent(const QString& tag, std::unique_ptr<QObject> value);
  void remove(const QString& tag);
  void clear() { values_.clear(); }

 private:
  std::map<QString, std::unique_ptr<QObject>> values_;
};

PeerStateRegistry& peerStateRegistry();

template <typename Kind>
class PeerValueState {
 public:
  static QString tag(const QString& peerId) { return QString::fromLatin1(Kind::kPrefix) + peerId; }
  static void init(const QString& peerId) {
    peerStateRegistry().putIfAbsent(tag(peerId),
                                    std::make_unique<PeerSharedValue>(Kind::initial()));
  }
  static PeerSharedValue* tryFind(const QString& peerId) {
    return qobject_cast<PeerSharedValue*>(peerStateRegistry().get(tag(peerId)));
  }
  static PeerSharedValue& find(const QString& peerId) {
    if (auto* v = tryFind(peerId)) return *v;
    throw PeerStateNotFound(("not registered: " + tag(peerId)).toStdString());
  }
  static void remove(const QString& peerId) { peerStateRegistry().remove(tag(peerId)); }
};

namespace peer_state_kind {
struct PrivacyMode {
  static constexpr const char* kPrefix = "privacy_mode_";
  static QVariant initial() { return false; }
};
struct BlockInput {
  static constexpr const char* kPrefix = "block_input_";
  static QVariant initial() { return false; }
};
struct CurrentDisplay {
  static constexpr const char* kPrefix = "current_display_";
  static QVariant initial() { return 0; }
};
struct KeyboardEnabled {
  static constexpr const char* kPrefix = "keyboard_enabled_";
  static QVariant initial() { return true; }
};
struct ShowRemoteCursor {
  static constexpr const char* kPrefix = "show_remote_cursor_";
  static QVariant initial() { return false; }
};
struct RemoteCursorMoved {
  static constexpr const char* kPrefix = "remote_cursor_moved_";
  static QVariant initial() { return false; }
};
}  // namespace peer_state_kind

using PrivacyModeState = PeerValueState<peer_state_kind::PrivacyMode>;
using BlockInputState = PeerValueState<peer_state_kind::BlockInput>;
using CurrentDisplayState = PeerValueState<peer_state_kind::CurrentDisplay>;
using KeyboardEnabledState = PeerValueState<peer_state_kind::KeyboardEnabled>;
using ShowRemoteCursorState = PeerValueState<peer_state_kind::ShowRemoteCursor>;
using RemoteCursorMovedState = PeerValueState<peer_state_kind::RemoteCursorMoved>;

class ConnectionTypeState {
 public:
  static QString tag(const QString& peerId) { return "connection_type_" + peerId; }
  static void init(const QString& peerId);
  static ConnectionType* tryFind(const QString& peerId);
  static ConnectionType& find(const QString& peerId);
  static void remove(const QString& peerId);
};

// One per window, never removed.
class RemoteCountState {
 public:
  static QString tag() { return QStringLiteral("remote_count_"); }
  static void init();
  static PeerSharedValue& find();
  static PeerSharedValue* tryFind();
};

// Sets a peer value when it is registered; a missing value is not an error.
template <typename State>
void mvSetPeerValue(const QString& peerId, const QVariant& v) {
  if (auto* value = State::tryFind(peerId)) value->set(v);
}

}  // namespace mirvan
