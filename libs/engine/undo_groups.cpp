/*
 * Keeps the open undo groups as a list that begin extends with rising ids and take cuts back, and
 * has bound_tail combine those groups with the marks and the step into the undo length that must
 * stay.
 */
#include "engine/undo_groups.h"

#include <algorithm>
#include <limits>

namespace quarn_engine::undo {

bool Groups::open_on(std::uint64_t doc) const {
  return std::any_of(open_.begin(), open_.end(), [doc](const OpenGroup& g) { return g.doc == doc; });
}

bool Groups::is_open(std::uint64_t id) const {
  return std::any_of(open_.begin(), open_.end(), [id](const OpenGroup& g) { return g.id == id; });
}

std::uint64_t Groups::begin(OpenGroup group) {
  group.id = next_id_;
  if (next_id_ < std::numeric_limits<std::uint64_t>::max()) ++next_id_;
  ++changes_;
  open_.push_back(std::move(group));
  return open_.back().id;
}

Result<OpenGroup> Groups::take(std::uint64_t id) {
  const auto it = std::find_if(open_.begin(), open_.end(), [id](const OpenGroup& g) { return g.id == id; });
  if (it == open_.end()) return std::unexpected(EngineError::message("That undo group has already ended."));
  OpenGroup taken = std::move(*it);
  // Later groups on other documents are set aside and put back in order, while later ones on this
  // document are dropped. With 1 on A, 2 on B and 3 on A, taking 1 leaves only 2.
  std::vector<OpenGroup> later;
  for (auto j = it + 1; j != open_.end(); ++j)
    if (j->doc != taken.doc) later.push_back(std::move(*j));
  open_.erase(it, open_.end());
  for (auto& g : later) open_.push_back(std::move(g));
  ++changes_;
  return taken;
}

void Groups::drop_doc(std::uint64_t doc) {
  std::erase_if(open_, [doc](const OpenGroup& g) { return g.doc == doc; });
}

void Groups::drop_from(std::uint64_t first_id) {
  std::erase_if(open_, [first_id](const OpenGroup& g) { return g.id >= first_id; });
}

// The pointer goes into open_, so it lasts only until a group is added or removed.
OpenGroup* Groups::first_from(std::uint64_t doc, std::uint64_t first_id) {
  OpenGroup* first = nullptr;
  for (auto& g : open_)
    if (g.doc == doc && g.id >= first_id && (first == nullptr || g.id < first->id)) first = &g;
  return first;
}

void Groups::unmark() {
  if (!marks_.empty()) marks_.pop_back();
}

std::size_t Groups::bound_tail(std::uint64_t doc) const {
  // The largest length wins: a mark at 4, a group at 7 and a step at 6 give 7.
  std::size_t bound = 0;
  for (const auto& [d, len] : marks_)
    if (d == doc) bound = std::max(bound, len);
  for (const auto& g : open_)
    if (g.doc == doc) bound = std::max(bound, g.undo_len);
  if (step_ && step_->doc == doc) bound = std::max(bound, step_->undo_len);
  return bound;
}

}  // namespace quarn_engine::undo
