// The simulated peer's files: every peer has a real folder on this machine (its
// sandbox) that stands for the peer's whole disk, and a worker thread copies
// files between it and this machine the way the core's transfer jobs do.
//
// Peer paths are resolved beneath the sandbox with openat2(RESOLVE_BENEATH): a
// path that climbs out with "..", or through a symbolic link that points out of
// it, fails like a missing file. A POSIX peer's "/" is the sandbox; a Windows
// peer's drives C: and D: are its sub-folders C and D, "/" lists the drives,
// and backslash and slash both separate.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "sim_call.h"

namespace mirvan::sim {

// Where a peer's files live (the scenario key "files").
struct PeerFiles {
  std::string root;  // sandbox folder on this machine
  bool windows = false;
  std::string home;  // the peer user's home, as a peer path
  int readDelayMs = 0;  // a slow link: a folder's listing arrives this much later
  // Peer folders whose reads the peer never answers (a lost request); the
  // empty path is the home.
  std::vector<std::string> unansweredReads;
};

// The peer's files from its scenario's "files" object; without one, a demo tree
// (Desktop, Documents, a hidden file) in the config folder, made on first use.
PeerFiles peerFilesFor(const std::string& peer, const nlohmann::json& scenarioFiles,
                       const std::string& platform);

class FileSim {
 public:
  FileSim();
  ~FileSim();
  FileSim(const FileSim&) = delete;
  FileSim& operator=(const FileSim&) = delete;

  // A file-transfer or remote-control session opened; its peer's files.
  void openSession(const std::string& key, PeerFiles files);
  // Stops the session's unfinished jobs and saves them for the next session.
  void closeSession(const std::string& key);
  // Answers the file functions (directory reads, jobs, removal, creation);
  // nullopt for any other function.
  std::optional<Reply> call(const Call& call);
  // Drops every session and job (reset of the simulated core).
  void reset();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A directory listing of an open directory as the core's JSON object
// ({"id", "path", "entries"}); hidden entries only when asked.
nlohmann::json listDirectoryJson(int dirFd, const std::string& path, bool showHidden);

}  // namespace mirvan::sim
