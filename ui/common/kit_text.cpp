#include "common/kit_text.h"

namespace mirvan::kit {

namespace {
Translator& translator() {
  static Translator fn;
  return fn;
}
}  // namespace

void mvSetKitTranslator(Translator fn) { translator() = std::move(fn); }

QString mvKitTr(const QString& key) {
  const auto& fn = translator();
  return fn ? fn(key) : key;
}

}  // namespace mirvan::kit
