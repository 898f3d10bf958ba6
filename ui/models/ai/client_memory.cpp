#include "models/ai/client_memory.h"

#include "common.h"
#include "models/ai/agent_tools.h"
#include "models/ai/ai_http.h"
#include "models/ai/option_ledger.h"

namespace mirvan {

namespace {

constexpr int kPushTimeoutMs = 15'000;
constexpr int kPullTimeoutMs = 20'000;

struct WrongType : std::runtime_error {
  using std::runtime_error::runtime_error;
};

QString key(const QString& peerId) { return QString::fromLatin1(kClientMemoryKeyPrefix) + peerId; }

QString textOf(const MvJson& j, const char* name) {
  const auto it = j.find(name);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) throw WrongType(std::string(name) + " is not text");
  return QString::fromStdString(it->get<std::string>());
}

qint64 integerOf(const MvJson& j, const char* name) {
  const auto it = j.find(name);
  if (it == j.end() || it->is_null()) return 0;
  if (!it->is_number_integer()) throw WrongType(std::string(name) + " is not a whole number");
  return it->get<qint64>();
}

QString token(const MvAccessToken& read) {
  try {
    return read ? read() : QString();
  } catch (...) {
    return {};
  }
}

QString memoryUrl(MvAiEnv& env) {
  return env.cloudBase() + QStringLiteral("/api/ai/client-memory/");
}

// Loads (through the ledger, which knows writes still on their way), changes and
// saves the peer's memory.
void updateMemory(const std::shared_ptr<MvAiEnv>& env, const MvAccessToken& accessToken,
                  const QString& peerId, std::function<void(ClientMemory&)> change,
                  MvAiEnv::Done done) {
  auto saved = std::make_shared<ClientMemory>();
  std::weak_ptr<MvAiEnv> weak = env;
  env->ledger().update(
      env, key(peerId),
      [peerId, change, saved](const QString& current) {
        ClientMemory m = mvParseClientMemory(current).value_or(ClientMemory{peerId, 0, 0, {}, {}});
        change(m);
        *saved = m;
        return QString::fromUtf8(mvClientMemoryLocalJson(m));
      },
      [weak, accessToken, saved, done](const QString& error) {
        if (error.isEmpty())
          if (auto e = weak.lock()) pushClientMemory(e, accessToken, *saved);
        if (done) done(error);
      });
}

}  // namespace

QByteArray mvClientMemoryLocalJson(const ClientMemory& m) {
  MvJson j = MvJson::object();
  j["peerId"] = m.peerId.toStdString();
  j["lastSeenUnix"] = m.lastSeenUnix;
  j["sessions"] = m.sessions;
  j["lastSummary"] = m.lastSummary.toStdString();
  j["notes"] = m.notes.toStdString();
  return mvDumpJson(j);
}

QByteArray mvClientMemoryCloudJson(const ClientMemory& m) {
  MvJson j = MvJson::object();
  j["peer_id"] = m.peerId.toStdString();
  j["sessions"] = m.sessions;
  j["last_seen_unix"] = m.lastSeenUnix;
  j["last_summary"] = m.lastSummary.toStdString();
  j["notes"] = m.notes.toStdString();
  return mvDumpJson(j);
}

std::optional<ClientMemory> mvParseClientMemory(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  const QByteArray utf8 = text.toUtf8();
  const MvJson j = MvJson::parse(utf8.begin(), utf8.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  try {
    return ClientMemory{textOf(j, "peerId"), integerOf(j, "lastSeenUnix"), integerOf(j, "sessions"),
                        textOf(j, "lastSummary"), textOf(j, "notes")};
  } catch (const WrongType&) {
    return std::nullopt;
  }
}

std::optional<ClientMemory> loadClientMemory(MvAiEnv& env, const QString& peerId) {
  try {
    return mvParseClientMemory(env.ledger().read(env, key(peerId)));
  } catch (...) {
    return std::nullopt;
  }
}

QString memoryContextLine(const std::optional<ClientMemory>& m) {
  if (!m || m->sessions == 0) return {};
  QString line = QStringLiteral("Prior support history for this machine: ") +
                 QString::number(m->sessions) + QStringLiteral(" past session(s).");
  if (!m->lastSummary.isEmpty()) line += QStringLiteral(" Last summary: ") + m->lastSummary;
  return line;
}

bool aiMemorySyncEnabled(MvAiEnv& env) {
  try {
    return env.localOption(QString::fromLatin1(kAiMemorySyncKey)) == QLatin1String("Y");
  } catch (...) {
    return false;
  }
}

void setAiMemorySync(const std::shared_ptr<MvAiEnv>& env, bool on, MvAiEnv::Done done) {
  env->ledger().write(env, QString::fromLatin1(kAiMemorySyncKey),
                      on ? QStringLiteral("Y") : QString(), std::move(done));
}

void saveClientMemory(const std::shared_ptr<MvAiEnv>& env, const MvAccessToken& accessToken,
                      const ClientMemory& m, MvAiEnv::Done done) {
  updateMemory(
      env, accessToken, m.peerId, [m](ClientMemory& stored) { stored = m; }, std::move(done));
}

void recordSessionStart(const std::shared_ptr<MvAiEnv>& env, const MvAccessToken& accessToken,
                        const QString& peerId, MvAiEnv::Done done) {
  const qint64 now = env->now().toSecsSinceEpoch();
  updateMemory(
      env, accessToken, peerId,
      [now](ClientMemory& m) {
        ++m.sessions;
        m.lastSeenUnix = now;
      },
      std::move(done));
}

void recordSessionSummary(const std::shared_ptr<MvAiEnv>& env, const MvAccessToken& accessToken,
                          const QString& peerId, const QString& summary, MvAiEnv::Done done) {
  const QString cut = summary.left(kClientSummaryLength);
  updateMemory(
      env, accessToken, peerId, [cut](ClientMemory& m) { m.lastSummary = cut; }, std::move(done));
}

void pushClientMemory(const std::shared_ptr<MvAiEnv>& env, const MvAccessToken& accessToken,
                      const ClientMemory& m) {
  if (!aiMemorySyncEnabled(*env) || m.peerId.isEmpty()) return;
  const QString t = token(accessToken);
  if (t.isEmpty()) return;
  MvHttpRequest r;
  r.method = "POST";
  r.url = memoryUrl(*env);
  r.headers = {{"content-type", "application/json"}, {"authorization", "Token " + t.toUtf8()}};
  r.body = mvClientMemoryCloudJson(m);
  r.timeoutMs = kPushTimeoutMs;
  std::weak_ptr<MvAiEnv> weak = env;
  mvAiHttp(*env, r, [weak](const MvHttpReply& reply) {
    if (!reply.failed()) return;
    if (auto e = weak.lock()) e->log(QStringLiteral("pushClientMemory: ") + reply.error);
  });
}

void pullClientMemories(const std::shared_ptr<MvAiEnv>& env, const MvAccessToken& accessToken,
                        std::function<void(int)> done) {
  if (!aiMemorySyncEnabled(*env)) return done(0);
  const QString t = token(accessToken);
  if (t.isEmpty()) return done(0);
  MvHttpRequest r;
  r.method = "GET";
  r.url = memoryUrl(*env);
  r.headers = {{"authorization", "Token " + t.toUtf8()}};
  r.timeoutMs = kPullTimeoutMs;
  std::weak_ptr<MvAiEnv> weak = env;
  mvAiHttp(*env, r, [weak, done](const MvHttpReply& reply) {
    auto e = weak.lock();
    if (!e) return;
    auto fail = [&](const QString& why) {
      e->log(QStringLiteral("pullClientMemories: ") + why);
      done(0);
    };
    if (reply.failed()) return fail(reply.error);
    if (reply.status != 200) return done(0);
    const MvJson body = MvJson::parse(reply.body.begin(), reply.body.end(), nullptr, false);
    if (body.is_discarded() || !body.is_object())
      return fail(QStringLiteral("the answer is not a JSON object"));
    int written = 0;
    try {
      const auto list = body.find("memories");
      if (list != body.end() && !list->is_null() && !list->is_array())
        throw WrongType("memories is not a list");
      if (list == body.end() || list->is_null()) return done(0);
      for (const MvJson& item : *list) {
        if (!item.is_object()) continue;
        const ClientMemory m{textOf(item, "peer_id"), integerOf(item, "last_seen_unix"),
                             integerOf(item, "sessions"), textOf(item, "last_summary"),
                             textOf(item, "notes")};
        // The ID becomes part of an option key: only the shell's well-formed IDs.
        if (m.peerId.isEmpty() || !mvIsWellFormedPeerId(m.peerId)) continue;
        const auto local = loadClientMemory(*e, m.peerId);
        if (local && m.lastSeenUnix <= local->lastSeenUnix) continue;
        e->ledger().write(e, key(m.peerId), QString::fromUtf8(mvClientMemoryLocalJson(m)));
        ++written;
      }
    } catch (const std::exception& ex) {
      return fail(QString::fromUtf8(ex.what()));
    }
    done(written);
  });
}

}  // namespace mirvan
