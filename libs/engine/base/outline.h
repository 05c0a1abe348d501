#pragma once
// A sheet's outline is not a list of groups: it is the outline level, the
// hidden flag and the collapsed flag of each row and column record, and the
// sheet's two summary settings. Groups are derived from the levels when a
// command needs them, used once and dropped.

#include <cstdint>
#include <optional>
#include <vector>

#include "model/lines.h"

namespace quarn_engine::outline {

// The deepest outline level; grouping never goes past it, and a deeper
// stored level (only a file can bring one) reads as this one.
inline constexpr std::uint8_t kMaxLevel = 7;

// One group of one outline level.
struct OutlineGroup {
  std::uint32_t start = 0;  // first line, inclusive
  std::uint32_t end = 0;    // last line, inclusive
  std::uint8_t level = 0;   // 1 to 7
  bool hidden = false;      // every line of the group is hidden
  bool summary_before = false;

  // The line just before (summary before) or after the group, saturated at
  // the ends of the 32-bit range.
  std::uint32_t candidate() const;
  // The group's summary line: the candidate when it lies outside the group
  // and within the grid's lines 0..last; none otherwise (a group starting
  // at line 0 with its summary before it, or ending on the grid's last line
  // with its summary after it).
  std::optional<std::uint32_t> summary(std::uint32_t last) const;

  friend bool operator==(const OutlineGroup&, const OutlineGroup&) = default;
};

// The groups of one line map (a sheet's rows or columns), in closing
// order: groups that close at the same line come deepest first. A line of
// level 0, or a line without a record, ends every group. One pass over the
// map's runs.
std::vector<OutlineGroup> groups_with(const quarn_model::LineMap& lines, bool summary_before);

}  // namespace quarn_engine::outline

namespace quarn_engine {
using outline::OutlineGroup;
}  // namespace quarn_engine
