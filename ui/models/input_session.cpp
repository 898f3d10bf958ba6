#include "models/input_session.h"

#include <QPointer>

#include "models/ffi.h"
#include "models/remote_control_core.h"
#include "models/session_services.h"

namespace mirvan {
namespace {

// The session object's state as the input model reads it. Holds the object
// weakly: once it has gone every read is neutral and the key is empty.
class FfiInputState final : public InputSessionState {
 public:
  explicit FfiInputState(FFI* ffi) : ffi_(ffi) {}

  bool alive() const override { return !ffi_.isNull(); }
  QString sessionKey() const override { return ffi_ ? ffi_->id() : QString(); }
  bool keyboardPerm() const override { return ffi_ && ffi_->ffiModel().keyboard(); }
  bool fullscreen() const override { return ffi_ && ffi_->canvasModel().fullScreen(); }
  int borderWidth() const override { return ffi_ ? ffi_->canvasModel().windowBorderWidth() : 0; }
  InputDisplay display() const override {
    if (!ffi_) return {};
    const Display& d = ffi_->ffiModel().display();
    return {d.x, d.y, double(d.width), double(d.height)};
  }
  InputCanvas canvas() const override {
    if (!ffi_) return {};
    const CanvasModel& c = ffi_->canvasModel();
    return {c.x(),       c.y(),       c.scale(), c.scrollStyle() == ScrollStyle::scrollbar,
            c.scrollX(), c.scrollY(), c.size()};
  }
  void moveDesktopMouse(QPointF p) override {
    if (ffi_) ffi_->canvasModel().moveDesktopMouse(p.x(), p.y());
  }
  void markLocalMove() override {
    if (ffi_) ffi_->cursorModel().markLocalMove();
  }
  bool isPeerControlProtected() const override {
    return ffi_ && ffi_->cursorModel().isPeerControlProtected();
  }
  bool gotMouseControl() const override { return !ffi_ || ffi_->cursorModel().gotMouseControl(); }
  void setGotMouseControl(bool value) override {
    if (ffi_) ffi_->cursorModel().setGotMouseControl(value);
  }

 private:
  QPointer<FFI> ffi_;
};

// Forwards to the window's remote-control core at the time of each call, so a
// core installed later (bindings, tests) is used by existing sessions too.
class ForwardingInputCore final : public InputCoreCalls {
 public:
  QString sessionGetKeyboardName(const QString& key) override {
    return remoteControlCore().sessionGetKeyboardName(key);
  }
  void sessionSendMouse(const QString& key, const QString& json) override {
    remoteControlCore().sessionSendMouse(key, json);
  }
  void sessionInputKey(const QString& key, const QString& name, bool down, bool press, bool alt,
                       bool ctrl, bool shift, bool command) override {
    remoteControlCore().sessionInputKey(key, name, down, press, alt, ctrl, shift, command);
  }
  void sessionHandleToolkitRawKeyEvent(const QString& key, const QString& name, int platformCode,
                                       int positionCode, int lockModes, bool down) override {
    remoteControlCore().sessionHandleToolkitRawKeyEvent(key, name, platformCode, positionCode,
                                                        lockModes, down);
  }
  void sessionEnterOrLeave(const QString& key, bool enter) override {
    remoteControlCore().sessionEnterOrLeave(key, enter);
  }
};

}  // namespace

InputModel* mvInputModelOf(const FFI& ffi) { return ffi.slotAs<InputModel>(FFI::Slot::input); }

MvInputPausedNotice* mvInputPausedNoticeOf(const FFI& ffi) {
  InputModel* model = mvInputModelOf(ffi);
  return model ? model->findChild<MvInputPausedNotice*>(QString(), Qt::FindDirectChildrenOnly)
               : nullptr;
}

void mvInstallInputModel() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  FFI::setSlotFactory(FFI::Slot::input, [](FFI& ffi) -> std::unique_ptr<QObject> {
    auto model = std::make_unique<InputModel>(std::make_shared<FfiInputState>(&ffi),
                                              std::make_shared<ForwardingInputCore>());
    new MvInputPausedNotice(model.get());  // owned by the model
    return model;
  });
  auto& svc = sessionServices();
  svc.hostInputBlocked = [](FFI& ffi, const SessionEvent& ev) {
    if (auto* notice = mvInputPausedNoticeOf(ffi)) {
      notice->onHostEvent(
          {{QStringLiteral("cause"), QString::fromStdString(mvEventTextOr(ev, "cause"))},
           {QStringLiteral("blocked"), QString::fromStdString(mvEventTextOr(ev, "blocked"))}});
    }
  };
  svc.inputPausedReset = [](FFI& ffi) {
    if (auto* notice = mvInputPausedNoticeOf(ffi)) notice->reset();
  };
  svc.moveMouse = [](FFI& ffi, double x, double y) {
    if (auto* model = mvInputModelOf(ffi)) model->moveMouse(x, y);
  };
  svc.resetModifiers = [](FFI& ffi) {
    if (auto* model = mvInputModelOf(ffi)) model->resetModifiers();
  };
}

}  // namespace mirvan
