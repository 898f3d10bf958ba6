// Tooltips that wait a fixed time before they show (Qt's own wait is the
// style's), shown through the kit's translation.
#pragma once

#include <QString>

class QWidget;

namespace mirvan::kit {

// Shows `text` (already translated) after the pointer has rested on `widget`
// for `delayMs`; an empty text shows nothing. Replaces an earlier one.
void mvSetDelayedTooltip(QWidget* widget, const QString& text, int delayMs = 1000);
// The text set above, or the empty text.
QString mvDelayedTooltip(const QWidget* widget);

}  // namespace mirvan::kit
