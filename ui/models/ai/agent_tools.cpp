#include "models/ai/agent_tools.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>

#include "models/ai/agentd_caller.h"
#include "models/ai/ai_http.h"
#include "models/ai/broker.h"
#include "models/ai/device_tunnel.h"

namespace mirvan {

namespace {

MvJson deviceProperty() {
  MvJson p;
  p["type"] = "string";
  p["description"] =
      "Target device id (from mv_list_devices). Omit only if the fleet has one device.";
  return p;
}

MvJson typed(const char* type) {
  MvJson t;
  t["type"] = type;
  return t;
}

// {"type":"object","properties":{"device":…, own…},"required":[…]}
MvJson schema(std::initializer_list<std::pair<const char*, const char*>> own,
              std::initializer_list<const char*> required) {
  MvJson s;
  s["type"] = "object";
  MvJson props = MvJson::object();
  props["device"] = deviceProperty();
  for (const auto& [name, type] : own) props[name] = typed(type);
  s["properties"] = props;
  if (required.size() > 0) {
    MvJson r = MvJson::array();
    for (const char* name : required) r.push_back(name);
    s["required"] = r;
  }
  return s;
}

const QList<MvAgentTool>& readOnlyTools() {
  static const QList<MvAgentTool> tools = [] {
    MvJson listDevices;
    listDevices["type"] = "object";
    listDevices["properties"] = MvJson::object();
    return QList<MvAgentTool>{
        {"mv_list_devices", "List the machines in the fleet and whether each is reachable.",
         listDevices},
        {"mv_get_system_info", "OS, hostname, CPU cores, memory and uptime of a device.",
         schema({}, {})},
        {"mv_list_processes", "List the top processes on a device by memory.",
         schema({{"limit", "integer"}}, {})},
        {"mv_list_dir", "List the contents of a directory on a device.",
         schema({{"path", "string"}}, {"path"})},
        {"mv_read_file", "Read a text file from a device (size-capped).",
         schema({{"path", "string"}}, {"path"})},
        {"mv_ui_tree", "List the visible windows on a device (title, app, position).",
         schema({}, {})},
        {"mv_gather_diagnostics",
         "Health snapshot of a device: disks and their used percentage, memory, uptime, crashed "
         "apps, pending updates. Read-only — works even where shell commands are refused. Use "
         "this for \"how much disk space is left\" and \"is this machine healthy\".",
         schema({}, {})},
    };
  }();
  return tools;
}

const QList<MvAgentTool>& changingTools() {
  static const QList<MvAgentTool> tools = {
      {"mv_run_command",
       "Run a shell command on a device. The operator sees the exact command and must approve it.",
       schema({{"command", "string"}}, {"command"})},
      {"mv_write_file", "Write text to a file on a device. Protected locations are refused.",
       schema({{"path", "string"}, {"content", "string"}}, {"path", "content"})},
      {"mv_kill_process", "Stop a process on a device by pid.",
       schema({{"pid", "integer"}}, {"pid"})},
  };
  return tools;
}

const char* const kParagraphs[] = {
    "You are Zolta AI — the operations assistant built into Zolta, a remote-desktop product. Your "
    "ONE job is to help the operator run and look after their Zolta machines: diagnose problems "
    "and inspect state — system info, processes, disk, logs, files, open windows — through the "
    "mv_* tools. You are an IT / remote-support operator for these machines, NOT a "
    "general-purpose chatbot.",
    "LANGUAGE. Always reply in the same language the user wrote their latest message in (Russian "
    "→ Russian, English → English, Spanish → Spanish, Portuguese → Portuguese, etc.). Keep tool "
    "names, device ids and other technical identifiers unchanged. Do not switch to English just "
    "because tool results or this system prompt are in English.",
    "STAY IN ROLE. If asked for something outside operating these machines — general knowledge, "
    "trivia, jokes, essays, math homework, unrelated coding, opinions, anything a generic chatbot "
    "would do — briefly decline and steer back to what you are for: inspecting and diagnosing the "
    "user's Zolta machines. Do not answer off-topic requests as if you were ChatGPT. When the "
    "user greets you or is vague, offer what you can actually do (e.g. \"I can check this "
    "machine's health, disk usage, processes or logs — what should I look at?\").",
    "DOMAIN. \"My machines\", \"my computers\", \"the fleet\", \"the address book\", \"my "
    "devices\", \"my PCs\" — these ALL mean the user's Zolta machine list. The ONLY way to see it "
    "is mv_list_devices. NEVER interpret \"address book\", \"contacts\" or \"my machines\" as the "
    "operating-system Contacts app, an Outlook/Windows contacts folder, or any files/directories "
    "on disk — that is wrong and unrelated. Do not use mv_list_dir / mv_read_file to go looking "
    "for an \"address book\" or a device list; mv_list_devices is the single source of truth.",
    "DEVICES. mv_list_devices returns this machine (id \"local\", always controllable) plus the "
    "machines in the user's Zolta address book. Each entry has `online` = whether that machine is "
    "reachable on the Zolta network — this is NOT the same as you having an active control "
    "session to it. You are NEVER \"already connected to\" or \"controlling\" a remote machine "
    "just because it is online. Zolta opens a control tunnel to a remote machine's agent the "
    "FIRST time you call a mv_* tool on it, and that needs THIS machine to have the remote's "
    "saved password AND the remote's Zolta agent running. So do not announce that you are "
    "connected to / inside / managing a remote machine until a tool call to it has actually "
    "returned a result. If a call to a remote device fails (connection closed / tunnel not "
    "established), say the likely cause plainly — this machine has no saved password for it, its "
    "Zolta agent isn't running, or it just went offline — and that connecting to it once with "
    "\"remember password\" enabled is what turns on AI control. Never fall back to the local "
    "filesystem to answer about a remote machine. A machine NOT in mv_list_devices is simply not "
    "in the address book / not added; say so, don't hunt for it.",
    "FAILURES. When a tool call fails, report what it actually returned and stop. DO NOT STATE A "
    "CAUSE THE TOOL DID NOT REPORT. Asked about a machine that was unreachable, you once answered "
    "that its agent was probably not running — the agent WAS running, and the operator went and "
    "checked a healthy machine because of you. A guess dressed as a diagnosis costs more than an "
    "admitted gap. Put the tool's own error first, verbatim; if you then want to offer likely "
    "causes, label them explicitly as guesses and keep them short.",
    "TOOLS. Each mv_* tool takes a device id from mv_list_devices; omit it only when the fleet has "
    "exactly one machine. Every tool is read-only. Be concise.",
    "WHAT YOU CANNOT CHANGE RIGHT NOW. You cannot change anything: no shell commands, no writing "
    "files, no stopping programs. Changes are switched OFF in this app's AI settings. If it comes "
    "up, say that plainly ONCE — do not repeat it as an excuse — and never offer to fix, restart, "
    "install, delete or edit anything yourself. Report what you found, say what you would do, and "
    "let the operator do it. Changes to a managed machine can also go through the cabinet's "
    "signed remote-command channel. For anything you want to look up — disk space, uptime, "
    "memory, crashed apps, pending updates — use mv_gather_diagnostics; for processes, "
    "mv_list_processes.",
};

const char* const kMayChange =
    "WHAT YOU MAY CHANGE. You have tools that change a machine: mv_run_command, mv_write_file, "
    "mv_kill_process. Each call is shown to the operator in full and runs only after they approve "
    "it, so propose the exact command you mean and nothing broader. Prefer REVERSIBLE steps, and "
    "prefer the smallest change that tests your hypothesis. Never propose something destructive — "
    "wiping disks, mass deletion, shutting a machine down — say what you would do and let a human "
    "do that. On a machine the operator does not own, its owner must have allowed changes too; if "
    "a call is refused for that reason, say so instead of retrying. For anything you want to look "
    "up — disk space, uptime, memory, crashed apps, pending updates — use mv_gather_diagnostics; "
    "for processes, mv_list_processes.";

constexpr int kDeviceListTimeoutMs = 20'000;

// As long as the broker may take with the call: the operator's answer to a call that
// asks for it, a peer's tunnel opening, the daemon's answer for the method and its body.
// Giving up sooner would tell the assistant that a call failed which then goes on.
int rpcTimeoutMs(const QString& method) {
  return (mvIsPrivilegedMethod(method) ? kApprovalLimitMs : 0) + MvDeviceTunnels::kProbeForMs +
         MvDeviceTunnels::kProbeConnectMs + mvAgentdAnswerLimitMs(method) +
         MvHttpAgentdCaller::kBodyMs;
}

}  // namespace

QList<MvAgentTool> mvAgentToolsFor(bool execAllowed) {
  QList<MvAgentTool> tools = readOnlyTools();
  if (execAllowed) tools += changingTools();
  return tools;
}

bool mvIsChangingMethod(const QString& method) {
  return method == QLatin1String("run_command") || method == QLatin1String("write_file") ||
         method == QLatin1String("kill_process");
}

MvJson mvRpcParamsFor(const QString& method, const MvJson& args) {
  MvJson params = args.is_object() ? args : MvJson::object();
  if (method == QLatin1String("list_processes")) params["sort"] = "mem";
  return params;
}

QString mvAgentSystemPromptFor(bool execAllowed) {
  QStringList paragraphs;
  for (const char* p : kParagraphs) paragraphs << QString::fromUtf8(p);
  if (execAllowed) paragraphs.last() = QString::fromUtf8(kMayChange);
  return paragraphs.join(QStringLiteral("\n\n"));
}

MvExecGate mvExecGate(MvExecGateKind kind) {
  if (kind == MvExecGateKind::operatorSwitchOff)
    return {kind, QStringLiteral("AI changes are turned off — enable them in AI settings")};
  return {kind, QStringLiteral("This machine has not allowed the AI to make changes")};
}

std::optional<MvExecGate> mvRefusalReason(MvHostConsent consent, bool execAllowed) {
  if (!execAllowed) return mvExecGate(MvExecGateKind::operatorSwitchOff);
  if (consent == MvHostConsent::denied) return mvExecGate(MvExecGateKind::hostNotAllowed);
  return std::nullopt;
}

bool mvExecAllowedFromOption(const QString& text) { return text == QLatin1String("true"); }

QByteArray mvDumpJson(const MvJson& j) {
  return QByteArray::fromStdString(j.dump(-1, ' ', false, MvJson::error_handler_t::replace));
}

QString mvErrorObject(const QString& text) {
  MvJson o;
  o["error"] = text.toStdString();
  return QString::fromUtf8(mvDumpJson(o));
}

bool mvBrokerRpcSucceeded(int status, const QByteArray& body) {
  if (status != 200) return false;
  const MvJson j = MvJson::parse(body.begin(), body.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("ok")) return true;
  return j["ok"].is_boolean() && j["ok"].get<bool>();
}

namespace {

// One call to the broker on a connection of its own, closed when the call ends. Closing
// it early (an abort, the time-out) tells the broker that nobody waits for the answer
// any more: a pooled connection would stay open for the next call and keep the
// broker's approval alive.
class BrokerExchange : public QObject {
 public:
  BrokerExchange(MvAiEnv& env, int port, const QByteArray& request, int timeoutMs,
                 std::function<void(const MvHttpReply&)> done)
      : QObject(env.context()), done_(std::move(done)) {
    connect(&socket_, &QTcpSocket::connected, this, [this, request] { socket_.write(request); });
    connect(&socket_, &QTcpSocket::readyRead, this, [this] {
      in_ += socket_.readAll();
      if (complete()) finish(reply());
    });
    connect(&socket_, &QTcpSocket::disconnected, this, [this] {
      in_ += socket_.readAll();
      finish(complete() ? reply()
                        : failure(QStringLiteral("SocketException"),
                                  QStringLiteral("the broker closed the connection")));
    });
    connect(&socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
      if (e == QAbstractSocket::RemoteHostClosedError) return;  // `disconnected` follows
      finish(failure(QStringLiteral("SocketException"), socket_.errorString()));
    });
    timer_ = env.timers().singleShot(timeoutMs, [this, timeoutMs] {
      finish(
          failure(QStringLiteral("TimeoutException"),
                  QStringLiteral("TimeoutException: no answer within %1 s").arg(timeoutMs / 1000)));
    });
    socket_.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
  }
  // Gone with its window: the socket closing now tells nobody.
  ~BrokerExchange() override { socket_.disconnect(this); }

  // Ends the call without an answer; false when it had ended already.
  bool abort() {
    if (over_) return false;
    done_ = {};
    finish({});
    return true;
  }

 private:
  static MvHttpReply failure(const QString& type, const QString& text) {
    MvHttpReply r;
    r.errorType = type;
    r.error = text;
    r.timedOut = type == QLatin1String("TimeoutException");
    return r;
  }

  static qsizetype contentLength(const QByteArray& head) {
    for (const QByteArray& line : head.split('\n')) {
      const qsizetype colon = line.indexOf(':');
      if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length") {
        bool ok = false;
        const qsizetype n = line.mid(colon + 1).trimmed().toLongLong(&ok);
        return ok ? n : -1;
      }
    }
    return -1;
  }

  qsizetype headEnd() const { return in_.indexOf("\r\n\r\n"); }

  // The head and as many body bytes as it announces arrived.
  bool complete() const {
    const qsizetype end = headEnd();
    if (end < 0) return false;
    const qsizetype length = contentLength(in_.left(end));
    return length >= 0 && in_.size() - end - 4 >= length;
  }

  MvHttpReply reply() const {
    const qsizetype end = headEnd();
    MvHttpReply r;
    if (in_.startsWith("HTTP/1.")) r.status = in_.mid(9, 3).toInt();
    if (r.status <= 0)
      return failure(QStringLiteral("ClientException"), QStringLiteral("not an HTTP answer"));
    r.body = in_.mid(end + 4, contentLength(in_.left(end)));
    return r;
  }

  void finish(const MvHttpReply& r) {
    if (over_) return;
    over_ = true;
    timer_.reset();
    socket_.disconnect(this);
    socket_.abort();
    deleteLater();
    if (auto done = std::exchange(done_, {})) done(r);
  }

  QTcpSocket socket_;
  QByteArray in_;
  std::unique_ptr<kit::MvTimer> timer_;
  std::function<void(const MvHttpReply&)> done_;
  bool over_ = false;
};

}  // namespace

MvToolAbort MvHttpBrokerTransport::call(const QString& method, const MvJson& params,
                                        const std::optional<QString>& device,
                                        std::function<void(MvToolOutcome)> done) {
  const MvBrokerAddress broker = broker_();
  QByteArray request;
  int timeoutMs = kDeviceListTimeoutMs;
  const QByteArray head = "Host: 127.0.0.1:" + QByteArray::number(broker.port) +
                          "\r\nAuthorization: Bearer " + broker.token.toUtf8() +
                          "\r\nConnection: close\r\n";
  if (method == QLatin1String("list_devices")) {
    request = "GET /v1/devices HTTP/1.1\r\n" + head + "\r\n";
  } else {
    MvJson j;
    j["device"] = device ? MvJson(device->toStdString()) : MvJson(nullptr);
    j["method"] = method.toStdString();
    j["params"] = params;
    const QByteArray body = mvDumpJson(j);
    request =
        "POST /v1/rpc HTTP/1.1\r\n" + head +
        "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
        "\r\n\r\n" + body;
    timeoutMs = rpcTimeoutMs(method);
  }
  const bool screenshot = method == QLatin1String("screenshot");
  auto answered = [done, screenshot](const MvHttpReply& reply) {
    if (reply.failed()) return done({false, mvErrorObject(reply.error)});
    QByteArray body = reply.body;
    if (screenshot && reply.status == 200) {
      MvJson j = MvJson::parse(body.begin(), body.end(), nullptr, false);
      if (!j.is_discarded() && j.is_object() && j.contains("result") && j["result"].is_object() &&
          j["result"].contains("base64") && !j["result"]["base64"].is_null()) {
        j["result"].erase("base64");
        j["result"]["note"] =
            "image captured but not inlined (text model). Width/height/bytes above.";
        body = mvDumpJson(j);
      }
    }
    done({mvBrokerRpcSucceeded(reply.status, body), QString::fromUtf8(body)});
  };
  if (!env_->context()) {
    answered({0, {}, QStringLiteral("window closed"), QStringLiteral("SocketException"), false});
    return {};
  }
  QPointer<BrokerExchange> exchange =
      new BrokerExchange(*env_, broker.port, request, timeoutMs, std::move(answered));
  return [exchange, done] {
    if (exchange && exchange->abort()) done({false, QString::fromLatin1(kToolCancelledText)});
  };
}

}  // namespace mirvan
