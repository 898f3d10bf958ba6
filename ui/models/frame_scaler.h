#pragma once
// Smooth scaling of a frame as it is drawn, its rows shared out among a few
// threads. Bilinear filtering of a full frame costs several times copying it
// and is the one per-frame pass that splits cleanly: every device row is
// worked out on its own, so each thread draws a band of rows through the same
// transform and the pixels come out as one painter would draw them.

#include <QImage>
#include <QRegion>
#include <QTransform>
#include <condition_variable>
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

  int bands() const { return static_cast<int>(workers_.size()) + 1; }

 private:
  struct Job {
    QImage* target = nullptr;
    const QRegion* clip = nullptr;
    const QTransform* transform = nullptr;
    const QImage* image = nullptr;
  };
  void drawBand(const Job& job, int band) const;
  void run(int band);

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  Job job_;
  std::uint64_t generation_ = 0;
  int pending_ = 0;
  bool stopping_ = false;
};

}  // namespace mirvan
