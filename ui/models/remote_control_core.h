// The core calls of the remote-control window that are not the session
// object's own: keyboard and mouse input, the image quality the dock sets, the
// system-key pass-through and the page's local options. Behind one interface so
// the page runs on the real bindings, on the simulated core, or on a fake.
#pragma once

#include <QString>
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
};

// The window's remote-control core: the bindings (calls made before the core
// is initialised are dropped). Tests install a fake; nullptr restores it.
RemoteControlCore& remoteControlCore();
void setRemoteControlCore(RemoteControlCore* core);

}  // namespace mirvan
