// Splits a response body into lines while it arrives, for server-sent events. A
// line ends at "\n", "\r\n" or "\r", also when the "\r" and the "\n" come in
// different reads. Each read is scanned once: only an unfinished last line is kept
// (and copied) until its end arrives, so the cost per byte does not depend on how
// the body is cut into reads. A line longer than kMaxLine stops the splitting: a
// server that never ends its line must not fill the memory.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstring>

namespace mirvan {

class MvSseLineSplitter {
 public:
  // Far above any event a provider sends (a whole tool call's arguments included).
  static constexpr qsizetype kMaxLine = 8 * 1024 * 1024;

  // Calls `onLine(QByteArrayView)` for every line completed by these bytes. The
  // view is valid only during the call. `onLine` may answer false to stop; feed
  // then answers false and keeps nothing more. It answers false as well once a
  // line grows longer than kMaxLine (overflowed() then tells).
  template <class OnLine>
  bool feed(const char* data, qsizetype n, OnLine&& onLine) {
    if (overflowed_) return false;
    qsizetype p = 0;
    if (pendingCr_ && n > 0) {
      pendingCr_ = false;
      if (data[0] == '\n') p = 1;
    }
    qsizetype lf = -2, cr = -2;  // -2: not looked for yet; -1: none in the rest
    while (p < n) {
      if (lf != -1 && lf < p) lf = find(data, p, n, '\n');
      if (cr != -1 && cr < p) cr = find(data, p, n, '\r');
      const qsizetype end = lf < 0 ? cr : (cr < 0 ? lf : std::min(lf, cr));
      if (end < 0) return keep(data + p, n - p);
      bool go;
      if (partial_.isEmpty()) {
        go = onLine(QByteArrayView(data + p, end - p));
      } else {
        if (!keep(data + p, end - p)) return false;
        go = onLine(QByteArrayView(partial_));
        partial_.truncate(0);  // keeps the capacity for the next partial line
      }
      p = end + 1;
      if (data[end] == '\r') {
        if (p < n) {
          if (data[p] == '\n') ++p;
        } else {
          pendingCr_ = true;
        }
      }
      if (!go) return false;
    }
    return true;
  }

  // The end of the body completes a last line that had no line end.
  template <class OnLine>
  void finish(OnLine&& onLine) {
    if (!partial_.isEmpty()) onLine(QByteArrayView(partial_));
    partial_.clear();
    pendingCr_ = false;
  }

  qsizetype buffered() const { return partial_.size(); }
  bool overflowed() const { return overflowed_; }

 private:
  bool keep(const char* data, qsizetype n) {
    if (partial_.size() + n > kMaxLine) {
      overflowed_ = true;
      partial_.clear();
      return false;
    }
    partial_.append(data, n);
    return true;
  }

  static qsizetype find(const char* data, qsizetype from, qsizetype n, char c) {
    const void* hit = std::memchr(data + from, c, static_cast<size_t>(n - from));
    return hit ? static_cast<const char*>(hit) - data : -1;
  }

  QByteArray partial_;
  bool pendingCr_ = false;
  bool overflowed_ = false;
};

}  // namespace mirvan
