// A peer's saved TCP tunnels as the core keeps them in the peer's configuration
// ("port_forwards": [[local port, remote host, remote port], ...]), and the note
// of which of them belong to the AI assistant.
//
// The core saves every forward a port-forward session adds, the assistant's
// hidden ones to a peer's daemon too. The assistant notes each of its own in a
// local option, with the process that made it, so that the tunnel window of any
// engine leaves them out, and removes it again when it closes the tunnel; a
// forward whose process has ended (the App was killed) is removed by whoever
// comes across it next.
#pragma once

#include <QList>
#include <QString>
#include <optional>
#include <vector>

namespace mirvan {

struct PortForward {
  int localPort = 0;
  QString remoteHost;
  int remotePort = 0;
};

// The tunnels of a peer's configuration; nullopt when the text holds no such
// list. A tunnel whose local or remote port lies outside 1-65535 is left out.
std::optional<std::vector<PortForward>> mvParsePortForwards(const QString& peerJson);
// A port field's whole text as a port (1..65535, no leading zeros); nullopt otherwise.
std::optional<int> mvParsePort(const QString& text);

// The local option that holds the assistant's forwards: {"<peer>": {"<port>": pid}}.
inline constexpr char kAiForwardsOption[] = "mirvan-ai-tunnels";
// Where the assistant's forwards lead on the peer: its daemon, at kPeerAgentdPort.
inline constexpr char kAiForwardHost[] = "127.0.0.1";

// The calls run on the current engine's core.
void mvNoteAiForward(const QString& peer, int localPort);
void mvForgetAiForward(const QString& peer, int localPort);
// `peer`'s tunnels without those the assistant noted.
std::vector<PortForward> mvWithoutAiForwards(const QString& peer, std::vector<PortForward> tunnels);
// The assistant's forwards to `peer` whose process has ended, forgotten as they
// are handed out: the caller removes them from the core.
QList<int> mvTakeStaleAiForwards(const QString& peer);

}  // namespace mirvan
