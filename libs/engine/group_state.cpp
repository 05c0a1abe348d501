/*
 * Copies tagged state slots by cloning each one, and finds a slot by comparing tag addresses.
 */
#include "engine/group_state.h"

namespace quarn_engine::session {

GroupStates::GroupStates(const GroupStates& other) {
  slots_.reserve(other.slots_.size());
  for (const Entry& e : other.slots_) slots_.push_back(Entry{e.tag, e.slot->clone()});
}

GroupStates& GroupStates::operator=(const GroupStates& other) {
  // The copy is built first, so a clone that throws leaves this object unchanged.
  if (this != &other) *this = GroupStates(other);
  return *this;
}

GroupStates::~GroupStates() = default;

GroupStates::Slot* GroupStates::find(const void* tag) const {
  for (const Entry& e : slots_)
    if (e.tag == tag) return e.slot.get();
  return nullptr;
}

}  // namespace quarn_engine::session
