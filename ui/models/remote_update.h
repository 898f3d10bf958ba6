// Update of the remote computer: the technician asks the peer to update its
// own copy of the product, the peer reports each step as
// "remote_update_status". This is the per-session state of that flow and the
// pure rules of its dialogs; the dialogs themselves live with the pages.
#pragma once

#include <QString>

#include "common/mv_rx.h"
#include "models/session_event.h"

namespace mirvan {

// The dialog step a status event calls for.
enum class MvRemoteUpdateUi { none, confirm, progress, reconnect, message };

class MvRemoteUpdateModel {
 public:
  // The peer announced that it can update remotely, and whether this session
  // may make it. Notifiers, so that a shown menu can follow them.
  const kit::MvRxPtr<bool>& supported() const { return supported_; }
  const kit::MvRxPtr<bool>& allowed() const { return allowed_; }
  // The technician started a check and has not seen its outcome yet.
  bool checkRequested() const { return checkRequested_; }
  void setCheckRequested(bool on) { checkRequested_ = on; }

  // The peer's information arrived (a new connection, or the peer is back
  // after installing): nothing is known about updates any more.
  void reset();
  // Reads one status event; an offer nobody asked for is ignored.
  MvRemoteUpdateUi onStatus(const SessionEvent& event);

 private:
  kit::MvRxPtr<bool> supported_ = kit::mvRx(false);
  kit::MvRxPtr<bool> allowed_ = kit::mvRx(false);
  bool checkRequested_ = false;
};

// The control menu offers the update only to a Windows peer that supports it
// and allows this session.
bool mvRemoteUpdateMenuVisible(bool supported, const QString& platform, bool allowed);
// The outcome text of a state that ends the flow (translated).
QString mvRemoteUpdateMessage(const QString& state, const QString& message);
// The confirmation's text for the offered version (translated).
QString mvRemoteUpdateConfirmText(const QString& version);

}  // namespace mirvan
