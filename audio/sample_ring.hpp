// SampleRing: a lock-free single-producer single-consumer ring of f32 samples between the decoder
// thread (the RingWriter, the only writer) and the output (the RingReader, the only reader).
//
// Positions run over 0..2C-1 for a capacity of C slots so that a full ring and an empty one are
// told apart without a spare slot. Each end publishes its position with release semantics after
// the samples it concerns are written or read, and reads the other's with acquire semantics. The
// ring is shared by its two ends and released with the last of them. Each end is used by one
// thread at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

namespace audio {

class SampleRing {
 public:
  explicit SampleRing(std::size_t capacity);
  SampleRing(const SampleRing&) = delete;
  SampleRing& operator=(const SampleRing&) = delete;

  std::size_t capacity() const { return capacity_; }
  // Samples held at this moment (a snapshot; either end may move it right after).
  std::size_t held() const;

 private:
  friend class RingWriter;
  friend class RingReader;
  std::uint64_t advance(std::uint64_t position, std::uint64_t by) const;
  std::size_t held_between(std::uint64_t read, std::uint64_t write) const;
  std::size_t slot(std::uint64_t position) const;

  const std::size_t capacity_;
  std::unique_ptr<float[]> slots_;
  alignas(128) std::atomic<std::uint64_t> read_{0};
  alignas(128) std::atomic<std::uint64_t> write_{0};
};

class RingWriter {
 public:
  explicit RingWriter(std::shared_ptr<SampleRing> ring);
  // Copies as much of `samples` as there is room for (at most two runs) and publishes the write
  // position once; returns the number of samples written.
  std::size_t write(std::span<const float> samples);
  const SampleRing& ring() const { return *ring_; }

 private:
  std::shared_ptr<SampleRing> ring_;
  std::uint64_t cached_read_ = 0;
  std::uint64_t write_ = 0;
};

class RingReader {
 public:
  explicit RingReader(std::shared_ptr<SampleRing> ring);
  // The next sample, or none when the ring is empty.
  std::optional<float> pop();
  const SampleRing& ring() const { return *ring_; }
  std::shared_ptr<const SampleRing> share_ring() const { return ring_; }

 private:
  std::shared_ptr<SampleRing> ring_;
  std::uint64_t read_ = 0;
  std::uint64_t cached_write_ = 0;
};

// A new ring of `capacity` slots and its two ends.
std::pair<RingWriter, RingReader> make_sample_ring(std::size_t capacity);

}  // namespace audio
