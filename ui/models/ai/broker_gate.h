// The broker's rules for one tool call: the outcome record and its JSON, the
// command denylist, which methods the operator must approve, and the audit file
// that records every decision.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "models/ai/agent_tools.h"

namespace mirvan {

struct MvRpcOutcome {
  bool ok = false;
  bool denied = false;
  MvJson result;
  QString error;

  static MvRpcOutcome success(MvJson result) { return {true, false, std::move(result), {}}; }
  static MvRpcOutcome failure(QString error, bool denied = false) {
    return {false, denied, nullptr, std::move(error)};
  }
  MvJson toJson() const;
};

enum class MvDecision { once, always, deny };

// The 15 entries, in order; the daemon refuses the same ones.
const QStringList& mvCommandDenylist();
// The first entry the lower-cased command contains.
std::optional<QString> mvDenylistMatch(const QString& command);
bool mvIsPrivilegedMethod(const QString& method);
bool mvAlwaysAllowMayCover(const QString& method);
bool mvNeedsPrompt(bool alwaysAllowed, const QString& method);
// The param the dialog and the audit line show: command, path or pid; null otherwise.
MvJson mvArgSummary(const QString& method, const MvJson& params);
// The summary as the dialog's "Detail" row shows it; empty for none.
QString mvArgSummaryText(const MvJson& summary);

// Where the audit file lives: the temporary folder when it belongs to this user
// alone, else the state directory (created 0700 when missing, see MvStateFolder).
QString mvBrokerAuditPath();
inline constexpr const char* kBrokerAuditName = "mirvan-ai-broker-audit.jsonl";

// The audit file, opened for appending without following a symbolic link and
// without blocking, mode 0600: a regular file of this user's in a folder of this
// user's alone. Each line goes out in one write, so lines of several windows never mix.
class MvAuditSink {
 public:
  explicit MvAuditSink(QString path);
  ~MvAuditSink();
  MvAuditSink(const MvAuditSink&) = delete;
  MvAuditSink& operator=(const MvAuditSink&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  // Why the file could not be opened.
  const QString& refusal() const { return refusal_; }
  // Adds "ts" (whole Unix seconds) as the last key and writes the line.
  void write(MvJson line, qint64 unixSeconds);

 private:
  int fd_ = -1;
  QString refusal_;
};

}  // namespace mirvan
