// Small helpers every part of the App shares: option booleans, translation with
// the brand rewrite, peer IDs and product links, human-readable sizes and
// durations, plural forms, the test log and the cloud authorisation header.
// Everything here is a plain function so that it can be used from any engine.
#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <optional>

namespace mirvan {

// Values the build fixes. They are settings of the build, not of the user.
namespace build_settings {
// HTTPS base address of the cloud service, without a trailing "/".
inline constexpr const char* kCloudAddress = "https://cloud.mirvan.example";
// The product's cloud host (used by the brand rewrite for billing links).
inline constexpr const char* kCloudHost = "cloud.mirvan.example";
// The product's web domain and the second brand's web domain.
inline constexpr const char* kWebDomain = "mirvan.example";
inline constexpr const char* kSecondBrandDomain = "zolta.example";
// The relay host the side bar's footer and the settings page name.
inline constexpr const char* kRelayHost = "relay.mirvan.example";
// The product's web site.
inline constexpr const char* kWebSite = "https://mirvan.example";
}  // namespace build_settings

// ---- Option conventions ---------------------------------------------------

// Reads an option text as a boolean by the family of its key: "enable-" keys are on
// unless "N"; "allow-" keys, "stop-service" and "direct-server" are on only when "Y";
// every other key is on unless "N" or empty.
bool optionToBool(const QString& key, const QString& value);

// The text that stores `on` under `key`, by the same families: "enable-" keys store
// on as "" and off as "N"; "allow-" keys on as "Y" and off as ""; others "Y"/"N".
QString boolToOption(const QString& key, bool on);

// ---- Translation ------------------------------------------------------------

// The core's translation function: (text, locale) -> translated text, or the text
// itself when the core has none. May throw.
using CoreTranslator = std::function<QString(const QString& text, const QString& locale)>;

// Replaces the second brand's name and domains in a visible text by the product's,
// keeping the header name "X-Zolta-Secret" intact.
QString mvRewriteBrandCopy(const QString& text);

// Every visible text goes through this: the core's translation for the interface
// language ("ru"),
// then the brand rewrite. "Failed to ...: reason" texts are translated part by part.
// Never fails: any error gives the input back unchanged.
QString mvTranslate(const QString& text, const CoreTranslator& core);

// ---- Peer IDs and product links --------------------------------------------

// Groups a numeric peer ID in threes from the right ("123456789" -> "123 456 789").
// Spaces in the input are ignored; a non-numeric input is returned unchanged.
QString formatID(const QString& id);

// True for a peer ID a window may be opened for: 6 to 10 digits, or a Latin letter
// followed by 5 to 15 letters, digits or underscores (the address book's rule).
// Spaces are ignored, so "123 456 789" is well formed.
bool mvIsWellFormedPeerId(const QString& id);

// The peer ID with every space removed.
QString mvCompactPeerId(const QString& id);

// The peer ID a product link carries: the rest of the path after "/new/" when the
// link's authority is exactly "connection"; none otherwise. The scheme is not read.
std::optional<QString> uniLinkPeer(const QString& uri);

// The value that follows "--connect" in the launch arguments, or none when the flag
// is absent, last, or followed by an empty text.
std::optional<QString> connectArgFrom(const QStringList& args);

// What a "--connect" value or a product link asks for.
struct ConnectTarget {
  enum class Kind { kNone, kPeer, kInvalid };
  Kind kind = Kind::kNone;
  QString peerId;  // compact (no spaces) when kind is kPeer
  QString reason;  // why nothing opens, for the log, when kind is kInvalid
};

// Classifies a "--connect" value: a "mirvan://" or "zolta://" link is parsed as a
// product link; any other text is taken as a peer ID. Only well-formed peer IDs give
// kPeer; everything else gives kInvalid with a reason to log.
ConnectTarget connectTargetFor(const QString& value);

// The peer a product link (any scheme) asks to connect to, used for links arriving in
// core events. Invalid links or peers give kInvalid; links without a peer give kNone.
ConnectTarget linkTargetFor(const QString& uri);

// ---- Human-readable values --------------------------------------------------

// "1023.00 B", "1.00 KB", "1.50 MB", "1.00 GB".
QString readableFileSize(double bytes);

// "HH:MM:SS" from whole seconds; hours may have more than two digits.
QString formatDurationToTime(qint64 seconds);

enum class MvPluralForm { one, few, many };

// The plural form of `n` in the language of `locale` (Slavic rules for ru, uk, be,
// pl, cs, sk, sr and hr; one/many otherwise).
MvPluralForm mvPluralFormFor(qint64 n, const QString& locale = QStringLiteral("ru"));

// The region label of a relay address ("host:port"), or the host itself when it is
// not a known relay.
QString mvRegionBadgeLabel(const QString& relayAddress);

// The message of a caught exception, as a text to show or log.
QString exceptionText(const std::exception& e);

// ---- Timers -----------------------------------------------------------------

// Runs `fn` once after `ms` milliseconds on the caller's thread, unless `context` is
// destroyed first. Time-driven shell behaviour takes one of these so that tests can
// fire it by hand instead of waiting.
using MvDelay = std::function<void(int ms, QObject* context, std::function<void()> fn)>;

// The delay on Qt's timers.
MvDelay mvQtDelay();

// ---- Logs and headers -------------------------------------------------------

// Appends "<ms since epoch> [ui] <message>" to the test log in the temporary
// directory; never fails.
void mvTestLog(const QString& message);

// The file the test log is written to.
QString mvTestLogPath();

// {"Authorization": "Token <token>"}, or an empty map when there is no token.
QMap<QString, QString> httpHeadersForToken(const QString& accessToken);

}  // namespace mirvan
