#pragma once

#include <string>

namespace mirvan::rmm {

// Path of the running program as text (invalid UTF-8 replaced), or "" when
// the platform cannot tell.
std::string executable_path();

}  // namespace mirvan::rmm
