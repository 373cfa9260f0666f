/*
 * Passes float samples from one writer to one reader without a lock. Positions run over twice the
 * capacity, so equal positions mean empty and a distance of one capacity means full, with no slot
 * wasted. Each side advances its own position with a release store after touching the slots, and
 * the other side's acquire load then sees that work finished.
 */
#include "audio/sample_ring.hpp"

#include <algorithm>
#include <cstring>

namespace audio {

SampleRing::SampleRing(std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)), slots_(new float[capacity_]()) {}

std::uint64_t SampleRing::advance(std::uint64_t position, std::uint64_t by) const {
  const std::uint64_t span = 2 * static_cast<std::uint64_t>(capacity_);
  return (position + by) % span;
}

// With capacity 4, read 6 and write 1 give 1 + 8 - 6 = 3 samples held.
std::size_t SampleRing::held_between(std::uint64_t read, std::uint64_t write) const {
  const std::uint64_t span = 2 * static_cast<std::uint64_t>(capacity_);
  return static_cast<std::size_t>(write >= read ? write - read : write + span - read);
}

std::size_t SampleRing::slot(std::uint64_t position) const {
  return static_cast<std::size_t>(position < capacity_ ? position : position - capacity_);
}

std::size_t SampleRing::held() const {
  return held_between(read_.load(std::memory_order_acquire), write_.load(std::memory_order_acquire));
}

RingWriter::RingWriter(std::shared_ptr<SampleRing> ring) : ring_(std::move(ring)) {}

// Writes what fits and returns that count, possibly 0; the caller keeps the rest.
std::size_t RingWriter::write(std::span<const float> samples) {
  SampleRing& r = *ring_;
  cached_read_ = r.read_.load(std::memory_order_acquire);
  const std::size_t room = r.capacity_ - r.held_between(cached_read_, write_);
  const std::size_t count = std::min(room, samples.size());
  if (count == 0) return 0;
  const std::size_t start = r.slot(write_);
  const std::size_t first = std::min(count, r.capacity_ - start);
  std::memcpy(r.slots_.get() + start, samples.data(), first * sizeof(float));
  // The part past the last slot continues at slot 0.
  if (count > first) std::memcpy(r.slots_.get(), samples.data() + first, (count - first) * sizeof(float));
  write_ = r.advance(write_, count);
  r.write_.store(write_, std::memory_order_release);
  return count;
}

RingReader::RingReader(std::shared_ptr<SampleRing> ring) : ring_(std::move(ring)) {}

std::optional<float> RingReader::pop() {
  SampleRing& r = *ring_;
  // The shared write position is loaded only when the cached one shows nothing left.
  if (cached_write_ == read_) {
    cached_write_ = r.write_.load(std::memory_order_acquire);
    if (cached_write_ == read_) return std::nullopt;
  }
  const float value = r.slots_[r.slot(read_)];
  read_ = r.advance(read_, 1);
  r.read_.store(read_, std::memory_order_release);
  return value;
}

std::pair<RingWriter, RingReader> make_sample_ring(std::size_t capacity) {
  auto ring = std::make_shared<SampleRing>(capacity);
  return {RingWriter(ring), RingReader(ring)};
}

}  // namespace audio
