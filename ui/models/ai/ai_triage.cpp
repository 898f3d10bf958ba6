#include "models/ai/ai_triage.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>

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

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

[[noreturn]] void refuseAnswer(const char* member, const char* want) {
  throw MvBadTriageAnswer(std::string("triage member \"") + member + "\" is not " + want);
}

std::string_view viewOf(const QByteArray& bytes) {
  return {bytes.constData(), std::size_t(bytes.size())};
}

// The first position from `from` on holding one of `chars`, or the text's size.
template <std::size_t N>
std::size_t findAny(std::string_view text, std::size_t from, const char (&chars)[N]) {
  for (; from < text.size(); ++from)
    for (std::size_t k = 0; k + 1 < N; ++k)
      if (text[from] == chars[k]) return from;
  return text.size();
}

// Just past the end of the string whose opening quote is before `from`, or the
// text's size when it never ends.
std::size_t pastString(std::string_view text, std::size_t from) {
  while (true) {
    from = findAny(text, from, "\"\\");
    if (from >= text.size()) return text.size();
    if (text[from] == '"') return from + 1;
    from += 2;  // an escaped character
  }
}

std::optional<std::string_view> extractObject(std::string_view text) {
  const std::size_t start = text.find('{');
  if (start == std::string_view::npos) return std::nullopt;
  std::size_t depth = 0;
  for (std::size_t i = start; (i = findAny(text, i, "\"{}")) < text.size();) {
    if (text[i] == '"') {
      i = pastString(text, i + 1);
    } else if (text[i] == '{') {
      ++depth;
      ++i;
    } else if (--depth == 0) {
      return text.substr(start, i - start + 1);
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

std::string dropTrailingCommas(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t i = 0; (i = findAny(text, i, "\",")) < text.size();) {
    if (text[i] == '"') {
      i = pastString(text, i + 1);
      continue;
    }
    std::size_t next = i + 1;
    while (next < text.size() && isBlank(text[next])) ++next;
    if (next < text.size() && (text[next] == '}' || text[next] == ']')) {
      out.append(text.substr(copied, i - copied));
      copied = i + 1;
    }
    i = next;
  }
  out.append(text.substr(copied));
  return out;
}

// Reads the answer's object as the parser meets it, keeping only the members the
// result needs, so a long answer costs no document of its own. A repeated member
// counts with its last value, and a wrongly typed member only fails the answer once
// the whole text has read as JSON, in the order the members are checked.
class TriageReader final : public nlohmann::json_sax<MvJson> {
 public:
  // False when `json` is not one JSON object.
  bool read(std::string_view json) {
    *this = TriageReader();
    return MvJson::sax_parse(json.data(), json.data() + json.size(), this) && where_ == Where::done;
  }

  // None when there is nothing to show; throws MvBadTriageAnswer for wrong types.
  std::optional<AiTriageResult> result() const {
    AiTriageResult r;
    r.summary = summary_.trimmedText("summary");
    if (issues_ == Issues::other) refuseAnswer("issues", "a list");
    const bool noIssues = issues_ != Issues::list || listed_ == 0;
    if (r.summary.isEmpty() && noIssues) return std::nullopt;
    if (issues_ == Issues::list) {
      if (!itemError_.empty()) throw MvBadTriageAnswer(itemError_);
      r.issues = items_;
    }
    r.notes = notes_.trimmedText("notes");
    return r;
  }

  bool null() override { return scalar(Scalar{}); }
  bool boolean(bool) override { return scalar(Scalar::other()); }
  bool number_integer(number_integer_t v) override { return number(double(v)); }
  bool number_unsigned(number_unsigned_t v) override { return number(double(v)); }
  bool number_float(number_float_t v, const string_t&) override { return number(v); }
  bool string(string_t& v) override { return scalar(Scalar{Scalar::Kind::text, std::move(v)}); }
  bool binary(binary_t&) override { return scalar(Scalar::other()); }
  bool key(string_t& k) override {
    if (skip_ == 0) key_ = std::move(k);
    return true;
  }
  bool start_object(std::size_t) override {
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    switch (where_) {
      case Where::outside:
        where_ = Where::top;
        return true;
      case Where::issues:
        ++listed_;
        issue_ = Issue();
        where_ = Where::issue;
        return true;
      default:
        return container();
    }
  }
  bool end_object() override {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    if (where_ == Where::issue) {
      finishIssue();
      where_ = Where::issues;
    } else {
      where_ = Where::done;
    }
    return true;
  }
  bool start_array(std::size_t) override {
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    if (where_ == Where::top && key_ == "issues") {
      issues_ = Issues::list;
      items_.clear();
      listed_ = 0;
      itemError_.clear();
      where_ = Where::issues;
      return true;
    }
    if (where_ == Where::issue && key_ == "fix_steps") {
      issue_.steps = Issue::Steps::list;
      issue_.fixSteps.clear();
      issue_.badStep = false;
      where_ = Where::steps;
      return true;
    }
    if (where_ == Where::outside) return false;
    return container();
  }
  bool end_array() override {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    where_ = where_ == Where::steps ? Where::issue : Where::top;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // One member's value as far as the result needs it; null counts as missing.
  struct Scalar {
    enum class Kind { missing, text, number, other } kind = Kind::missing;
    std::string text;
    double number = 0;

    static Scalar other() { return {Kind::other, {}, 0}; }
    QString trimmedText(const char* name) const {
      if (kind == Kind::missing) return {};
      if (kind != Kind::text) refuseAnswer(name, "text");
      return QString::fromStdString(text).trimmed();
    }
  };
  struct Issue {
    Scalar title, why, severity, confidence;
    enum class Steps { missing, list, other } steps = Steps::missing;
    QStringList fixSteps;
    bool badStep = false;
  };
  enum class Where { outside, top, issues, issue, steps, done };
  enum class Issues { missing, list, other };

  bool number(double v) { return scalar(Scalar{Scalar::Kind::number, {}, v}); }

  bool scalar(Scalar v) {
    if (skip_ > 0) return true;
    switch (where_) {
      case Where::top:
        if (key_ == "summary") summary_ = std::move(v);
        if (key_ == "notes") notes_ = std::move(v);
        if (key_ == "issues")
          issues_ = v.kind == Scalar::Kind::missing ? Issues::missing : Issues::other;
        return true;
      case Where::issues:
        ++listed_;
        return true;
      case Where::issue:
        if (key_ == "fix_steps")
          issue_.steps =
              v.kind == Scalar::Kind::missing ? Issue::Steps::missing : Issue::Steps::other;
        if (Scalar* m = issueMember()) *m = std::move(v);
        return true;
      case Where::steps:
        if (v.kind == Scalar::Kind::text) {
          QString step = QString::fromStdString(v.text).trimmed();
          if (!step.isEmpty()) issue_.fixSteps << std::move(step);
        } else if (v.kind != Scalar::Kind::missing) {
          issue_.badStep = true;
        }
        return true;
      default:
        return true;
    }
  }

  // An object or list where the result wants none: the member reads as wrongly
  // typed and its contents are passed over.
  bool container() {
    if (where_ == Where::top) {
      if (key_ == "issues") issues_ = Issues::other;
      scalarOf(key_ == "summary" ? &summary_ : key_ == "notes" ? &notes_ : nullptr);
    } else if (where_ == Where::issue) {
      if (key_ == "fix_steps") issue_.steps = Issue::Steps::other;
      scalarOf(issueMember());
    } else if (where_ == Where::issues) {
      ++listed_;
    } else if (where_ == Where::steps) {
      issue_.badStep = true;
    }
    skip_ = 1;
    return true;
  }
  static void scalarOf(Scalar* m) {
    if (m) *m = Scalar::other();
  }

  Scalar* issueMember() {
    if (key_ == "title") return &issue_.title;
    if (key_ == "why") return &issue_.why;
    if (key_ == "severity") return &issue_.severity;
    if (key_ == "confidence") return &issue_.confidence;
    return nullptr;
  }

  void finishIssue() {
    if (!itemError_.empty()) return;
    try {
      AiIssue issue;
      issue.title = issue_.title.trimmedText("title");
      issue.why = issue_.why.trimmedText("why");
      if (issue_.steps == Issue::Steps::other) refuseAnswer("fix_steps", "a list");
      if (issue_.steps == Issue::Steps::list) {
        if (issue_.badStep) refuseAnswer("fix_steps", "a list of texts");
        issue.fixSteps = std::move(issue_.fixSteps);
      }
      const Scalar& c = issue_.confidence;
      if (c.kind == Scalar::Kind::text || c.kind == Scalar::Kind::other)
        refuseAnswer("confidence", "a number");
      if (c.kind == Scalar::Kind::number) issue.confidence = std::clamp(c.number, 0.0, 1.0);
      // Anything else the AI wrote for a severity counts as low.
      if (issue_.severity.kind == Scalar::Kind::text) {
        const QString text = QString::fromStdString(issue_.severity.text).toLower();
        if (text == QLatin1String("high")) issue.severity = Severity::high;
        if (text == QLatin1String("medium")) issue.severity = Severity::medium;
      }
      if (!issue.title.isEmpty()) items_ << std::move(issue);
    } catch (const MvBadTriageAnswer& e) {
      itemError_ = e.what();
    }
  }

  Where where_ = Where::outside;
  int skip_ = 0;  // depth inside a value passed over
  std::string key_;
  Scalar summary_, notes_;
  Issues issues_ = Issues::missing;
  qsizetype listed_ = 0;  // the list's members of any kind
  QList<AiIssue> items_;
  std::string itemError_;  // the first wrongly typed member of an issue
  Issue issue_;
};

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
    disks << disk.mount + u' ' + QString::number(mvWholePercent(disk.percentUsed)) + u'%';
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
  const QByteArray utf8 = text.toUtf8();
  const auto object = extractObject(viewOf(utf8));
  if (!object) return std::nullopt;
  return QString::fromUtf8(object->data(), qsizetype(object->size()));
}

QString mvDropTrailingCommas(const QString& text) {
  return QString::fromStdString(dropTrailingCommas(viewOf(text.toUtf8())));
}

std::optional<AiTriageResult> parseAiTriage(const QString& answer) {
  const QByteArray utf8 = answer.toUtf8();
  const std::optional<std::string_view> object = extractObject(viewOf(utf8));
  if (!object) return std::nullopt;
  TriageReader reader;
  if (!reader.read(*object) && !reader.read(dropTrailingCommas(*object))) return std::nullopt;
  return reader.result();
}

namespace {

// The triage request itself, once the gate let it through.
void askForTriage(MvAiStores& stores, const QString& user,
                  std::function<void(AiTriageState)> done) {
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

}  // namespace

void runAiTriage(MvAiStores& stores, const Diagnostics& d, const QList<Finding>& findings,
                 std::function<void(AiTriageState)> done) {
  const QString user = buildAiTriagePrompt(d, findings);
  aiTriageGateReasonWhenReady(stores,
                              [user, done](MvAiStores& ready, std::optional<QString> reason) {
                                if (reason) return done(AiTriageState::gated(*reason));
                                askForTriage(ready, user, done);
                              });
}

}  // namespace mirvan
