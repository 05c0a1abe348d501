#pragma once
// What single command groups keep for the session (the ink, the last Find,
// the format painter, ...). Each group declares its own struct in its own
// header and reaches it through Session::state<T>(), so changing it
// recompiles that group, not every file that includes the session. The
// states are values: a copy of the set copies every state in it, which is
// how a macro's dry run puts them back.

#include <memory>
#include <vector>

namespace quarn_engine::session {

class GroupStates {
 public:
  GroupStates() = default;
  GroupStates(const GroupStates& other);
  GroupStates& operator=(const GroupStates& other);
  GroupStates(GroupStates&&) noexcept = default;
  GroupStates& operator=(GroupStates&&) noexcept = default;
  ~GroupStates();

  // The state of type T (default-constructible and copyable), made on first
  // use. It keeps its address until the set is assigned to.
  template <class T>
  T& get() {
    if (Slot* slot = find(&kTag<T>)) return static_cast<Held<T>*>(slot)->value;
    auto held = std::make_unique<Held<T>>();
    T& value = held->value;
    slots_.push_back(Entry{&kTag<T>, std::move(held)});
    return value;
  }

 private:
  // One address per state type names its slot.
  template <class T>
  static constexpr char kTag = 0;

  struct Slot {
    virtual ~Slot() = default;
    virtual std::unique_ptr<Slot> clone() const = 0;
  };
  template <class T>
  struct Held final : Slot {
    T value{};
    std::unique_ptr<Slot> clone() const override { return std::make_unique<Held>(*this); }
  };
  struct Entry {
    const void* tag = nullptr;
    std::unique_ptr<Slot> slot;
  };

  Slot* find(const void* tag) const;

  // A handful of groups: a list is the cheapest lookup.
  std::vector<Entry> slots_;
};

}  // namespace quarn_engine::session
