// One streamed request of the agent to its provider, in the provider's API style:
// the request bytes, the server-sent-event reading as bytes arrive, and the
// interpretation of each style's events into answer text, tool calls and token
// counts.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "models/ai/agent_tools.h"
#include "models/ai/ai_catalogue.h"
#include "models/ai/sse_lines.h"

namespace mirvan {

class MvAiStores;

using MvTextPiece = std::function<void(const QString&)>;

struct MvStreamRequest {
  QString url;
  QList<QPair<QByteArray, QByteArray>> headers;  // before "accept: text/event-stream"
  QByteArray body;
};

// Request bodies, byte for byte as the providers get them.
QByteArray mvOpenAiStreamBody(const QString& model, const QList<MvTurn>& history,
                              const QString& system, const QList<MvAgentTool>& tools,
                              bool includeUsage);
QByteArray mvAnthropicStreamBody(const QString& model, const QList<MvTurn>& history,
                                 const QString& system, const QList<MvAgentTool>& tools);
QByteArray mvGeminiStreamBody(const QList<MvTurn>& history, const QString& system,
                              const QList<MvAgentTool>& tools);

// Interprets the data lines of one style. OpenAI-compatible (also GigaChat and
// YandexGPT), Anthropic and Gemini events differ; the line rules are shared.
class MvSseEventParser {
 public:
  // `style` picks the event format: anthropic, google, or any other for the
  // OpenAI-compatible one.
  MvSseEventParser(MvAiTransport style, MvTextPiece onText);
  // One line of the body; false once the stream says it is over ("[DONE]").
  bool line(QByteArrayView line);
  MvLlmReply finish();

 private:
  struct Accumulator {
    QString id;
    QString name;
    QByteArray arguments;
  };
  void openAiEvent(const MvJson& e);
  void anthropicEvent(const MvJson& e);
  void geminiEvent(const MvJson& e);
  void text(const std::string& piece);

  enum class Format { openai, anthropic, gemini } format_;
  MvTextPiece onText_;
  MvLlmReply reply_;
  // Keyed by the provider's index: a huge index costs one node, never a gap.
  std::map<long long, Accumulator> calls_;
};

// Reads a whole streamed response: line ends found as bytes arrive, each whole line
// handed to the parser.
class MvSseFeed {
 public:
  explicit MvSseFeed(MvSseEventParser& parser, std::function<bool()> cancelled = {})
      : parser_(parser), cancelled_(std::move(cancelled)) {}
  // False once reading should stop (the stream is over, the run was cancelled, or
  // a line grew longer than the splitter keeps).
  bool bytes(const char* data, qsizetype n);
  void end();
  bool overflowed() const { return lines_.overflowed(); }

 private:
  MvSseEventParser& parser_;
  std::function<bool()> cancelled_;
  MvSseLineSplitter lines_;
  bool stopped_ = false;
};

// How long a request waits for the response head, and then for each piece of the
// stream.
inline constexpr int kStreamLimitMs = 90'000;
// How much of an error answer's body is kept: its start is all that is shown.
inline constexpr qsizetype kErrorBodyLimit = 64 * 1024;

// The reply or the failure text of one request.
struct MvStreamOutcome {
  std::optional<MvLlmReply> reply;
  QString error;
};

// `_complete`: one request to `provider` in its style. `cancelled` is read before
// every line; a cancelled request answers what it has so far.
void mvCompleteStreaming(MvAiStores& stores, const MvAiProvider& provider, const QString& model,
                         const QString& key, const QList<MvTurn>& history, const QString& system,
                         const QList<MvAgentTool>& tools, MvTextPiece onText,
                         std::shared_ptr<bool> cancelled,
                         std::function<void(const MvStreamOutcome&)> done);

// An RFC 4122 version-4 UUID from the secure random source.
QString mvUuid4();

}  // namespace mirvan
