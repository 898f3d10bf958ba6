// The window server's list of on-screen windows.
#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>

#include <cmath>
#include <limits>

#include "main/ui_tree.h"

namespace mirvan::agentd {
namespace {

std::string text_of(CFDictionaryRef dict, CFStringRef key) {
  const auto value = static_cast<CFTypeRef>(CFDictionaryGetValue(dict, key));
  if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) return {};
  const auto str = static_cast<CFStringRef>(value);
  const CFIndex max =
      CFStringGetMaximumSizeForEncoding(CFStringGetLength(str), kCFStringEncodingUTF8) + 1;
  std::string out(static_cast<std::size_t>(max), '\0');
  if (!CFStringGetCString(str, out.data(), max, kCFStringEncodingUTF8)) return {};
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

// A number read as a double and truncated (saturating), or as a 64-bit integer, or 0.
std::int64_t number_of(CFDictionaryRef dict, const char* key) {
  const CFStringRef name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
  const auto value = static_cast<CFTypeRef>(CFDictionaryGetValue(dict, name));
  CFRelease(name);
  if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID()) return 0;
  const auto number = static_cast<CFNumberRef>(value);
  double d = 0;
  if (CFNumberGetValue(number, kCFNumberFloat64Type, &d)) {
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
  }
  std::int64_t i = 0;
  if (CFNumberGetValue(number, kCFNumberSInt64Type, &i)) return i;
  return 0;
}

}  // namespace

std::variant<std::vector<WindowInfo>, std::string> list_windows() {
  const CFArrayRef list = CGWindowListCopyWindowInfo(
      kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements, kCGNullWindowID);
  if (list == nullptr) return std::string("CGWindowListCopyWindowInfo returned null");
  std::vector<WindowInfo> windows;
  for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
    const auto item = static_cast<CFTypeRef>(CFArrayGetValueAtIndex(list, i));
    if (item == nullptr || CFGetTypeID(item) != CFDictionaryGetTypeID()) continue;
    const auto dict = static_cast<CFDictionaryRef>(item);
    WindowInfo w;
    w.app = text_of(dict, kCGWindowOwnerName);
    w.title = text_of(dict, kCGWindowName);
    if (w.app.empty() && w.title.empty()) continue;
    const auto bounds = static_cast<CFTypeRef>(CFDictionaryGetValue(dict, kCGWindowBounds));
    if (bounds != nullptr && CFGetTypeID(bounds) == CFDictionaryGetTypeID()) {
      const auto b = static_cast<CFDictionaryRef>(bounds);
      w.x = number_of(b, "X");
      w.y = number_of(b, "Y");
      w.w = number_of(b, "Width");
      w.h = number_of(b, "Height");
    }
    windows.push_back(std::move(w));
  }
  CFRelease(list);
  return windows;
}

}  // namespace mirvan::agentd
