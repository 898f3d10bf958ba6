#include "models/ai/ai_stores.h"

#include "models/window_engine.h"

namespace mirvan {

std::shared_ptr<MvAiStores> MvAiStores::create(std::shared_ptr<MvAiEnv> env,
                                               const QString& version) {
  return std::shared_ptr<MvAiStores>(new MvAiStores(std::move(env), version));
}

MvAiStores::MvAiStores(std::shared_ptr<MvAiEnv> env, const QString& version)
    : env_(std::move(env)),
      providers_(env_),
      budget_(env_),
      usage_(env_),
      daily_(env_, version, mvAiTelemetryOs()),
      consent_(env_) {}

MvAiStores* mvAiStoresOf(WindowEngine* engine) {
  return engine ? engine->services().get<MvAiStores>() : nullptr;
}

std::shared_ptr<MvAiStores> mvShareAiStores(WindowEngine* engine) {
  return engine ? engine->services().share<MvAiStores>() : nullptr;
}

}  // namespace mirvan
