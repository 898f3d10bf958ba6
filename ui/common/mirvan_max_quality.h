// The key of the image-quality choice the control dock shows.
#pragma once

#include <QString>
#include <optional>

namespace mirvan {

// The session's image quality (empty: "balanced") and the custom quality last
// chosen: "custom" above 100 is "max", anything else the quality itself.
QString mvDockQualityKey(const QString& imageQuality, std::optional<int> customQuality);

}  // namespace mirvan
