#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace sandbox {

// A double-ended FIFO on one growing array: once it has grown to its working size, putting and
// taking allocate nothing (a deque of large items allocates a block per item).
template <typename T>
class RingBuffer {
 public:
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }

  void push_back(T&& item) {
    if (size_ == slots_.size()) grow();
    slots_[(head_ + size_) % slots_.size()] = std::move(item);
    ++size_;
  }

  void push_front(T&& item) {
    if (size_ == slots_.size()) grow();
    head_ = (head_ + slots_.size() - 1) % slots_.size();
    slots_[head_] = std::move(item);
    ++size_;
  }

  T& front() { return slots_[head_]; }
  T& back() { return slots_[(head_ + size_ - 1) % slots_.size()]; }

  // Takes the first item out; its slot is left moved-from, to be assigned again.
  T pop_front() {
    T item = std::move(slots_[head_]);
    head_ = (head_ + 1) % slots_.size();
    --size_;
    return item;
  }

  // Takes the last item out, as pop_front does the first.
  T pop_back() {
    T item = std::move(back());
    --size_;
    return item;
  }

 private:
  void grow() {
    std::vector<T> bigger(slots_.empty() ? 8 : slots_.size() * 2);
    for (std::size_t i = 0; i < size_; ++i) {
      bigger[i] = std::move(slots_[(head_ + i) % slots_.size()]);
    }
    slots_ = std::move(bigger);
    head_ = 0;
  }

  std::vector<T> slots_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace sandbox
