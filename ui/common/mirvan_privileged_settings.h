#pragma once
// Result codes of the core's checked setters (administrator-confirmed changes).

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace mirvan {

// The message (an English key, translated by the caller) for a checked setter's
// result: none for success (the empty code); "cancelled", "partial" and
// "unavailable" have their own texts, compared exactly; any other code is a
// refusal by the service.
std::optional<QString> privilegedSettingMessage(const QString& code);

// The answer of a checked setter: its result code, or the error the call raised.
struct MvCheckedResult {
  QString code;
  std::optional<QString> error;
};
using MvCheckedAnswer = std::function<void(const MvCheckedResult&)>;
// Hands a list of keys and the list of their values to a checked setter.
using MvCheckedSetter =
    std::function<void(const QStringList& keys, const QStringList& values, MvCheckedAnswer)>;

// Writes several options in one checked call: the n-th value belongs to the n-th
// key, in the order of `entries`; the setter's answer is passed on unchanged. An
// empty list is passed on as two empty lists.
void applyPrivilegedOptions(const std::vector<std::pair<QString, QString>>& entries,
                            const MvCheckedSetter& setter, MvCheckedAnswer done);

// A typed two-factor code: white space removed, exactly six digits; none otherwise.
std::optional<QString> mvTfaCode(const QString& typed);

}  // namespace mirvan
