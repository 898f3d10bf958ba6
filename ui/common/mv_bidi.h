#pragma once
// Texts that callers and peers choose (names, host names, aliases, IDs they
// present) shown beside an ID or a text of ours. Unicode lets such a text turn
// its neighbours round: a right-to-left override in a name makes the ID after
// it read backwards, and a name in a right-to-left script pulls the digits
// that follow it to its other side. Shown through mvIsolatedPeerText, the text
// keeps its direction to itself and its controls are visible for what they are.

#include <QString>

namespace mirvan::kit {

// Characters that reorder the text around them: embeddings, overrides,
// isolates and the directional marks.
bool mvIsBidiControl(char32_t c);

// Every bidirectional control as a visible escape ("<U+202E>").
QString mvEscapeBidiControls(const QString& text);

// `text` with its controls escaped and, when it holds right-to-left letters or
// Arabic digits, set in a first-strong isolate (U+2068 ... U+2069), so that
// whatever stands beside it keeps its order. A text that cannot turn anything
// round comes back as it is.
QString mvIsolatedPeerText(const QString& text);

}  // namespace mirvan::kit
