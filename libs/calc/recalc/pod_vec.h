#pragma once
// A growable array of trivially copyable elements for the graph's large
// tables. It grows through realloc, which moves a large block by remapping
// its pages instead of copying it into fresh memory: growing to n elements
// touches their bytes once, not about twice as a copied doubling does, and
// the old and new blocks are never both held.

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

namespace quarn_calc::recalc {

template <class T>
  requires std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>
class PodVec {
 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  PodVec() = default;
  PodVec(const PodVec& o) { append(o.begin(), o.end()); }
  PodVec(PodVec&& o) noexcept { swap(o); }
  PodVec& operator=(const PodVec& o) {
    if (this != &o) {
      PodVec t(o);
      swap(t);
    }
    return *this;
  }
  PodVec& operator=(PodVec&& o) noexcept {
    PodVec t(std::move(o));
    swap(t);
    return *this;
  }
  ~PodVec() { std::free(data_); }
  void swap(PodVec& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(cap_, o.cap_);
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return cap_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T& back() { return data_[size_ - 1]; }

  void reserve(std::size_t n) {
    if (n > cap_) regrow(n);
  }
  void clear() { size_ = 0; }
  void push_back(const T& v) {
    if (size_ == cap_) grow_for(size_ + 1);
    data_[size_++] = v;
  }
  template <class... A>
  T& emplace_back(A&&... args) {
    if (size_ == cap_) grow_for(size_ + 1);
    T* p = ::new (static_cast<void*>(data_ + size_)) T{std::forward<A>(args)...};
    ++size_;
    return *p;
  }
  // Appends [first, last).
  template <class It>
  void append(It first, It last) {
    const auto n = static_cast<std::size_t>(std::distance(first, last));
    if (n == 0) return;
    if (size_ + n > cap_) grow_for(size_ + n);
    // One element, the common case of a formula's areas, is no call to
    // the library's copy.
    if (n == 1)
      data_[size_] = *first;
    else
      std::copy(first, last, data_ + size_);
    size_ += n;
  }
  template <class It>
  T* insert(const T* pos, It first, It last) {
    const auto at = static_cast<std::size_t>(pos - data_);
    const auto n = static_cast<std::size_t>(std::distance(first, last));
    if (n == 0) return data_ + at;
    if (size_ + n > cap_) grow_for(size_ + n);
    std::memmove(data_ + at + n, data_ + at, (size_ - at) * sizeof(T));
    std::copy(first, last, data_ + at);
    size_ += n;
    return data_ + at;
  }

 private:
  void grow_for(std::size_t n) { regrow(std::max<std::size_t>({n, cap_ * 2, 16})); }
  void regrow(std::size_t cap) {
    void* p = std::realloc(static_cast<void*>(data_), cap * sizeof(T));
    if (!p) throw std::bad_alloc();
    data_ = static_cast<T*>(p);
    cap_ = cap;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
};

}  // namespace quarn_calc::recalc
