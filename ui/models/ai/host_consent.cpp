#include "models/ai/host_consent.h"

#include "common/kit_text.h"
#include "generated/frb.h"
#include "models/ffi.h"
#include "models/window_engine.h"

namespace mirvan {

MvHostConsent mvConsentFromPermissions(const std::map<QString, bool>& permissions) {
  const auto it = permissions.find(QStringLiteral("ai_exec"));
  return it != permissions.end() && it->second ? MvHostConsent::allowed : MvHostConsent::denied;
}

MvHostConsent mvConsentForDevice(WindowEngine* engine, const std::optional<QString>& device) {
  const QString id = device.value_or(QString()).trimmed();
  if (id.isEmpty() || id == QLatin1String("local")) return MvHostConsent::local;
  // The remote-control session may live in another window of this process.
  FFI* session = mvFindSessionInProcess(engine, id);
  if (!session) return MvHostConsent::unknown;
  return mvConsentFromPermissions(session->ffiModel().permissions());
}

QString mvExecGateText(MvExecGateKind kind) { return kit::mvKitTr(mvExecGate(kind).text); }

void mvAskHostForAiExec(WindowEngine* engine, const QString& peer, std::function<void()> done) {
  WindowEngine* owner = nullptr;
  if (!mvFindSessionInProcess(engine, peer, &owner)) return;
  try {
    // Asked through the core of the window that holds the session.
    WindowEngine::Scope scope(owner);
    FRB::sessionRequestAiExec(peer).then(owner, [done](auto&&...) { done(); });
  } catch (const std::exception&) {
  }
}

}  // namespace mirvan
