#pragma once
// Frames of one session. A frame notice fetches the latest frame from the core
// (BGRA, 4 bytes a pixel) into one of two reusable buffers; the image handed
// to the view wraps that buffer without a copy, so the only copy between the
// core and the window is the core filling our buffer, and a running session
// allocates nothing per frame.
//
// A frame is used only when its length is width x height x 4 of the session's
// current display (a display change between notice and fetch must not read
// past the buffer), and never when it is older than the frame on screen.

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>

#include "models/session_core.h"

namespace mirvan {

class FFI;

class ImageModel : public QObject, public FrameReceiver {
  Q_OBJECT
 public:
  explicit ImageModel(FFI* session);
  ~ImageModel() override;

  const QString& id() const { return id_; }
  void setId(const QString& id) { id_ = id; }

  // The frame on screen; null before the first frame and after close. The
  // image shares its pixels with the model's buffer: paint it, don't keep it
  // across frames.
  const QImage& image() const { return front_.image; }
  bool hasImage() const { return !front_.image.isNull(); }
  std::int64_t textureId() const { return textureId_; }

  // Fetch one frame; `done` runs as soon as the bytes are in (the session then
  // may start the next fetch). Frames of a fetch that completes after close()
  // or after a newer frame are dropped.
  void onRgba(std::function<void()> done);
  // The session object's own path: like onRgba, but completion goes to
  // FFI::onFrameFetched without a callback object.
  void fetchFrame();
  void onTextureFrame();
  // Drops the current image (no argument) at close.
  void dropImage();
  void disposeTexture();

  // Counters for tests and benchmarks.
  struct Stats {
    std::uint64_t fetched = 0;
    std::uint64_t shown = 0;
    std::uint64_t droppedLength = 0;
    std::uint64_t droppedStale = 0;
    std::uint64_t imageRebuilds = 0;  // QImage headers made (size or buffer changed)
  };
  const Stats& stats() const { return stats_; }

  // Installs fetched bytes as fetch number `ticket` (public for tests that
  // drive completions out of order).
  void installFrame(std::uint64_t ticket, FrameBytes bytes);

  // FrameReceiver.
  void onFrame(std::uint64_t ticket, FrameBytes bytes) override;
  QObject* frameOwner() override { return this; }
  std::uint64_t nextTicket() { return ++lastTicket_; }

 signals:
  void changed();
  // The first frame of the session arrived (after view and cursor setup).
  void firstFrame();

 private:
  struct Slot {
    FrameBytes bytes;
    QImage image;
  };
  void firstFrameCompletion();
  void onFirstImage();
  void maybeDumpFrame(const FrameBytes& bytes, int width, int height);

  QPointer<FFI> session_;
  QString id_;
  std::function<void()> pendingDone_;  // completion of an onRgba fetch
  Slot front_;
  Slot back_;
  std::int64_t textureId_ = -1;
  std::uint64_t lastTicket_ = 0;
  std::uint64_t shownTicket_ = 0;
  Stats stats_;
};

// Per-window map of session keys waiting for their first frame.
bool mvWaitForImage(const QString& key);
void mvSetWaitForImage(const QString& key, bool waiting);
bool mvHasWaitForImage(const QString& key);

}  // namespace mirvan
