// The session's input model: turns the local keyboard and pointer events of the
// remote image into the core's session calls, keeps the local modifier state,
// maps window positions to the peer's desktop and gives other models small
// helpers to move or click the peer's mouse.
//
// The model reaches the rest of its session only through two small interfaces:
// InputSessionState (what it reads of the other models, and the few things it
// drives in them) and InputCoreCalls (the core calls it makes). The session
// object supplies both; tests supply fakes.
#pragma once

#include <QList>
#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

#include "models/raw_key_event.h"

namespace mirvan {

// The peer's display that is shown (desktop coordinates of the peer).
struct InputDisplay {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// The canvas model's view of the remote image.
struct InputCanvas {
  double x = 0;  // offset of the image in the canvas (automatic scroll style)
  double y = 0;
  double scale = 1;
  bool scrollBarStyle = false;  // scroll bars instead of automatic panning
  double scrollX = 0;           // scroll bar positions, fractions 0..1
  double scrollY = 0;
  QSizeF size;  // the canvas size in logical pixels
};

// What the input model reads of its session and the cursor/canvas hooks it uses.
// Every read answers a neutral value once the session object has gone.
class InputSessionState {
 public:
  virtual ~InputSessionState() = default;
  // False once the session object has gone.
  virtual bool alive() const = 0;
  // The session key, or the empty text when the session object has gone.
  virtual QString sessionKey() const = 0;
  // The keyboard permission: true when on or not reported.
  virtual bool keyboardPerm() const = 0;
  virtual bool fullscreen() const = 0;
  // The window's border width: 0 in full screen, otherwise 1.
  virtual int borderWidth() const { return fullscreen() ? 0 : 1; }
  virtual InputDisplay display() const = 0;
  virtual InputCanvas canvas() const = 0;
  // Canvas model: follow a local mouse move (may pan the view).
  virtual void moveDesktopMouse(QPointF canvasPoint) = 0;
  // Cursor model.
  virtual void markLocalMove() = 0;
  virtual bool isPeerControlProtected() const = 0;
  virtual bool gotMouseControl() const = 0;
  virtual void setGotMouseControl(bool value) = 0;
};

// The core calls the input model makes (all synchronous).
class InputCoreCalls {
 public:
  virtual ~InputCoreCalls() = default;
  virtual QString sessionGetKeyboardName(const QString& sessionKey) = 0;
  virtual void sessionSendMouse(const QString& sessionKey, const QString& json) = 0;
  virtual void sessionInputKey(const QString& sessionKey, const QString& name, bool down,
                               bool press, bool alt, bool ctrl, bool shift, bool command) = 0;
  virtual void sessionHandleToolkitRawKeyEvent(const QString& sessionKey, const QString& name,
                                               int platformCode, int positionCode, int lockModes,
                                               bool down) = 0;
  virtual void sessionEnterOrLeave(const QString& sessionKey, bool enter) = 0;
};

enum class MouseButtons { left, right, wheel };
QString mvMouseButtonName(MouseButtons button);

enum class PointerKind { mouse, touch, stylus, invertedStylus, trackpad, unknown };

// A pointer event of the remote image: its kind, position in the window
// (logical pixels) and the pressed button bits (1 primary, 2 secondary,
// 4 middle, 8 back, 16 forward).
struct PointerEvent {
  PointerKind kind = PointerKind::mouse;
  QPointF windowPos;
  int buttons = 0;
};

// A mouse event record before it is written as JSON: type, position and
// modifiers as the pointer handlers build it.
struct MouseEventMap {
  QString type;
  double x = 0;
  double y = 0;
  bool alt = false;
  bool shift = false;
  bool ctrl = false;
  bool command = false;
  int buttons = 0;
};

// The window point -> canvas point rule: the border, and outside full screen
// the 44-pixel session bar above the canvas.
QPointF sessionCanvasPoint(bool fullscreen, double x, double y, int borderWidth);

// True for the keyboard modes that hand raw key positions to the core.
bool desktopSendsRawPosition(const QString& mode);

// The core's lock-mode bits: 2 Caps Lock, 4 Num Lock, 8 Scroll Lock.
int mvLockModes(const KeyLockState& locks);

// The platform code and position code the map/translate modes send.
void mvRawKeyCodes(const RawKeyEvent& event, int* platformCode, int* positionCode);

// The key name the legacy mode sends: physical table, logical table, label.
QString mvLegacyKeyName(const RawKeyEvent& event);

// A JSON object whose values are all texts, keys kept in insertion order (the
// core's records are compared as text, so the order is part of the format).
using TextRecord = QList<std::pair<QString, QString>>;
// {"k":"v",...} without spaces.
QString mvCompactJson(const TextRecord& record);
// {"k": "v", ...}: one space after every colon and comma.
QString mvSpacedJson(const TextRecord& record);

// The record of a pointer event once handled: type, x, y, the modifiers alt,
// shift, ctrl, command that are on, buttons.
TextRecord mvPointerRecord(const QString& type, const QString& x, const QString& y,
                           const MouseEventMap& mods, const QString& buttons);

// The button text of a pointer record: "left", "right", "wheel", else empty.
QString mvButtonsText(int buttons);

// The wheel record's direction for a scroll delta: the opposite sign of the
// delta truncated to an integer.
int mvWheelDirection(double delta);

class InputModel : public QObject {
  Q_OBJECT
 public:
  InputModel(std::shared_ptr<InputSessionState> session, std::shared_ptr<InputCoreCalls> core,
             QObject* parent = nullptr);

  // Keyboard.
  bool handleRawKeyEvent(const RawKeyEvent& event);
  void mapKeyboardModeRaw(const RawKeyEvent& event);
  void inputRawKey(const QString& character, int platformCode, int positionCode, bool down,
                   const KeyLockState& locks);
  void legacyKeyboardModeRaw(const RawKeyEvent& event);
  void sendRawKey(const RawKeyEvent& event, std::optional<bool> down = std::nullopt,
                  std::optional<bool> press = std::nullopt);
  void inputKey(const QString& name, std::optional<bool> down = std::nullopt,
                std::optional<bool> press = std::nullopt);
  bool keyboardPerm() const;
  QString keyboardMode() const { return keyboardMode_; }

  // Pointer.
  void onPointHoverImage(const PointerEvent& event);
  void onPointDownImage(const PointerEvent& event);
  void onPointMoveImage(const PointerEvent& event);
  void onPointUpImage(const PointerEvent& event);
  // `scrollDelta` in logical pixels, positive down and right.
  void onPointerSignalImage(QPointF scrollDelta);
  MouseEventMap getEvent(const PointerEvent& event, const QString& type);
  void handleMouse(MouseEventMap map);

  // Helpers for other models (nothing without keyboard permission).
  void moveMouse(double x, double y);
  void sendMouse(const QString& type, MouseButtons button);
  void tap(MouseButtons button);
  // Adds ctrl, shift, alt, command = "true" for the flags that are on.
  TextRecord modify(TextRecord record) const;

  void resetModifiers();
  void enterOrLeave(bool entering);
  std::optional<QPointF> remoteDropFraction(double x, double y) const;

  bool shift() const { return shift_; }
  bool ctrl() const { return ctrl_; }
  bool alt() const { return alt_; }
  bool command() const { return command_; }
  bool isPhysicalMouse() const { return isPhysicalMouse_; }
  int lastButtons() const { return lastButtons_; }
  QPointF lastMousePos() const { return lastMousePos_; }

  // The tracker of lock keys that the platform does not report.
  KeyLockTracker& lockTracker() { return lockTracker_; }

 signals:
  void isPhysicalMouseChanged(bool value);

 private:
  QString key() const;
  void setPhysicalMouse(bool value);
  // Point q in scaled display pixels for canvas point p (shared by pointer
  // mapping and drop fractions).
  QPointF scaledDisplayPoint(QPointF p, const InputCanvas& canvas,
                             const InputDisplay& display) const;
  void send(const TextRecord& record);

  std::shared_ptr<InputSessionState> session_;
  std::shared_ptr<InputCoreCalls> core_;
  QString keyboardMode_ = QStringLiteral("legacy");
  bool shift_ = false;
  bool ctrl_ = false;
  bool alt_ = false;
  bool command_ = false;
  bool isPhysicalMouse_ = false;
  int lastButtons_ = 0;
  QPointF lastMousePos_;
  KeyLockTracker lockTracker_;
};

}  // namespace mirvan
