#include "models/port_forwards.h"

#include <signal.h>

#include <QCoreApplication>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <cerrno>
#include <cmath>

#include "generated/frb.h"
#include "models/ai/device_tunnel.h"

namespace mirvan {

namespace {

const QString kPortPattern = QStringLiteral(
    "^([1-9]|[1-9]\\d|[1-9]\\d{2}|[1-9]\\d{3}|[1-5]\\d{4}|6[0-4]\\d{3}|65[0-4]\\d{2}|655[0-2]\\d|"
    "6553[0-5])$");

// JSON numbers are doubles: a port is a whole number (80.5 is no port, not port 0).
bool isWholeNumber(const QJsonValue& v) { return v.isDouble() && v.toDouble() == std::trunc(v.toDouble()); }

bool isPortNumber(const QJsonValue& v) { return v.toDouble() >= 1 && v.toDouble() <= 65535; }

QJsonObject readNotes() {
  return QJsonDocument::fromJson(FRB::mainGetLocalOption(QLatin1String(kAiForwardsOption)).toUtf8())
      .object();
}

void writeNotes(const QJsonObject& notes) {
  FRB::mainSetLocalOption(QLatin1String(kAiForwardsOption),
                          notes.isEmpty() ? QString()
                                          : QString::fromUtf8(QJsonDocument(notes).toJson(
                                                QJsonDocument::Compact)));
}

bool processAlive(qint64 pid) {
  if (pid == QCoreApplication::applicationPid()) return true;
  return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

}  // namespace

std::optional<std::vector<PortForward>> mvParsePortForwards(const QString& peerJson) {
  const QJsonDocument doc = QJsonDocument::fromJson(peerJson.toUtf8());
  if (!doc.isObject()) return std::nullopt;
  const QJsonValue list = doc.object().value(QStringLiteral("port_forwards"));
  if (!list.isArray()) return std::nullopt;
  std::vector<PortForward> out;
  for (const QJsonValue& v : list.toArray()) {
    const QJsonArray t = v.toArray();
    if (!v.isArray() || t.size() != 3 || !isWholeNumber(t[0]) || !t[1].isString() ||
        !isWholeNumber(t[2]))
      return std::nullopt;
    // The core would listen on what is left of such a number in 16 bits.
    if (!isPortNumber(t[0]) || !isPortNumber(t[2])) {
      qWarning().noquote() << "port forwards: a saved tunnel names no port, left out";
      continue;
    }
    out.push_back({t[0].toInt(), t[1].toString(), t[2].toInt()});
  }
  return out;
}

std::optional<int> mvParsePort(const QString& text) {
  static const QRegularExpression re(kPortPattern);
  if (!re.match(text).hasMatch()) return std::nullopt;
  return text.toInt();
}

void mvNoteAiForward(const QString& peer, int localPort) {
  QJsonObject notes = readNotes();
  QJsonObject ofPeer = notes.value(peer).toObject();
  ofPeer.insert(QString::number(localPort), QCoreApplication::applicationPid());
  notes.insert(peer, ofPeer);
  writeNotes(notes);
}

void mvForgetAiForward(const QString& peer, int localPort) {
  QJsonObject notes = readNotes();
  QJsonObject ofPeer = notes.value(peer).toObject();
  if (!ofPeer.contains(QString::number(localPort))) return;
  ofPeer.remove(QString::number(localPort));
  if (ofPeer.isEmpty()) {
    notes.remove(peer);
  } else {
    notes.insert(peer, ofPeer);
  }
  writeNotes(notes);
}

std::vector<PortForward> mvWithoutAiForwards(const QString& peer,
                                             std::vector<PortForward> tunnels) {
  const QJsonObject ofPeer = readNotes().value(peer).toObject();
  std::erase_if(tunnels, [&ofPeer](const PortForward& t) {
    return ofPeer.contains(QString::number(t.localPort)) &&
           t.remoteHost == QLatin1String(kAiForwardHost) && t.remotePort == kPeerAgentdPort;
  });
  return tunnels;
}

QList<int> mvTakeStaleAiForwards(const QString& peer) {
  const QJsonObject ofPeer = readNotes().value(peer).toObject();
  QList<int> stale;
  for (auto it = ofPeer.begin(); it != ofPeer.end(); ++it)
    if (!processAlive(static_cast<qint64>(it.value().toDouble()))) stale << it.key().toInt();
  for (int port : stale) mvForgetAiForward(peer, port);
  return stale;
}

}  // namespace mirvan
