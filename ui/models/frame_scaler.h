#pragma once
// Smooth scaling of a frame as it is drawn, its rows shared out among a few
// threads. Bilinear filtering of a full frame costs several times copying it
// and is the one per-frame pass that splits cleanly: every device row is
// worked out on its own, so each thread takes a band of rows.
//
// Two ways: draw() runs the raster painter's own smooth transform for each
// band (any transform; the pixels are those one painter draws), scale() is a
// bilinear scaler of its own for the common case of a frame scaled and moved
// into a 32-bit raster image, a few times cheaper than the painter's general
// transform.

#include <QImage>
#include <QPointF>
#include <QRegion>
#include <QTransform>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace mirvan {

class FrameScaler {
 public:
  // The process's scaler; its threads live as long as the process and sleep
  // between frames.
  static FrameScaler& shared();

  explicit FrameScaler(int bands);
  ~FrameScaler();
  FrameScaler(const FrameScaler&) = delete;
  FrameScaler& operator=(const FrameScaler&) = delete;

  // Draws `image` through `transform` (image pixels to `target` pixels) with
  // smooth filtering, inside `clip` (target pixels). Returns when every band
  // is done. Allocates nothing on the calling thread.
  void draw(QImage& target, const QRegion& clip, const QTransform& transform, const QImage& image);

  // Whether scale() takes these images: 32 bits a pixel, opaque frame.
  static bool canScale(const QImage& target, const QImage& image);
  // Writes `image` scaled by (sx, sy) with its top-left corner at `origin`
  // (target pixels) into the pixels of `target` inside both `clip` (no
  // limit when empty) and `area`, bilinear, the frame's edge pixels repeated outward; every such
  // pixel is written. Returns when every band is done; allocates nothing once
  // its tables fit the sizes (they are kept from one frame to the next).
  void scale(QImage& target, const QRegion& clip, const QRect& area, QPointF origin, double sx,
             double sy, const QImage& image);

  int bands() const { return static_cast<int>(workers_.size()) + 1; }

 private:
  struct Job {
    bool bilinear = false;
    QImage* target = nullptr;
    const QRegion* clip = nullptr;
    const QTransform* transform = nullptr;
    const QImage* image = nullptr;
    QRect area;
    uchar* bits = nullptr;
    qsizetype stride = 0;
    QPointF origin;
    double sx = 1;
    double sy = 1;
  };
  void drawBand(const Job& job, int band) const;
  void scaleBand(const Job& job, int band);
  void runJob(const Job& job);
  void run(int band);

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  Job job_;
  std::uint64_t generation_ = 0;
  int pending_ = 0;
  bool stopping_ = false;

  // scale(): for each target column of the clip's bounds, the frame column
  // left of its sample and the weight of the one right of it (0..256); a
  // row of vertically blended pixels per band.
  std::vector<std::int32_t> columnX_;
  std::vector<std::uint32_t> columnWeight_;
  std::vector<std::uint16_t> columnWeights_;  // the same as 16-bit lanes: 256 - w twice, w twice
  std::vector<std::vector<std::uint32_t>> rows_;
};

}  // namespace mirvan
