#pragma once
// The peer's cursor: pictures by cursor ID, the current one, its position, and
// who has the pointer (local mouse or the peer's own movements).

#include <QByteArray>
#include <QCursor>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "models/session_event.h"

namespace mirvan {

class FFI;

// What a platform cursor is built from. `data` holds width x height x 4 bytes
// of RGBA, or (for the fallback picture) a PNG file.
struct CursorData {
  QString peerId;
  int id = 0;
  double scale = 1.0;
  QByteArray data;
  double hotx = 0;
  double hoty = 0;
  int width = 0;
  int height = 0;
  bool isPng = false;

  // Stores `scale` and returns the platform cursor key:
  // peer "_" id "_" round(width*scale*1e7) "_" round(height*scale*1e7).
  QString updateGetKey(double scale);
};

// RGBA bytes -> picture. Empty image when the length is not width*height*4 or
// a side is not positive.
QImage mvImageFromRgba(const QByteArray& rgba, int width, int height);

// A platform cursor from RGBA bytes (or PNG bytes when `isPng`), scaled to
// `size` with the hot spot given in scaled pixels. nullopt when the bytes do
// not match the size.
std::optional<QCursor> mvCursorFromPixels(const QByteArray& bytes, bool isPng, int width,
                                          int height, QPointF hotSpot, QSize size);

// The custom-cursor facility: platform cursors made once per key.
class CustomCursorCache {
 public:
  // The cursor under `key`, built by `make` the first time.
  QCursor get(const QString& key, const std::function<std::optional<QCursor>()>& make);
  bool contains(const QString& key) const { return cursors_.count(key) != 0; }
  void free(const QString& key) { cursors_.erase(key); }
  std::size_t size() const { return cursors_.size(); }

 private:
  std::map<QString, QCursor> cursors_;
};
// The cache of the session's window (its engine); a session outside any
// window keeps its own.
CustomCursorCache& customCursorCache(FFI& session);

class CursorModel : public QObject {
  Q_OBJECT
 public:
  using Clock = std::function<qint64()>;  // milliseconds, monotonic enough
  explicit CursorModel(FFI* session);

  // Tests drive the precedence rules with their own clock.
  void setClock(Clock clock);
  CustomCursorCache& ownCursorCache() { return ownCache_; }

  const QImage& image() const { return image_; }
  const std::optional<CursorData>& cache() const { return cache_; }
  const std::map<int, CursorData>& cacheMap() const { return cacheMap_; }
  const std::set<QString>& cachedKeys() const { return cachedKeys_; }
  double x() const { return x_; }
  double y() const { return y_; }
  double hotx() const { return hotx_; }
  double hoty() const { return hoty_; }
  double displayOriginX() const { return displayOriginX_; }
  double displayOriginY() const { return displayOriginY_; }
  bool gotMouseControl() const { return gotMouseControl_; }
  void setGotMouseControl(bool v) { gotMouseControl_ = v; }
  const QString& peerId() const { return peerId_; }
  void setPeerId(const QString& id) { peerId_ = id; }
  const QByteArray& forbiddenCursorBuffer() const { return forbiddenCursorBuffer_; }
  const QImage& defaultImage() const { return defaultImage_; }

  // Event handlers; malformed values throw (the event task logs the name).
  void updateCursorData(const SessionEvent& ev);
  void updateCursorId(const SessionEvent& ev);
  void updateCursorPosition(const SessionEvent& ev, const QString& key);

  void updateDisplayOrigin(double x, double y);
  void updateDisplayOriginWithCursor(double x, double y, double cursorX, double cursorY);
  void reset();
  void clear();

  void markLocalMove();
  bool isPeerControlProtected() const;

  // Platform cursor key of the current cursor data at `scale` (stores the
  // scale in the data); empty when there is no cursor data.
  QString updateCacheKey(double scale);
  void addKey(const QString& key) { cachedKeys_.insert(key); }
  void updateForbiddenCursorBuffer();

 signals:
  void changed();

 private:
  CustomCursorCache ownCache_;
  struct Picture {
    QImage image;
    double hotx = 0;
    double hoty = 0;
  };

  QPointer<FFI> session_;
  QImage image_;
  std::map<int, Picture> images_;
  std::optional<CursorData> cache_;
  std::map<int, CursorData> cacheMap_;
  std::set<QString> cachedKeys_;
  double x_ = -10000;
  double y_ = -10000;
  double hotx_ = 0;
  double hoty_ = 0;
  double displayOriginX_ = 0;
  double displayOriginY_ = 0;
  bool gotMouseControl_ = true;
  Clock clock_;
  qint64 lastPeerMove_ = 0;
  qint64 lastLocalMove_ = 0;
  QString peerId_;
  QByteArray forbiddenCursorBuffer_;
  QImage defaultImage_;
};

}  // namespace mirvan
