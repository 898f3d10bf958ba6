#pragma once
// Smooth scaling of a frame as it is drawn, its rows shared out among a few
// threads. Bilinear filtering of a full frame costs several times copying it
// and is the one per-frame pass that splits cleanly: every device row is
// worked out on its own, so the rows are cut into pieces that the threads take
// one at a time. The calling thread takes pieces too, so a worker that has not
// been given a core yet holds up no frame: the caller only ever waits for a
// piece another thread has already started.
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
#include <atomic>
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
  // smooth filtering, inside `clip` (target pixels). Returns when every piece
  // is done. Allocates nothing on the calling thread.
  void draw(QImage& target, const QRegion& clip, const QTransform& transform, const QImage& image);

  // Whether scale() takes these images: 32 bits a pixel, opaque frame.
  static bool canScale(const QImage& target, const QImage& image);
  // Writes `image` scaled by (sx, sy) with its top-left corner at `origin`
  // (target pixels) into the pixels of `target` inside both `clip` (no
  // limit when empty) and `area`, bilinear, the frame's edge pixels repeated outward; every such
  // pixel is written. Returns when every piece is done; allocates nothing once
  // its tables fit the sizes (they are kept from one frame to the next).
  void scale(QImage& target, const QRegion& clip, const QRect& area, QPointF origin, double sx,
             double sy, const QImage& image);

  // Copies `image` with its top-left corner at the whole-pixel `origin` into
  // the pixels of `target` inside `clip` (no limit when empty): the words the
  // painter's blit writes, the rows shared out among the threads. Takes the
  // images canScale() takes; allocates nothing.
  void copy(QImage& target, const QRegion& clip, QPoint origin, const QImage& image);

  // The threads that work on a frame, the caller's included.
  int bands() const { return static_cast<int>(workers_.size()) + 1; }

 private:
  enum class Way { draw, scale, copy };
  struct Job {
    Way way = Way::draw;
    int pieces = 1;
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
  void drawPiece(const Job& job, int piece) const;
  void scalePiece(const Job& job, int piece, int thread);
  void copyPiece(const Job& job, int piece) const;
  void runJob(const Job& job);
  // Takes and does pieces of the job of `generation` until none is left.
  void work(const Job& job, std::uint32_t generation, int thread);
  void run(int thread);

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  Job job_;
  std::uint32_t generation_ = 0;
  bool stopping_ = false;
  // The job's generation (high half) and its next piece to take (low half):
  // a worker still holding an older job takes nothing from a newer one.
  std::atomic<std::uint64_t> next_{0};
  std::atomic<int> finished_{0};

  // scale(): for each target column of the clip's bounds, the frame column
  // left of its sample and the weight of the one right of it (0..256); a
  // row of vertically blended pixels per thread.
  std::vector<std::int32_t> columnX_;
  std::vector<std::uint32_t> columnWeight_;
  std::vector<std::uint16_t> columnWeights_;  // the same as 16-bit lanes: 256 - w twice, w twice
  std::vector<std::vector<std::uint32_t>> rows_;
};

}  // namespace mirvan
