#pragma once

#include <string>

namespace mirvan {

// This program's own executable path with every symbolic link resolved; empty
// when the system cannot tell. Programs find the bundle around them from it.
std::string own_executable_path();

}  // namespace mirvan
