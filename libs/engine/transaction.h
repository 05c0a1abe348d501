#pragma once
// The edit transaction. A command body that changes the active document's
// workbook runs against a private working copy and an edit context that
// records what it touched. Only when the body succeeded, the protection
// and array checks passed and the copy was recalculated and its row
// heights fitted does the copy replace the document's workbook; every
// failure before that leaves the document exactly as it was.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/addr.h"
#include "core/try.h"
#include "engine/base/error.h"
#include "engine/params.h"
#include "engine/selection.h"
#include "engine/session_fwd.h"
#include "engine/undo.h"
#include "formula/adjust.h"
#include "model/cell.h"
#include "model/store.h"
#include "model/workbook.h"

namespace quarn_engine::tx {

using quarn_core::CellRef;
using quarn_model::cell::Cell;
using quarn_model::sheet::Sheet;
using quarn_model::workbook::Workbook;

// The edit context handed to a body.
struct Ctx {
  Ctx(Workbook wb, Selection sel) : workbook(std::move(wb)), selection(std::move(sel)) {}

  // The working copy: sheets shared with the document until sheet_mut.
  Workbook workbook;
  // Cells whose stored content changed, in report order, repeats allowed.
  std::vector<std::pair<std::size_t, CellRef>> touched;
  // Rows to refit besides those of the touched cells.
  std::vector<std::pair<std::size_t, std::uint32_t>> rows;
  // Structural changes, for the document's structural-edit log.
  std::vector<std::pair<std::string, quarn_formula::adjust::Edit>> edits;
  // Becomes the document's selection on success.
  Selection selection;
  // Recalculate everything (and skip the array check).
  bool full_recalc = false;
  // With full_recalc: nothing a formula reads changed but where whole lines
  // are (the logged edits, none for a change of line information that
  // formulas do not read), so the recalculation can follow the moves
  // instead of starting over.
  bool lines_only = false;
  // With full_recalc: the cells of this block (sheet, range) only moved
  // among its own positions, as a sort reorders them, and nothing else a
  // formula reads changed, so the recalculation can start from the block.
  std::optional<std::pair<std::size_t, quarn_core::RangeRef>> reordered = std::nullopt;
  // Skip the protection check (whole-line inserts, deletes and moves).
  bool skip_protection = false;
  // Blocks whose every cell counts as touched, in report order after the
  // touched cells (each block row by row).
  std::vector<std::pair<std::size_t, quarn_core::RangeRef>> touched_blocks = {};

  // Moves rows of a block of a sheet of the working copy as
  // CellStore::move_rows does: row first + i takes the cells row from[i]
  // held within the columns c0..c1, each handed to `moved`. When nothing
  // holds the version the edit started from but the document's own
  // bookkeeping (its current and saved version, the running command's
  // start, rows that version borrowed), and the sheet has no protection,
  // spills or table header inside the block, that version lends the rows:
  // they move in place and it keeps only what gives them back (the undo
  // step takes that), so the rows are never held twice. At most once per
  // edit; any later call moves by copy.
  void move_rows(std::size_t sheet, std::uint32_t first, std::vector<std::uint32_t> from, std::uint32_t c0,
                 std::uint32_t c1, const quarn_model::CellStore::MovedFn& moved);

  void touch(std::size_t sheet, CellRef cell) { touched.emplace_back(sheet, cell); }
  // As touch, for a command that meets its cells row by row: a cell just
  // right of the last one joins its block, and a row that is one stretch
  // under the same stretch of the row above joins the block above, so a
  // rectangle written in order is one record and the blocks read row by
  // row give the cells in the order they came.
  void touch_next(std::size_t sheet, CellRef cell);
  // As touch_next for the cells (row, first) .. (row, last) in turn.
  void touch_row(std::size_t sheet, std::uint32_t row, std::uint32_t first, std::uint32_t last);
  // The touched cells and the cells of the touched blocks, repeats counted.
  std::uint64_t touched_count() const;
  // The working copy's sheet for writing; Message "no such sheet" past the end.
  Result<Sheet*> sheet_mut(std::size_t sheet);

 private:
  friend Result<void> run(session::Session& session, bool sync_headers, const std::function<Result<void>(Ctx&)>& body);
  // Whether the version the edit started from may lend the rows first ..
  // last of the sheet (see move_rows).
  bool can_lend(std::size_t sheet, std::uint32_t first, std::uint32_t last, std::uint32_t c0, std::uint32_t c1) const;
  // Puts rows lent to an edit that does not commit back.
  void give_back_lent();

  session::DocState* doc_ = nullptr;
  const WorkbookRef* call_start_ = nullptr;
  std::shared_ptr<undo::RowLoan> lent_;
};

// The body as the transaction sees it once its result is put aside.
using Body = std::function<Result<void>(Ctx&)>;

// Elapsed time as "1.5ms": the largest unit with a non-zero whole part,
// the fraction without trailing zeros.
std::string duration_text(std::uint64_t nanoseconds);

// Runs the transaction; `sync_headers` adds the table-header step.
Result<void> run(session::Session& session, bool sync_headers, const Body& body);

namespace detail {
template <class F>
auto transact(session::Session& session, bool sync_headers, F&& body) -> std::invoke_result_t<F&, Ctx&> {
  using R = std::invoke_result_t<F&, Ctx&>;
  using T = typename R::value_type;
  if constexpr (std::is_void_v<T>) {
    return run(session, sync_headers, Body([&](Ctx& c) -> Result<void> { return body(c); }));
  } else {
    std::optional<T> out;
    auto r = run(session, sync_headers, Body([&](Ctx& c) -> Result<void> {
                   auto v = body(c);
                   QUARN_TRY(v);
                   out.emplace(std::move(*v));
                   return {};
                 }));
    QUARN_TRY(r);
    return std::move(*out);
  }
}
}  // namespace detail

// The transaction with table-header synchronisation: what command bodies use.
template <class F>
auto edit(session::Session& session, F&& body) {
  return detail::transact(session, true, std::forward<F>(body));
}
// The same without table-header synchronisation (sheet insertion and
// deletion, whose bodies restructure the sheets themselves).
template <class F>
auto commit(session::Session& session, F&& body) {
  return detail::transact(session, false, std::forward<F>(body));
}

// A command that changes one sheet, in a transaction: edit_sheet with the
// table-header step (as tx::edit), commit_sheet without it (as tx::commit).
// The sheet is the one at `index`, or the one the parameters name
// (params::target_sheet). `rule(ctx, sheet)`, or `rule(ctx, sheet, index)`
// when it takes the index too, gets the edit context and the working
// copy's sheet; a failure to find the sheet passes on unchanged, and the
// result is the transaction's.
namespace detail {
template <class F>
decltype(auto) apply_rule(F& rule, Ctx& ctx, Sheet& sheet, std::size_t index) {
  if constexpr (std::is_invocable_v<F&, Ctx&, Sheet&, std::size_t>) return rule(ctx, sheet, index);
  else return rule(ctx, sheet);
}
template <class F>
using RuleResult = decltype(apply_rule(std::declval<F&>(), std::declval<Ctx&>(), std::declval<Sheet&>(), 0));

template <class F>
auto transact_sheet(session::Session& session, std::size_t index, bool sync_headers, F&& rule) -> RuleResult<F> {
  return transact(session, sync_headers, [&](Ctx& ctx) -> RuleResult<F> {
    auto sheet = ctx.sheet_mut(index);
    QUARN_TRY(sheet);
    return apply_rule(rule, ctx, **sheet, index);
  });
}
template <class F>
auto transact_sheet(session::Session& session, const nlohmann::json& params, bool sync_headers, F&& rule)
    -> RuleResult<F> {
  auto index = params::target_sheet(session, params);
  QUARN_TRY(index);
  return transact_sheet(session, *index, sync_headers, std::forward<F>(rule));
}
}  // namespace detail

template <class Where, class F>
auto edit_sheet(session::Session& session, const Where& where, F&& rule) {
  return detail::transact_sheet(session, where, true, std::forward<F>(rule));
}
template <class Where, class F>
auto commit_sheet(session::Session& session, const Where& where, F&& rule) {
  return detail::transact_sheet(session, where, false, std::forward<F>(rule));
}

// The refusal of a change to a protected sheet that does not allow it.
inline constexpr std::string_view kProtectedSheet = "The cell or chart you're trying to change is on a protected sheet.";

// Nothing, or the Message error refusing a change to locked cells of a
// sheet that stays protected. `unlocked` lists (sheet name, range title)
// pairs whose passwords were given in this session.
Result<void> check_protection(const Workbook& previous, const Workbook& next,
                              std::span<const std::pair<std::string, std::string>> unlocked);
// For one locked cell of a protected sheet: nothing when an allow-edit range
// lets it change, else the refusal text.
std::optional<std::string> locked_cell_error(const Sheet& sheet, std::uint32_t row, std::uint32_t col,
                                             std::span<const std::pair<std::string, std::string>> unlocked);
// Nothing, or Message "You can't change part of an array."
Result<void> check_arrays(std::span<const quarn_model::workbook::SheetRef> previous, const Workbook& next);
// Merging an area clears its cells but the anchor; a multi-cell array
// formula cannot lose a part: Message "You can't change part of an array."
// when one meets the area elsewhere than its anchor alone (merged
// `across`, each row keeps its first cell).
Result<void> refuse_merging_array_parts(const Sheet& sheet, const quarn_core::RangeRef& area, bool across);
// Same content of two cells held at `at`, formats aside; an absent cell
// equals one without content.
bool same_content(const Cell* a, const Cell* b, CellRef at);

// NoWorkbook without an active document; Message "{action} isn't allowed on
// this protected sheet (Review › Unprotect Sheet)." when the sheet is
// protected and `allowed` fails on its protection; nothing otherwise.
using Permission = bool (*)(const quarn_model::SheetProtection&);
Result<void> refuse_unless_allowed(const session::Session& session, std::size_t sheet, std::string_view action,
                                   Permission allowed);

}  // namespace quarn_engine::tx
