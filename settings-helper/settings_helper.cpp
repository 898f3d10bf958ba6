#include "settings_helper.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <utility>

namespace mirvan::settings_helper {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEntryPoint = "mirvan_set_options_main";
using EntryPoint = std::int32_t (*)(const char*);

// Why root may not trust `st`, or nothing. Sticky folders writable by all are fine: nobody but
// root may rename or remove root's entries in them.
std::optional<std::string> untrusted(const struct stat& st, const std::string& what) {
  if (st.st_uid != 0) return what + " is not owned by root";
  const bool shared_sticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !shared_sticky) {
    return what + " is writable by group or others";
  }
  return std::nullopt;
}

// Replaces the descriptor's path in a loader message by the library's own.
std::string loader_text(const char* error, const std::string& loaded, const std::string& library) {
  std::string text = error ? error : "";
  for (auto at = text.find(loaded); at != std::string::npos;
       at = text.find(loaded, at + library.size())) {
    text.replace(at, loaded.size(), library);
  }
  return text;
}

}  // namespace

OpenedLibrary::OpenedLibrary(OpenedLibrary&& other) noexcept
    : fd(std::exchange(other.fd, -1)), error(std::move(other.error)), refused(other.refused) {}

OpenedLibrary::~OpenedLibrary() {
  if (fd >= 0) ::close(fd);
}

std::optional<std::string> core_library_path(const std::string& executable) {
  fs::path folder = fs::path(executable).parent_path();
  if (folder.empty() || folder == fs::path(executable)) return std::nullopt;
  fs::path bundle = folder.parent_path();
  if (bundle.empty() || bundle == folder) return std::nullopt;
  return (bundle / "Frameworks" / kCoreLibraryFile).string();
}

OpenedLibrary open_library_for_root(const std::string& library) {
  OpenedLibrary out;
  const fs::path path(library);
  auto fail = [&](std::string error, bool refused) {
    if (out.fd >= 0) ::close(std::exchange(out.fd, -1));
    out.error = std::move(error);
    out.refused = refused;
    return std::move(out);
  };
  if (!path.is_absolute() || !path.has_filename()) return fail("not an absolute path", true);
  int dir = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return fail(std::strerror(errno), false);
  fs::path walked = "/";
  const fs::path parent = path.parent_path();
  auto check_dir = [&](const std::string& what) -> std::optional<std::string> {
    struct stat st {};
    if (::fstat(dir, &st) != 0) return std::string(std::strerror(errno));
    return untrusted(st, what);
  };
  if (auto reason = check_dir(parent == walked ? "its folder" : "folder /")) {
    ::close(dir);
    return fail(*reason, true);
  }
  for (const auto& part : parent.relative_path()) {
    walked /= part;
    const int next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int open_error = errno;
    ::close(dir);
    dir = next;
    if (dir < 0) {
      if (open_error == ELOOP || open_error == ENOTDIR) {
        return fail("folder " + walked.string() + " is a link or no folder", true);
      }
      return fail(std::strerror(open_error), false);
    }
    const std::string what = walked == parent ? "its folder" : "folder " + walked.string();
    if (auto reason = check_dir(what)) {
      ::close(dir);
      return fail(*reason, true);
    }
  }
  const int fd = ::openat(dir, path.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  const int open_error = errno;
  ::close(dir);
  if (fd < 0) {
    if (open_error == ELOOP) return fail("the library is a link", true);
    return fail(std::strerror(open_error), false);
  }
  out.fd = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(std::strerror(errno), false);
  if (!S_ISREG(st.st_mode)) return fail("the library is not a regular file", true);
  if (auto reason = untrusted(st, "the library")) return fail(*reason, true);
  return out;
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
  std::string load_path = *library;
  std::optional<OpenedLibrary> opened;
  if (euid == 0) {
    opened.emplace(open_library_for_root(*library));
    if (opened->fd < 0) {
      err << "mirvan-settings-helper: " << *library << ": "
          << (opened->refused ? "refused: " : "") << opened->error << "\n";
      return kHelperFailure;
    }
    load_path = descriptor_path(opened->fd);
  }
  void* handle = ::dlopen(load_path.c_str(), RTLD_NOW);
  if (!handle) {
    err << "mirvan-settings-helper: " << *library << ": "
        << loader_text(::dlerror(), load_path, *library) << "\n";
    return kHelperFailure;
  }
  ::dlerror();
  auto entry = reinterpret_cast<EntryPoint>(::dlsym(handle, kEntryPoint));
  if (!entry) {
    err << "mirvan-settings-helper: " << kEntryPoint << ": "
        << loader_text(::dlerror(), load_path, *library) << "\n";
    return kHelperFailure;
  }
  err.flush();
  // The library stays loaded: the process ends right after.
  return entry(source.c_str());
}

}  // namespace mirvan::settings_helper
