// mirvan-settings-helper: hands an options source to the core library's
// options entry point, with administrator rights, and exits with its result.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace mirvan::settings_helper {

// Exit status of every failure of the helper itself.
inline constexpr int kHelperFailure = 4;

// The core library's file name in the bundle's Frameworks folder.
extern const char* const kCoreLibraryFile;

// "<exe>/../../Frameworks/<kCoreLibraryFile>"; nothing when the executable has
// no grandparent folder.
std::optional<std::string> core_library_path(const std::string& executable);

// Run as root, the library is loaded only when it and its folder belong to
// root and no group or other user may write them; otherwise anybody who could
// write there would run code as root. Nothing when the library may be loaded,
// else why not. Other users load what they could have run anyway.
std::optional<std::string> untrusted_reason(const std::string& library, unsigned euid);

// The whole program: `argv` includes the program's name.
int run_settings_helper(const std::vector<std::string>& argv, const std::string& executable,
                        unsigned euid, std::ostream& err);

}  // namespace mirvan::settings_helper
