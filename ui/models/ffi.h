#pragma once
// The session object: root of one connection to a peer (or, never started, the
// window's global object). It owns the session's models, registers the session
// with the core under its session key, takes the session stream one item at a
// time (events to the dispatcher, frame notices to the image model) and on
// close saves the view, closes the core session and clears its models.
//
// Models reach their session object only through a QPointer, so a model
// outliving its session does nothing. Once close() ran, stream items and
// late frame fetches do nothing.

#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

#include "common/overlay_dialog_manager.h"
#include "models/canvas_model.h"
#include "models/cursor_model.h"
#include "models/ffi_model.h"
#include "models/image_model.h"
#include "models/quality_monitor_model.h"
#include "models/session_core.h"

namespace mirvan {

class FFI : public QObject {
  Q_OBJECT
 public:
  // Models that other features own. Each owner registers a factory once at
  // start-up; the object builds every slot in the fixed model order, and a
  // slot without a factory stays empty.
  enum class Slot { server, chat, file, ab, user, input, ldap, peers };
  using SlotFactory = std::function<std::unique_ptr<QObject>(FFI&)>;
  static void setSlotFactory(Slot slot, SlotFactory factory);

  explicit FFI(QObject* parent = nullptr);
  ~FFI() override;

  // The session key; empty before start and after close.
  const QString& id() const { return id_; }
  SessionConnType connType() const { return connType_; }
  bool isStarted() const { return started_; }
  bool isClosed() const { return closed_; }
  // A quiet session (an AI tunnel) ignores its prompts: nobody is there to
  // answer them.
  bool quiet() const { return quiet_; }
  void setQuiet(bool quiet) { quiet_ = quiet; }

  // Starts the session for peer `id`; returns at once. File transfer wins
  // over port forward when both are asked for. Throws when the core refuses
  // to open the session stream.
  void start(const QString& id, bool isFileTransfer = false, bool isPortForward = false);
  // Starts a port-forward session that the core knows by `key` rather than by
  // "pf_" and the peer ID, the key of the peer's tunnel window: a hidden
  // tunnel's session is a connection of its own, which the window neither
  // shares nor ends.
  void startPortForward(const QString& key);
  // Closes the session and clears the models (synchronous here).
  void close();
  // Platform method call; none exists on this platform, so always false.
  bool invokeMethod(const QString& method, const QVariant& arguments = {});

  // The session's dialogs, kept for the object's whole life whatever its
  // key (the desktop layer puts it in a window: mvDialogManagerFor).
  kit::OverlayDialogManager& dialogManager();

  ImageModel& imageModel() { return *imageModel_; }
  FfiModel& ffiModel() { return *ffiModel_; }
  CursorModel& cursorModel() { return *cursorModel_; }
  CanvasModel& canvasModel() { return *canvasModel_; }
  QualityMonitorModel& qualityMonitorModel() { return *qualityMonitorModel_; }
  RecordingModel& recordingModel() { return *recordingModel_; }
  QObject* slot(Slot s) const;
  template <typename T>
  T* slotAs(Slot s) const {
    return qobject_cast<T*>(slot(s));
  }

  // The core this object talks to (the window's, unless a test set one).
  SessionCore& core() const;
  void setCore(SessionCore* core) { core_ = core; }

  // The event task's two kinds of items. Public so the bindings' stream and
  // tests can feed them directly.
  void onStreamEvent(const std::string& eventJson);
  void onStreamRgba(std::int64_t notice);
  bool frameFetchInFlight() const { return frameFetching_; }
  // The image model has the bytes of the fetch in flight.
  void onFrameFetched() { frameFetching_ = false; }

 signals:
  void started();
  void closed();
  void streamEnded();

 private:
  void startAs(const QString& key);

  QString id_;
  SessionConnType connType_ = SessionConnType::defaultConn;
  std::unique_ptr<kit::OverlayDialogManager> dialogManager_;
  std::unique_ptr<ImageModel> imageModel_;
  std::unique_ptr<FfiModel> ffiModel_;
  std::unique_ptr<CursorModel> cursorModel_;
  std::unique_ptr<CanvasModel> canvasModel_;
  std::unique_ptr<QObject> serverModel_;
  std::unique_ptr<QObject> chatModel_;
  std::unique_ptr<QObject> fileModel_;
  std::unique_ptr<QObject> abModel_;
  std::unique_ptr<QObject> userModel_;
  std::unique_ptr<QualityMonitorModel> qualityMonitorModel_;
  std::unique_ptr<RecordingModel> recordingModel_;
  std::unique_ptr<QObject> inputModel_;
  std::unique_ptr<QObject> ldapModel_;
  std::unique_ptr<QObject> peersModel_;

  SessionCore* core_ = nullptr;
  std::unique_ptr<SessionStreamHandle> stream_;
  FfiModel::Dispatcher handler_;
  bool frameFetching_ = false;
  bool started_ = false;
  bool closed_ = false;
  bool quiet_ = false;
};

class WindowEngine;

// The window's session objects, in its engine's service container under
// their tags (the peer ID, "ft_"/"pf_"/"aibroker_pf_" and the peer ID); the
// empty tag is the window's global session object. Registering adopts the
// object into the engine.
void mvRegisterSession(WindowEngine& engine, const QString& tag, std::shared_ptr<FFI> session);
void mvUnregisterSession(WindowEngine& engine, const QString& tag);
// The session object under `tag` in the current window, or nullptr.
FFI* mvFindSession(const QString& tag);
// The session object under `tag` wherever this process holds it: in `engine`,
// else in the engine of another of the process's windows, which `engine` reaches
// through its window manager. `owner` (optional) gets the engine that holds it.
// Nullptr when no window holds one.
FFI* mvFindSessionInProcess(WindowEngine* engine, const QString& tag,
                            WindowEngine** owner = nullptr);
// The same; throws std::out_of_range for a tag nobody registered.
FFI& mvSession(const QString& tag);

// Saved view of a session ("peer" + key in the preferences store).
struct SavedView {
  double xCursor = 0;
  double yCursor = 0;
  double xCanvas = 0;
  double yCanvas = 0;
  double scale = 1;
  int currentDisplay = 0;
};
void savePreference(const QString& key, int currentDisplay, double xCursor, double yCursor,
                    double xCanvas, double yCanvas, double scale);
std::optional<SavedView> getPreference(const QString& key);
// First frame: restore the saved view when it is for the current display,
// otherwise move the cursor to the display origin.
void initializeCursorAndCanvas(FFI& ffi);

}  // namespace mirvan
