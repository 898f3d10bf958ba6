// Whether the peer's operating system is refusing remote input because an
// elevated window or an administrator prompt is in front. One per session
// model; the session event "host_input_blocked" feeds it and the banner of the
// remote-control page follows `state`.
#pragma once

#include <QObject>
#include <QVariantMap>
#include <optional>

namespace mirvan {

enum class MvInputPause { elevatedWindow, uacPrompt };

class MvInputPausedNotice : public QObject {
  Q_OBJECT
 public:
  explicit MvInputPausedNotice(QObject* parent = nullptr) : QObject(parent) {}

  // The banner's state: absent, or the cause that blocks input now.
  std::optional<MvInputPause> state() const { return state_; }

  // Back to absent with every flag cleared (start of a session, model clear).
  void reset();
  // The event map of "host_input_blocked": "cause" ("elevated" or "uac") and
  // "blocked" (the text "true" when blocked). Unknown causes are ignored.
  void onHostEvent(const QVariantMap& event);
  void onHost(MvInputPause kind, bool blocked);
  // The technician closed the banner.
  void close();

 signals:
  void stateChanged();

 private:
  void update();

  std::optional<MvInputPause> state_;
  bool elevated_ = false;
  bool uac_ = false;
  bool dismissed_ = false;
};

QString mvInputPausedTitle();
QString mvInputPausedText(MvInputPause pause);

}  // namespace mirvan
