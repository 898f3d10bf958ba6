// Taking a widget out of a page that may be the one whose event or signal is
// being handled now (a button's click, Enter in a field): Qt goes on using it
// after the handler returns, so it must not be deleted at once.
#pragma once

class QWidget;

namespace mirvan::kit {

// Hides `widget` now, drops its object name (a lookup by name finds what replaces
// it) and deletes it on the next turn of the event loop.
void mvRetireWidget(QWidget* widget);

}  // namespace mirvan::kit
