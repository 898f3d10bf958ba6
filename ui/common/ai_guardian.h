// The anti-scam warning shown before a waiting connection is accepted, and the
// list of controllers this computer accepted before (local option
// "mirvan-guardian-known": {"<controller ID>": <Unix seconds of the last
// acceptance>}, the 200 most recent), which makes the warning's headline
// milder for a returning controller.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace mirvan {

inline const QString kGuardianWarnOption = QStringLiteral("mirvan-guardian-warn");
inline const QString kGuardianKnownOption = QStringLiteral("mirvan-guardian-known");
inline constexpr int kGuardianKnownMax = 200;

// Controller ID -> Unix seconds of its last acceptance, in stored order.
using GuardianKnown = std::vector<std::pair<QString, qint64>>;

struct GuardianWarning {
  bool firstTime = true;
  QStringList tips;  // translation keys, in the order shown
};

// Reads a local option; may throw.
using GuardianOptionGet = std::function<QString(const QString& key)>;

// On unless the option is exactly "N"; on when it cannot be read.
bool guardianWarningEnabled(const GuardianOptionGet& get);
// The stored list; empty when it cannot be read or decoded.
GuardianKnown guardianKnownControllers(const GuardianOptionGet& get);
// The entries of a JSON object whose key is a non-empty text and whose value an
// integer; empty for anything that is no JSON object.
GuardianKnown mvDecodeKnown(const QString& raw);
QString mvEncodeKnown(const GuardianKnown& known);
// A controller's ID as this list knows it: the peer ID when the rendezvous
// server confirmed it and it is not empty; otherwise none.
std::optional<QString> mvGuardianControllerId(const QString& peerId, bool confirmed);
bool mvGuardianIsKnown(const GuardianKnown& known, const QString& id);
GuardianWarning buildGuardianWarning(bool known);
// A copy with `id` stamped `nowSeconds` (a known ID keeps its place), cut to
// the 200 newest.
GuardianKnown mvGuardianRemember(const GuardianKnown& known, const QString& id, qint64 nowSeconds);

}  // namespace mirvan
