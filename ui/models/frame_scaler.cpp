#include "models/frame_scaler.h"

#include <QPainter>
#include <algorithm>

namespace mirvan {

FrameScaler& FrameScaler::shared() {
  // Never destroyed: a window may still paint while the process's statics go.
  static FrameScaler* scaler = [] {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    return new FrameScaler(std::clamp(cores, 1, 4));
  }();
  return *scaler;
}

FrameScaler::FrameScaler(int bands) {
  for (int band = 1; band < bands; ++band) workers_.emplace_back([this, band] { run(band); });
}

FrameScaler::~FrameScaler() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void FrameScaler::drawBand(const Job& job, int band) const {
  QImage& target = *job.target;
  const int rows = target.height();
  const int top = rows * band / bands();
  const int bottom = rows * (band + 1) / bands();
  if (bottom <= top) return;
  // A header over this band's rows of the same memory: painters of different
  // bands never share a device.
  QImage slice(target.bits() + static_cast<qsizetype>(top) * target.bytesPerLine(), target.width(),
               bottom - top, target.bytesPerLine(), target.format());
  QPainter p(&slice);
  p.setClipRegion(job.clip->translated(0, -top));
  p.setRenderHint(QPainter::SmoothPixmapTransform, true);
  p.setTransform(*job.transform * QTransform::fromTranslate(0, -top));
  p.drawImage(QPointF(0, 0), *job.image);
}

void FrameScaler::run(int band) {
  std::uint64_t seen = 0;
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      job = job_;
    }
    drawBand(job, band);
    {
      std::lock_guard lock(mutex_);
      --pending_;
    }
    done_.notify_one();
  }
}

void FrameScaler::draw(QImage& target, const QRegion& clip, const QTransform& transform,
                       const QImage& image) {
  const Job job{&target, &clip, &transform, &image};
  {
    std::lock_guard lock(mutex_);
    job_ = job;
    pending_ = static_cast<int>(workers_.size());
    ++generation_;
  }
  wake_.notify_all();
  drawBand(job, 0);
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return pending_ == 0; });
}

}  // namespace mirvan
