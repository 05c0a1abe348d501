#pragma once
// Small memos of the evaluator that hold at most a fixed number of entries.

#include <cstddef>
#include <utility>
#include <vector>

namespace quarn_calc::eval::capped {

// An entry added to a memo of at most `cap` entries, which keeps its
// storage (so references to entries stay valid): past the cap it takes the
// place of the oldest, `next`.
template <class T>
T& add(std::vector<T>& list, std::size_t& next, std::size_t cap, T item) {
  list.reserve(cap);
  if (list.size() < cap) {
    list.push_back(std::move(item));
    return list.back();
  }
  T& slot = list[next];
  next = (next + 1) % cap;
  slot = std::move(item);
  return slot;
}

}  // namespace quarn_calc::eval::capped
