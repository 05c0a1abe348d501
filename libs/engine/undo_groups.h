#pragma once
// The undo groups open in a session and what the steps around a command
// read of them: the groups (each on one document, oldest first), how its
// last group left a document, for the command that ended it, and the
// undo-list length each running command's document had when the command
// began. A nested call's undo entries are trimmed only back to the latest
// of the lengths that still matter (Groups::bound_tail).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "engine/base/error.h"
#include "engine/undo.h"

namespace quarn_engine::undo {

class Groups {
 public:
  // ---- the open groups ----
  const std::vector<OpenGroup>& open() const { return open_; }
  bool empty() const { return open_.empty(); }
  // Whether a group is open on the document.
  bool open_on(std::uint64_t doc) const;
  bool is_open(std::uint64_t id) const;
  // The id the next group takes: every group opened after this was read
  // has an id at least this large.
  std::uint64_t next_id() const { return next_id_; }
  // Counts every opening and ending of a group, so that a call can tell
  // whether the open groups changed while it ran.
  std::uint64_t changes() const { return changes_; }
  // Gives the group the next id and opens it; returns the id.
  std::uint64_t begin(OpenGroup group);
  // Takes the group out; the groups opened after it on its document go
  // with it.
  Result<OpenGroup> take(std::uint64_t id);
  // Drops the document's groups (it was closed), or every group from the
  // id on (the call that opened them broke down).
  void drop_doc(std::uint64_t doc);
  void drop_from(std::uint64_t first_id);
  // The first group opened on the document from the id on, or null.
  OpenGroup* first_from(std::uint64_t doc, std::uint64_t first_id);

  // ---- how the last group to end left its document ----
  const std::optional<GroupStep>& step() const { return step_; }
  void set_step(GroupStep step) { step_ = std::move(step); }
  void clear_step() { step_.reset(); }

  // ---- the running commands ----
  // Around a handler: the undo-list length of its document, and back.
  void mark(std::uint64_t doc, std::size_t undo_len) { marks_.emplace_back(doc, undo_len); }
  void unmark();
  bool marked() const { return !marks_.empty(); }
  // How many of the document's undo entries a nested call may not trim:
  // those before a running command, an open group or the last group to end
  // began.
  std::size_t bound_tail(std::uint64_t doc) const;

 private:
  std::vector<OpenGroup> open_;
  std::optional<GroupStep> step_;
  std::vector<std::pair<std::uint64_t, std::size_t>> marks_;
  std::uint64_t next_id_ = 0;
  std::uint64_t changes_ = 0;
};

}  // namespace quarn_engine::undo
