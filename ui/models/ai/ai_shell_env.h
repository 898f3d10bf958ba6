// The AI features' reach on a real window: the window's core link for options, its
// secret store, an HTTP client with the App's certificate rule, Qt's timers.
#pragma once

#include <memory>

#include "models/ai/ai_stores.h"

namespace mirvan {

class ShellWindow;

std::shared_ptr<MvAiEnv> mvShellAiEnv(ShellWindow* shell);

}  // namespace mirvan
