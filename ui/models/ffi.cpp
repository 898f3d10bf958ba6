#include "models/ffi.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <array>
#include <cmath>

#include "models/session_services.h"
#include "models/window_engine.h"
#include "utils/multi_window_manager.h"

namespace mirvan {

namespace {

std::array<FFI::SlotFactory, 8>& slotFactories() {
  static std::array<FFI::SlotFactory, 8> factories;
  return factories;
}

std::unique_ptr<QObject> buildSlot(FFI& ffi, FFI::Slot s) {
  auto& f = slotFactories()[static_cast<std::size_t>(s)];
  return f ? f(ffi) : nullptr;
}

}  // namespace

void FFI::setSlotFactory(Slot slot, SlotFactory factory) {
  slotFactories()[static_cast<std::size_t>(slot)] = std::move(factory);
}

FFI::FFI(QObject* parent) : QObject(parent) {
  // The order is part of the contract: later models may look at earlier ones.
  imageModel_ = std::make_unique<ImageModel>(this);
  ffiModel_ = std::make_unique<FfiModel>(this);
  cursorModel_ = std::make_unique<CursorModel>(this);
  canvasModel_ = std::make_unique<CanvasModel>(this);
  serverModel_ = buildSlot(*this, Slot::server);
  chatModel_ = buildSlot(*this, Slot::chat);
  fileModel_ = buildSlot(*this, Slot::file);
  abModel_ = buildSlot(*this, Slot::ab);
  userModel_ = buildSlot(*this, Slot::user);
  qualityMonitorModel_ = std::make_unique<QualityMonitorModel>(this);
  recordingModel_ = std::make_unique<RecordingModel>(this);
  inputModel_ = buildSlot(*this, Slot::input);
  ldapModel_ = buildSlot(*this, Slot::ldap);
  peersModel_ = buildSlot(*this, Slot::peers);
}

FFI::~FFI() {
  // Stop delivery before the models go away.
  stream_.reset();
}

kit::OverlayDialogManager& FFI::dialogManager() {
  if (!dialogManager_) dialogManager_ = std::make_unique<kit::OverlayDialogManager>();
  return *dialogManager_;
}

QObject* FFI::slot(Slot s) const {
  switch (s) {
    case Slot::server:
      return serverModel_.get();
    case Slot::chat:
      return chatModel_.get();
    case Slot::file:
      return fileModel_.get();
    case Slot::ab:
      return abModel_.get();
    case Slot::user:
      return userModel_.get();
    case Slot::input:
      return inputModel_.get();
    case Slot::ldap:
      return ldapModel_.get();
    case Slot::peers:
      return peersModel_.get();
  }
  return nullptr;
}

SessionCore& FFI::core() const { return core_ ? *core_ : sessionCore(); }

void FFI::start(const QString& id, bool isFileTransfer, bool isPortForward) {
  auto& services = sessionServices();
  QString key;
  if (isFileTransfer) {
    connType_ = SessionConnType::fileTransfer;
    key = QStringLiteral("ft_") + id;
  } else if (isPortForward) {
    connType_ = SessionConnType::portForward;
    key = QStringLiteral("pf_") + id;
  } else {
    connType_ = SessionConnType::defaultConn;
    key = id;
    mvCallService(services.chatResetClientMode, *this);
    canvasModel_->setId(id);
    imageModel_->setId(id);
    cursorModel_->setPeerId(id);
  }
  startAs(key);
}

void FFI::startPortForward(const QString& key) {
  connType_ = SessionConnType::portForward;
  startAs(key);
}

void FFI::startAs(const QString& key) {
  auto& services = sessionServices();
  ffiModel_->recovery().offlineWait().begin();
  mvCallService(services.inputPausedReset, *this);
  core().sessionAddSync(key, connType_);

  handler_ = ffiModel_->startEventListener(key);
  frameFetching_ = false;
  SessionStreamSink sink;
  QPointer<FFI> self(this);
  sink.onEvent = [self](const std::string& text) {
    if (self) self->onStreamEvent(text);
  };
  sink.onRgba = [self](std::int64_t notice) {
    if (self) self->onStreamRgba(notice);
  };
  sink.onError = [self](const QString& error) {
    // An error ends the stream like the core ending it; nothing to recover.
    qWarning().noquote() << "session stream error: " + error;
    if (self) emit self->streamEnded();
  };
  sink.onEnd = [self] {
    if (self) emit self->streamEnded();
  };
  sink.eventKey = services.fileEventKey;
  stream_ = core().sessionStart(key, std::move(sink));
  started_ = true;
  id_ = key;
  if (connType_ == SessionConnType::fileTransfer) mvCallService(services.initFileFetcher, *this);
  emit started();
}

void FFI::onStreamEvent(const std::string& eventJson) {
  if (closed_ || !handler_) return;
  // Progress goes where the table sends it (the file model of this session,
  // which is live here) without the event being built.
  const auto& progress = sessionServices().fileProgressText;
  if (progress && progress(*this, eventJson)) return;
  SessionEvent ev = mvParseSessionEvent(eventJson);
  if (!ev.is_object()) {
    // The text itself may carry clipboard or chat content: never log it.
    qWarning().noquote() << "json.decode fail1(): not a JSON object";
    return;
  }
  try {
    handler_(ev);
  } catch (const std::exception& e) {
    // Only the event name: payloads may hold clipboard text or credentials.
    qWarning().noquote() << QStringLiteral("json.decode fail1(): handler of \"%1\" failed: %2")
                                .arg(QString::fromStdString(mvEventName(ev)),
                                     QString::fromUtf8(e.what()));
  }
}

void FFI::onStreamRgba(std::int64_t notice) {
  if (closed_) return;
  if (notice == 1) {
    imageModel_->onTextureFrame();
    return;
  }
  if (frameFetching_) return;  // one fetch in flight; the next notice fetches again
  frameFetching_ = true;
  imageModel_->fetchFrame();
}

void FFI::close() {
  if (closed_) return;
  auto& services = sessionServices();
  ffiModel_->recovery().offlineWait().end();
  mvCallService(services.chatClose, *this);
  imageModel_->disposeTexture();
  if (imageModel_->hasImage()) {
    const auto& d = ffiModel_->display();
    savePreference(id_, ffiModel_->pi().currentDisplay, cursorModel_->x() - d.x,
                   cursorModel_->y() - d.y, canvasModel_->x(), canvasModel_->y(),
                   canvasModel_->scale());
  }
  const QString key = id_;
  if (started_) core().sessionClose(key);
  // From here on the stream's items and late fetches do nothing.
  closed_ = true;
  stream_.reset();
  handler_ = nullptr;
  id_.clear();
  imageModel_->dropImage();
  cursorModel_->clear();
  ffiModel_->clear();
  canvasModel_->clear();
  mvCallService(services.resetModifiers, *this);
  ffiModel_->setVoiceCall(false, false, QString());
  qInfo().noquote() << "model " + key + " closed";
  emit closed();
}

bool FFI::invokeMethod(const QString&, const QVariant&) { return false; }

// ---- Registry ----------------------------------------------------------------

void mvRegisterSession(WindowEngine& engine, const QString& tag, std::shared_ptr<FFI> session) {
  engine.adopt(session.get());
  engine.services().put<FFI>(std::move(session), tag);
}

void mvUnregisterSession(WindowEngine& engine, const QString& tag) {
  engine.services().remove<FFI>(tag);
}

FFI* mvFindSession(const QString& tag) {
  WindowEngine* engine = WindowEngine::current();
  if (!engine) return nullptr;
  if (tag.isEmpty()) return engine->globalSessionAs<FFI>();
  return engine->services().get<FFI>(tag);
}

FFI* mvFindSessionInProcess(WindowEngine* engine, const QString& tag, WindowEngine** owner) {
  if (!engine || tag.isEmpty()) return nullptr;
  QList<WindowEngine*> engines{engine};
  if (auto* windows = engine->services().get<MirvanMultiWindowManager>())
    for (QWidget* window : windows->otherWindows())
      if (WindowEngine* other = WindowEngine::of(window); other && !engines.contains(other))
        engines << other;
  for (WindowEngine* e : std::as_const(engines))
    if (FFI* session = e->services().get<FFI>(tag)) {
      if (owner) *owner = e;
      return session;
    }
  return nullptr;
}

FFI& mvSession(const QString& tag) {
  if (FFI* s = mvFindSession(tag)) return *s;
  throw std::out_of_range(("no session object under tag \"" + tag + "\"").toStdString());
}

// ---- Saved view ------------------------------------------------------------

namespace {
QString preferenceKey(const QString& key) { return QStringLiteral("peer") + key; }
}  // namespace

void savePreference(const QString& key, int currentDisplay, double xCursor, double yCursor,
                    double xCanvas, double yCanvas, double scale) {
  QJsonObject o;
  o.insert("xCursor", xCursor);
  o.insert("yCursor", yCursor);
  o.insert("xCanvas", xCanvas);
  o.insert("yCanvas", yCanvas);
  o.insert("scale", scale);
  o.insert("currentDisplay", currentDisplay);
  QSettings settings;
  settings.setValue(preferenceKey(key),
                    QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
}

std::optional<SavedView> getPreference(const QString& key) {
  QSettings settings;
  const QString text = settings.value(preferenceKey(key)).toString();
  if (text.isEmpty()) return std::nullopt;
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
  if (!doc.isObject()) return std::nullopt;
  const QJsonObject o = doc.object();
  for (const char* k : {"xCursor", "yCursor", "xCanvas", "yCanvas", "scale", "currentDisplay"}) {
    if (!o.value(QLatin1String(k)).isDouble()) return std::nullopt;
  }
  SavedView v;
  v.xCursor = o.value("xCursor").toDouble();
  v.yCursor = o.value("yCursor").toDouble();
  v.xCanvas = o.value("xCanvas").toDouble();
  v.yCanvas = o.value("yCanvas").toDouble();
  v.scale = o.value("scale").toDouble();
  v.currentDisplay = o.value("currentDisplay").toInt();
  if (!(v.scale > 0)) return std::nullopt;
  return v;
}

void initializeCursorAndCanvas(FFI& ffi) {
  const auto& d = ffi.ffiModel().display();
  const auto saved = getPreference(ffi.id());
  if (saved && saved->currentDisplay == ffi.ffiModel().pi().currentDisplay) {
    ffi.cursorModel().updateDisplayOriginWithCursor(d.x, d.y, d.x + saved->xCursor,
                                                    d.y + saved->yCursor);
    // The picture comes back where it was left only at the scale this window
    // gives it: a scale fitted to another window's size would cut it or
    // leave it small, and the view style would not refit a window whose
    // size has not changed.
    if (std::abs(saved->scale - ffi.canvasModel().scale()) < 1e-9)
      ffi.canvasModel().update(saved->xCanvas, saved->yCanvas, saved->scale);
  } else {
    ffi.cursorModel().updateDisplayOrigin(d.x, d.y);
  }
}

}  // namespace mirvan
