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

// Byte length of a width x height picture at 4 bytes a pixel; 0 when either
// side is not positive or the size cannot be represented.
std::int64_t mvPixelByteLength(std::int64_t width, std::int64_t height);

// Parses the "displays" text of peer_info: a JSON list of objects with numeric
// "x", "y" and integer "width", "height". Throws SessionEventError when the text
// or any element is malformed.
std::vector<std::shared_ptr<Display>> mvParseDisplays(const std::string& jsonText);

}  // namespace mirvan
