#pragma once
// The drawing objects of the active sheet as one arrangement: the selection
// pane, the stacking order within each kind's list, aligning and grouping,
// the quarter turn of a shape and a shape's fill and outline colours.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/command.h"
#include "model/features/anchor.h"

namespace quarn_model::sheet {
class Sheet;
}

namespace quarn_engine::cmd::draw::arrange {

// The (id, anchor) pairs of the objects a kind names, in list order.
std::vector<std::pair<std::uint32_t, quarn_model::Anchor*>> anchors_of(quarn_model::sheet::Sheet& sheet,
                                                                       quarn_model::ObjKind kind);

// Moves the element at `index` one place forward (towards the end) or
// backward, or to that end; nothing for an index past the list.
template <class T>
void reorder(std::vector<T>& list, std::size_t index, bool forward, bool to_end) {
  if (index >= list.size()) return;
  T item = std::move(list[index]);
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
  const std::size_t last = list.size();
  const std::size_t target = forward ? (to_end ? last : std::min(index + 1, last))
                                     : (to_end || index == 0 ? 0 : index - 1);
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(target), std::move(item));
}

// Handlers.
Result<Json> bring_forward(Session& session, const Json& params);
Result<Json> send_backward(Session& session, const Json& params);
Result<Json> selection_pane(Session& session, const Json& params);
Result<Json> align(Session& session, const Json& params);
Result<Json> group(Session& session, const Json& params);
Result<Json> rotate(Session& session, const Json& params);
Result<Json> shape_fill(Session& session, const Json& params);
Result<Json> shape_outline(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::draw::arrange
