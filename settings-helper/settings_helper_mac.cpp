#include <string>

#include "settings_helper.h"

namespace mirvan::settings_helper {

const char* const kCoreLibraryFile = "libmirvan.dylib";

std::string descriptor_path(int fd) { return "/dev/fd/" + std::to_string(fd); }

}  // namespace mirvan::settings_helper
