// The dialog that asks the person at the keyboard before an AI agent changes a
// machine: which device, which action, its detail and (for a file write) the text.
#pragma once

#include <QString>
#include <functional>

#include "models/ai/broker.h"

namespace mirvan {

namespace kit {
class OverlayDialogManager;
}

// Opens the dialog on `manager`; `done` gets the first answer (Escape denies).
// Answers the function that closes the dialog.
std::function<void()> mvShowAiApproval(kit::OverlayDialogManager& manager,
                                       const MvApprovalRequest& request,
                                       const std::function<QString(const QString&)>& translate,
                                       std::function<void(MvDecision)> done);

}  // namespace mirvan
