/*
 * Puts cells on the session's clipboard and brings text back into a sheet. Copy and cut shrink
 * whole-line areas to the used part, compose several areas into one block with slide_together, and
 * store workbook, range and text in session.clipboard. Paste compares incoming text with that
 * stored text: a match goes on to paste_special, while other text is cut into fields by
 * split_text, typed in cell by cell and, when HTML came along, adjusted by numeric_from_html. The
 * stored text must therefore stay the text that the copy handed out.
 */
#include "engine/cmd/edit/clipboard.h"

#include <algorithm>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/try.h"
#include "core/value.h"
#include "engine/base/display.h"
#include "engine/cmd/edit/format_painter.h"
#include "engine/cmd/edit/paste_special.h"
#include "engine/page/html.h"
#include "engine/params.h"
#include "engine/transaction.h"
#include "engine/typed_input.h"
#include "model/sheet.h"

namespace quarn_engine::cmd::edit::clipboard {

namespace {

using quarn_core::CellRef;
using quarn_core::Value;
using quarn_core::addr::kLastCol;
using quarn_core::addr::kLastRow;
using quarn_core::addr::kMaxCols;
using quarn_core::addr::kMaxRows;
using quarn_model::sheet::Sheet;

// A whole-column or whole-row area shrinks to the part the sheet uses.
RangeRef cut_to_used(const Sheet* sheet, const RangeRef& area) {
  if (!area.is_whole_cols() && !area.is_whole_rows()) return area;
  const auto used = sheet != nullptr ? sheet->used_range() : std::nullopt;
  // An unused sheet still gives one cell, so the copy has a range to work with.
  if (!used) return RangeRef::cell(area.start);
  RangeRef r = area;
  // With A1:D20 in use, whole column B becomes B1:B20. The inner max keeps the end from falling
  // before the start: whole column F, beyond the used part, becomes F1:F20.
  r.end.row = std::min(area.end.row, std::max(area.start.row, used->end.row));
  r.end.col = std::min(area.end.col, std::max(area.start.col, used->end.col));
  return r;
}

// Both ends are inclusive: 2..4 and 4..6 overlap, 2..3 and 4..6 do not.
bool spans_overlap(std::uint32_t a0, std::uint32_t a1, std::uint32_t b0, std::uint32_t b1) {
  return a0 <= b1 && b0 <= a1;
}

template <class Map>
void erase_inside(Map& map, const RangeRef& block) {
  for (auto it = map.lower_bound(CellRef{block.start.row, 0}); it != map.end() && it->first.row <= block.end.row;) {
    if (block.contains(it->first)) it = map.erase(it);
    else ++it;
  }
}

}  // namespace

// Reads from the source and writes into a clone, so an area may land on cells that a later area
// still has to read. A1:A3 with C1:C3 gives the block A1:B3.
std::optional<std::pair<Workbook, RangeRef>> slide_together(const Workbook& workbook, std::size_t sheet_index,
                                                            std::span<const RangeRef> areas) {
  if (areas.empty()) return std::nullopt;
  const Sheet* src = workbook.sheet(sheet_index);
  if (src == nullptr) return std::nullopt;
  const RangeRef& first = areas.front();
  const bool same_rows = std::all_of(areas.begin(), areas.end(), [&](const RangeRef& a) {
    return a.start.row == first.start.row && a.end.row == first.end.row;
  });
  const bool same_cols = std::all_of(areas.begin(), areas.end(), [&](const RangeRef& a) {
    return a.start.col == first.start.col && a.end.col == first.end.col;
  });
  if (!same_rows && !same_cols) return std::nullopt;
  // Areas that agree both ways, as a single one does, count as side by side.
  const bool side = same_rows;
  std::vector<RangeRef> sorted(areas.begin(), areas.end());
  std::stable_sort(sorted.begin(), sorted.end(), [side](const RangeRef& a, const RangeRef& b) {
    return side ? a.start.col < b.start.col : a.start.row < b.start.row;
  });
  // Testing neighbours is enough: the areas are sorted by start and agree on the other axis, so if
  // two of them overlap, some neighbouring pair does too.
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    const RangeRef& a = sorted[i - 1];
    const RangeRef& b = sorted[i];
    if (spans_overlap(a.start.row, a.end.row, b.start.row, b.end.row) &&
        spans_overlap(a.start.col, a.end.col, b.start.col, b.end.col))
      return std::nullopt;
  }

  RangeRef block{sorted.front().start, sorted.front().start};
  std::uint64_t length = 0;
  for (const RangeRef& a : sorted) length += side ? a.width() : a.height();
  if (side) {
    block.end.row = sorted.front().end.row;
    block.end.col = static_cast<std::uint32_t>(block.start.col + length - 1);
  } else {
    block.end.col = sorted.front().end.col;
    block.end.row = static_cast<std::uint32_t>(block.start.row + length - 1);
  }

  // The block is emptied in the clone first, or old cells, comments and merges would show through
  // wherever the incoming areas have none.
  Workbook out = workbook.clone();
  Sheet& dst = *out.sheet_mut(sheet_index);
  (void)dst.take_cells(block);
  erase_inside(dst.spill_values, block);
  erase_inside(dst.spill_ranges, block);
  erase_inside(dst.comments, block);
  std::erase_if(dst.merges, [&](const RangeRef& m) { return RangeRef::intersection(m, block).has_value(); });
  // Only the axis along which areas move is rebuilt; on the other one they stay in their lines, so
  // the clone's information still fits.
  auto& lines = side ? dst.cols : dst.rows;
  const std::uint32_t l0 = side ? block.start.col : block.start.row;
  const std::uint32_t l1 = side ? block.end.col : block.end.row;
  lines.erase(l0, l1);

  // The next free line of the block. For A1:A3 and C1:C3 it stands at B when the second area
  // comes, so dc is -1 and C moves to B.
  std::uint64_t running = side ? block.start.col : block.start.row;
  for (const RangeRef& a : sorted) {
    const std::int64_t dr = side ? 0 : static_cast<std::int64_t>(running) - a.start.row;
    const std::int64_t dc = side ? static_cast<std::int64_t>(running) - a.start.col : 0;
    const auto put = [&](CellRef p) {
      const auto t = p.offset(dr, dc);
      if (!t) return;
      const Cell* stored = src->cell(p.row, p.col);
      // Takes the value and the style but no formula. A spilled position may have no stored cell
      // and then gets style 0.
      dst.set_cell(t->row, t->col, Cell(src->value(p.row, p.col), stored != nullptr ? stored->style : 0));
      if (const auto pic = src->cell_pictures.find(p); pic != src->cell_pictures.end())
        dst.cell_pictures[*t] = pic->second;
    };
    for (auto item : src->cells.iter_range(a)) put(item.pos);
    // Spilled values are kept apart from the cells, so they need a walk of their own.
    for (auto it = src->spill_values.lower_bound(CellRef{a.start.row, 0});
         it != src->spill_values.end() && it->first.row <= a.end.row; ++it)
      if (a.contains(it->first)) put(it->first);
    for (auto it = src->comments.lower_bound(CellRef{a.start.row, 0});
         it != src->comments.end() && it->first.row <= a.end.row; ++it)
      if (a.contains(it->first))
        if (const auto t = it->first.offset(dr, dc)) dst.comments[*t] = it->second;
    for (const RangeRef& m : src->merges) {
      // A merge reaching out of its area is dropped, since only part of it would move.
      if (!a.contains(m.start) || !a.contains(m.end)) continue;
      const auto s = m.start.offset(dr, dc);
      const auto e = m.end.offset(dr, dc);
      if (s && e) dst.merges.push_back(RangeRef{*s, *e});
    }
    const auto& from = side ? src->cols : src->rows;
    const std::uint32_t f0 = side ? a.start.col : a.start.row;
    const std::uint32_t f1 = side ? a.end.col : a.end.row;
    const std::int64_t shift = side ? dc : dr;
    // A run may reach beyond the area, so it is clipped before the shift: a run over 2 to 10 with
    // an area of 4 to 6 moved by -1 is assigned to 3 to 5.
    for (const auto& run : from.overlapping(f0, f1))
      lines.assign(static_cast<std::uint32_t>(std::max(run.first, f0) + shift),
                   static_cast<std::uint32_t>(std::min(run.last, f1) + shift), run.info);
    running += side ? a.width() : a.height();
  }
  return std::make_pair(std::move(out), block);
}

// A cut leaves the sheet as it is here and only sets the flag in the clipboard.
Result<Json> copy_impl(Session& session, const Json& params, bool cut) {
  auto sheet = params::target_sheet(session, params);
  QUARN_TRY(sheet);
  auto given = params::target_ranges(session, params);
  QUARN_TRY(given);
  if (cut && given->size() >= 2) return std::unexpected(EngineError::message(std::string(kMultipleSelections)));
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());

  const Sheet* s = doc->workbook->sheet(*sheet);
  std::vector<RangeRef> areas;
  for (const RangeRef& a : *given) areas.push_back(cut_to_used(s, a));

  auto clip = std::make_shared<Clipboard>();
  clip->sheet = *sheet;
  // The first area as it was asked for, whereas `range` below is the shrunk or composed one.
  clip->origin = given->empty() ? RangeRef::cell(CellRef{}) : given->front();
  clip->doc = doc->id;
  clip->cut = cut;
  clip->trust = doc->trust;
  if (areas.size() <= 1) {
    // A single area needs no composing: the clipboard refers to the document's workbook itself.
    clip->workbook = doc->workbook;
    clip->range = areas.empty() ? RangeRef::cell(CellRef{}) : areas.front();
  } else {
    auto composed = slide_together(*doc->workbook, *sheet, areas);
    if (!composed) return std::unexpected(EngineError::message(std::string(kMultipleSelections)));
    clip->workbook = std::make_shared<const Workbook>(std::move(composed->first));
    clip->range = composed->second;
    clip->areas = std::move(areas);
  }
  clip->text = display::range_text(*clip->workbook, clip->sheet, clip->range);

  Json out = Json::object();
  if (params::bool_param(params, "html") == true) {
    if (auto html = io::range_html(*clip->workbook, clip->sheet, clip->range, clip->text)) out["html"] = std::move(*html);
  }
  out["range"] = clip->range.a1();
  out["text"] = clip->text;
  // Stored last, so a copy refused above leaves the previous clipboard in place.
  session.clipboard = std::move(clip);
  return out;
}

Result<Json> copy(Session& session, const Json& params) { return copy_impl(session, params, false); }
Result<Json> cut(Session& session, const Json& params) { return copy_impl(session, params, true); }

Result<Json> clear_clipboard(Session& session, const Json&) {
  session.clipboard.reset();
  session.state<FormatPainter>().pick.reset();
  return Json(nullptr);
}

// Reads one character at a time; inside quotes, tabs and line feeds belong to the field and a
// doubled quote stands for one. The fields a and "b""c" with a tab between them, then a line feed
// and d, give the rows {a, b"c} and {d}.
std::vector<std::vector<std::string>> split_text(std::string_view text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool started = false;  // the field has a character or a quoted section
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"') {
        field.push_back(c);
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        field.push_back('"');
        ++i;
      } else {
        quoted = false;
      }
      continue;
    }
    switch (c) {
      case '\t':
        row.push_back(std::move(field));
        field.clear();
        started = false;
        break;
      case '\n':
        row.push_back(std::move(field));
        field.clear();
        started = false;
        rows.push_back(std::move(row));
        row.clear();
        break;
      // Dropped outside quotes, so CRLF and LF end a row alike; inside quotes it stays in the
      // field.
      case '\r': break;
      case '"':
        // A quote opens a quoted section only at the start of a field; later on it is an ordinary
        // character.
        if (!started) {
          quoted = true;
          started = true;
        } else {
          field.push_back(c);
        }
        break;
      default:
        field.push_back(c);
        started = true;
    }
  }
  // Text ending in a line feed gets no extra row, while a trailing tab still yields a last, empty
  // field.
  if (!(row.empty() && field.empty())) {
    row.push_back(std::move(field));
    rows.push_back(std::move(row));
  }
  return rows;
}

void numeric_from_html(Cell& cell, std::string_view field, const clip_html::HtmlCell& html,
                       quarn_model::style::StyleTable& styles) {
  // Typed input goes first: a formula, or a value it already read as something other than text, is
  // left alone.
  if (!html.number || cell.formula || !cell.value.is_text()) return;
  const std::string& code = styles.get(cell.style).num_fmt.code();
  // A cell formatted as text keeps its digits as text.
  if (code == "@") return;
  if (clip_html::normalized(html.text) != clip_html::normalized(field)) return;
  // Turns negative zero into plain zero, since -0.0 == 0.0 holds.
  const double n = *html.number == 0.0 ? 0.0 : *html.number;
  cell.value = Value::number(n);
  // A cell with a number format of its own keeps it and changes in value only.
  if (code == "General") {
    if (auto f = clip_html::format_for(field, n))
      cell.style = styles.derive(cell.style, [&](quarn_model::style::Style& s) { s.num_fmt = quarn_model::NumFmt(*f); });
  }
}

Result<Json> paste(Session& session, const Json& params) {
  const Json* given_text = params::member(params, "text");
  // Without a text string, the paste can only mean the session's own clipboard.
  bool internal = given_text == nullptr || !given_text->is_string();
  if (!internal && session.clipboard) {
    // Line ends at the tail do not count, so a copied text still matches after gaining or losing a
    // final CRLF.
    const auto strip = [](std::string_view t) {
      while (!t.empty() && (t.back() == '\r' || t.back() == '\n')) t.remove_suffix(1);
      return t;
    };
    internal = strip(given_text->get_ref<const std::string&>()) == strip(session.clipboard->text);
  }
  if (internal) {
    if (!session.clipboard) return std::unexpected(EngineError::message(std::string(kNothingToPaste)));
    const Json* at = params::member(params, "at");
    return paste_special::paste_special(session, Json{{"what", "all"}, {"at", at != nullptr ? *at : Json(nullptr)}});
  }

  auto sheet = params::target_sheet(session, params);
  QUARN_TRY(sheet);
  auto at = params::cell_param_on(session, params, "at", *sheet);
  QUARN_TRY(at);
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  // Without `at`, the start of the last selected range serves, or the active cell when there are
  // no ranges.
  const CellRef anchor = *at ? **at
                         : doc->selection.ranges.empty() ? doc->selection.active
                                                         : doc->selection.ranges.back().start;

  const auto rows = split_text(given_text->get_ref<const std::string&>());
  std::uint64_t cols = 0;
  for (const auto& r : rows) cols = std::max<std::uint64_t>(cols, r.size());
  std::vector<std::vector<clip_html::HtmlCell>> html;
  if (const auto h = params::str_param(params, "html")) html = clip_html::table_cells(*h, rows.size(), cols);

  const std::size_t index = *sheet;
  auto done = tx::edit_sheet(session, index, [&](tx::Ctx& ctx, tx::Sheet& sh) -> Result<void> {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // Summed in 64 bits so that it cannot wrap before the check; fields past the last row or
      // column are dropped.
      const std::uint64_t r = std::uint64_t{anchor.row} + i;
      if (r >= kMaxRows) break;
      for (std::size_t j = 0; j < rows[i].size(); ++j) {
        const std::uint64_t c = std::uint64_t{anchor.col} + j;
        if (c >= kMaxCols) break;
        const auto row = static_cast<std::uint32_t>(r);
        const auto col = static_cast<std::uint32_t>(c);
        const std::string& f = rows[i][j];
        auto typed = typed_input::input_to_cell(f, index, row, col, ctx.workbook);
        // Input that typing refuses is stored as plain text instead of failing the whole paste. A
        // successful result that holds no cell empties the position below.
        std::optional<Cell> made = typed ? std::move(*typed) : std::optional<Cell>(Cell(Value::text(f)));
        if (made && i < html.size() && j < html[i].size()) numeric_from_html(*made, f, html[i][j], ctx.workbook.styles);
        if (made)
          sh.set_cell(row, col, std::move(*made));
        else
          (void)sh.remove_cell(row, col);
        ctx.touch(index, CellRef{row, col});
      }
    }
    return {};
  });
  QUARN_TRY(done);
  // The size of the text as read, with `cols` taken from its widest row, not a count of cells
  // written.
  return Json{{"cols", cols}, {"rows", rows.size()}};
}

}  // namespace quarn_engine::cmd::edit::clipboard
