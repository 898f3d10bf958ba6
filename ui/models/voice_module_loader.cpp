#include "models/voice_module_loader.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QHash>
#include <QLibrary>

#include "models/core_loader.h"
#include "modules/voice/voice_module.h"

namespace mirvan {

namespace {

constexpr QLatin1String kVoiceModuleFile("libmirvan_voice.so");

struct VoiceModuleLoad {
  const MvVoiceModule* module = nullptr;
  QString error;
};

VoiceModuleLoad loadVoiceModule(const QString& path) {
  // Never unloaded: the module's objects (engines, recorders, their slots) may
  // live as long as the process.
  QLibrary library(path);
  library.setLoadHints(QLibrary::PreventUnloadHint);
  if (!library.load()) return {nullptr, library.errorString()};
  auto entry = reinterpret_cast<MvVoiceModuleEntry>(library.resolve(kMvVoiceModuleEntry));
  if (!entry) return {nullptr, library.errorString()};
  const MvVoiceModule* module = entry(kMvVoiceModuleVersion);
  if (!module) return {nullptr, QStringLiteral("%1 is another version's module").arg(path)};
  return {module, {}};
}

}  // namespace

QString mvVoiceModulePath() {
  const QStringList arguments =
      QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList();
  const QString beside =
      QFileInfo(mvCoreLibraryPath(arguments)).absolutePath() + QLatin1Char('/') + kVoiceModuleFile;
  if (QFileInfo::exists(beside)) return beside;
  const QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                   : QString();
  return QFileInfo(dir + QStringLiteral("/../Frameworks/") + kVoiceModuleFile).absoluteFilePath();
}

const MvVoiceModule* mvVoiceModule(const QString& path, QString* error) {
  static QHash<QString, VoiceModuleLoad> loaded;
  const QString file = path.isEmpty() ? mvVoiceModulePath() : path;
  auto it = loaded.find(file);
  if (it == loaded.end()) {
    it = loaded.insert(file, loadVoiceModule(file));
    if (!it->module) qWarning().noquote() << QStringLiteral("voice module: ") + it->error;
  }
  if (error) *error = it->error;
  return it->module;
}

}  // namespace mirvan
