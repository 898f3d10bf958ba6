// Fakes of the input model's two interfaces: a session whose state the test
// sets, and a core that records every call as one line of text.
#pragma once

#include <QStringList>

#include "models/input_model.h"

namespace mirvan::test {

class FakeInputSession : public InputSessionState {
 public:
  bool alive() const override { return isAlive; }
  QString sessionKey() const override { return isAlive ? key : QString(); }
  bool keyboardPerm() const override { return perm; }
  bool fullscreen() const override { return isFullscreen; }
  InputDisplay display() const override { return displayValue; }
  InputCanvas canvas() const override { return canvasValue; }
  void moveDesktopMouse(QPointF p) override {
    desktopMoves.append(p);
    canvasValue.x += panOnMove.x();
    canvasValue.y += panOnMove.y();
  }
  void markLocalMove() override { ++localMoves; }
  bool isPeerControlProtected() const override { return protectedNow; }
  bool gotMouseControl() const override { return mouseControl; }
  void setGotMouseControl(bool v) override { mouseControl = v; }

  bool isAlive = true;
  QString key = QStringLiteral("123456789");
  bool perm = true;
  bool isFullscreen = false;
  InputDisplay displayValue{0, 0, 1920, 1080};
  InputCanvas canvasValue{0, 0, 1.0, false, 0, 0, QSizeF(1920, 1080)};
  QPointF panOnMove;
  QList<QPointF> desktopMoves;
  int localMoves = 0;
  bool protectedNow = false;
  bool mouseControl = true;
};

class RecordingCore : public InputCoreCalls {
 public:
  QString sessionGetKeyboardName(const QString&) override { return mode; }
  void sessionSendMouse(const QString& key, const QString& json) override {
    calls << QStringLiteral("mouse %1 %2").arg(key, json);
  }
  void sessionInputKey(const QString& key, const QString& name, bool down, bool press, bool alt,
                       bool ctrl, bool shift, bool command) override {
    calls << QStringLiteral("key %1 %2 down=%3 press=%4 alt=%5 ctrl=%6 shift=%7 command=%8")
                 .arg(key, name)
                 .arg(down)
                 .arg(press)
                 .arg(alt)
                 .arg(ctrl)
                 .arg(shift)
                 .arg(command);
  }
  void sessionHandleToolkitRawKeyEvent(const QString& key, const QString& name, int platformCode,
                                       int positionCode, int lockModes, bool down) override {
    calls << QStringLiteral("raw %1 '%2' %3 %4 locks=%5 down=%6")
                 .arg(key, name)
                 .arg(platformCode)
                 .arg(positionCode)
                 .arg(lockModes)
                 .arg(down);
  }
  void sessionEnterOrLeave(const QString& key, bool enter) override {
    calls << QStringLiteral("enter %1 %2").arg(key).arg(enter);
  }
  QString mode = QStringLiteral("legacy");
  QStringList calls;
};

}  // namespace mirvan::test
