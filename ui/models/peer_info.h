#pragma once
// What the peer tells about itself in "peer_info" and "switch_display".

#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mirvan {

// One display of the peer, in the peer's desktop coordinates.
struct Display {
  double x = 0;
  double y = 0;
  int width = 1080;
  int height = 720;

  // Byte length of one BGRA frame (or RGBA picture) of this size: the only
  // length a frame of this display may have. Zero for empty or negative sizes.
  std::int64_t frameByteLength() const;
  bool isLandscape() const { return width > height; }
};

struct PeerInfo {
  QString version;
  QString username;
  QString hostname;
  QString platform;  // "Android" is the one value the UI tests for
  bool sasEnabled = false;
  int currentDisplay = 0;
  // Shared so that FfiModel::display() can be the very list entry and a
  // later switch_display shows in both.
  std::vector<std::shared_ptr<Display>> displays;
};

// What a peer may say about its screens. An origin, a cursor position or a hotspot
// lies within this far of 0 either way, and a display's side is at most
// kMvDisplaySideLimit pixels: sixty-four displays of that side fit side by side.
// A peer that sends more (1e300, a number beyond any integer) is held to these where
// its number enters, so that nothing the App computes from them leaves the range of
// the integers it converts to.
inline constexpr int kMvDisplaySideLimit = 1 << 15;
inline constexpr double kMvPeerCoordinateLimit = double(1 << 21);
// A peer's coordinate held within ±kMvPeerCoordinateLimit.
double mvPeerCoordinate(double value);
// A peer's display side held within 0..kMvDisplaySideLimit.
int mvDisplaySide(long long value);

// Byte length of a width x height picture at 4 bytes a pixel; 0 when either
// side is not positive or the size cannot be represented.
std::int64_t mvPixelByteLength(std::int64_t width, std::int64_t height);

// Parses the "displays" text of peer_info: a JSON list of objects with numeric
// "x", "y" and integer "width", "height", each held within the limits above. Throws
// SessionEventError when the text or any element is malformed.
std::vector<std::shared_ptr<Display>> mvParseDisplays(const std::string& jsonText);

}  // namespace mirvan
