/*
 * Opens whole rows or columns on a sheet, with one code path for both directions chosen by the
 * axis. check_insert only reads the sheet and gives a refusal; open_lines does not call it, so a
 * caller runs it before anything moves. open_lines then shifts the cells, the features hanging on
 * them and last the format of the new lines.
 */
#include "engine/structure/lines.h"

#include <algorithm>
#include <iterator>

#include "engine/transaction.h"
#include "model/features/protection.h"
#include "model/sheet.h"

namespace quarn_engine::structure {

using quarn_model::features::LineInfo;

std::uint32_t first_of(const RangeRef& r, Axis axis) {
  return axis == Axis::Rows ? r.start.row : r.start.col;
}
std::uint32_t last_of(const RangeRef& r, Axis axis) {
  return axis == Axis::Rows ? r.end.row : r.end.col;
}

// The whole lines first .. first + count - 1, cut at the grid's edge.
RangeRef whole_lines(Axis axis, std::uint32_t first, std::uint32_t count) {
  // The sum is taken in 64 bits so it cannot wrap before the cut: first 1,048,570 with count 10 on
  // rows ends at 1,048,575.
  const std::uint32_t last = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{first} + count, line_limit(axis)) - 1);
  return axis == Axis::Rows ? RangeRef::rows(first, last) : RangeRef::cols(first, last);
}

LineMap& line_map(Sheet& s, Axis axis) { return axis == Axis::Rows ? s.rows : s.cols; }
const LineMap& line_map(const Sheet& s, Axis axis) { return axis == Axis::Rows ? s.rows : s.cols; }

bool insert_allowed(const quarn_model::SheetProtection& p, Axis axis) {
  return axis == Axis::Rows ? p.insert_rows : p.insert_columns;
}

namespace {
// The data-loss rule of an insertion: no stored cell (nor spilled value)
// may be pushed off. With first + count on the grid, the lines pushed off
// all lie at or after `first`, so only they are looked at.
bool would_push_off(const Sheet& s, Axis axis, std::uint32_t first, std::uint32_t count) {
  // Inserting 3 rows at row index 10 gives 1,048,573, so just the last three rows must be empty.
  const std::uint32_t from = std::max(first, line_limit(axis) - count);
  if (s.cells.iter_range(whole_lines(axis, from, line_limit(axis) - from)).begin() != std::default_sentinel)
    return true;
  // A spill that starts earlier but reaches into these lines counts too.
  return std::ranges::any_of(s.spill_ranges, [&](const auto& spill) { return last_of(spill.second, axis) >= from; });
}
}  // namespace

Result<void> check_insert(const Sheet& sheet, Axis axis, std::uint32_t first, std::uint32_t count) {
  if (sheet.protection && !insert_allowed(*sheet.protection, axis))
    return std::unexpected(EngineError::message(std::string(tx::kProtectedSheet)));
  if (would_push_off(sheet, axis, first, count)) return std::unexpected(EngineError::message(std::string(kDataLoss)));
  return {};
}

void inherit_line_format(Sheet& s, Axis axis, std::uint32_t first, std::uint32_t count) {
  if (first == 0) return;
  LineMap& map = line_map(s, axis);
  const LineInfo* before = map.find(first - 1);
  // Without a record before them, the new lines get none either.
  if (before == nullptr) return;
  LineInfo info;
  info.size = before->size;
  info.style = before->style;
  info.custom = before->custom;
  const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{first} + count, line_limit(axis));
  // A count of 0 gives end == first, and end - 1 would then lie before first.
  if (end > first) map.assign(first, static_cast<std::uint32_t>(end - 1), info);
}

std::vector<std::string> open_lines(Sheet& s, Axis axis, std::uint32_t first, std::uint32_t count) {
  if (axis == Axis::Rows)
    s.cells.shift_rows(first, count);
  else
    s.cells.shift_cols(first, count);
  std::vector<std::string> warnings = shift_sheet_features(s, axis, first, count, true);
  // Runs after the shift, which moves the old line records away from these indexes; line first - 1
  // has kept its place.
  inherit_line_format(s, axis, first, count);
  return warnings;
}

}  // namespace quarn_engine::structure
