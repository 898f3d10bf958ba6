// Binds the input model to the session object: builds one InputModel per
// session object (in the object's fixed model order), reads the session's
// display, canvas and cursor models for it, and answers the dispatcher's input
// services (input-paused notice, modifier reset, peer mouse moves).
#pragma once

#include "models/input_model.h"
#include "models/input_paused_notice.h"

namespace mirvan {

class FFI;

// Registers the input model's factory and services; idempotent. Call before
// the first session object of the window is built.
void mvInstallInputModel();

// The session's input model and its input-paused notice; nullptr when the
// object was built before mvInstallInputModel().
InputModel* mvInputModelOf(const FFI& ffi);
MvInputPausedNotice* mvInputPausedNoticeOf(const FFI& ffi);

}  // namespace mirvan
