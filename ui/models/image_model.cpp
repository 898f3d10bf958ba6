#include "models/image_model.h"

#include <QDebug>
#include <QFile>
#include <map>

#include "generated/byte_pool.h"
#include "models/ffi.h"
#include "models/session_services.h"
#include "models/window_engine.h"

namespace mirvan {

namespace {

// Per window engine, like the rest of a window's session state.
struct WaitForImage {
  std::map<QString, bool> keys;
};
std::map<QString, bool>& waitForImage() {
  if (WindowEngine* engine = WindowEngine::current()) {
    auto* w = engine->services().get<WaitForImage>();
    if (!w) w = engine->services().put(std::make_shared<WaitForImage>());
    return w->keys;
  }
  static std::map<QString, bool> m;
  return m;
}

struct FrameDump {
  bool read = false;
  QByteArray path;
  bool dumped = false;
};
// One dump per window engine.
FrameDump& frameDump() {
  static FrameDump processDump;
  FrameDump* dump = &processDump;
  if (WindowEngine* engine = WindowEngine::current()) {
    dump = engine->services().get<FrameDump>();
    if (!dump) dump = engine->services().put(std::make_shared<FrameDump>());
  }
  FrameDump& d = *dump;
  if (!d.read) {
    d.read = true;
    d.path = qgetenv("MIRVAN_DUMP_FRAME");
  }
  return d;
}

}  // namespace

bool mvWaitForImage(const QString& key) {
  auto it = waitForImage().find(key);
  return it != waitForImage().end() && it->second;
}
void mvSetWaitForImage(const QString& key, bool waiting) { waitForImage()[key] = waiting; }
bool mvHasWaitForImage(const QString& key) { return waitForImage().count(key) != 0; }

ImageModel::ImageModel(FFI* session) : session_(session) {}
ImageModel::~ImageModel() = default;

void ImageModel::firstFrameCompletion() {
  if (!mvWaitForImage(id_)) return;
  mvSetWaitForImage(id_, false);
  if (FFI* s = session_.data()) {
    mvCallService(sessionServices().dismissAll, *s);
    s->core().sessionSetCustomFps(id_, 30);
  }
}

void ImageModel::onTextureFrame() { firstFrameCompletion(); }

void ImageModel::onRgba(std::function<void()> done) {
  pendingDone_ = std::move(done);
  fetchFrame();
}

void ImageModel::fetchFrame() {
  firstFrameCompletion();
  FFI* s = session_.data();
  if (!s) {
    onFrame(0, FrameBytes());
    return;
  }
  s->core().mainGetFrame(std::move(back_.bytes), *this, nextTicket());
}

void ImageModel::onFrame(std::uint64_t ticket, FrameBytes bytes) {
  if (ticket != 0) installFrame(ticket, std::move(bytes));
  // The bytes are in: the session may fetch again.
  if (pendingDone_) {
    auto done = std::move(pendingDone_);
    pendingDone_ = nullptr;
    done();
  }
  if (FFI* s = session_.data()) s->onFrameFetched();
}

void ImageModel::installFrame(std::uint64_t ticket, FrameBytes bytes) {
  FFI* s = session_.data();
  ++stats_.fetched;
  if (!s || s->isClosed()) {
    back_.bytes = std::move(bytes);
    return;
  }
  const Display& d = s->ffiModel().display();
  maybeDumpFrame(bytes, d.width, d.height);
  const std::int64_t expected = d.frameByteLength();
  if (expected == 0 || static_cast<std::int64_t>(bytes.size()) != expected) {
    // Sized for another display (switch between notice and fetch) or broken.
    ++stats_.droppedLength;
    back_.bytes = std::move(bytes);
    return;
  }
  if (ticket <= shownTicket_) {
    ++stats_.droppedStale;
    back_.bytes = std::move(bytes);
    return;
  }
  back_.bytes = std::move(bytes);
  // Reuse the image header while it still describes this very buffer.
  const auto* pixels = reinterpret_cast<const uchar*>(back_.bytes.constData());
  if (back_.image.isNull() || back_.image.constBits() != pixels || back_.image.width() != d.width ||
      back_.image.height() != d.height) {
    // BGRA bytes in memory are what a little-endian 0xAARRGGBB word holds;
    // screens carry no alpha, so RGB32 paints without blending. The image
    // only reads the bytes (constData never detaches them).
    back_.image = QImage(pixels, d.width, d.height, d.width * 4, QImage::Format_RGB32);
    ++stats_.imageRebuilds;
  }
  const bool first = front_.image.isNull();
  std::swap(front_, back_);
  shownTicket_ = ticket;
  ++stats_.shown;
  if (first) onFirstImage();
  emit changed();
}

void ImageModel::onFirstImage() {
  FFI* s = session_.data();
  if (!s) return;
  s->canvasModel().updateViewStyle();
  s->canvasModel().updateScrollStyle();
  initializeCursorAndCanvas(*s);
  if (s->ffiModel().isPeerAndroid()) {
    s->core().sessionPeerOption(id_, QStringLiteral("view-style"), QStringLiteral("adaptive"));
    s->canvasModel().updateViewStyle();
  }
  emit firstFrame();
}

void ImageModel::maybeDumpFrame(const FrameBytes& bytes, int width, int height) {
  FrameDump& dump = frameDump();
  if (dump.path.isEmpty() || dump.dumped) return;
  dump.dumped = true;
  const QString path = QString::fromLocal8Bit(dump.path);
  QFile meta(path + ".meta");
  QFile data(path);
  const QByteArray metaText =
      QStringLiteral("w=%1 h=%2 len=%3").arg(width).arg(height).arg(bytes.size()).toUtf8();
  if (!meta.open(QIODevice::WriteOnly | QIODevice::Truncate) || meta.write(metaText) < 0) {
    qWarning().noquote() << "MIRVAN_DUMP_FRAME failed: " + meta.errorString();
    return;
  }
  if (!data.open(QIODevice::WriteOnly | QIODevice::Truncate) || data.write(bytes) < 0 ||
      !data.flush()) {
    qWarning().noquote() << "MIRVAN_DUMP_FRAME failed: " + data.errorString();
    return;
  }
  qInfo().noquote() << QStringLiteral("MIRVAN_DUMP_FRAME: wrote %1 bytes (%2 x %3)")
                           .arg(bytes.size())
                           .arg(width)
                           .arg(height);
}

void ImageModel::dropImage() {
  front_.image = QImage();
  back_.image = QImage();
  // The frames' buffers go back to the bindings' pool, which lets go of them:
  // a closed session keeps no frame-sized memory.
  front_.bytes = FrameBytes();
  back_.bytes = FrameBytes();
  core::BytePool::shared().trim();
  shownTicket_ = lastTicket_;
}

void ImageModel::disposeTexture() { textureId_ = -1; }

}  // namespace mirvan
