#include "models/frame_scaler.h"

#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstring>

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

void FrameScaler::drawPiece(const Job& job, int piece) const {
  QImage& target = *job.target;
  const int rows = target.height();
  const int top = rows * piece / job.pieces;
  const int bottom = rows * (piece + 1) / job.pieces;
  if (bottom <= top) return;
  // A header over this piece's rows of the same memory: painters of different
  // pieces never share a device.
  QImage slice(target.bits() + static_cast<qsizetype>(top) * target.bytesPerLine(), target.width(),
               bottom - top, target.bytesPerLine(), target.format());
  QPainter p(&slice);
  p.setClipRegion(job.clip->translated(0, -top));
  p.setRenderHint(QPainter::SmoothPixmapTransform, true);
  p.setTransform(*job.transform * QTransform::fromTranslate(0, -top));
  p.drawImage(QPointF(0, 0), *job.image);
}

namespace {

// A pause inside a spin: lets the core's other thread run and saves power.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Bilinear blends of 0xAARRGGBB pixels, two channels per 16-bit lane:
// (a * (256 - w) + b * w + 128) / 256 for each channel, w in 0..256. The
// largest lane value, 255 * 256 + 128, stays below 65536.
inline std::uint32_t blend(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
  const std::uint32_t iw = 256 - w;
  const std::uint32_t rb =
      (((a & 0x00ff00ffu) * iw + (b & 0x00ff00ffu) * w + 0x00800080u) >> 8) & 0x00ff00ffu;
  const std::uint32_t ag =
      (((a >> 8) & 0x00ff00ffu) * iw + ((b >> 8) & 0x00ff00ffu) * w + 0x00800080u) & 0xff00ff00u;
  return rb | ag;
}

// Vectors of 16-bit lanes (one vector multiply per half on every processor
// the compilers know).
using U32x4 = std::uint32_t __attribute__((vector_size(16)));
using U16x8 = std::uint16_t __attribute__((vector_size(16)));

using U64x2 = std::uint64_t __attribute__((vector_size(16)));

// Two neighbouring pixels per 64-bit lane, {a0, b0, a1, b1}, blended with
// the weights {256 - w0, w0, 256 - w1, w1} spread over each pixel's two
// 16-bit lanes: lanes 0 and 2 of the result hold a0-b0 and a1-b1.
inline U32x4 blendPairs(U32x4 v, U16x8 weights) {
  const U16x8 rb = (U16x8)(v & 0x00ff00ffu) * weights;
  const U16x8 ag = (U16x8)((v >> 8) & 0x00ff00ffu) * weights;
  const U32x4 rb32 = (U32x4)rb;
  const U32x4 ag32 = (U32x4)ag;
  const U16x8 rbSum =
      ((U16x8)rb32 + (U16x8)__builtin_shufflevector(rb32, rb32, 1, 0, 3, 2) + 0x80) >> 8;
  const U16x8 agSum = (U16x8)ag32 + (U16x8)__builtin_shufflevector(ag32, ag32, 1, 0, 3, 2) + 0x80;
  return ((U32x4)rbSum & 0x00ff00ffu) | ((U32x4)agSum & 0xff00ff00u);
}

// Eight pixels at a time where the processor has 256-bit vectors (a second
// version of the function for those, chosen once when the library loads):
// this pass reads two frame rows for every target row and is about half of
// the scaler's time. Elsewhere the compiler splits the same code in halves.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_ADDRESS__)
#define MV_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define MV_WIDE_VECTORS
#endif

using U32x8 = std::uint32_t __attribute__((vector_size(32)));
using U16x16 = std::uint16_t __attribute__((vector_size(32)));

// One frame row blended from two, over frame columns [from, to).
MV_WIDE_VECTORS
void blendRows(const std::uint32_t* top, const std::uint32_t* bottom, std::uint32_t w,
               std::uint32_t* out, int from, int to) {
  if (w == 0) {
    std::memcpy(out + from, top + from, static_cast<size_t>(to - from) * 4);
    return;
  }
  const auto w16 = static_cast<std::uint16_t>(w);
  const U16x16 wv = {w16, w16, w16, w16, w16, w16, w16, w16,
                     w16, w16, w16, w16, w16, w16, w16, w16};
  const U16x16 iwv = 256 - wv;
  int x = from;
  // The arithmetic of blend() on eight pixels, written out here: a function
  // taking or returning these wide vectors would change the calling
  // convention.
  for (; x + 8 <= to; x += 8) {
    U32x8 a;
    U32x8 b;
    std::memcpy(&a, top + x, sizeof a);
    std::memcpy(&b, bottom + x, sizeof b);
    const U16x16 rb =
        ((U16x16)(a & 0x00ff00ffu) * iwv + (U16x16)(b & 0x00ff00ffu) * wv + 0x80) >> 8;
    const U16x16 ag =
        (U16x16)((a >> 8) & 0x00ff00ffu) * iwv + (U16x16)((b >> 8) & 0x00ff00ffu) * wv + 0x80;
    const U32x8 r = (U32x8)rb | ((U32x8)ag & 0xff00ff00u);
    std::memcpy(out + x, &r, sizeof r);
  }
  for (; x < to; ++x) out[x] = blend(top[x], bottom[x], w);
}

// Where target pixel `i` (its centre at i + 0.5) samples a frame `length`
// pixels long placed at `origin` with `scale`: the pixel left of (or above)
// the sample and the weight of the next one, 0..256, clamped at the edges.
void samplePlace(int i, double origin, double scale, int length, std::int32_t* at,
                 std::uint32_t* weight) {
  double u = (i + 0.5 - origin) / scale - 0.5;
  if (!(u > 0)) u = 0;  // also a NaN
  if (u > length - 1) u = length - 1;
  int x = static_cast<int>(u);
  int w = static_cast<int>((u - x) * 256 + 0.5);
  if (w == 256) {
    ++x;
    w = 0;
  }
  *at = x;
  *weight = static_cast<std::uint32_t>(w);
}

}  // namespace

bool FrameScaler::canScale(const QImage& target, const QImage& image) {
  auto fourBytes = [](QImage::Format f) {
    return f == QImage::Format_RGB32 || f == QImage::Format_ARGB32_Premultiplied;
  };
  // An opaque frame writes the same words into either target format.
  return fourBytes(target.format()) && image.format() == QImage::Format_RGB32 && !image.isNull() &&
         !target.isNull();
}

void FrameScaler::scale(QImage& target, const QRegion& clip, const QRect& area, QPointF origin,
                        double sx, double sy, const QImage& image) {
  const QRect bounds = (clip.isEmpty() ? area : clip.boundingRect() & area) & target.rect();
  if (bounds.isEmpty() || image.isNull() || !(sx > 0) || !(sy > 0)) return;
  const auto columns = static_cast<size_t>(bounds.width());
  if (columnX_.size() < columns) {
    columnX_.resize(columns);
    columnWeight_.resize(columns);
    columnWeights_.resize(columns * 4);
  }
  for (size_t i = 0; i < columns; ++i) {
    samplePlace(bounds.left() + static_cast<int>(i), origin.x(), sx, image.width(), &columnX_[i],
                &columnWeight_[i]);
    const auto w = static_cast<std::uint16_t>(columnWeight_[i]);
    const auto iw = static_cast<std::uint16_t>(256 - w);
    std::uint16_t* lanes = &columnWeights_[i * 4];
    lanes[0] = lanes[1] = iw;
    lanes[2] = lanes[3] = w;
  }
  // One blended row per thread, one pixel longer than the frame: the pixel
  // right of the last column repeats it.
  if (rows_.size() != static_cast<size_t>(bands())) rows_.resize(static_cast<size_t>(bands()));
  for (auto& row : rows_) {
    if (row.size() < static_cast<size_t>(image.width()) + 1)
      row.resize(static_cast<size_t>(image.width()) + 1);
  }
  Job job;
  job.way = Way::scale;
  job.clip = &clip;
  job.area = bounds;
  job.image = &image;
  // Taken here, once: bits() detaches a shared image, which must not happen
  // on several threads at once.
  job.bits = target.bits();
  job.stride = target.bytesPerLine();
  job.origin = origin;
  job.sx = sx;
  job.sy = sy;
  // Pieces of at least 16 rows, several per thread: one piece costs a few
  // tens of microseconds, so the last piece a late thread takes ends soon.
  job.pieces = std::clamp(bounds.height() / 16, 1, bands() * 8);
  runJob(job);
}

namespace {

// Calls rows(r, y0, y1) for each rectangle of the clip (the whole area when
// there is none) with the rows [y0, y1) of it that lie in piece `piece`.
template <typename Rows>
void forPieceRows(const QRect& bounds, const QRegion& clip, int piece, int pieces, Rows&& rows) {
  const int top = bounds.top() + bounds.height() * piece / pieces;
  const int bottom = bounds.top() + bounds.height() * (piece + 1) / pieces;  // exclusive
  if (bottom <= top) return;
  const QRect* rects = &bounds;
  const QRect* rectsEnd = rects + 1;
  if (!clip.isEmpty()) {
    rects = clip.begin();
    rectsEnd = clip.end();
  }
  for (const QRect* it = rects; it != rectsEnd; ++it) {
    const QRect r = *it & bounds;
    const int y0 = std::max(r.top(), top);
    const int y1 = std::min(r.bottom() + 1, bottom);
    if (r.isEmpty() || y1 <= y0) continue;
    rows(r, y0, y1);
  }
}

}  // namespace

void FrameScaler::scalePiece(const Job& job, int piece, int thread) {
  const QImage& image = *job.image;
  const QRect& bounds = job.area;
  std::uint32_t* row = rows_[static_cast<size_t>(thread)].data();
  const int width = image.width();
  forPieceRows(bounds, *job.clip, piece, job.pieces, [&](const QRect& r, int y0, int y1) {
    const int c0 = r.left() - bounds.left();
    const int c1 = r.right() + 1 - bounds.left();  // exclusive
    const int from = columnX_[static_cast<size_t>(c0)];
    const int to = std::min(columnX_[static_cast<size_t>(c1 - 1)] + 2, width);
    for (int y = y0; y < y1; ++y) {
      std::int32_t frameRow = 0;
      std::uint32_t wy = 0;
      samplePlace(y, job.origin.y(), job.sy, image.height(), &frameRow, &wy);
      const auto* upper = reinterpret_cast<const std::uint32_t*>(image.constScanLine(frameRow));
      const auto* lower = reinterpret_cast<const std::uint32_t*>(
          image.constScanLine(std::min(frameRow + 1, image.height() - 1)));
      blendRows(upper, lower, wy, row, from, to);
      row[width] = row[width - 1];
      auto* out = reinterpret_cast<std::uint32_t*>(job.bits + y * job.stride) + r.left();
      const std::int32_t* xs = columnX_.data();
      const std::uint16_t* ws = columnWeights_.data();
      int c = c0;
      for (; c + 4 <= c1; c += 4) {
        std::uint64_t pairs[4];
        std::memcpy(&pairs[0], row + xs[c], 8);
        std::memcpy(&pairs[1], row + xs[c + 1], 8);
        std::memcpy(&pairs[2], row + xs[c + 2], 8);
        std::memcpy(&pairs[3], row + xs[c + 3], 8);
        const U64x2 p01 = {pairs[0], pairs[1]};
        const U64x2 p23 = {pairs[2], pairs[3]};
        U16x8 w01;
        U16x8 w23;
        std::memcpy(&w01, ws + 4 * c, sizeof w01);
        std::memcpy(&w23, ws + 4 * c + 8, sizeof w23);
        const U32x4 b01 = blendPairs((U32x4)p01, w01);
        const U32x4 b23 = blendPairs((U32x4)p23, w23);
        const U32x4 four = __builtin_shufflevector(b01, b23, 0, 2, 4, 6);
        std::memcpy(out + (c - c0), &four, sizeof four);
      }
      for (; c < c1; ++c) {
        const std::int32_t x = xs[c];
        out[c - c0] = blend(row[x], row[x + 1], columnWeight_[static_cast<size_t>(c)]);
      }
    }
  });
}

void FrameScaler::copy(QImage& target, const QRegion& clip, QPoint origin, const QImage& image) {
  if (image.isNull() || target.isNull()) return;
  const QRect placed = QRect(origin, image.size()) & target.rect();
  const QRect bounds = clip.isEmpty() ? placed : clip.boundingRect() & placed;
  if (bounds.isEmpty()) return;
  Job job;
  job.way = Way::copy;
  job.clip = &clip;
  job.area = bounds;
  job.image = &image;
  job.bits = target.bits();  // once, here: see scale()
  job.stride = target.bytesPerLine();
  job.origin = origin;
  // A copy is bound by memory, not arithmetic: one thread alone does not
  // reach the bandwidth that several do, but below about 16 MB waking the
  // others costs more than it saves (1920 x 1080 came out slower on several
  // threads, 3840 x 2160 faster). Pieces of at least 32 rows.
  constexpr qsizetype kSharedCopyPixels = 4'000'000;
  job.pieces = static_cast<qsizetype>(bounds.width()) * bounds.height() < kSharedCopyPixels
                   ? 1
                   : std::clamp(bounds.height() / 32, 1, bands() * 8);
  runJob(job);
}

void FrameScaler::copyPiece(const Job& job, int piece) const {
  const QImage& image = *job.image;
  const QRect& bounds = job.area;
  const int ox = static_cast<int>(job.origin.x());
  const int oy = static_cast<int>(job.origin.y());
  forPieceRows(bounds, *job.clip, piece, job.pieces, [&](const QRect& r, int y0, int y1) {
    const auto bytes = static_cast<size_t>(r.width()) * 4;
    for (int y = y0; y < y1; ++y) {
      std::memcpy(job.bits + y * job.stride + static_cast<qsizetype>(r.left()) * 4,
                  image.constScanLine(y - oy) + static_cast<qsizetype>(r.left() - ox) * 4, bytes);
    }
  });
}

void FrameScaler::work(const Job& job, std::uint32_t generation, int thread) {
  const std::uint64_t first = static_cast<std::uint64_t>(generation) << 32;
  std::uint64_t next = next_.load(std::memory_order_relaxed);
  for (;;) {
    if (next < first || next >= first + static_cast<std::uint64_t>(job.pieces)) return;
    if (!next_.compare_exchange_weak(next, next + 1, std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
      continue;
    }
    const int piece = static_cast<int>(next - first);
    switch (job.way) {
      case Way::draw:
        drawPiece(job, piece);
        break;
      case Way::scale:
        scalePiece(job, piece, thread);
        break;
      case Way::copy:
        copyPiece(job, piece);
        break;
    }
    if (finished_.fetch_add(1, std::memory_order_acq_rel) + 1 == job.pieces)
      finished_.notify_one();
    next = next_.load(std::memory_order_relaxed);
  }
}

void FrameScaler::run(int thread) {
  std::uint32_t seen = 0;
  for (;;) {
    Job job;
    std::uint32_t generation = 0;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation = generation_;
      job = job_;
    }
    work(job, generation, thread);
  }
}

void FrameScaler::runJob(const Job& job) {
  std::uint32_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    job_ = job;
    generation = ++generation_;
    finished_.store(0, std::memory_order_relaxed);
    next_.store(static_cast<std::uint64_t>(generation) << 32, std::memory_order_release);
  }
  if (job.pieces > 1) wake_.notify_all();
  work(job, generation, 0);
  // Every piece is taken; wait for those other threads are still doing. A
  // piece takes tens of microseconds, so the wait spins first: a thread put
  // to sleep here is woken only when the scheduler gets round to it, which
  // on a busy machine takes longer than the piece. Past the spin the other
  // thread has lost its core, and so may this one.
  const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
  for (int round = 0; finished_.load(std::memory_order_acquire) != job.pieces; ++round) {
    if (round % 64 != 63 || std::chrono::steady_clock::now() < spinUntil) {
      relax();
      continue;
    }
    const int done = finished_.load(std::memory_order_acquire);
    if (done != job.pieces) finished_.wait(done, std::memory_order_acquire);
  }
}

void FrameScaler::draw(QImage& target, const QRegion& clip, const QTransform& transform,
                       const QImage& image) {
  Job job;
  job.target = &target;
  job.clip = &clip;
  job.transform = &transform;
  job.image = &image;
  job.pieces = bands();  // a painter per piece: as few as there are threads
  runJob(job);
}

}  // namespace mirvan
