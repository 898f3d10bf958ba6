// Files the simulated core is pointed at from outside (its options file,
// scenario files, an options source). The standard streams throw out of a
// read that fails (a folder, an unreadable device), and that would cross the
// C interface; these readers answer false instead, with errno set.
#pragma once

#include <string>

namespace mirvan::sim {

// Everything left to read on an open descriptor.
bool readAllFrom(int fd, std::string& out);
bool readWholeFile(const std::string& path, std::string& out);

}  // namespace mirvan::sim
