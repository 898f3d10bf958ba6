#include "models/ai/ai_triage.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

#include "common.h"
#include "models/ai/ai_complete.h"
#include "models/ai/ai_stores.h"
#include "models/ai/ai_switches.h"

namespace mirvan {

namespace {

// Stored with the second brand's name; the rewrite gives the product's own.
constexpr const char* kSystemLines[] = {
    "You are a senior IT-support diagnostician for Zolta, a remote-desktop product. You are "
    "given a host diagnostics snapshot and rule-based findings from a support session. Respond "
    "ONLY with a single JSON object, no prose before or after it:",
    R"({"summary": string (<=3 sentences), "issues": [{"title": string, "why": string, "fix_steps": [string], "severity": "high"|"medium"|"low", "confidence": number 0..1}], "notes": string})",
    "Rank issues by severity. Give concrete, safe, step-by-step fixes a technician can follow on "
    "the remote machine. Do not call any tools. Do not invent problems not supported by the "
    "data.",
};

constexpr const char* kRetrySentence =
    "Your previous answer could not be parsed. Reply with ONLY a single JSON object -- no prose, "
    "no markdown fence, no trailing commas. Escape every double quote that appears inside a "
    "string value.";

bool isBlank(QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

[[noreturn]] void refuse(const char* member, const char* want) {
  throw MvBadTriageAnswer(std::string("triage member \"") + member + "\" is not " + want);
}

// The member, or nullptr when it is missing or null.
const MvJson* member(const MvJson& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

QString trimmedText(const MvJson& object, const char* key) {
  const MvJson* m = member(object, key);
  if (!m) return {};
  if (!m->is_string()) refuse(key, "text");
  return QString::fromStdString(m->get<std::string>()).trimmed();
}

// Anything the AI wrote for a severity, as text: "high", "medium" or else low.
Severity severityFrom(const MvJson& issue) {
  const MvJson* m = member(issue, "severity");
  if (!m) return Severity::low;
  const QString text =
      QString::fromStdString(m->is_string() ? m->get<std::string>() : m->dump()).toLower();
  if (text == QLatin1String("high")) return Severity::high;
  if (text == QLatin1String("medium")) return Severity::medium;
  return Severity::low;
}

AiIssue issueFrom(const MvJson& j) {
  AiIssue issue;
  issue.title = trimmedText(j, "title");
  issue.why = trimmedText(j, "why");
  if (const MvJson* steps = member(j, "fix_steps")) {
    if (!steps->is_array()) refuse("fix_steps", "a list");
    for (const MvJson& step : *steps) {
      if (step.is_null()) continue;
      if (!step.is_string()) refuse("fix_steps", "a list of texts");
      const QString text = QString::fromStdString(step.get<std::string>()).trimmed();
      if (!text.isEmpty()) issue.fixSteps << text;
    }
  }
  if (const MvJson* c = member(j, "confidence")) {
    if (!c->is_number()) refuse("confidence", "a number");
    issue.confidence = std::clamp(c->get<double>(), 0.0, 1.0);
  }
  issue.severity = severityFrom(j);
  return issue;
}

// The object of `text`, or none when it is not JSON or no object.
std::optional<MvJson> decodeObject(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  MvJson j = MvJson::parse(utf8.begin(), utf8.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

std::optional<AiTriageResult> mapAnswer(const MvJson& j) {
  AiTriageResult r;
  r.summary = trimmedText(j, "summary");
  const MvJson* issues = member(j, "issues");
  if (issues && !issues->is_array()) refuse("issues", "a list");
  if (r.summary.isEmpty() && (!issues || issues->empty())) return std::nullopt;
  if (issues)
    for (const MvJson& item : *issues) {
      if (!item.is_object()) continue;
      AiIssue issue = issueFrom(item);
      if (!issue.title.isEmpty()) r.issues << std::move(issue);
    }
  r.notes = trimmedText(j, "notes");
  return r;
}

// The state one answer ends in, or none when it held no usable object.
std::optional<AiTriageState> readTriageAnswer(const MvAiOutcome& o) {
  if (!o.ok()) return AiTriageState::error(o.error->message);
  try {
    if (auto r = parseAiTriage(o.text)) return AiTriageState::ready(std::move(*r));
  } catch (const std::exception&) {
    return AiTriageState::error(QStringLiteral("AI unavailable"));
  }
  return std::nullopt;
}

QString joined(const QStringList& items) { return items.join(QStringLiteral(", ")); }

qint64 wholePercent(double p) { return static_cast<qint64>(std::floor(p + 0.5)); }

}  // namespace

QString mvShortestDouble(double value) {
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  QString text = ec == std::errc() ? QString::fromLatin1(buf, end - buf) : QString::number(value);
  if (!text.contains(u'.') && !text.contains(u'n')) text += QStringLiteral(".0");
  return text;
}

QString aiTriageSystemPrompt() {
  QStringList lines;
  for (const char* line : kSystemLines) lines << QString::fromUtf8(line);
  return mvRewriteBrandCopy(lines.join(u'\n'));
}

QString buildAiTriagePrompt(const Diagnostics& d, const QList<Finding>& findings) {
  QStringList disks;
  for (const DiskInfo& disk : d.disks)
    disks << disk.mount + u' ' + QString::number(wholePercent(disk.percentUsed)) + u'%';
  QStringList stopped;
  for (const ServiceInfo& s : d.services)
    if (s.status.toLower() == QLatin1String("stopped")) stopped << s.name;
  auto flag = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };

  QString out;
  auto line = [&out](const QString& text) { out += text + u'\n'; };
  line(QStringLiteral("HOST DIAGNOSTICS:"));
  line(QStringLiteral("platform: ") + d.platform);
  line(QStringLiteral("uptime_seconds: ") + QString::number(d.uptimeSeconds));
  line(QStringLiteral("memory: ") + QString::number(d.memAvailableMb) +
       QStringLiteral("MB free of ") + QString::number(d.memTotalMb) + QStringLiteral("MB (") +
       mvShortestDouble(d.memPercentUsed) + QStringLiteral("% used)"));
  line(QStringLiteral("disks: ") + joined(disks));
  line(QStringLiteral("recent_crash_apps: ") + joined(d.recentCrashApps));
  line(QStringLiteral("pending_updates: ") + QString::number(d.pendingUpdates));
  line(QStringLiteral("network_online: ") + flag(d.online) +
       QStringLiteral(", gateway_reachable: ") + flag(d.gatewayReachable));
  line(QStringLiteral("stopped_services: ") + joined(stopped));
  line(QString());
  line(QStringLiteral("RULE FINDINGS:"));
  for (const Finding& f : findings)
    line(QStringLiteral("- [") + severityName(f.severity) + QStringLiteral("] ") + f.id +
         QStringLiteral(": ") + f.title + QStringLiteral(" \u2014 ") + f.description +
         QStringLiteral(" (") + f.detail + u')');
  line(QString());
  line(QStringLiteral("Produce the JSON now."));
  return out;
}

QString aiTriageRetryPrompt(const QString& user) {
  return user + QStringLiteral("\n\n") + QString::fromUtf8(kRetrySentence);
}

std::optional<QString> mvExtractJsonObject(const QString& text) {
  const qsizetype start = text.indexOf(u'{');
  if (start < 0) return std::nullopt;
  qsizetype depth = 0;
  bool inString = false;
  bool escaped = false;
  for (qsizetype i = start; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == u'\\') {
        escaped = true;
      } else if (c == u'"') {
        inString = false;
      }
      continue;
    }
    if (c == u'"') {
      inString = true;
    } else if (c == u'{') {
      ++depth;
    } else if (c == u'}' && --depth == 0) {
      return text.mid(start, i - start + 1);
    }
  }
  return std::nullopt;
}

QString mvDropTrailingCommas(const QString& text) {
  QString out;
  out.reserve(text.size());
  bool inString = false;
  bool escaped = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == u'\\') {
        escaped = true;
      } else if (c == u'"') {
        inString = false;
      }
    } else if (c == u'"') {
      inString = true;
    } else if (c == u',') {
      qsizetype next = i + 1;
      while (next < text.size() && isBlank(text.at(next))) ++next;
      if (next < text.size() && (text.at(next) == u'}' || text.at(next) == u']')) continue;
    }
    out += c;
  }
  return out;
}

std::optional<AiTriageResult> parseAiTriage(const QString& answer) {
  const std::optional<QString> object = mvExtractJsonObject(answer);
  if (!object) return std::nullopt;
  std::optional<MvJson> j = decodeObject(*object);
  if (!j) j = decodeObject(mvDropTrailingCommas(*object));
  if (!j) return std::nullopt;
  return mapAnswer(*j);
}

void runAiTriage(MvAiStores& stores, const Diagnostics& d, const QList<Finding>& findings,
                 std::function<void(AiTriageState)> done) {
  if (const auto reason = aiTriageGateReason(stores.providers()))
    return done(AiTriageState::gated(*reason));
  const QString user = buildAiTriagePrompt(d, findings);
  std::weak_ptr<MvAiStores> weak = stores.weak();
  mvCountAi(stores, QStringLiteral("triage"), [&](std::function<void(bool)> ended) {
    auto finish = [ended, done](const AiTriageState& state) {
      ended(state.kind == AiKind::ready);
      done(state);
    };
    mvAiCompleteOnce(
        stores, aiTriageSystemPrompt(), user, [weak, user, finish](const MvAiOutcome& first) {
          if (auto state = readTriageAnswer(first)) return finish(*state);
          auto s = weak.lock();
          if (!s) return;
          // Only an answer that gave no result is asked again, never a failed request.
          mvAiCompleteOnce(*s, aiTriageSystemPrompt(), aiTriageRetryPrompt(user),
                           [finish](const MvAiOutcome& second) {
                             finish(readTriageAnswer(second).value_or(AiTriageState::error(
                                 QStringLiteral("AI returned an unexpected response"))));
                           });
        });
  });
}

}  // namespace mirvan
