#include "models/ai/broker_gate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include "models/ai/mirvan_agentd.h"
#include "models/ai/state_folder.h"

namespace mirvan {

MvJson MvRpcOutcome::toJson() const {
  MvJson j;
  j["ok"] = ok;
  if (ok) {
    j["result"] = result;
    return j;
  }
  if (denied) j["denied"] = true;
  j["error"] = error.toStdString();
  return j;
}

const QStringList& mvCommandDenylist() {
  static const QStringList list = {
      "rm -rf /",  "rm -rf /*",         ":(){",     "mkfs",   "dd if=", "> /dev/sd", "of=/dev/sd",
      "format c:", "del /f /s /q c:\\", "shutdown", "reboot", "init 0", "init 6",    "diskpart",
      "wipefs"};
  return list;
}

std::optional<QString> mvDenylistMatch(const QString& command) {
  const QString lower = command.toLower();
  for (const QString& entry : mvCommandDenylist())
    if (lower.contains(entry)) return entry;
  return std::nullopt;
}

bool mvIsPrivilegedMethod(const QString& method) {
  static const QStringList privileged = {"run_command", "write_file",      "kill_process",
                                         "reboot",      "restart_service", "input"};
  return privileged.contains(method);
}

bool mvAlwaysAllowMayCover(const QString& method) { return method != QLatin1String("run_command"); }

bool mvNeedsPrompt(bool alwaysAllowed, const QString& method) {
  return !alwaysAllowed || !mvAlwaysAllowMayCover(method);
}

MvJson mvArgSummary(const QString& method, const MvJson& params) {
  const char* key = nullptr;
  if (method == QLatin1String("run_command")) key = "command";
  if (method == QLatin1String("list_dir") || method == QLatin1String("read_file") ||
      method == QLatin1String("write_file"))
    key = "path";
  if (method == QLatin1String("kill_process")) key = "pid";
  if (!key || !params.is_object() || !params.contains(key)) return nullptr;
  return params[key];
}

QString mvArgSummaryText(const MvJson& summary) {
  if (summary.is_null()) return {};
  if (summary.is_string()) return QString::fromStdString(summary.get<std::string>());
  return QString::fromUtf8(mvDumpJson(summary));
}

QString mvBrokerAuditPath() {
  const QString temp = QDir::tempPath();
  struct stat st {};
  const bool privateTemp = ::stat(QFile::encodeName(temp).constData(), &st) == 0 &&
                           S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  if (privateTemp) return temp + QLatin1Char('/') + QLatin1String(kBrokerAuditName);
  const QString dir = mvStateBaseFromEnvironment().value_or(QString());
  // Made when missing and held to the daemon's rules; a folder another user made is
  // refused, and the sink then finds it is not this user's alone.
  const MvStateFolder folder(dir);
  if (!folder) qWarning("%s", qPrintable(folder.refusal()));
  return dir + QLatin1Char('/') + QLatin1String(kBrokerAuditName);
}

MvAuditSink::MvAuditSink(QString path) { fd_ = mvOpenPrivateAppend(path, &refusal_); }

MvAuditSink::~MvAuditSink() {
  if (fd_ >= 0) ::close(fd_);
}

void MvAuditSink::write(MvJson line, qint64 unixSeconds) {
  if (fd_ < 0) return;
  line.erase("ts");
  line["ts"] = unixSeconds;
  QByteArray bytes = mvDumpJson(line);
  bytes.append('\n');
  // One write per line: O_APPEND keeps lines of other windows whole.
  const ssize_t n = ::write(fd_, bytes.constData(), static_cast<size_t>(bytes.size()));
  (void)n;  // audit errors never change an outcome
}

}  // namespace mirvan
