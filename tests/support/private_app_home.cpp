#include "private_app_home.h"

#include <QDir>
#include <QFile>

namespace mirvan::test {

bool mvPreparePrivateAppHome(const QTemporaryDir& home, const QByteArray& localOptions,
                             QProcessEnvironment& env) {
  if (!home.isValid()) return false;
  env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", home.path());
  env.insert("XDG_CONFIG_HOME", home.filePath("config"));
  env.insert("XDG_DATA_HOME", home.filePath("data"));
  env.insert("MIRVAN_SIM_CONFIG_DIR", home.filePath("core"));
  env.insert("TMPDIR", home.path());  // private: the App's log goes right there
  env.insert("MIRVAN_DEBUG", "1");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  if (!QDir().mkpath(home.filePath("core"))) return false;
  QFile options(home.filePath("core/core-options.json"));
  if (!options.open(QIODevice::WriteOnly)) return false;
  return options.write("{\"local\": " + localOptions + "}") > 0;
}

}  // namespace mirvan::test
