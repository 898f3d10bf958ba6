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

// The library as root may load it. Anybody who could write the library, or
// swap any folder on its way from "/", could run code as root; so every
// folder is opened from "/" down without following a link and must belong to
// root and be writable by nobody else (a sticky folder such as /tmp aside:
// there others cannot move root's entries), and so must the library. The
// library is then loaded through its open descriptor, so the file checked is
// the file loaded.
struct OpenedLibrary {
  int fd = -1;
  std::string error;  // why there is no descriptor: a refusal or the system's error
  bool refused = false;
  OpenedLibrary() = default;
  OpenedLibrary(OpenedLibrary&& other) noexcept;
  OpenedLibrary& operator=(OpenedLibrary&&) = delete;
  ~OpenedLibrary();
};
OpenedLibrary open_library_for_root(const std::string& library);

// The path through which the loader reads an open descriptor (platform file).
std::string descriptor_path(int fd);

// The whole program: `argv` includes the program's name. Other users than
// root load the library by its path: they load what they could have run anyway.
int run_settings_helper(const std::vector<std::string>& argv, const std::string& executable,
                        unsigned euid, std::ostream& err);

}  // namespace mirvan::settings_helper
