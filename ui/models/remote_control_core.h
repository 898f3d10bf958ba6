// The core calls of the remote-control window that are not the session
// object's own: keyboard and mouse input, the image quality the dock and the
// toolbar set, the toolbar's actions, the system-key pass-through and the
// page's local options. Behind one interface so
// the page runs on the real bindings, on the simulated core, or on a fake.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "models/input_model.h"

namespace mirvan {

class RemoteControlCore : public InputCoreCalls {
 public:
  virtual void hostStopSystemKeyPropagate(bool stop) = 0;
  virtual std::optional<QString> sessionGetImageQuality(const QString& key) = 0;
  virtual void sessionSetImageQuality(const QString& key, const QString& value) = 0;
  virtual void sessionSetCustomImageQuality(const QString& key, int value) = 0;
  virtual QString mainGetLocalOption(const QString& key) = 0;
  virtual void mainSetLocalOption(const QString& key, const QString& value) = 0;

  // The toolbar.
  virtual void sessionSetKeyboardMode(const QString& key, const QString& mode) = 0;
  virtual void sessionSwitchDisplay(const QString& key, int display) = 0;
  virtual QString sessionSupportedHwcodec(const QString& key) = 0;
  virtual bool mainHasHwcodec() = 0;
  virtual void sessionChangePreferCodec(const QString& key) = 0;
  // Answers on a later turn of the event loop while `owner` lives; nullopt
  // when the core has no value or the call failed.
  virtual void sessionGetCustomImageQuality(
      const QString& key, QObject* owner, std::function<void(std::optional<QList<int>>)> done) = 0;
  virtual void sessionToggleOption(const QString& key, const QString& name) = 0;
  virtual void sessionCtrlAltDel(const QString& key) = 0;
  virtual void sessionLockScreen(const QString& key) = 0;
  virtual void sessionInputString(const QString& key, const QString& text) = 0;
  // Not awaited.
  virtual void sessionRestartRemoteDevice(const QString& key) = 0;
};

// The window's remote-control core: the bindings (calls made before the core
// is initialised are dropped). Tests install a fake; nullptr restores it.
RemoteControlCore& remoteControlCore();
void setRemoteControlCore(RemoteControlCore* core);

}  // namespace mirvan
