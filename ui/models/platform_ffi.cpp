#include "models/platform_ffi.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QSysInfo>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "generated/frb.h"

Q_LOGGING_CATEGORY(lcMirvanFfi, "mirvan.ffi")

namespace mirvan {

using core::CoreFailure;
using core::CoreFuture;

namespace {
char* cDup(const QByteArray& bytes) {
  char* out = static_cast<char*>(std::malloc(static_cast<size_t>(bytes.size()) + 1));
  std::memcpy(out, bytes.constData(), static_cast<size_t>(bytes.size()));
  out[bytes.size()] = '\0';
  return out;
}
}  // namespace

PlatformFFI::PlatformInfo PlatformFFI::defaultPlatformInfo() {
  PlatformInfo info;
  info.documentsDir = [] {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (dir.isEmpty()) throw core::CoreException(QStringLiteral("no documents directory"));
    return dir;
  };
  // A downloads folder that was never made counts as none: the core then falls
  // back to the user's home instead of a folder that cannot be listed.
  info.downloadsDir = [] {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return QFileInfo(dir).isDir() ? dir : QString();
  };
  info.deviceId = [] { return QString::fromUtf8(QSysInfo::machineUniqueId()); };
  info.deviceName = [] { return QSysInfo::machineHostName(); };
  return info;
}

PlatformFFI::PlatformFFI(core::CoreBridge* bridge, LibraryOpener openLibrary, QObject* parent)
    : QObject(parent),
      bridge_(bridge),
      openLibrary_(std::move(openLibrary)),
      info_(defaultPlatformInfo()) {}

PlatformFFI::~PlatformFFI() { stream_.cancel(); }

void PlatformFFI::log(const QString& line) const {
  if (log_)
    log_(line);
  else
    qCDebug(lcMirvanFfi).noquote() << line;
}

QString PlatformFFI::appType() const {
  if (!hasAppType_) throw core::StateError(QStringLiteral("LateInitializationError: _appType has not been initialized."));
  return appType_;
}

void PlatformFFI::init(const QString& appType) {
  core::CallContext::Scope scope(bridge_.data());
  appType_ = appType;
  hasAppType_ = true;
  core::ExternalLibrary library = openLibrary_();  // not caught: start-up stops
  log(QStringLiteral("initializing FFI ") + appType);
  try {
    translate_ = reinterpret_cast<MvTranslateFn>(library.resolve(MV_EXPORT_TRANSLATE));
    try {
      documentsDir_ = info_.documentsDir();
    } catch (const std::exception& e) {
      log(QStringLiteral("Failed to get documents directory: ") + QString::fromUtf8(e.what()));
    }
    startListenEvent();
    try {
      homeDir_ = info_.downloadsDir();
    } catch (const std::exception& e) {
      log(QStringLiteral("initialize failed: ") + QString::fromUtf8(e.what()));
    }
    const QString id = info_.deviceId();
    const QString name = info_.deviceName();
    log(QStringLiteral("_appType:%1,info1-id:%2,info2-name:%3,dir:%4,homeDir:%5")
            .arg(appType, id, name, documentsDir_, homeDir_));
    FRB::mainDeviceId(id);
    FRB::mainDeviceName(name);
    FRB::mainSetHomeDir(homeDir_);
    FRB::mainInit(documentsDir_);
  } catch (const std::exception& e) {
    log(QStringLiteral("initialize failed: ") + QString::fromUtf8(e.what()));
  }
}

void PlatformFFI::startListenEvent() {
  stream_ = FRB::startGlobalEventStream(appType());
  stream_.listen(
      this,
      [this](const QString& text) {
        pending_.append(text);
        pump();
      },
      [this](const CoreFailure& f) { log(QStringLiteral("global event stream failed: ") + f.text()); });
}

void PlatformFFI::injectEvent(const QString& text) {
  pending_.append(text);
  pump();
}

void PlatformFFI::pump() {
  if (inPump_) return;
  inPump_ = true;
  while (!busy_ && !pending_.isEmpty()) {
    const QString text = pending_.takeFirst();
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError) {
      log(QStringLiteral("json.decode fail(): FormatException: ") + err.errorString());
      continue;
    }
    if (!doc.isObject()) {
      log(QStringLiteral("json.decode fail(): the event is not a JSON object: ") + text);
      continue;
    }
    busy_ = true;
    QPointer<PlatformFFI> self(this);
    dispatch(doc.object(), [self] {
      if (!self) return;
      self->busy_ = false;
      self->pump();  // no-op when called from inside the loop above
    });
  }
  inPump_ = false;
}

void PlatformFFI::dispatch(const QJsonObject& event, std::function<void()> done) {
  std::vector<EventHandler> handlers;
  if (event.contains(QStringLiteral("name"))) {
    const QString name = event.value(QStringLiteral("name")).toString();
    for (const auto& map : registry_)
      if (map.event == name)
        for (const Registration& r : map.handlers) handlers.push_back(r.handler);
  }
  if (!handlers.empty()) {
    runHandlers(event, std::move(handlers), 0, std::move(done), false);
  } else if (fallback_) {
    runHandlers(event, {fallback_}, 0, std::move(done), true);
  } else {
    done();  // nobody claims it: dropped without a log line
  }
}

void PlatformFFI::runHandlers(QJsonObject event, std::vector<EventHandler> handlers, size_t index,
                              std::function<void()> done, bool isFallback) {
  (void)isFallback;
  while (index < handlers.size()) {
    CoreFuture<void> f;
    try {
      f = handlers[index](event);
    } catch (const std::exception& e) {
      log(QStringLiteral("json.decode fail(): ") + QString::fromUtf8(e.what()));
      done();
      return;
    }
    if (f.isFinished()) {
      if (f.hasError()) {
        log(QStringLiteral("json.decode fail(): ") + core::errorText(f.error()));
        done();
        return;
      }
      ++index;
      continue;
    }
    f.then(
        this,
        [this, event, handlers, index, done, isFallback] {
          runHandlers(event, handlers, index + 1, done, isFallback);
        },
        [this, done](const CoreFailure& e) {
          log(QStringLiteral("json.decode fail(): ") + e.text());
          done();
        });
    return;
  }
  done();
}

PlatformFFI::HandlerId PlatformFFI::registerHandler(const QString& event, const QString& name,
                                                    EventHandler handler) {
  log(QStringLiteral("registerEventHandler ") + event + QLatin1Char(' ') + name);
  const HandlerId id = ++lastId_;
  for (auto& map : registry_) {
    if (map.event != event) continue;
    map.handlers.push_back({id, name, std::move(handler)});
    return id;
  }
  registry_.push_back(HandlerMap{event, {{id, name, std::move(handler)}}});
  return id;
}

void PlatformFFI::unregisterEventHandler(HandlerId id) {
  for (auto& map : registry_) {
    auto it = std::find_if(map.handlers.begin(), map.handlers.end(),
                           [id](const Registration& r) { return r.id == id; });
    if (it == map.handlers.end()) continue;
    log(QStringLiteral("unregisterEventHandler ") + map.event + QLatin1Char(' ') + it->name);
    map.handlers.erase(it);
    return;
  }
}

QStringList PlatformFFI::handlerNames(const QString& event) const {
  QStringList out;
  for (const auto& map : registry_)
    if (map.event == event)
      for (const Registration& r : map.handlers) out << r.name;
  return out;
}

bool PlatformFFI::hasHandlerMap(const QString& event) const {
  for (const auto& map : registry_)
    if (map.event == event) return true;
  return false;
}

QString PlatformFFI::translate(const QString& text, const QString& locale) const {
  if (translate_ == nullptr) return text;
  char* textBuf = cDup(text.toUtf8());
  char* localeBuf = cDup(locale.toUtf8());
  char* result = translate_(textBuf, localeBuf);
  QString out = result ? QString::fromUtf8(result) : text;
  std::free(result);
  std::free(textBuf);
  std::free(localeBuf);
  return out;
}

core::CoreFuture<bool> PlatformFFI::invokeMethod(const QString&, const QVariant&) {
  // Continuations of a future always run in a later turn of the event loop.
  return core::CoreFuture<bool>::ready(false);
}

}  // namespace mirvan
