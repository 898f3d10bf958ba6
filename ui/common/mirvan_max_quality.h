// The key of the image-quality choice the control dock and the display menu
// show, and the one name each choice has in both.
#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace mirvan {

// The session's image quality (empty: "balanced") and its custom quality:
// "custom" above 100 is "max", anything else the quality itself.
QString mvDockQualityKey(const QString& imageQuality, std::optional<int> customQuality);

// The choices in the order both places list them: the key and its name
// before translation.
struct MvQualityChoice {
  QString key;
  QString label;
};
const QList<MvQualityChoice>& mvQualityChoices();
// The name of a key; none for a key that is not a choice.
std::optional<QString> mvQualityLabelKey(const QString& key);

}  // namespace mirvan
