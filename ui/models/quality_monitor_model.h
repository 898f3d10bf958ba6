#pragma once
// Quality figures of the video stream, the local recording switch, and the
// small predicates about host notices and how the session is sealed.

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

#include "models/session_event.h"

namespace mirvan {

class FFI;

struct QualityMonitorData {
  std::optional<QString> speed;
  std::optional<QString> fps;
  std::optional<QString> delay;
  std::optional<QString> targetBitrate;
  std::optional<QString> codecFormat;
};

class QualityMonitorModel : public QObject {
  Q_OBJECT
 public:
  explicit QualityMonitorModel(FFI* session);
  bool show() const { return show_; }
  const QualityMonitorData& data() const { return data_; }

  // "update_quality_status": non-empty texts overwrite, empty ones keep the
  // old figure. A missing or non-text key stops there without notifying.
  void updateQualityStatus(const SessionEvent& ev);
  // Reads the session toggle "show-quality-monitor"; notifies on change.
  void checkShowQualityMonitor(const QString& key);
  // Forgets every figure (a new connection has none yet); notifies.
  void clearFigures();

 signals:
  void changed();

 private:
  QPointer<FFI> session_;
  bool show_ = false;
  QualityMonitorData data_;
};

class RecordingModel : public QObject {
  Q_OBJECT
 public:
  explicit RecordingModel(FFI* session);
  bool recording() const { return recording_; }
  // Starts (the core records the current display) or stops; a start the core
  // refuses, or the peer does not allow, leaves the recording off.
  void toggle();
  // The peer's recording permission as it now stands: taken away, it ends a
  // running recording (its file is closed) as the user's stop would.
  void followPermission(std::optional<bool> allowed);
  void onSwitchDisplay();
  void onClose();

 signals:
  void changed();

 private:
  void showSavedLocation();
  void stopRecording(FFI& s);
  QPointer<FFI> session_;
  bool recording_ = false;
};

enum class MvSessionSeal { unknown, relaySealed, relayPlaintext, direct };
enum class MvRecordingNotice { none, allowed, active };

MvSessionSeal mvSessionSealFrom(std::optional<bool> secure, std::optional<bool> direct);
// Translated label of a seal; none for `unknown`.
std::optional<QString> mvSessionSealLabel(MvSessionSeal seal);
// True for message-box types that are the host's macOS permission notices.
bool mvIsHostPermissionNotice(const QString& type);

}  // namespace mirvan
