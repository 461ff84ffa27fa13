// The UART's two FIFOs as fixed rings: no allocation per character, and the
// receive side counts its characters that carry line errors, so LSR's FIFO
// error bit is known without a scan.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/pc/line.h"

namespace platform {

// Room for the largest FIFO of any kind (16550A: 16 each way).
inline constexpr std::size_t UartFifoRoom = 16;

template <typename T>
class UartRing {
 public:
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  T& front() { return items_[head_]; }
  const T& front() const { return items_[head_]; }
  T& back() { return items_[(head_ + size_ - 1) % UartFifoRoom]; }
  // Callers keep to their capacity, which is at most the room.
  void push_back(const T& item) {
    items_[(head_ + size_) % UartFifoRoom] = item;
    ++size_;
  }
  T pop_front() {
    const T item = items_[head_];
    head_ = (head_ + 1) % UartFifoRoom;
    --size_;
    return item;
  }
  void clear() { head_ = size_ = 0; }

 private:
  std::array<T, UartFifoRoom> items_{};
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

// The receive FIFO (or RBR alone): characters with the errors they came
// with, until the top one's errors move to LSR.
class ReceiveFifo {
 public:
  bool empty() const { return ring_.empty(); }
  std::size_t size() const { return ring_.size(); }
  const ReceivedChar& front() const { return ring_.front(); }
  // Some character still in the FIFO carries errors of its own.
  bool AnyErrors() const { return with_errors_ != 0; }

  void push_back(ReceivedChar c) {
    if (c.errors != 0) ++with_errors_;
    ring_.push_back(c);
  }
  void ReplaceFront(ReceivedChar c) {
    Forget(ring_.front());
    if (c.errors != 0) ++with_errors_;
    ring_.front() = c;
  }
  ReceivedChar pop_front() {
    const ReceivedChar c = ring_.pop_front();
    Forget(c);
    return c;
  }
  // The top character's errors, which it gives up to LSR.
  std::uint8_t TakeFrontErrors() {
    ReceivedChar& top = ring_.front();
    const std::uint8_t errors = top.errors;
    Forget(top);
    top.errors = 0;
    return errors;
  }
  void clear() {
    ring_.clear();
    with_errors_ = 0;
  }

 private:
  void Forget(const ReceivedChar& c) {
    if (c.errors != 0) --with_errors_;
  }

  UartRing<ReceivedChar> ring_;
  std::size_t with_errors_ = 0;
};

}  // namespace platform
