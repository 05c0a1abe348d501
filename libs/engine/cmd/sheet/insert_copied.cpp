/*
 * Makes room at a cell for the clipboard's cells, pastes them there and, for a cut of whole lines
 * within the same document, deletes the lines they came from. insert_copied_cells checks the
 * request and builds a Plan around its own copy of the clipboard; insert_copied_steps runs insert,
 * paste and delete in that order. Inserting can push the cut source away from its recorded place,
 * and the paste must read the source before the deletion removes it. The steps replace the session
 * clipboard, so a failed run puts the original pointer back.
 */
#include "engine/cmd/sheet/insert_copied.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/try.h"
#include "engine/clipboard.h"
#include "engine/cmd/sheet/lines.h"
#include "engine/params.h"
#include "engine/session.h"

namespace quarn_engine::cmd::sheet {

namespace {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::addr::kLastCol;
using quarn_core::addr::kLastRow;

constexpr std::string_view kInsertCopiedId = "home.insertCopiedCells";

enum class Shape { Rows, Cols, Block };

Shape shape_of(const RangeRef& selection) {
  if (selection.start.col == 0 && selection.end.col == kLastCol) return Shape::Rows;
  if (selection.start.row == 0 && selection.end.row == kLastRow) return Shape::Cols;
  return Shape::Block;
}

// Takes 64 bits so that a row plus a height can't wrap before it is cut down to `last`.
std::uint32_t capped(std::uint64_t v, std::uint32_t last) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, last)); }

// A range moved down (or right) by `n` lines, each corner capped at the grid.
RangeRef pushed(const RangeRef& r, Shape shape, std::uint64_t n) {
  RangeRef out = r;
  if (shape == Shape::Rows) {
    out.start.row = capped(r.start.row + n, kLastRow);
    out.end.row = capped(r.end.row + n, kLastRow);
  } else {
    out.start.col = capped(r.start.col + n, kLastCol);
    out.end.col = capped(r.end.col + n, kLastCol);
  }
  return out;
}

// Turns zero-based bounds into the one-based text the row commands read: first 4 and last 6 give
// "5:7".
std::string rows_text(std::uint64_t first, std::uint64_t last) { return fmt::format("{}:{}", first + 1, last + 1); }

// `shift` is read for a Block alone. With `cut_move` set, a plan reaches the steps only as Rows or
// Cols, since a cut Block is refused earlier.
struct Plan {
  Clipboard clip;  // the copy the steps work on
  std::size_t target = 0;
  CellRef at;
  std::string shift;
  Shape shape = Shape::Block;
  bool cut_move = false;
};

struct Outcome {
  RangeRef dest;
  Json pasted;
};

// The commands of an insertion, run through the session one after another.
Result<Outcome> insert_copied_steps(Session& session, Plan& plan) {
  // The two ranges below are taken by value before anything moves, so sizes and offsets stay those
  // of the copy even after clip's own ranges are pushed.
  Clipboard& clip = plan.clip;
  const RangeRef b = clip.origin;  // the copied selection
  const RangeRef a = clip.range;   // the copied block
  const std::uint32_t r = plan.at.row;
  const std::uint32_t k = plan.at.col;
  const Json sheet = plan.target;

  RangeRef dest;
  Result<Json> inserted = Json();
  std::uint64_t lines_added = 0;
  switch (plan.shape) {
    case Shape::Rows:
      lines_added = b.height();
      dest = RangeRef::rows(r, capped(std::uint64_t{r} + (b.end.row - b.start.row), kLastRow));
      inserted = session.execute("home.insertRows",
                                 Json{{"rows", rows_text(r, std::uint64_t{r} + (b.end.row - b.start.row))}, {"sheet", sheet}});
      break;
    case Shape::Cols:
      lines_added = b.width();
      dest = RangeRef::cols(k, capped(std::uint64_t{k} + (b.end.col - b.start.col), kLastCol));
      inserted = session.execute("home.insertColumns", Json{{"cols", dest.a1()}, {"sheet", sheet}});
      break;
    case Shape::Block: {
      // A Block is sized by the copied block `a`, not the selection, and is turned down here
      // before any command has run.
      const std::uint64_t last_row = std::uint64_t{r} + (a.end.row - a.start.row);
      const std::uint64_t last_col = std::uint64_t{k} + (a.end.col - a.start.col);
      if (last_row > kLastRow || last_col > kLastCol)
        return std::unexpected(EngineError::message("The copied cells don't fit on the sheet at this position."));
      dest = RangeRef{plan.at, CellRef{static_cast<std::uint32_t>(last_row), static_cast<std::uint32_t>(last_col)}};
      inserted = session.execute("home.insertCells",
                                 Json{{"range", dest.a1()}, {"shift", plan.shift}, {"sheet", sheet}});
      break;
    }
  }
  QUARN_TRY(inserted);

  if (plan.cut_move) {
    // The cut cells moved with the insertion when it lay before them; the
    // paste reads them where they stand now.
    const bool before_source = clip.sheet == plan.target &&
                               (plan.shape == Shape::Rows ? r <= clip.origin.start.row : k <= clip.origin.start.col);
    // An insertion exactly at the first cut line pushes that line too, hence the `<=`. Cut rows 5
    // to 6 with an insertion at 2 now stand at 7 to 8.
    if (before_source) {
      clip.origin = pushed(clip.origin, plan.shape, lines_added);
      clip.range = pushed(clip.range, plan.shape, lines_added);
    }
    auto doc = session.doc();
    QUARN_TRY(doc);
    // The pushed ranges fit only the workbook as it is after the insertion. A plain copy keeps the
    // workbook it was taken with.
    clip.workbook = (*doc)->workbook;
  }
  // Inserting lines ends copy mode, so the clipboard is installed again for the paste. It is a
  // separate copy, and plan.clip still serves the deletion below.
  session.clipboard = std::make_shared<Clipboard>(clip);

  // The copied block can start further in than the selection, and that gap is kept: a selection
  // from row 0, a block from row 3 and an insertion at 20 paste at row 23. The comparison keeps
  // the unsigned difference from wrapping.
  CellRef paste_at = plan.at;
  if (plan.shape == Shape::Rows)
    paste_at = CellRef{capped(std::uint64_t{r} + (a.start.row > b.start.row ? a.start.row - b.start.row : 0), kLastRow),
                       a.start.col};
  else if (plan.shape == Shape::Cols)
    paste_at = CellRef{a.start.row,
                       capped(std::uint64_t{k} + (a.start.col > b.start.col ? a.start.col - b.start.col : 0), kLastCol)};
  auto pasted = session.execute("edit.pasteSpecial", Json{{"what", "all"}, {"at", paste_at.a1()}, {"sheet", sheet}});
  QUARN_TRY(pasted);
  if (!plan.cut_move) return Outcome{dest, std::move(*pasted)};

  const RangeRef& src = clip.origin;
  const Json at_source = clip.sheet;
  Result<Json> removed = plan.shape == Shape::Rows
                             ? session.execute("home.deleteRows", Json{{"rows", rows_text(src.start.row, src.end.row)},
                                                                       {"sheet", at_source}})
                             : session.execute("home.deleteColumns",
                                               Json{{"cols", RangeRef::cols(src.start.col, src.end.col).a1()},
                                                    {"sheet", at_source}});
  QUARN_TRY(removed);
  // Deleting lines before the destination on the same sheet pulls it back: cut rows 2 to 3
  // inserted at 6 land on 6 to 7, then end up on 4 to 5. The limit on n keeps the unsigned start
  // from wrapping below zero.
  if (clip.sheet == plan.target) {
    if (plan.shape == Shape::Rows && src.start.row < dest.start.row) {
      const std::uint32_t n = std::min<std::uint32_t>(static_cast<std::uint32_t>(src.height()), dest.start.row);
      dest = RangeRef::rows(dest.start.row - n, dest.end.row - n);
    } else if (plan.shape == Shape::Cols && src.start.col < dest.start.col) {
      const std::uint32_t n = std::min<std::uint32_t>(static_cast<std::uint32_t>(src.width()), dest.start.col);
      dest = RangeRef::cols(dest.start.col - n, dest.end.col - n);
    }
  }
  return Outcome{dest, std::move(*pasted)};
}

}  // namespace

Result<Json> insert_copied_cells(Session& session, const Json& params) {
  if (!session.clipboard)
    return std::unexpected(EngineError::message(std::string(clipboard::kNothingToPaste)));
  const std::shared_ptr<Clipboard> original = session.clipboard;
  Plan plan;
  plan.clip = *original;
  auto index = params::target_sheet(session, params);
  QUARN_TRY(index);
  plan.target = *index;
  DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  auto at = params::cell_param_on(session, params, "at", plan.target);
  QUARN_TRY(at);
  if (*at)
    plan.at = **at;
  else
    plan.at = doc->selection.ranges.empty() ? doc->selection.active : doc->selection.ranges.back().start;
  plan.shift = "down";
  if (const auto s = params::str_param(params, "shift")) {
    if (*s != "down" && *s != "right")
      return std::unexpected(bad(kInsertCopiedId, fmt::format("unknown `shift`: {} (down or right)", *s)));
    plan.shift = *s;
  }
  const RangeRef& b = plan.clip.origin;
  // This has to come before shape_of, which would take the whole grid for Rows.
  if (b == RangeRef::all())
    return std::unexpected(EngineError::message("The copy area is the whole sheet; there is no room to insert it."));
  plan.shape = shape_of(b);
  // A cut from another document counts as a copy here: its source is left in place.
  plan.cut_move = plan.clip.cut && plan.clip.doc == doc->id;
  if (plan.cut_move) {
    if (plan.shape == Shape::Block)
      return std::unexpected(EngineError::message(
          "Insert Cut Cells works on whole rows or columns; cut whole rows or columns, or use Paste."));
    // The first comparison is strict because inserting at the first cut line pushes the cut whole.
    // For cut rows 5 to 7, positions 6 and 7 are refused while 5 and 8 are accepted.
    const bool inside = plan.clip.sheet == plan.target &&
                        (plan.shape == Shape::Rows ? b.start.row < plan.at.row && plan.at.row <= b.end.row
                                                   : b.start.col < plan.at.col && plan.at.col <= b.end.col);
    if (inside)
      return std::unexpected(EngineError::message("The cut rows or columns can't be inserted inside themselves."));
  }

  // The steps run inside an undo group: one undo step on success, and on
  // failure the group's rollback restores the workbook, selection, history
  // and calculation state.
  auto group = session.group_begin("Insert Copied Cells");
  QUARN_TRY(group);
  auto done = insert_copied_steps(session, plan);
  if (!done) {
    (void)session.group_rollback(group->first);
    // The clipboard is not part of the group, and the steps may have replaced it already.
    session.clipboard = original;
    return std::unexpected(done.error());
  }
  if (auto ended = session.group_end(group->first); !ended) return std::unexpected(ended.error());
  if (DocState* now = session.active_doc()) now->selection = Selection::range(done->dest);
  clipboard::cancel_copy_mode(session);
  // The caller gets the paste's result; what the insertion and deletion returned was read only for
  // errors.
  return std::move(done->pasted);
}

}  // namespace quarn_engine::cmd::sheet
