#pragma once
// Result codes of the core's checked setters (administrator-confirmed changes).

#include <QString>
#include <optional>

namespace mirvan {

// The message (an English key, translated by the caller) for a checked setter's
// result: none for success (the empty code); "cancelled", "partial" and
// "unavailable" have their own texts, compared exactly; any other code is a
// refusal by the service.
std::optional<QString> privilegedSettingMessage(const QString& code);

// A typed two-factor code: white space removed, exactly six digits; none otherwise.
std::optional<QString> mvTfaCode(const QString& typed);

}  // namespace mirvan
