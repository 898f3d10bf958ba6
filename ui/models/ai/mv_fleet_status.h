#pragma once
// This device's membership of a fleet a fleet owner manages, as the core
// reports it, and what the core's answer to leaving the fleet means.

#include <QString>
#include <optional>

namespace mirvan {

struct MvFleetStatus {
  bool enrolled = false;
  QString owner;
  QString label;
  // Owner and label, each left out when empty, joined by " · ".
  QString who() const;
  // From main_fleet_status: enrolled only for an object whose "enrolled" is
  // exactly true; owner and label are taken (trimmed) when they are texts.
  static MvFleetStatus parse(const QString& json);
};

// The leave answer's error code ("cancelled", "refused", "unreachable" or
// "failed" for anything else), or none when the device left.
std::optional<QString> mvFleetLeaveError(const QString& json);
bool mvFleetLeft(const QString& json);
// The toast text for a leave answer (an English key).
QString mvFleetLeaveText(const QString& json);

}  // namespace mirvan
