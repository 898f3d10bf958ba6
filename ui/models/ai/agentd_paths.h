// The agent daemon's state directory as the daemon computes it, and where the
// daemon program lies in the bundle.
#pragma once

#include <QString>
#include <functional>

namespace mirvan {

// XDG_STATE_HOME when set and not empty, else HOME + "/.local/state", else the
// temporary directory; then "/Mirvan". `env` reads a variable (default: the
// process environment).
QString mvStateBase(const std::function<QString(const char*)>& env, const QString& tempDir);
QString mvAgentdStateDir();

// The first existing zolta-agentd, then mirvan-agentd, in `dir`, dir/agentd,
// dir/../Resources and dir/../libexec; empty when there is none.
QString mvFindAgentdExecutable(const QString& dir);

}  // namespace mirvan
