#include "engine/transaction.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/profile.h"
#include "engine/doc_calc.h"
#include "engine/row_loan.h"
#include "engine/base/row_heights.h"
#include "engine/session.h"
#include "engine/tables.h"
#include "math/engine.h"
#include "model/document.h"
#include "model/sheet.h"
#include "model/style/style.h"

namespace quarn_engine::tx {

namespace {

using quarn_core::RangeRef;
using quarn_model::workbook::SheetRef;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kTouchedLogCap = 1'000'000;
constexpr std::size_t kRowFitCap = 200'000;

// The namesake of a sheet in another workbook: the first sheet with that
// name, ignoring ASCII case.
const SheetRef* namesake(const Workbook& wb, const std::string& name) {
  const auto i = wb.sheet_index(name);
  return i ? &wb.sheets[*i] : nullptr;
}

// Whether the format that applies at the position (the cell's, else its
// row's, else its column's, else the default) locks it.
bool locked_at(const Workbook& wb, const Sheet& sheet, CellRef at) {
  return wb.styles.get(sheet.style_id(at.row, at.col)).protection.locked;
}

std::uint64_t since(Clock::time_point start) {
  auto d = Clock::now() - start;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
}

// Appends the touched cells, then those of the touched blocks, to the log
// while it has room; a cell of a missing sheet takes its room unlogged.
void log_touched(const Ctx& ctx, std::vector<std::pair<std::string, CellRef>>& log) {
  std::size_t room = kTouchedLogCap - std::min(kTouchedLogCap, log.size());
  const auto add = [&](std::size_t sheet, CellRef cell) {
    if (room == 0) return false;
    --room;
    if (const Sheet* s = ctx.workbook.sheet(sheet)) log.emplace_back(s->name, cell);
    return true;
  };
  for (const auto& [sheet, cell] : ctx.touched)
    if (!add(sheet, cell)) return;
  for (const auto& [sheet, block] : ctx.touched_blocks)
    for (CellRef cell : block.iter())
      if (!add(sheet, cell)) return;
}

// Whether every touched cell and block lies inside the sheet's block.
bool touched_only_within(const Ctx& ctx, const std::pair<std::size_t, RangeRef>& area) {
  const auto& [sheet, block] = area;
  return std::ranges::all_of(ctx.touched, [&](const auto& t) { return t.first == sheet && block.contains(t.second); }) &&
         std::ranges::all_of(ctx.touched_blocks, [&](const auto& t) {
           return t.first == sheet && block.contains(t.second.start) && block.contains(t.second.end);
         });
}

}  // namespace

bool Ctx::can_lend(std::size_t sheet, std::uint32_t first, std::uint32_t last, std::uint32_t c0,
                   std::uint32_t c1) const {
  if (doc_ == nullptr || lent_) return false;
  const WorkbookRef& before = doc_->workbook;
  if (!before || sheet >= before->sheets.size() || !before->sheets[sheet].unique()) return false;
  // Every holder of the version is one the edit knows of.
  long known = 1 + (doc_->saved == before ? 1 : 0) + (call_start_ != nullptr && *call_start_ == before ? 1 : 0);
  if (const auto borrowed = doc_->last_lent.lock(); borrowed && borrowed->out && borrowed->borrower == before) ++known;
  if (before.use_count() != known) return false;
  const Sheet& was = *before->sheets[sheet];
  // Protection and spills are checked against the version before after the
  // body; header cells are rewritten after it.
  if (was.protection || !was.spill_values.empty() || !was.spill_ranges.empty()) return false;
  for (const auto& t : std::as_const(was.tables))
    if (t.header_row && t.range.start.row >= first && t.range.start.row <= last && t.range.start.col <= c1 &&
        t.range.end.col >= c0)
      return false;
  const Sheet* mine = workbook.sheet(sheet);
  return mine != nullptr && mine->name == was.name && was.cells.shares_only_with(mine->cells, first, last);
}

void Ctx::move_rows(std::size_t sheet, std::uint32_t first, std::vector<std::uint32_t> from, std::uint32_t c0,
                    std::uint32_t c1, const quarn_model::CellStore::MovedFn& moved) {
  Sheet* mine = workbook.sheet_mut(sheet);
  if (mine == nullptr || from.empty()) return;
  const auto last = static_cast<std::uint32_t>(first + (from.size() - 1));
  if (!can_lend(sheet, first, last, c0, c1)) {
    mine->cells.move_rows(first, from, c0, c1, moved);
    return;
  }
  // The version before holds this sheet alone, and nothing reads it while
  // its rows are lent.
  auto& lender = const_cast<quarn_model::CellStore&>(doc_->workbook->sheets[sheet]->cells);
  auto lent = std::make_shared<undo::RowLoan>();
  lent->lender = doc_->workbook;
  lent->sheet = sheet;
  lent->rows = quarn_model::LentRows::move(lender, mine->cells, first, std::move(from), c0, c1, moved);
  lent_ = std::move(lent);
}

void Ctx::give_back_lent() {
  if (!lent_) return;
  auto& lender = const_cast<quarn_model::CellStore&>(lent_->lender->sheets[lent_->sheet]->cells);
  lent_->rows.give_back(lender, workbook.sheet(lent_->sheet)->cells, 0);
  lent_.reset();
}

Result<Sheet*> Ctx::sheet_mut(std::size_t sheet) {
  Sheet* s = workbook.sheet_mut(sheet);
  if (!s) return std::unexpected(EngineError::message("no such sheet"));
  return s;
}

void Ctx::touch_next(std::size_t sheet, CellRef cell) {
  auto& blocks = touched_blocks;
  // A last block of one row joins the block above when it spans the same
  // columns right under it (it leaves it again should its row go on).
  const auto join_above = [&] {
    if (blocks.size() < 2) return;
    const auto& [last_sheet, last] = blocks.back();
    auto& [above_sheet, above] = blocks[blocks.size() - 2];
    if (above_sheet == last_sheet && last.start.row == last.end.row && above.end.row + 1 == last.start.row &&
        above.start.col == last.start.col && above.end.col == last.end.col) {
      above.end.row = last.end.row;
      blocks.pop_back();
    }
  };
  if (!blocks.empty() && blocks.back().first == sheet) {
    RangeRef& last = blocks.back().second;
    if (cell.row == last.end.row && cell.col == last.end.col + 1) {
      if (last.start.row == last.end.row) {
        ++last.end.col;
        join_above();
        return;
      }
      const RangeRef row{{last.end.row, last.start.col}, cell};
      --last.end.row;
      blocks.emplace_back(sheet, row);
      return;
    }
  }
  blocks.emplace_back(sheet, RangeRef::cell(cell));
  join_above();
}

void Ctx::touch_row(std::size_t sheet, std::uint32_t row, std::uint32_t first, std::uint32_t last) {
  for (std::uint32_t c = first;; ++c) {
    touch_next(sheet, CellRef{row, c});
    if (c >= last) return;
    // A one-row block the next cells only widen: a join with the block
    // above at any of them but the last would be undone by the cell after
    // it, and one at the cell before the last by the last, so the last
    // cell alone decides.
    if (RangeRef& b = touched_blocks.back().second; b.start.row == b.end.row && c + 1 < last) {
      b.end.col = last - 1;
      c = last - 1;
    }
  }
}

std::uint64_t Ctx::touched_count() const {
  std::uint64_t n = touched.size();
  for (const auto& [sheet, block] : touched_blocks) n += block.cell_count();
  return n;
}

std::string duration_text(std::uint64_t ns) {
  struct Unit {
    std::uint64_t size;
    const char* suffix;
  };
  static constexpr Unit kUnits[] = {{1'000'000'000, "s"}, {1'000'000, "ms"}, {1'000, "µs"}, {1, "ns"}};
  for (const Unit& u : kUnits) {
    if (ns < u.size && u.size != 1) continue;
    std::string text = fmt::format("{}", ns / u.size);
    std::uint64_t frac = ns % u.size;
    if (frac != 0) {
      // The fraction in as many digits as the unit has, trailing zeros cut.
      std::string digits = fmt::format("{}", frac);
      std::size_t width = 0;
      for (std::uint64_t v = u.size; v > 1; v /= 10) ++width;
      digits.insert(0, width - digits.size(), '0');
      while (!digits.empty() && digits.back() == '0') digits.pop_back();
      text += '.';
      text += digits;
    }
    return text + u.suffix;
  }
  return "0ns";
}

Result<void> run(session::Session& session, bool sync, const Body& body) {
  DocState* doc = session.active_doc();
  if (!doc) return std::unexpected(EngineError::no_workbook());
  const bool profiling = quarn_core::profile::enabled();
  const auto start = Clock::now();

  Ctx ctx(doc->workbook->clone(), doc->selection);
  ctx.doc_ = doc;
  ctx.call_start_ = session.call_start;
  // The body works on the sheet the document shows; the new version keeps it.
  ctx.workbook.set_active_sheet(doc->active_sheet);
  const Workbook& previous = *doc->workbook;
  // Everything that can fail; rows lent meanwhile go back on the way out.
  const auto checked = [&]() -> Result<void> {
    if (auto r = body(ctx); !r) return r;
    if (sync) tables::sync_headers(ctx);
    ctx.workbook.refresh_equations(quarn_math::equation_engine());
    if (!ctx.skip_protection) {
      if (auto r = check_protection(previous, ctx.workbook, doc->unlocked_ranges); !r) return r;
    }
    if (!ctx.full_recalc) {
      if (auto r = check_arrays(previous.sheets, ctx.workbook); !r) return r;
    }
    return {};
  };
  try {
    if (auto r = checked(); !r) {
      ctx.give_back_lent();
      return r;
    }
  } catch (...) {
    ctx.give_back_lent();
    throw;
  }

  // From here on nothing can fail.
  if (doc->touched_log) log_touched(ctx, *doc->touched_log);
  if (doc->edit_log) doc->edit_log->insert(doc->edit_log->end(), ctx.edits.begin(), ctx.edits.end());
  const std::uint64_t touched = ctx.touched_count();
  if (touched <= kRowFitCap) {
    for (const auto& [sheet, cell] : ctx.touched) ctx.rows.emplace_back(sheet, cell.row);
    for (const auto& [sheet, block] : ctx.touched_blocks)
      for (std::uint32_t r = block.start.row; r <= block.end.row; ++r) ctx.rows.emplace_back(sheet, r);
  }

  if (profiling)
    quarn_core::profile::line(fmt::format("commit: edit {}, {} changed", duration_text(since(start)), touched));
  // The calculation reads the code of the version before; one that lent
  // rows shows it with their formulas put back.
  std::optional<Workbook> code_view;
  if (ctx.lent_ && ctx.lent_->rows.holds_code()) {
    code_view.emplace(previous.clone());
    ctx.lent_->rows.put_code(code_view->sheet_mut(ctx.lent_->sheet)->cells);
  }
  const Workbook& before = code_view ? *code_view : previous;
  // Whether the edit left the version as it was, found out before the row
  // refit on the path that recalculates only after a change.
  std::optional<bool> same_before_rows;
  if (ctx.full_recalc && ctx.lines_only && touched == 0)
    doc->calc.lines_moved(ctx.workbook, before, ctx.edits);
  else if (ctx.full_recalc && ctx.reordered && touched_only_within(ctx, *ctx.reordered))
    doc->calc.block_reordered(ctx.workbook, before, ctx.reordered->first, ctx.reordered->second);
  else if (ctx.full_recalc)
    doc->calc.recalc_all(ctx.workbook);
  else if (touched > 0 || doc->calc.definitions_changed(ctx.workbook))
    doc->calc.cells_changed(ctx.workbook, before, ctx.touched, ctx.touched_blocks);
  else if (same_before_rows = quarn_model::document::same_record(previous, ctx.workbook); !*same_before_rows)
    doc->calc.formats_changed(ctx.workbook);
  code_view.reset();
  if (profiling) quarn_core::profile::line(fmt::format("commit: + recalc {}", duration_text(since(start))));

  std::sort(ctx.rows.begin(), ctx.rows.end());
  ctx.rows.erase(std::unique(ctx.rows.begin(), ctx.rows.end()), ctx.rows.end());
  for (const auto& [sheet, row] : ctx.rows) row_heights::auto_row_height(ctx.workbook, sheet, row);
  if (profiling) quarn_core::profile::line(fmt::format("commit: + rows {}", duration_text(since(start))));

  doc->active_sheet = ctx.workbook.active_sheet();
  doc->selection = std::move(ctx.selection);
  // An edit that changed nothing makes no new version, so it leaves no undo
  // step and a clean document stays clean. An answer found before the row
  // refit holds when no row was refitted: only a changed version was
  // recalculated since, and new values cannot undo a change.
  const bool same = same_before_rows && ctx.rows.empty() ? *same_before_rows
                                                          : quarn_model::document::same_record(previous, ctx.workbook);
  if (same) {
    ctx.give_back_lent();
    if (profiling) quarn_core::profile::line("commit: nothing changed");
    return {};
  }
  doc->workbook = std::make_shared<Workbook>(std::move(ctx.workbook));
  if (ctx.lent_) {
    ctx.lent_->borrower = doc->workbook;
    // The rows the version before had borrowed are lent on.
    if (auto last = doc->last_lent.lock(); last && last->out && last->borrower == ctx.lent_->lender)
      last->next = ctx.lent_;
    doc->last_lent = ctx.lent_;
    if (!doc->pending_lent) doc->pending_lent = ctx.lent_;
  }
  return {};
}

bool same_content(const Cell* a, const Cell* b, CellRef at) {
  if (!a && !b) return true;
  if (!a || !b) {
    const Cell* c = a ? a : b;
    return !c->has_content();
  }
  if (a->formula || b->formula) {
    if (!a->formula || !b->formula) return false;
    return quarn_model::Formula::same_text_at(*a->formula, *b->formula, at) && a->formula->array == b->formula->array;
  }
  if (a->py || b->py) {
    if (!a->py || !b->py) return false;
    return a->py->code == b->py->code && a->py->object == b->py->object;
  }
  return a->value == b->value;
}

std::optional<std::string> locked_cell_error(const Sheet& sheet, std::uint32_t row, std::uint32_t col,
                                             std::span<const std::pair<std::string, std::string>> unlocked) {
  const std::string* needs = nullptr;
  for (const auto& er : sheet.edit_ranges) {
    bool covers = std::ranges::any_of(er.ranges, [&](const RangeRef& r) { return r.contains(CellRef{row, col}); });
    if (!covers) continue;
    if (!er.password) return std::nullopt;
    bool open = std::ranges::any_of(unlocked, [&](const auto& u) { return u.first == sheet.name && u.second == er.title; });
    if (open) return std::nullopt;
    if (!needs) needs = &er.title;
  }
  if (needs)
    return fmt::format("The range \"{}\" needs its password before it can be changed (Review › Allow Edit Ranges).",
                       *needs);
  return std::string(kProtectedSheet);
}

Result<void> check_protection(const Workbook& previous, const Workbook& next,
                              std::span<const std::pair<std::string, std::string>> unlocked) {
  for (const SheetRef& old_ref : previous.sheets) {
    if (!old_ref || !old_ref->protection) continue;
    const SheetRef* found = namesake(next, old_ref->name);
    if (!found || found->same(old_ref) || !(*found)->protection) continue;
    const Sheet& before = *old_ref;
    const Sheet& after = **found;
    for (CellRef at : before.cells.diff(after.cells)) {
      if (locked_at(next, after, at) && same_content(before.cell(at.row, at.col), after.cell(at.row, at.col), at)) continue;
      if (!locked_at(previous, before, at)) continue;
      if (auto text = locked_cell_error(before, at.row, at.col, unlocked))
        return std::unexpected(EngineError::message(std::move(*text)));
    }
  }
  return {};
}

Result<void> check_arrays(std::span<const SheetRef> previous, const Workbook& next) {
  for (const SheetRef& old_ref : previous) {
    if (!old_ref || old_ref->spill_values.empty()) continue;
    const SheetRef* found = namesake(next, old_ref->name);
    if (!found || found->same(old_ref)) continue;
    const Sheet& before = *old_ref;
    const Sheet& after = **found;
    for (CellRef at : before.cells.diff(after.cells)) {
      const Cell* now = after.cell(at.row, at.col);
      if (!now || !now->has_content() || !before.spill_values.contains(at)) continue;
      if (same_content(before.cell(at.row, at.col), now, at)) continue;
      for (const auto& [anchor, range] : before.spill_ranges) {
        (void)range;
        if (anchor == at) continue;
        const Cell* head = after.cell(anchor.row, anchor.col);
        if (!head || !head->formula || !head->formula->array) continue;
        const RangeRef& arr = *head->formula->array;
        if (arr.start == anchor && arr.contains(at))
          return std::unexpected(EngineError::message("You can't change part of an array."));
      }
    }
  }
  return {};
}

Result<void> refuse_merging_array_parts(const Sheet& sheet, const RangeRef& area, bool across) {
  for (const auto& [anchor, range] : sheet.spill_ranges) {
    (void)range;
    const Cell* head = sheet.cell(anchor.row, anchor.col);
    if (!head || !head->formula || !head->formula->array || head->formula->array->cell_count() < 2) continue;
    const auto shared = RangeRef::intersection(*head->formula->array, area);
    if (!shared) continue;
    if (across ? shared->end.col == area.start.col : *shared == RangeRef::cell(area.start)) continue;
    return std::unexpected(EngineError::message("You can't change part of an array."));
  }
  return {};
}

Result<void> refuse_unless_allowed(const session::Session& session, std::size_t sheet, std::string_view action,
                                   Permission allowed) {
  const DocState* doc = session.active_doc();
  if (!doc) return std::unexpected(EngineError::no_workbook());
  const Sheet* s = doc->workbook->sheet(sheet);
  if (!s || !s->protection || allowed(*s->protection)) return {};
  return std::unexpected(
      EngineError::message(fmt::format("{} isn't allowed on this protected sheet (Review › Unprotect Sheet).", action)));
}

}  // namespace quarn_engine::tx
