#pragma once
// The kit shows every label through one translation hook. The window's start-up
// installs the real one (core translation followed by the brand rewrite); until
// then labels pass through unchanged.

#include <QString>
#include <functional>

namespace mirvan::kit {

using Translator = std::function<QString(const QString&)>;

void mvSetKitTranslator(Translator fn);
QString mvKitTr(const QString& key);

}  // namespace mirvan::kit
