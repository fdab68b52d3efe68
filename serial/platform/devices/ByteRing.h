#pragma once
// A fixed-capacity FIFO of bytes: the device's receive queue.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>
#include <vector>

#include "serial/platform/Types.h"

namespace serial::platform {

class ByteRing {
 public:
  explicit ByteRing(std::size_t capacity) : data_(capacity) {}

  std::size_t Size() const { return size_; }
  std::size_t Capacity() const { return data_.size(); }
  std::size_t Room() const { return data_.size() - size_; }

  // Appends as many bytes as there is room for; returns how many.
  std::size_t Push(std::span<const BYTE> bytes) {
    const std::size_t count = std::min(bytes.size(), Room());
    // memcpy must not see the null data of an empty span, even for 0 bytes.
    if (count == 0) return 0;
    const std::size_t tail = (head_ + size_) % data_.size();
    const std::size_t first = std::min(count, data_.size() - tail);
    std::memcpy(data_.data() + tail, bytes.data(), first);
    std::memcpy(data_.data(), bytes.data() + first, count - first);
    size_ += count;
    return count;
  }

  // Moves up to into.size() bytes out; returns how many.
  std::size_t Pop(std::span<BYTE> into) {
    const std::size_t count = std::min(into.size(), size_);
    if (count == 0) return 0;
    const std::size_t first = std::min(count, data_.size() - head_);
    std::memcpy(into.data(), data_.data() + head_, first);
    std::memcpy(into.data() + first, data_.data(), count - first);
    head_ = (head_ + count) % data_.size();
    size_ -= count;
    return count;
  }

  void Clear() { head_ = size_ = 0; }

  // A new capacity; the oldest bytes that no longer fit are dropped. Returns how many.
  std::size_t Resize(std::size_t capacity) {
    const std::size_t dropped = size_ > capacity ? size_ - capacity : 0;
    head_ = (head_ + dropped) % data_.size();
    size_ -= dropped;
    std::vector<BYTE> resized(capacity);
    const std::size_t kept = Pop(resized);
    data_ = std::move(resized);
    head_ = 0;
    size_ = kept;
    return dropped;
  }

 private:
  std::vector<BYTE> data_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace serial::platform
