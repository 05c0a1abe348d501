#pragma once
// A list of records shared between workbook versions: copying it copies one
// handle, and the records are copied only when a version that still shares
// them first writes. Reading goes through the const members (iteration is
// always read-only, so reading a sheet held for writing copies nothing);
// the non-const members that reach a record make the list unique first.
// `mut()` gives the whole vector for writing.

#include <cstddef>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "model/cell.h"

namespace quarn_model::shared_list {

template <class T>
class SharedList {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using iterator = const T*;
  using const_iterator = const T*;

  SharedList() = default;
  SharedList(std::vector<T> items) { assign(std::move(items)); }  // NOLINT: a vector stands in for the list
  SharedList(std::initializer_list<T> items) : SharedList(std::vector<T>(items)) {}
  SharedList& operator=(std::vector<T> items) {
    assign(std::move(items));
    return *this;
  }
  SharedList& operator=(std::initializer_list<T> items) { return *this = std::vector<T>(items); }

  // ---- reading ----
  std::size_t size() const { return h_ ? h_->size() : 0; }
  bool empty() const { return size() == 0; }
  const T* data() const { return h_ ? h_->data() : nullptr; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size(); }
  const T* cbegin() const { return begin(); }
  const T* cend() const { return end(); }
  const T& operator[](std::size_t i) const { return vec()[i]; }
  const T& at(std::size_t i) const { return vec().at(i); }
  const T& front() const { return vec().front(); }
  const T& back() const { return vec().back(); }
  const std::vector<T>& vec() const { return h_ ? *h_ : empty_vec(); }
  operator const std::vector<T>&() const { return vec(); }  // NOLINT: reads as the vector it holds
  operator std::span<const T>() const { return {data(), size()}; }  // NOLINT
  // Both hold the very same records (two empty lists without records too).
  bool same(const SharedList& o) const { return h_.same(o.h_); }
  friend bool operator==(const SharedList& a, const SharedList& b) { return a.same(b) || a.vec() == b.vec(); }

  // ---- writing (the list becomes unique first) ----
  std::vector<T>& mut() {
    if (!h_) h_ = Handle::make();
    return h_.make_mut();
  }
  T& operator[](std::size_t i) { return mut()[i]; }
  T& at(std::size_t i) { return mut().at(i); }
  T& front() { return mut().front(); }
  T& back() { return mut().back(); }
  void push_back(T item) { mut().push_back(std::move(item)); }
  template <class... A>
  T& emplace_back(A&&... args) {
    return mut().emplace_back(std::forward<A>(args)...);
  }
  void pop_back() { mut().pop_back(); }
  void reserve(std::size_t n) { mut().reserve(n); }
  void clear() { h_.reset(); }
  // Positions are those of begin() (taken before the list became unique).
  const T* insert(const T* at, T item) {
    const std::size_t i = index(at);
    auto& v = mut();
    v.insert(v.begin() + static_cast<std::ptrdiff_t>(i), std::move(item));
    return data() + i;
  }
  const T* erase(const T* at) { return erase(at, at + 1); }
  const T* erase(const T* first, const T* last) {
    const std::size_t i = index(first), j = index(last);
    auto& v = mut();
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(i), v.begin() + static_cast<std::ptrdiff_t>(j));
    return data() + i;
  }

 private:
  using Handle = quarn_model::cell::Shared<std::vector<T>>;
  static const std::vector<T>& empty_vec() {
    static const std::vector<T> kEmpty;
    return kEmpty;
  }
  std::size_t index(const T* at) const { return static_cast<std::size_t>(at - data()); }
  void assign(std::vector<T> items) {
    if (items.empty())
      h_.reset();
    else
      h_ = Handle::make(std::move(items));
  }

  Handle h_;
};

}  // namespace quarn_model::shared_list

namespace quarn_model {
using shared_list::SharedList;
}  // namespace quarn_model
