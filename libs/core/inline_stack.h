#pragma once
// A stack whose first N entries live inline: walks that are nearly always
// shallow (the trees and operator chains of ordinary formulas) then
// allocate nothing; deeper entries go to the heap.

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace quarn_core {

template <class T, std::size_t N>
class InlineStack {
 public:
  void push_back(T v) {
    if (size_ < N)
      inline_[size_] = std::move(v);
    else
      spill_.push_back(std::move(v));
    ++size_;
  }
  T& back() { return size_ <= N ? inline_[size_ - 1] : spill_.back(); }
  // A popped inline entry is reset, so whatever it held is released now.
  void pop_back() {
    if (size_ > N)
      spill_.pop_back();
    else
      inline_[size_ - 1] = T{};
    --size_;
  }
  bool empty() const { return size_ == 0; }

 private:
  // Not value-initialized: an entry is read only once pushed, and zeroing
  // the whole array on every walk costs more than a short walk itself.
  std::array<T, N> inline_;
  std::vector<T> spill_;
  std::size_t size_ = 0;
};

}  // namespace quarn_core
