#include "common/mirvan_privileged_settings.h"

namespace mirvan {

std::optional<QString> privilegedSettingMessage(const QString& code) {
  if (code.isEmpty()) return std::nullopt;
  if (code == QLatin1String("cancelled"))
    return QStringLiteral("Administrator confirmation was cancelled. The setting was not changed.");
  if (code == QLatin1String("partial"))
    return QStringLiteral("Only some of the settings were changed. Check them and save again.");
  if (code == QLatin1String("unavailable"))
    return QStringLiteral(
        "Administrator confirmation is not available on this computer. The setting was not "
        "changed.");
  return QStringLiteral(
      "The Zolta service did not accept the change. The setting was not changed.");
}

void applyPrivilegedOptions(const std::vector<std::pair<QString, QString>>& entries,
                            const MvCheckedSetter& setter, MvCheckedAnswer done) {
  QStringList keys;
  QStringList values;
  for (const auto& [key, value] : entries) {
    keys << key;
    values << value;
  }
  setter(keys, values, std::move(done));
}

std::optional<QString> mvTfaCode(const QString& typed) {
  QString code;
  for (QChar c : typed)
    if (!c.isSpace()) code += c;
  if (code.size() != 6) return std::nullopt;
  for (QChar c : code)
    if (c < '0' || c > '9') return std::nullopt;
  return code;
}

}  // namespace mirvan
