#include "common/alpha_blur.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace mirvan::kit {

// The passes run on a plane of alpha bytes, the vertical ones row by row with
// a running sum per column: walking the image's columns of 32-bit pixels
// missed the cache at every pixel. A row the same as the one before it (most
// of a shadow's rows are) gives the same row again.
void mvBoxBlurAlpha(QImage& image, int r) {
  const int w = image.width();
  const int h = image.height();
  if (r <= 0 || w == 0 || h == 0) return;
  // Each pixel is a sum over 2r + 1 pixels divided by 2r + 1: a multiply by
  // the rounded-up reciprocal and a shift give the same quotient for sums up
  // to 255 (2r + 1) while 2r + 1 stays below 65,000, in a fraction of a
  // division's time.
  const uint64_t reciprocal = ((uint64_t{1} << 40) + 2 * r) / (2 * r + 1);
  auto average = [reciprocal](int sum) {
    return static_cast<uchar>((static_cast<uint64_t>(sum) * reciprocal) >> 40);
  };
  const size_t width = static_cast<size_t>(w);
  std::vector<uchar> plane(width * static_cast<size_t>(h));
  std::vector<uchar> out(plane.size());
  auto row = [&](std::vector<uchar>& v, int y) { return v.data() + width * static_cast<size_t>(y); };
  for (int y = 0; y < h; ++y) {
    const auto* px = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    uchar* a = row(plane, y);
    for (int x = 0; x < w; ++x) a[x] = static_cast<uchar>(qAlpha(px[x]));
  }
  auto horizontal = [&] {
    for (int y = 0; y < h; ++y) {
      const uchar* in = row(plane, y);
      uchar* o = row(out, y);
      if (y > 0 && std::memcmp(in, row(plane, y - 1), width) == 0) {
        std::memcpy(o, row(out, y - 1), width);
        continue;
      }
      int sum = 0;
      for (int i = -r; i <= r; ++i) sum += in[std::clamp(i, 0, w - 1)];
      for (int i = 0; i < w; ++i) {
        o[i] = average(sum);
        sum += in[std::min(i + r + 1, w - 1)];
        sum -= in[std::max(i - r, 0)];
      }
    }
    plane.swap(out);
  };
  std::vector<int> sums(width);
  auto vertical = [&] {
    std::fill(sums.begin(), sums.end(), 0);
    for (int i = -r; i <= r; ++i) {
      const uchar* in = row(plane, std::clamp(i, 0, h - 1));
      for (int x = 0; x < w; ++x) sums[static_cast<size_t>(x)] += in[x];
    }
    for (int y = 0; y < h; ++y) {
      uchar* o = row(out, y);
      const uchar* add = row(plane, std::min(y + r + 1, h - 1));
      const uchar* sub = row(plane, std::max(y - r, 0));
      for (int x = 0; x < w; ++x) {
        int& sum = sums[static_cast<size_t>(x)];
        o[x] = average(sum);
        sum += add[x] - sub[x];
      }
    }
    plane.swap(out);
  };
  for (int k = 0; k < 3; ++k) {
    horizontal();
    vertical();
  }
  for (int y = 0; y < h; ++y) {
    auto* px = reinterpret_cast<QRgb*>(image.scanLine(y));
    const uchar* a = row(plane, y);
    for (int x = 0; x < w; ++x) px[x] = (px[x] & 0x00FFFFFFu) | (QRgb{a[x]} << 24);
  }
}

}  // namespace mirvan::kit
