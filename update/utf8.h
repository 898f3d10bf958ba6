#pragma once

#include <string>

namespace mirvan::update {

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(const std::string& text);

}  // namespace mirvan::update
