// Text rules of the remote-control page (the home and address-book pages
// format peer IDs and platforms by the same rules).
#pragma once

#include <QString>
#include <optional>

namespace mirvan {

// Digits only; exactly 9 digits come out as three groups of three separated by
// single spaces, anything else as given.
QString mvFormatPeerIdGroups(const QString& id);
// "macOS", "Windows", "Linux", "Android", "iOS" by prefix; "—" for the empty text.
QString mvPlatformLabel(const QString& platform);
// The first run of decimal digits; none without one.
std::optional<int> mvParseFirstInt(const std::optional<QString>& text);
// Two initials of a name split at white space, "-", "_", "." and "·"; "??" for none.
QString mvInitialsFor(const QString& name);

}  // namespace mirvan
