// A small memory per remote client on the technician's machine: how many sessions,
// when the last began, the start of the last report. It lives in local options and,
// with sync on, follows the user's cloud account.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "models/ai/ai_env.h"

namespace mirvan {

struct ClientMemory {
  QString peerId;
  qint64 lastSeenUnix = 0;
  qint64 sessions = 0;
  QString lastSummary;  // the first 200 UTF-16 units of the last report
  QString notes;        // kept as found: nothing here writes them

  bool operator==(const ClientMemory&) const = default;
};

inline constexpr const char* kClientMemoryKeyPrefix = "mirvan-ai-clientmem-";
inline constexpr const char* kAiMemorySyncKey = "mirvan-ai-memsync";
inline constexpr int kClientSummaryLength = 200;

// main_get_access_token; may throw (a failed read counts as signed out).
using MvAccessToken = std::function<QString()>;

// The local form: {"peerId", "lastSeenUnix", "sessions", "lastSummary", "notes"}.
QByteArray mvClientMemoryLocalJson(const ClientMemory& m);
// The cloud form: {"peer_id", "sessions", "last_seen_unix", "last_summary", "notes"}.
QByteArray mvClientMemoryCloudJson(const ClientMemory& m);
// A local form, or none for text that is no object or has a wrongly typed key.
std::optional<ClientMemory> mvParseClientMemory(const QString& text);

std::optional<ClientMemory> loadClientMemory(MvAiEnv& env, const QString& peerId);
QString memoryContextLine(const std::optional<ClientMemory>& m);

bool aiMemorySyncEnabled(MvAiEnv& env);
void setAiMemorySync(const std::shared_ptr<MvAiEnv>& env, bool on, MvAiEnv::Done done = {});

// Writes the local form, then (without waiting) pushes the record.
void saveClientMemory(const std::shared_ptr<MvAiEnv>& env, const MvAccessToken& token,
                      const ClientMemory& m, MvAiEnv::Done done = {});
// One more session, seen now. Both updates of a peer go through the process's
// option ledger, so overlapping ones never lose a change.
void recordSessionStart(const std::shared_ptr<MvAiEnv>& env, const MvAccessToken& token,
                        const QString& peerId, MvAiEnv::Done done = {});
void recordSessionSummary(const std::shared_ptr<MvAiEnv>& env, const MvAccessToken& token,
                          const QString& peerId, const QString& summary, MvAiEnv::Done done = {});

// Uploads one record when sync is on and the user is signed in; failures are only
// logged.
void pushClientMemory(const std::shared_ptr<MvAiEnv>& env, const MvAccessToken& token,
                      const ClientMemory& m);
// Downloads the account's memories; a record newer than the local one (or the only
// one) is written. `done` gets the number written; failures log and give 0.
void pullClientMemories(const std::shared_ptr<MvAiEnv>& env, const MvAccessToken& token,
                        std::function<void(int written)> done);

}  // namespace mirvan
