// AI triage: a compact text view of one diagnostics record and its rule findings
// goes to the active AI provider, which answers with one JSON object (summary,
// ranked issues with fixes, notes). Providers wrap, decorate and sometimes break
// JSON, so the parser is tolerant and the triage asks once more before it gives up.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <stdexcept>

#include "models/ai/health_rules.h"

namespace mirvan {

class MvAiStores;

struct AiIssue {
  QString title;  // never empty
  QString why;
  QStringList fixSteps;  // none empty
  Severity severity = Severity::low;
  double confidence = 0.0;  // 0..1

  bool operator==(const AiIssue&) const = default;
};

struct AiTriageResult {
  QString summary;
  QList<AiIssue> issues;  // in the answer's order
  QString notes;

  bool operator==(const AiTriageResult&) const = default;
};

enum class AiKind { gated, loading, ready, error };

struct AiTriageState {
  AiKind kind = AiKind::loading;
  std::optional<AiTriageResult> result;  // only when ready
  QString message;                       // the gate reason, or the error text

  static AiTriageState gated(const QString& reason) { return {AiKind::gated, {}, reason}; }
  static AiTriageState loading() { return {AiKind::loading, {}, {}}; }
  static AiTriageState ready(AiTriageResult r) { return {AiKind::ready, std::move(r), {}}; }
  static AiTriageState error(const QString& message) { return {AiKind::error, {}, message}; }
};

// What the session health card shows: checking, the findings, or why there are none.
enum class TriageKind { loading, ready, unavailable };

struct TriageState {
  TriageKind kind = TriageKind::loading;
  QList<Finding> findings;  // only when ready
  QString message;          // only when unavailable

  static const TriageState& loading() {
    static const TriageState state;
    return state;
  }
  static TriageState ready(QList<Finding> findings) {
    return {TriageKind::ready, std::move(findings), {}};
  }
  static TriageState unavailable(const QString& message) {
    return {TriageKind::unavailable, {}, message};
  }
};

// An answer that decoded to an object whose members have the wrong types: no
// re-ask helps there.
struct MvBadTriageAnswer : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The system text, after the brand rewrite.
QString aiTriageSystemPrompt();
QString buildAiTriagePrompt(const Diagnostics& d, const QList<Finding>& findings);
QString aiTriageRetryPrompt(const QString& user);

// The first JSON object of `answer`, decoded (with trailing commas dropped when it
// does not decode as it is) and mapped; none when there is no usable object.
// Throws MvBadTriageAnswer for wrongly typed members.
std::optional<AiTriageResult> parseAiTriage(const QString& answer);

// The text from the first "{" to its matching "}", or none.
std::optional<QString> mvExtractJsonObject(const QString& text);
// The text without commas (outside strings) that only blanks separate from a
// closing "}" or "]".
QString mvDropTrailingCommas(const QString& text);

// "%.shortest" with a fraction part always: 50.0, 45.25.
QString mvShortestDouble(double value);

// Gated (no key), ready or error; never fails. The key is looked for once the
// window's keychain has answered. One counted call ("triage") of at most two
// completions.
void runAiTriage(MvAiStores& stores, const Diagnostics& d, const QList<Finding>& findings,
                 std::function<void(AiTriageState)> done);

}  // namespace mirvan
