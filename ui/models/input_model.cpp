#include "models/input_model.h"

#include <QDebug>
#include <algorithm>
#include <cmath>

#include "common/key_tables.h"

namespace mirvan {
namespace {

constexpr double kSessionBarPx = 44;
// Moves of at most this many pixels per event never take control back from
// the peer's user.
constexpr double kTakeControlDistance = 12;

QString jsonString(const QString& text) {
  QString out;
  out.reserve(text.size() + 2);
  out += u'"';
  for (QChar c : text) {
    switch (c.unicode()) {
      case '"':
        out += QStringLiteral("\\\"");
        break;
      case '\\':
        out += QStringLiteral("\\\\");
        break;
      case '\n':
        out += QStringLiteral("\\n");
        break;
      case '\r':
        out += QStringLiteral("\\r");
        break;
      case '\t':
        out += QStringLiteral("\\t");
        break;
      default:
        if (c.unicode() < 0x20) {
          out += QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QChar('0'));
        } else {
          out += c;
        }
    }
  }
  out += u'"';
  return out;
}

// A position in the peer's desktop as the whole number the core is sent. The peer's
// own figures are held where they enter; this keeps a conversion defined whatever a
// saved view or a scale brings along (beyond 2^53 a double has no fraction anyway).
QString inputPixelText(double value) {
  constexpr double kLargest = 9007199254740992.0;  // 2^53
  if (std::isnan(value)) return QStringLiteral("0");
  return QString::number(static_cast<long long>(std::clamp(value, -kLargest, kLargest)));
}

QString recordJson(const TextRecord& record, const QString& colon, const QString& comma) {
  QString out = QStringLiteral("{");
  bool first = true;
  for (const auto& [k, v] : record) {
    if (!first) out += comma;
    first = false;
    out += jsonString(k) + colon + jsonString(v);
  }
  out += u'}';
  return out;
}

}  // namespace

QString mvMouseButtonName(MouseButtons button) {
  switch (button) {
    case MouseButtons::left:
      return QStringLiteral("left");
    case MouseButtons::right:
      return QStringLiteral("right");
    case MouseButtons::wheel:
      return QStringLiteral("wheel");
  }
  return {};
}

QString mvCompactJson(const TextRecord& record) {
  return recordJson(record, QStringLiteral(":"), QStringLiteral(","));
}

QString mvSpacedJson(const TextRecord& record) {
  return recordJson(record, QStringLiteral(": "), QStringLiteral(", "));
}

TextRecord mvPointerRecord(const QString& type, const QString& x, const QString& y,
                           const MouseEventMap& m, const QString& buttons) {
  TextRecord r{{QStringLiteral("type"), type}, {QStringLiteral("x"), x}, {QStringLiteral("y"), y}};
  const QString on = QStringLiteral("true");
  if (m.alt) r.append({QStringLiteral("alt"), on});
  if (m.shift) r.append({QStringLiteral("shift"), on});
  if (m.ctrl) r.append({QStringLiteral("ctrl"), on});
  if (m.command) r.append({QStringLiteral("command"), on});
  r.append({QStringLiteral("buttons"), buttons});
  return r;
}

QString mvButtonsText(int buttons) {
  switch (buttons) {
    case 1:
      return QStringLiteral("left");
    case 2:
      return QStringLiteral("right");
    case 4:
      return QStringLiteral("wheel");
    default:
      return {};
  }
}

int mvWheelDirection(double delta) {
  // Only whole steps count: -1 < delta < 1 (and NaN) is none.
  return delta >= 1 ? -1 : (delta <= -1 ? 1 : 0);
}

QPointF sessionCanvasPoint(bool fullscreen, double x, double y, int borderWidth) {
  const double header = fullscreen ? 0 : kSessionBarPx;
  return {x - borderWidth, y - header - borderWidth};
}

bool desktopSendsRawPosition(const QString& mode) {
  return mode == QLatin1String("map") || mode == QLatin1String("translate");
}

int mvLockModes(const KeyLockState& locks) {
  return (locks.capsLock ? 2 : 0) | (locks.numLock ? 4 : 0) | (locks.scrollLock ? 8 : 0);
}

void mvRawKeyCodes(const RawKeyEvent& e, int* platformCode, int* positionCode) {
  switch (e.platform) {
    case KeyPlatform::macOS:
      *platformCode = e.keyCode;
      *positionCode = e.keyCode;
      return;
    case KeyPlatform::windows:
    case KeyPlatform::linuxDesktop:
      *platformCode = e.keyCode;
      *positionCode = e.scanCode;
      return;
    case KeyPlatform::android:
      *platformCode = e.keyCode;
      *positionCode = e.scanCode + 8;
      return;
    case KeyPlatform::other:
      break;
  }
  *platformCode = -1;
  *positionCode = -1;
}

QString mvLegacyKeyName(const RawKeyEvent& e) {
  if (auto name = mvLegacyNameForPhysical(e.physicalKey)) return *name;
  if (auto name = mvLegacyNameForLogical(e.logicalKey)) return *name;
  return e.logicalLabel;
}

InputModel::InputModel(std::shared_ptr<InputSessionState> session,
                       std::shared_ptr<InputCoreCalls> core, QObject* parent)
    : QObject(parent), session_(std::move(session)), core_(std::move(core)) {}

QString InputModel::key() const { return session_ ? session_->sessionKey() : QString(); }

bool InputModel::keyboardPerm() const { return session_ && session_->keyboardPerm(); }

bool InputModel::handleRawKeyEvent(const RawKeyEvent& e) {
  keyboardMode_ = core_->sessionGetKeyboardName(key());
  if (e.down && !e.repeat) {
    // One flag per event: a key-down that reports several held modifiers sets
    // only the first one still clear.
    if (e.altPressed && !alt_) {
      alt_ = true;
    } else if (e.controlPressed && !ctrl_) {
      ctrl_ = true;
    } else if (e.shiftPressed && !shift_) {
      shift_ = true;
    } else if (e.metaPressed && !command_) {
      command_ = true;
    }
  } else if (!e.down) {
    using namespace logical_key;
    const uint64_t k = e.logicalKey;
    if (k == kAltLeft || k == kAltRight) {
      alt_ = false;
    } else if (k == kControlLeft || k == kControlRight) {
      ctrl_ = false;
    } else if (k == kShiftLeft || k == kShiftRight) {
      shift_ = false;
    } else if (k == kMetaLeft || k == kMetaRight || k == kSuper) {
      command_ = false;
    }
  }
  if (desktopSendsRawPosition(keyboardMode_)) {
    mapKeyboardModeRaw(e);
  } else {
    legacyKeyboardModeRaw(e);
  }
  return true;
}

void InputModel::mapKeyboardModeRaw(const RawKeyEvent& e) {
  int platformCode = -1;
  int positionCode = -1;
  mvRawKeyCodes(e, &platformCode, &positionCode);
  inputRawKey(e.character, platformCode, positionCode, e.down, e.locks);
}

void InputModel::inputRawKey(const QString& character, int platformCode, int positionCode,
                             bool down, const KeyLockState& locks) {
  // The core decides about the keyboard permission on this path.
  core_->sessionHandleToolkitRawKeyEvent(key(), character, platformCode, positionCode,
                                         mvLockModes(locks), down);
}

void InputModel::legacyKeyboardModeRaw(const RawKeyEvent& e) {
  if (e.down && !e.repeat) {
    sendRawKey(e, true);
  } else if (e.down) {
    sendRawKey(e, std::nullopt, true);
  } else {
    sendRawKey(e);
  }
}

void InputModel::sendRawKey(const RawKeyEvent& e, std::optional<bool> down,
                            std::optional<bool> press) {
  inputKey(mvLegacyKeyName(e), down, press.value_or(false));
}

void InputModel::inputKey(const QString& name, std::optional<bool> down,
                          std::optional<bool> press) {
  if (!keyboardPerm()) return;
  core_->sessionInputKey(key(), name, down.value_or(false), press.value_or(true), alt_, ctrl_,
                         shift_, command_);
}

void InputModel::setPhysicalMouse(bool value) {
  if (isPhysicalMouse_ == value) return;
  isPhysicalMouse_ = value;
  emit isPhysicalMouseChanged(value);
}

void InputModel::onPointHoverImage(const PointerEvent& e) {
  if (e.kind != PointerKind::mouse) return;
  setPhysicalMouse(true);
  handleMouse(getEvent(e, QStringLiteral("mousemove")));
}

void InputModel::onPointDownImage(const PointerEvent& e) {
  qDebug().noquote() << "onPointDownImage";
  if (e.kind != PointerKind::mouse) setPhysicalMouse(false);
  if (isPhysicalMouse_) handleMouse(getEvent(e, QStringLiteral("mousedown")));
}

void InputModel::onPointMoveImage(const PointerEvent& e) {
  if (e.kind != PointerKind::mouse || !isPhysicalMouse_) return;
  handleMouse(getEvent(e, QStringLiteral("mousemove")));
}

void InputModel::onPointUpImage(const PointerEvent& e) {
  if (e.kind != PointerKind::mouse || !isPhysicalMouse_) return;
  handleMouse(getEvent(e, QStringLiteral("mouseup")));
}

MouseEventMap InputModel::getEvent(const PointerEvent& e, const QString& type) {
  MouseEventMap m;
  m.type = type;
  m.x = e.windowPos.x();
  m.y = e.windowPos.y();
  m.alt = alt_;
  m.shift = shift_;
  m.ctrl = ctrl_;
  m.command = command_;
  if (e.buttons != 0) {
    lastButtons_ = e.buttons;
    m.buttons = e.buttons;
  } else {
    // A release and the moves after it carry the last pressed buttons.
    m.buttons = lastButtons_;
  }
  return m;
}

QPointF InputModel::scaledDisplayPoint(QPointF p, const InputCanvas& c,
                                       const InputDisplay& d) const {
  if (!c.scrollBarStyle) return {p.x() - c.x, p.y() - c.y};
  const double w = d.width * c.scale;
  const double h = d.height * c.scale;
  QPointF q(p.x() + c.scrollX * w, p.y() + c.scrollY * h);
  // The image is centred when the canvas is larger than it.
  if (c.size.width() > w) q.rx() -= (c.size.width() - w) / 2;
  if (c.size.height() > h) q.ry() -= (c.size.height() - h) / 2;
  return q;
}

void InputModel::handleMouse(MouseEventMap m) {
  if (!session_) return;
  const double x = m.x;
  const double y = std::max(0.0, m.y);
  if (m.type == QLatin1String("mousemove")) session_->markLocalMove();
  if (session_->isPeerControlProtected()) {
    lastMousePos_ = {x, y};
    return;
  }
  if (!session_->gotMouseControl()) {
    if (std::abs(x - lastMousePos_.x()) > kTakeControlDistance ||
        std::abs(y - lastMousePos_.y()) > kTakeControlDistance) {
      session_->setGotMouseControl(true);
    } else {
      lastMousePos_ = {x, y};
      return;
    }
  }
  lastMousePos_ = {x, y};

  QString type;
  if (m.type == QLatin1String("mousedown")) {
    type = QStringLiteral("down");
  } else if (m.type == QLatin1String("mouseup")) {
    type = QStringLiteral("up");
  } else if (m.type != QLatin1String("mousemove")) {
    return;
  }
  const bool isMove = type.isEmpty();
  const bool fullscreen = session_->fullscreen();
  const QPointF p = sessionCanvasPoint(fullscreen, x, y, session_->borderWidth());
  if (isMove) session_->moveDesktopMouse(p);
  // Read after the move: it may have panned the view.
  const InputCanvas canvas = session_->canvas();
  const InputDisplay display = session_->display();
  const QPointF q = scaledDisplayPoint(p, canvas, display);

  QString xs = QStringLiteral("0");
  QString ys = QStringLiteral("0");
  if (isMove && canvas.scale != 0) {
    xs = inputPixelText(std::round(q.x() / canvas.scale + display.x));
    ys = inputPixelText(std::round(q.y() / canvas.scale + display.y));
  }
  send(mvPointerRecord(type, xs, ys, m, mvButtonsText(m.buttons)));
}

void InputModel::send(const TextRecord& record) {
  core_->sessionSendMouse(key(), mvCompactJson(record));
}

void InputModel::onPointerSignalImage(QPointF scrollDelta) {
  const TextRecord r{{QStringLiteral("type"), QStringLiteral("wheel")},
                     {QStringLiteral("x"), QString::number(mvWheelDirection(scrollDelta.x()))},
                     {QStringLiteral("y"), QString::number(mvWheelDirection(scrollDelta.y()))}};
  core_->sessionSendMouse(key(), mvSpacedJson(r));
}

TextRecord InputModel::modify(TextRecord record) const {
  const QString on = QStringLiteral("true");
  if (ctrl_) record.append({QStringLiteral("ctrl"), on});
  if (shift_) record.append({QStringLiteral("shift"), on});
  if (alt_) record.append({QStringLiteral("alt"), on});
  if (command_) record.append({QStringLiteral("command"), on});
  return record;
}

void InputModel::moveMouse(double x, double y) {
  if (!keyboardPerm()) return;
  send(modify({{QStringLiteral("x"), inputPixelText(std::trunc(x))},
               {QStringLiteral("y"), inputPixelText(std::trunc(y))}}));
}

void InputModel::sendMouse(const QString& type, MouseButtons button) {
  if (!keyboardPerm()) return;
  send(modify(
      {{QStringLiteral("type"), type}, {QStringLiteral("buttons"), mvMouseButtonName(button)}}));
}

void InputModel::tap(MouseButtons button) {
  sendMouse(QStringLiteral("down"), button);
  sendMouse(QStringLiteral("up"), button);
}

void InputModel::resetModifiers() {
  shift_ = false;
  ctrl_ = false;
  alt_ = false;
  command_ = false;
}

void InputModel::enterOrLeave(bool entering) {
  if (!entering) resetModifiers();
  core_->sessionEnterOrLeave(key(), entering);
}

std::optional<QPointF> InputModel::remoteDropFraction(double x, double y) const {
  if (!session_ || !session_->alive()) return std::nullopt;
  const QPointF p = sessionCanvasPoint(session_->fullscreen(), x, y, session_->borderWidth());
  const InputDisplay d = session_->display();
  if (d.width <= 0 || d.height <= 0) return std::nullopt;
  const InputCanvas c = session_->canvas();
  if (c.scale == 0) return std::nullopt;
  const QPointF q = scaledDisplayPoint(p, c, d);
  return QPointF(std::clamp(q.x() / c.scale / d.width, 0.0, 1.0),
                 std::clamp(q.y() / c.scale / d.height, 0.0, 1.0));
}

}  // namespace mirvan
