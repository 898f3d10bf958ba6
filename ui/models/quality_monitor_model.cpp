#include "models/quality_monitor_model.h"

#include <QDebug>
#include <algorithm>

#include "models/ffi.h"
#include "models/session_services.h"

namespace mirvan {

QualityMonitorModel::QualityMonitorModel(FFI* session) : session_(session) {}

void QualityMonitorModel::updateQualityStatus(const SessionEvent& ev) {
  const std::pair<const char*, std::optional<QString> QualityMonitorData::*> fields[] = {
      {"speed", &QualityMonitorData::speed},
      {"fps", &QualityMonitorData::fps},
      {"delay", &QualityMonitorData::delay},
      {"target_bitrate", &QualityMonitorData::targetBitrate},
      {"codec_format", &QualityMonitorData::codecFormat},
  };
  for (const auto& [key, member] : fields) {
    const QString text = QString::fromStdString(mvEventText(ev, key));
    if (!text.isEmpty()) data_.*member = text;
  }
  emit changed();
}

void QualityMonitorModel::clearFigures() {
  data_ = {};
  emit changed();
}

void QualityMonitorModel::checkShowQualityMonitor(const QString& key) {
  FFI* s = session_.data();
  if (!s) return;
  const bool on =
      s->core().sessionGetToggleOption(key, QStringLiteral("show-quality-monitor")).value_or(false);
  if (on == show_) return;
  show_ = on;
  emit changed();
}

RecordingModel::RecordingModel(FFI* session) : session_(session) {}

void RecordingModel::toggle() {
  FFI* s = session_.data();
  if (!s) return;
  if (recording_) {
    recording_ = false;
    emit changed();
    stopRecording(*s);
    showSavedLocation();
    return;
  }
  // The button may still stand for a moment after the peer said no.
  if (s->ffiModel().permission(QStringLiteral("recording")) == false) return;
  // The core records what it is told to, at the display's size; the fresh
  // frame that session_refresh asks for is the recording's first.
  const int w = s->canvasModel().getDisplayWidth();
  const int h = s->canvasModel().getDisplayHeight();
  try {
    s->core().sessionRecordScreen(s->id(), true, static_cast<std::uint64_t>(std::max(0, w)),
                                  static_cast<std::uint64_t>(std::max(0, h)));
  } catch (const std::exception& e) {
    qWarning().noquote() << "recording refused: " + QString::fromUtf8(e.what());
    auto& svc = sessionServices();
    mvCallService(svc.showToast, mvSessionTr(QStringLiteral("Recording could not start")), 2000);
    return;
  }
  recording_ = true;
  emit changed();
  s->core().sessionRefresh(s->id());
}

void RecordingModel::followPermission(std::optional<bool> allowed) {
  if (allowed != false || !recording_) return;
  toggle();
}

void RecordingModel::stopRecording(FFI& s) {
  try {
    s.core().sessionRecordScreen(s.id(), false, 0, 0);
  } catch (const std::exception& e) {
    qWarning().noquote() << "stopping the recording failed: " + QString::fromUtf8(e.what());
  }
}

void RecordingModel::onSwitchDisplay() {
  FFI* s = session_.data();
  if (!recording_ || !s) return;
  const int w = s->canvasModel().getDisplayWidth();
  const int h = s->canvasModel().getDisplayHeight();
  if (w <= 0 || h <= 0) return;
  s->core().sessionRecordScreen(s->id(), true, static_cast<std::uint64_t>(w),
                                static_cast<std::uint64_t>(h));
}

void RecordingModel::onClose() {
  FFI* s = session_.data();
  if (!s) return;
  const bool was = recording_;
  recording_ = false;
  stopRecording(*s);
  if (!was) return;
  // The window may stand a moment longer while its session ends: it must not
  // show a recording that is over.
  emit changed();
  showSavedLocation();
}

void RecordingModel::showSavedLocation() {
  FFI* s = session_.data();
  if (!s) return;
  QString folder;
  try {
    folder = s->core().mainGetOption(QStringLiteral("video-save-directory"));
  } catch (const std::exception&) {
    folder.clear();
  }
  if (folder.isEmpty()) {
    try {
      folder = s->core().mainDefaultVideoSaveDirectory();
    } catch (const std::exception&) {
      folder.clear();
    }
  }
  if (folder.isEmpty()) return;
  mvCallService(sessionServices().showToast,
                mvSessionTr(QStringLiteral("Recording saved to")) + ": " + folder, 6000);
}

MvSessionSeal mvSessionSealFrom(std::optional<bool> secure, std::optional<bool> direct) {
  if (!secure || !direct) return MvSessionSeal::unknown;
  if (*direct) return MvSessionSeal::direct;
  return *secure ? MvSessionSeal::relaySealed : MvSessionSeal::relayPlaintext;
}

std::optional<QString> mvSessionSealLabel(MvSessionSeal seal) {
  QString text;
  switch (seal) {
    case MvSessionSeal::unknown:
      return std::nullopt;
    case MvSessionSeal::relaySealed:
      text = QStringLiteral("End-to-end encrypted");
      break;
    case MvSessionSeal::relayPlaintext:
      text = QStringLiteral("Not end-to-end encrypted");
      break;
    case MvSessionSeal::direct:
      text = QStringLiteral("Direct, peer not verified");
      break;
  }
  auto& translate = sessionServices().translate;
  return translate ? translate(text) : text;
}

bool mvIsHostPermissionNotice(const QString& type) {
  return type.endsWith(QStringLiteral("-mac-screen")) ||
         type.endsWith(QStringLiteral("-mac-screen-input")) ||
         type.endsWith(QStringLiteral("-mac-input"));
}

}  // namespace mirvan
