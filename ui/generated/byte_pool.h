// Reusable byte buffers for large typed data the core posts (frames, mainly).
// Every message's bytes must be copied out of the core's memory before the
// post returns; copying them into a recycled buffer instead of a fresh one
// means a running session allocates nothing for its frames.
//
// The pool keeps one reference to each buffer it hands out. A buffer is free
// again once every other holder (the image model, a queued delivery) has
// dropped its copy, which the shared byte array's reference count tells
// without any hand-back call. Holders must only read the bytes: writing
// through a pooled array detaches it (a copy), which is correct but wasteful.
#pragma once

#include <QByteArray>
#include <array>
#include <cstdint>
#include <mutex>

namespace mirvan::core {

class BytePool {
 public:
  // Payloads smaller than this are plain allocations: they are cheap and must
  // not push frame-sized buffers out of the pool.
  static constexpr qsizetype kMinPooledSize = 4096;
  static constexpr int kSlots = 6;

  // The process-wide pool the port runtime copies into (never destroyed: the
  // core's worker may post while the process exits).
  static BytePool& shared();

  // A byte array holding a copy of `len` bytes at `src`. Reuses a free
  // buffer whose capacity fits; allocates only when none does.
  QByteArray copyOf(const void* src, qsizetype len);

  // Drops every free buffer (a session closed: its frames' memory goes back).
  void trim();

  struct Stats {
    std::uint64_t allocations = 0;  // buffers made or regrown
    std::uint64_t reuses = 0;       // copies into a recycled buffer
  };
  Stats stats() const;

 private:
  mutable std::mutex mutex_;
  std::array<QByteArray, kSlots> slots_;
  // When each slot was last handed out: of free buffers that fit equally,
  // the one handed out last goes again, so a stream that holds one frame
  // while the next is copied keeps cycling through the same two buffers
  // (a reader's headers over them stay valid, and the memory is warm).
  std::array<std::uint64_t, kSlots> handedOut_{};
  std::uint64_t handOuts_ = 0;
  Stats stats_;
};

}  // namespace mirvan::core
