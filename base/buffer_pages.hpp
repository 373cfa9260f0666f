// Filling a large fresh buffer without paying a page fault per 4 KiB page.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace base {

// Page faults are much of the time that filling a large fresh buffer takes (10 MB is thousands
// of them, each a trap, and dearer still on a virtual machine). A buffer therefore asks for
// transparent huge pages under its whole 2 MiB pieces, and its pages are made present a window at
// a time, in one call, just ahead of the bytes going in: never more than one window beyond what
// has arrived, so a buffer reserved at an overstated size claims no memory it does not fill. Only
// advice; where the system has none, the pages fault in one by one as before.
class BufferPages {
 public:
  static constexpr std::uintptr_t kWindow = std::uintptr_t{2} << 20;
  // Buffers below this size fault in cheaply enough by themselves.
  static constexpr std::size_t kSmallBytes = 256 * 1024;

  BufferPages(std::uint8_t* data, std::size_t capacity)
      : begin_(reinterpret_cast<std::uintptr_t>(data)), end_(begin_ + capacity), ready_(begin_) {
    if (capacity < kSmallBytes) {
      ready_ = end_;  // small buffers fault in cheaply enough
      return;
    }
    if (capacity < 2 * kWindow) return;
    const std::uintptr_t first = (begin_ + kWindow - 1) & ~(kWindow - 1);
    const std::uintptr_t last = end_ & ~(kWindow - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }

  // Makes the pages up to `offset` + one window present.
  void prepare(std::size_t offset) {
    if (begin_ + offset < ready_) return;
    const std::uintptr_t from = ready_ & ~std::uintptr_t{4095};
    const std::uintptr_t to = std::min(end_, ((begin_ + offset) & ~(kWindow - 1)) + kWindow);
    if (to > from && ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0) {
      ready_ = end_;  // not supported here: leave it to the page faults
      return;
    }
    ready_ = to;
  }

 private:
  std::uintptr_t begin_;
  std::uintptr_t end_;
  std::uintptr_t ready_;
};

}  // namespace base
