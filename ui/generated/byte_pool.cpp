#include "generated/byte_pool.h"

#include <cstring>

namespace mirvan::core {

BytePool& BytePool::shared() {
  static BytePool* pool = new BytePool;
  return *pool;
}

QByteArray BytePool::copyOf(const void* src, qsizetype len) {
  if (len < kMinPooledSize) return QByteArray(static_cast<const char*>(src), len);
  std::lock_guard lock(mutex_);
  // A free slot (only the pool holds it) that fits; else an empty slot; else
  // the largest free one, regrown.
  int fit = -1;
  int empty = -1;
  int regrow = -1;
  for (int i = 0; i < kSlots; ++i) {
    QByteArray& s = slots_[static_cast<size_t>(i)];
    if (s.isNull()) {
      if (empty < 0) empty = i;
      continue;
    }
    if (!s.isDetached()) continue;  // still painted or queued somewhere
    if (s.capacity() >= len) {
      const qsizetype best = fit < 0 ? 0 : slots_[static_cast<size_t>(fit)].capacity();
      if (fit < 0 || s.capacity() < best ||
          (s.capacity() == best &&
           handedOut_[static_cast<size_t>(i)] > handedOut_[static_cast<size_t>(fit)])) {
        fit = i;
      }
    } else if (regrow < 0 || s.capacity() > slots_[static_cast<size_t>(regrow)].capacity()) {
      regrow = i;
    }
  }
  const int slot = fit >= 0 ? fit : (empty >= 0 ? empty : regrow);
  if (slot < 0) {
    // Every buffer is busy: hand out one the pool doesn't keep.
    ++stats_.allocations;
    return QByteArray(static_cast<const char*>(src), len);
  }
  QByteArray& s = slots_[static_cast<size_t>(slot)];
  handedOut_[static_cast<size_t>(slot)] = ++handOuts_;
  if (fit >= 0) {
    ++stats_.reuses;
  } else {
    ++stats_.allocations;
    s = QByteArray();  // free the small one before making the large one
    s.reserve(len);
  }
  // Sole owner and enough room: neither resize nor data() reallocates.
  s.resize(len);
  std::memcpy(s.data(), src, static_cast<size_t>(len));
  return s;
}

void BytePool::trim() {
  std::lock_guard lock(mutex_);
  for (QByteArray& s : slots_) {
    if (!s.isNull() && s.isDetached()) s = QByteArray();
  }
}

BytePool::Stats BytePool::stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

}  // namespace mirvan::core
