// Small value types that cross the core boundary.
#pragma once

#include <QHash>
#include <QString>
#include <cstdint>
#include <variant>

namespace mirvan::core {

// The kind of a session, passed to session_add_sync as its index.
enum class ConnType : int32_t { defaultConn = 0, fileTransfer = 1, portForward = 2 };

QString toString(ConnType t);  // "ConnType.defaultConn"

// One item of a session stream: an event (JSON text) or a frame notice.
struct EventToUI_Event {
  QString field0;
};
struct EventToUI_Rgba {
  int64_t field0 = 0;
};

class EventToUI {
 public:
  EventToUI() = default;
  EventToUI(EventToUI_Event e) : v_(std::move(e)) {}
  EventToUI(EventToUI_Rgba r) : v_(r) {}
  static EventToUI event(QString json) { return EventToUI_Event{std::move(json)}; }
  static EventToUI rgba(int64_t n) { return EventToUI_Rgba{n}; }

  bool isEvent() const { return std::holds_alternative<EventToUI_Event>(v_); }
  bool isRgba() const { return std::holds_alternative<EventToUI_Rgba>(v_); }
  // Only valid for the matching variant.
  const QString& eventJson() const { return std::get<EventToUI_Event>(v_).field0; }
  int64_t rgba() const { return std::get<EventToUI_Rgba>(v_).field0; }
  const std::variant<EventToUI_Event, EventToUI_Rgba>& variant() const { return v_; }

  bool operator==(const EventToUI& o) const;
  // "EventToUI.event(field0: ...)" or "EventToUI.rgba(field0: ...)"
  QString toString() const;

 private:
  std::variant<EventToUI_Event, EventToUI_Rgba> v_{EventToUI_Event{}};
};

size_t qHash(const EventToUI& e, size_t seed = 0);

}  // namespace mirvan::core
