#include "models/home_models.h"

#include <QPointer>

#include "generated/frb.h"
#include "models/ab_model.h"
#include "models/ffi.h"
#include "models/peer_model.h"
#include "models/window_engine.h"

namespace mirvan {

AbModel* mvAbModelOf(const FFI* session) {
  return session ? session->slotAs<AbModel>(FFI::Slot::ab) : nullptr;
}

PeersModel* mvPeersModelOf(const FFI* session) {
  return session ? session->slotAs<PeersModel>(FFI::Slot::peers) : nullptr;
}

kit::TimerSource& mvHomeTimers(WindowEngine* engine) {
  return engine ? engine->timers() : kit::TimerSource::system();
}

void mvSwitchToRussian(WindowEngine* engine) {
  WindowEngine::Scope scope(engine);
  try {
    FRB::mainSetLocalOption("lang", "ru");
  } catch (const std::exception&) {
  }
  try {
    FRB::mainChangeLanguage();
  } catch (const std::exception&) {
  }
}

kit::MvOnlinePoller& mvOnlinePollerOf(WindowEngine& engine) {
  if (auto* poller = engine.services().get<kit::MvOnlinePoller>()) return *poller;
  QPointer<WindowEngine> guard(&engine);
  auto poller =
      std::make_shared<kit::MvOnlinePoller>(mvHomeTimers(&engine), [guard](const QStringList& ids) {
        if (!guard) return;
        WindowEngine::Scope scope(guard);
        FRB::queryOnlines(ids);
      });
  return *engine.services().put(std::move(poller));
}

}  // namespace mirvan
