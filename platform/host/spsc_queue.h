// A bounded byte queue between exactly one producer thread and one consumer
// thread, lock-free: the two counters only grow, each written by one side.
// Size() may be asked from either side; it is exact for the side asking
// about its own end and a lower (producer) or upper (consumer) bound of
// what the other side will see next.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace platform {

class SpscByteQueue {
 public:
  // The ring is left unwritten: every byte is pushed before it is popped,
  // and what the queue never reaches stays unbacked memory.
  explicit SpscByteQueue(std::size_t capacity)
      : capacity_(capacity), ring_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity)) {}
  SpscByteQueue(const SpscByteQueue&) = delete;
  SpscByteQueue& operator=(const SpscByteQueue&) = delete;

  std::size_t Capacity() const { return capacity_; }
  std::size_t Size() const {
    // Head first: read the other way round a pop in between could make the
    // difference negative.
    const std::uint64_t head = head_.load(std::memory_order_acquire);
    const std::uint64_t tail = tail_.load(std::memory_order_acquire);
    return static_cast<std::size_t>(tail - head);
  }
  bool Empty() const { return Size() == 0; }
  // Positions in the stream of bytes through the queue: how many were ever
  // pushed and popped. Exact for the side that moves the counter.
  std::uint64_t Pushed() const { return tail_.load(std::memory_order_acquire); }
  std::uint64_t Popped() const { return head_.load(std::memory_order_acquire); }
  bool Full() const { return Size() >= capacity_; }

  // Producer: as many of `count` bytes as fit; returns how many.
  std::size_t Push(const std::uint8_t* bytes, std::size_t count) {
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    const std::uint64_t head = head_.load(std::memory_order_acquire);
    const std::size_t n = std::min(count, capacity_ - static_cast<std::size_t>(tail - head));
    // At most two pieces: up to the ring's end, then from its start.
    const std::size_t at = static_cast<std::size_t>(tail % capacity_);
    const std::size_t first = std::min(n, capacity_ - at);
    std::memcpy(ring_.get() + at, bytes, first);
    std::memcpy(ring_.get(), bytes + first, n - first);
    tail_.store(tail + n, std::memory_order_release);
    return n;
  }
  bool Push(std::uint8_t byte) { return Push(&byte, 1) == 1; }

  // Consumer: up to `count` bytes; returns how many.
  std::size_t Pop(std::uint8_t* bytes, std::size_t count) {
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    const std::uint64_t tail = tail_.load(std::memory_order_acquire);
    const std::size_t n = std::min(count, static_cast<std::size_t>(tail - head));
    const std::size_t at = static_cast<std::size_t>(head % capacity_);
    const std::size_t first = std::min(n, capacity_ - at);
    std::memcpy(bytes, ring_.get() + at, first);
    std::memcpy(bytes + first, ring_.get(), n - first);
    head_.store(head + n, std::memory_order_release);
    return n;
  }
  // Consumer: drops everything queued.
  void Clear() { head_.store(tail_.load(std::memory_order_acquire), std::memory_order_release); }

 private:
  const std::size_t capacity_;
  std::unique_ptr<std::uint8_t[]> ring_;
  std::atomic<std::uint64_t> head_{0};  // bytes popped, written by the consumer
  std::atomic<std::uint64_t> tail_{0};  // bytes pushed, written by the producer
};

}  // namespace platform
