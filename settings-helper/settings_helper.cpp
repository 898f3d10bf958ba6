#include "settings_helper.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

namespace mirvan::settings_helper {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEntryPoint = "mirvan_set_options_main";
using EntryPoint = std::int32_t (*)(const char*);

std::optional<std::string> check_owner(const std::string& path, const char* what) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;  // the loader reports a missing file
  if (st.st_uid != 0) return std::string(what) + " is not owned by root";
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    return std::string(what) + " is writable by group or others";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> core_library_path(const std::string& executable) {
  fs::path folder = fs::path(executable).parent_path();
  if (folder.empty() || folder == fs::path(executable)) return std::nullopt;
  fs::path bundle = folder.parent_path();
  if (bundle.empty() || bundle == folder) return std::nullopt;
  return (bundle / "Frameworks" / kCoreLibraryFile).string();
}

std::optional<std::string> untrusted_reason(const std::string& library, unsigned euid) {
  if (euid != 0) return std::nullopt;
  char resolved[PATH_MAX];
  if (!::realpath(library.c_str(), resolved)) return std::nullopt;
  fs::path real(resolved);
  if (auto reason = check_owner(real.parent_path().string(), "its folder")) return reason;
  return check_owner(real.string(), "the library");
}

int run_settings_helper(const std::vector<std::string>& argv, const std::string& executable,
                        unsigned euid, std::ostream& err) {
  if (argv.size() != 3 || argv[1] != "--set-options") {
    err << "usage: mirvan-settings-helper --set-options <file|->\n";
    return kHelperFailure;
  }
  auto library = executable.empty() ? std::nullopt : core_library_path(executable);
  if (!library) {
    err << "mirvan-settings-helper: no library path\n";
    return kHelperFailure;
  }
  const std::string& source = argv[2];
  if (library->find('\0') != std::string::npos || source.find('\0') != std::string::npos) {
    return kHelperFailure;
  }
  if (auto reason = untrusted_reason(*library, euid)) {
    err << "mirvan-settings-helper: " << *library << ": refused: " << *reason << "\n";
    return kHelperFailure;
  }
  void* handle = ::dlopen(library->c_str(), RTLD_NOW);
  if (!handle) {
    const char* error = ::dlerror();
    err << "mirvan-settings-helper: " << *library << ": " << (error ? error : "") << "\n";
    return kHelperFailure;
  }
  ::dlerror();
  auto entry = reinterpret_cast<EntryPoint>(::dlsym(handle, kEntryPoint));
  if (!entry) {
    const char* error = ::dlerror();
    err << "mirvan-settings-helper: " << kEntryPoint << ": " << (error ? error : "") << "\n";
    return kHelperFailure;
  }
  err.flush();
  // The library stays loaded: the process ends right after.
  return entry(source.c_str());
}

}  // namespace mirvan::settings_helper
