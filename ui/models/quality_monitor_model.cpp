#include "models/quality_monitor_model.h"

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
  recording_ = !recording_;
  emit changed();
  if (recording_) {
    s->core().sessionRefresh(s->id());
  } else {
    s->core().sessionRecordScreen(s->id(), false, 0, 0);
    showSavedLocation();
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
  s->core().sessionRecordScreen(s->id(), false, 0, 0);
  if (was) showSavedLocation();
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
  auto& svc = sessionServices();
  const QString label = QStringLiteral("Recording saved to");
  mvCallService(svc.showToast, (svc.translate ? svc.translate(label) : label) + ": " + folder,
                6000);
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
