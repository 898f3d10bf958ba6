// The shell script that replaces the bundle with administrator rights.
#pragma once

#include <string>

#include "update_platform.h"

namespace mirvan::update {

inline constexpr const char* kStagePattern = "/tmp/mirvan_upd.XXXXXX";

// The script takes the archive as $1 and the destination bundle as $2. It stops
// at the first failing step, writes one line saying what went wrong to standard
// error, leaves the destination untouched when the failure comes before the old
// bundle is moved aside, and puts the old bundle back when the copy fails.
std::string apply_script(const ApplySteps& steps);

// `text` in single quotes for a POSIX shell.
std::string shell_quote(const std::string& text);

}  // namespace mirvan::update
