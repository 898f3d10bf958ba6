#include "models/ai/agentd_paths.h"

#include <QDir>
#include <QFileInfo>

namespace mirvan {

QString mvStateBase(const std::function<QString(const char*)>& env, const QString& tempDir) {
  QString base = env("XDG_STATE_HOME");
  if (base.isEmpty()) {
    const QString home = env("HOME");
    base = home.isEmpty() ? tempDir : home + QStringLiteral("/.local/state");
  }
  return base + QStringLiteral("/Mirvan");
}

QString mvAgentdStateDir() {
  return mvStateBase([](const char* name) { return qEnvironmentVariable(name); }, QDir::tempPath());
}

QString mvFindAgentdExecutable(const QString& dir) {
  for (const char* name : {"zolta-agentd", "mirvan-agentd"})
    for (const char* sub : {"", "/agentd", "/../Resources", "/../libexec"}) {
      const QString path = dir + QLatin1String(sub) + QLatin1Char('/') + QLatin1String(name);
      if (QFileInfo(path).isFile()) return path;
    }
  return {};
}

}  // namespace mirvan
