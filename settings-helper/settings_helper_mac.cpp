#include "settings_helper.h"

namespace mirvan::settings_helper {

const char* const kCoreLibraryFile = "libmirvan.dylib";

}  // namespace mirvan::settings_helper
