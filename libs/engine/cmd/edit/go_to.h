#pragma once
// Go To: selects what a typed reference names (ranges, possibly on another
// sheet, defined names, tables), keeps a document's recent visits and lists
// the names one can go to. Go To Special: selects the cells of one kind
// (blanks, constants, formulas, ...) inside the search area.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/addr.h"
#include "engine/command.h"

namespace quarn_model::workbook {
class Workbook;
struct DefinedName;
}  // namespace quarn_model::workbook

namespace quarn_engine::cmd::edit::go_to {

using quarn_core::RangeRef;
using quarn_model::workbook::Workbook;

inline constexpr std::size_t kMaxAreas = 2'000;
inline constexpr std::size_t kMaxRecent = 10;
inline constexpr int kMaxLevel = 8;
// Positions Go To Special searches at most.
inline constexpr std::uint64_t kMaxSearchCells = 4'000'000;

// A reference resolved: the sheet, its areas, whether a name or table served.
struct Target {
  std::size_t sheet = 0;
  std::vector<RangeRef> areas;
  bool named = false;
};

// The parts of a reference, cut at commas outside quotes and parentheses,
// each trimmed; one empty part for an empty text.
std::vector<std::string> reference_parts(std::string_view text);
// One part read on `sheet` at nesting `level`; none when it names nothing.
std::optional<Target> go_to_target(const Workbook& workbook, std::size_t sheet, std::string_view text, int level);
// The areas a defined name stands for, all on one sheet; none otherwise.
std::optional<Target> name_areas(const Workbook& workbook, const quarn_model::workbook::DefinedName& name,
                                 std::size_t sheet, int level);
// The names the Go To list offers, read from the active sheet `sheet`.
std::vector<std::string> go_to_names(const Workbook& workbook, std::size_t sheet);

// edit.goTo: {reference | range, record?} → the selection.set result, or
// {list: true} → {names, recent}.
Result<Json> go_to(Session& session, const Json& params);
// edit.goToSpecial: {kind?} → {selection, count}.
Result<Json> go_to_special(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::edit::go_to

namespace quarn_engine::cmd::edit {
// Cells as column runs (sorted by column, then row), the first 2,000 kept.
std::vector<quarn_core::RangeRef> coalesce(std::vector<quarn_core::CellRef> cells);
}  // namespace quarn_engine::cmd::edit
