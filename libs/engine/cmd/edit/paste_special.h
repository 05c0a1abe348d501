#pragma once
// Paste special: the session's clipboard pasted by kind (everything,
// formulas, values, formats, comments, validation, …), optionally combined
// with the target's numbers, skipping blanks, transposed or as links to the
// source cells. A paste of a cut into its own document moves the cells
// instead, and every reference to them in the workbook follows. The whole
// paste is one edit transaction: any failure leaves the document, its
// selection, its trust and the clipboard as they were.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/addr.h"
#include "core/date.h"
#include "engine/command.h"
#include "formula/adjust.h"
#include "model/cell.h"
#include "model/python.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::edit::paste_special {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_model::cell::Cell;
using quarn_model::sheet::Sheet;
using quarn_model::workbook::Workbook;

enum class What : std::uint8_t {
  All,
  Formulas,
  Values,
  Formats,
  Comments,
  Validation,
  AllExceptBorders,
  ColumnWidths,
  FormulasAndNumberFormats,
  ValuesAndNumberFormats,
};
// The `what` spellings ("notes" is a second one for comments); none for
// any other text.
std::optional<What> what_of(std::string_view text);

// Tiling a selection bigger than this is refused: the block is pasted once.
inline constexpr std::uint64_t kMaxTiledCells = 4'000'000;
inline constexpr std::string_view kNoSourceSheet = "The copied sheet no longer exists.";
inline constexpr std::string_view kCutDoesNotFit = "The cut area doesn't fit at this position; nothing was moved.";
// A formats paste whose merged areas would cover values is refused with it.
inline constexpr std::string_view kMergeDiscards =
    "Merging cells only keeps the upper-left value and discards other values.";

// edit.pasteSpecial: {what?, operation?, skipBlanks?, transpose?, link?,
// sheet?, at?} → {pasted: the selection after the paste}.
Result<Json> paste_special(Session& session, const Json& params);
// Which positions a paste visits: those that hold something on either side
// (whenever a blank source over an empty target writes nothing), or every
// position of every tile. Both leave the same workbook; the second is the
// measure the first is tested against.
enum class Walk : std::uint8_t { Stored, Every };
Result<Json> paste_special(Session& session, const Json& params, Walk walk);

// Combines a pasted value with the value (and formula) the target cell
// `at` held; `old` is null for a target without a stored cell. A text
// holding a date is read in the date system `ds`.
void apply_operation(std::string_view operation, const Cell* old, CellRef at, Cell& next,
                     quarn_core::date::DateSystem ds);

// For "all" and "formats": the target sheet's merges lying inside the
// pasted `region` go, and the merged areas inside the source range, moved
// to the region's top-left (never transposed), replace the merges they
// meet. `shown` lists the source row offsets pasted when rows were left
// out (empty: all); a merge over a row left out is not pasted.
Result<void> copy_merges(Workbook& workbook, std::size_t target, const Sheet& source, const RangeRef& source_range,
                         const RangeRef& region, What what, bool transpose, std::span<const std::uint32_t> shown = {});

// The expression with every reference that has no sheet part given `sheet`.
quarn_formula::Expr qualify_local(quarn_formula::Expr expr, const std::string& sheet);

}  // namespace quarn_engine::cmd::edit::paste_special
