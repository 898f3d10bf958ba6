#pragma once

#include <string>
#include <vector>

namespace mirvan::rmm {

// Management mode: configuration, own server ID, device token (enrolling
// when needed), launch agent property list, then the phone-home loop for
// ever. Returns only when the start fails (exit status 1 after one
// "[rmm] cannot start: " line on standard error).
int management_main(const std::vector<std::string>& args);

}  // namespace mirvan::rmm
