/*
 * Answers read-only queries about the open workbook: its summary, cell ranges, one cell in detail,
 * selection statistics, undo labels and the command list. The range and cell queries first resolve
 * a document and sheet into a Target; a range read then settles its range, clips whole rows or
 * columns to the used area and checks its size before building rows of JSON. Reads that exceed a
 * limit fail with a message naming a smaller part to ask for. The table at the end ties each
 * handler to its command id and to the condition under which it is available.
 */
#include "engine/cmd/inspect.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "calc/eval/legacy.h"
#include "core/addr.h"
#include "core/json.h"
#include "core/try.h"
#include "core/unicode.h"
#include "engine/base/display.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/summary.h"
#include "model/features/comment.h"
#include "model/features/hyperlink.h"
#include "model/sheet.h"
#include "model/style/style_json.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::inspect {

namespace {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_core::addr::kLastCol;
using quarn_core::addr::kLastRow;
using quarn_core::unicode::ascii_lower;
using quarn_model::sheet::Sheet;
using quarn_model::workbook::Workbook;

// The most bytes of text one sheet.read returns: one long text shared by
// many cells would otherwise make a small file's read unbounded.

// The active document's workbook and the sheet a command reads; NoWorkbook
// for a sheet index the workbook does not hold.
struct Target {
  // Both pointers are borrowed from the session, so a Target serves the command that made it and
  // must not be kept past a change to the document.
  const session::DocState* doc = nullptr;
  const Sheet* sheet = nullptr;
  std::size_t index = 0;
};

Result<Target> target(const Session& session, const Json& params) {
  auto d = session.doc();
  QUARN_TRY(d);
  auto index = params::target_sheet(session, params);
  QUARN_TRY(index);
  const Sheet* sheet = (*d)->workbook->sheet(*index);
  if (sheet == nullptr) return std::unexpected(EngineError::no_workbook());
  return Target{*d, sheet, *index};
}

// These words are the `type` values of cell.get. The switch has no default, so a compiler can warn
// when a new kind is left out; the last return covers a value outside the enumerators.
std::string_view kind_name(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Empty: return "empty";
    case Value::Kind::Number: return "number";
    case Value::Kind::Text: return "text";
    case Value::Kind::Bool: return "boolean";
    case Value::Kind::Error: return "error";
    case Value::Kind::Array: return "array";
  }
  return "empty";
}

// Walks from the back, so the entry stored last heads the list.
Json history_labels(const undo::History& h) {
  Json out = Json::array();
  for (auto it = h.rbegin(); it != h.rend(); ++it) out.push_back(it->label);
  return out;
}

}  // namespace

Result<Json> inspect(Session& session, const Json&) { return summary::summarize(session); }

namespace {

// The range `sheet.read` reads on the target's sheet; none without a
// `range` on a sheet that uses none.
Result<std::optional<RangeRef>> target_range(const Session& session, const Json& params, const Sheet& sheet) {
  RangeRef range;
  if (params::str_param(params, "range")) {
    auto ranges = params::target_ranges(session, params);
    QUARN_TRY(ranges);
    if (ranges->empty()) return std::unexpected(bad("range", "no range given"));
    // Only the first area counts when several are given.
    range = ranges->front();
  } else {
    const auto used = sheet.used_range();
    if (!used) return std::nullopt;
    return *used;
  }
  // Whole rows or columns cost only what the sheet uses; any other range
  // leaves the used range unwalked.
  const bool whole = (range.start.row == 0 && range.end.row == kLastRow) ||
                     (range.start.col == 0 && range.end.col == kLastCol);
  // A range that is not whole rows or columns goes back as asked, even where it reaches past the
  // used cells.
  if (!whole) return range;
  if (const auto used = sheet.used_range()) {
    // With B2:F100 in use, a request for columns A to C becomes B2:C100. Columns H to J share
    // nothing with it and become the single cell H1, so the caller still gets a range and not the
    // empty answer.
    if (auto both = RangeRef::intersection(range, *used))
      range = *both;
    else
      range = RangeRef::cell(range.start);
  }
  return range;
}

// 1234567 as "1,234,567".
std::string grouped(std::uint64_t n) {
  // Commas go in from the right, so an earlier one never shifts a later position: 1234567 turns
  // into 1234,567 at index 4 and then 1,234,567 at index 1.
  std::string digits = std::to_string(n);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

// The first `rows` rows of a range, as a part to read.
RangeRef first_rows(const RangeRef& range, std::uint64_t rows) {
  // A count of 0 still gives one row, since subtracting 1 from an unsigned 0 would wrap. The end
  // is capped at the range's own: from row index 0 to 99, 40 rows end at 39 and 500 rows end at
  // 99.
  const auto last = static_cast<std::uint32_t>(range.start.row + std::max<std::uint64_t>(rows, 1) - 1);
  return RangeRef{range.start, CellRef{std::min(last, range.end.row), range.end.col}};
}

// A read too large for one call, said so with the largest part one call takes.
EngineError read_in_parts(std::string what, const RangeRef& range, std::uint64_t rows) {
  // The message quotes the part's own height, which can differ from `rows` after first_rows has
  // raised or capped it.
  const RangeRef part = first_rows(range, rows);
  return EngineError::message(
      fmt::format("{}{}{}{}{}", what, kReadInParts, grouped(part.height()), kSuchAs, part.a1()));
}

}  // namespace

EngineError too_many_cells(const RangeRef& range, std::uint64_t max_cells, std::string_view taker) {
  // The limit is turned into whole rows by integer division: with 1,000 cells allowed and a range
  // 300 columns wide, the suggested part is 3 rows, or 900 cells.
  return read_in_parts(fmt::format("{} is {} cells, more than the {} {} takes", range.a1(), grouped(range.cell_count()),
                                   grouped(max_cells), taker),
                       range, max_cells / range.width());
}

// Resolves sheet and range by the same rules as `read`, without applying a cell limit. The range
// is empty when none was asked for and the sheet uses no cells, so a caller has to test it before
// use.
Result<ReadTarget> read_target(const Session& session, const Json& params) {
  auto t = target(session, params);
  QUARN_TRY(t);
  auto range = target_range(session, params, *t->sheet);
  QUARN_TRY(range);
  return ReadTarget{t->index, *range};
}

Result<Json> read(Session& session, const Json& params) {
  auto t = target(session, params);
  QUARN_TRY(t);
  const Workbook& wb = *t->doc->workbook;
  const Sheet& sheet = *t->sheet;
  auto target = target_range(session, params, sheet);
  QUARN_TRY(target);
  // An unused sheet is a normal answer, not an error: a null range, no rows and no `sheet` key.
  if (!*target) return Json{{"range", nullptr}, {"values", Json::array()}};
  const RangeRef range = **target;
  // Tested before the loop, so an oversized request costs no cell lookups.
  if (range.cell_count() > kMaxReadCells) return std::unexpected(too_many_cells(range, kMaxReadCells, "one read"));

  const bool formulas = params::bool_param(params, "formulas").value_or(false);
  const bool formatted = params::bool_param(params, "formatted").value_or(false);
  Json values = Json::array();
  std::uint64_t text_bytes = 0;
  // 64-bit counters: the last row and column are valid positions.
  const std::uint64_t rows = range.height();
  const std::uint64_t cols = range.width();
  for (std::uint64_t dr = 0; dr < rows; ++dr) {
    const auto r = static_cast<std::uint32_t>(range.start.row + dr);
    Json line = Json::array();
    for (std::uint64_t dc = 0; dc < cols; ++dc) {
      const auto c = static_cast<std::uint32_t>(range.start.col + dc);
      const auto* cell = sheet.cell(r, c);
      // `formulas` takes precedence over `formatted` for a cell that has a formula; the other
      // cells fall through to display text or the raw value.
      if (formulas && cell != nullptr && cell->formula)
        line.push_back("=" + quarn_calc::eval::legacy::shown_text(wb, t->index, CellRef{r, c}, *cell->formula));
      else if (formatted)
        line.push_back(display::cell_text(wb, sheet, r, c));
      else
        line.push_back(display::value_json(sheet.value(r, c)));
      // Counts the bytes of whatever string was just added, be it formula, display text or value.
      // Numbers and booleans add nothing.
      if (const Json& added = line.back(); added.is_string()) text_bytes += added.get_ref<const std::string&>().size();
      // Tested after each cell, so the read stops soon after the limit is passed. `dr` equals the
      // number of rows already finished: a stop in the row with dr 40 suggests the first 40 rows.
      if (text_bytes > kMaxReadTextBytes)
        return std::unexpected(read_in_parts(
            fmt::format("{} holds more than the 512 MiB of text one read takes", range.a1()), range, dr));
    }
    values.push_back(std::move(line));
  }
  return Json{{"range", range.a1()}, {"sheet", sheet.name}, {"values", std::move(values)}};
}

Result<Json> cell_get(Session& session, const Json& params) {
  auto t = target(session, params);
  QUARN_TRY(t);
  const Workbook& wb = *t->doc->workbook;
  const Sheet& sheet = *t->sheet;
  auto given = params::cell_param_on(session, params, "cell", t->index);
  QUARN_TRY(given);
  // Without `cell` the answer is about the selection's active cell, read on the target sheet.
  const CellRef at = given->value_or(t->doc->selection.active);
  const std::uint32_t r = at.row;
  const std::uint32_t c = at.col;

  // The value is read apart from the cell record, which may be null; the steps below that need the
  // record test for it, and the rest look up the position directly.
  const Value value = sheet.value(r, c);
  const auto* cell = sheet.cell(r, c);
  const auto* picture = sheet.picture(r, c);

  Json formula = nullptr;
  if (cell != nullptr && cell->formula) formula = "=" + cell->formula->text_at(at);
  std::string input;
  // A cell showing a picture reports an empty input, and the picture's details go in their own
  // field without the image data, only its size.
  if (cell != nullptr && picture == nullptr) input = cell->input_text(at);
  Json pic = nullptr;
  if (picture != nullptr)
    pic = Json{{"mime", picture->mime},
               {"alt", picture->alt},
               {"bytes", static_cast<std::uint64_t>(picture->data.size())}};
  Json spilled_from = nullptr;
  // `spilledFrom` names the anchor that sheet.spill_anchor reports for this position, while
  // `spill` is filled only when this cell is itself a key in spill_ranges.
  if (auto anchor = sheet.spill_anchor(r, c)) spilled_from = anchor->a1();
  Json spill = nullptr;
  if (auto it = sheet.spill_ranges.find(at); it != sheet.spill_ranges.end()) spill = it->second.a1();
  Json merge = nullptr;
  for (const auto& m : sheet.merges)
    if (m.contains(at)) {
      merge = m.a1();
      break;
    }
  Json comment = nullptr;
  if (auto it = sheet.comments.find(at); it != sheet.comments.end())
    comment = quarn_core::json::to_tree(it->second);
  Json link = nullptr;
  if (auto it = sheet.hyperlinks.find(at); it != sheet.hyperlinks.end())
    link = quarn_core::json::to_tree(it->second);
  Json python = nullptr;
  if (cell != nullptr && cell->py) {
    const auto& py = *cell->py;
    // `output` tells which form the cell is set to return, not what it returned; the type name and
    // preview stay null until there is a result.
    python = Json{{"code", py.code},
                  {"output", py.object ? "object" : "value"},
                  {"typeName", py.output ? Json(py.output->type_name) : Json(nullptr)},
                  {"preview", py.output ? Json(py.output->preview) : Json(nullptr)},
                  {"stale", py.stale}};
  }

  // Every key is present in each answer, with null for what the cell lacks, so a client need not
  // test for missing keys. A picture overrides the value's kind in `type`.
  return Json{{"cell", at.a1()},
              {"value", display::value_json(value)},
              {"type", picture != nullptr ? std::string("picture") : std::string(kind_name(value))},
              {"formula", std::move(formula)},
              {"text", display::cell_text(wb, sheet, r, c)},
              {"input", std::move(input)},
              {"picture", std::move(pic)},
              {"spilledFrom", std::move(spilled_from)},
              {"spill", std::move(spill)},
              {"style", quarn_core::json::to_tree(wb.styles.get(sheet.style_id(r, c)))},
              {"merge", std::move(merge)},
              {"comment", std::move(comment)},
              {"hyperlink", std::move(link)},
              {"python", std::move(python)}};
}

Result<Json> sel_stats(Session& session, const Json&) {
  auto d = session.doc();
  QUARN_TRY(d);
  const Sheet* sheet = (*d)->active();
  if (sheet == nullptr) return std::unexpected(EngineError::no_workbook());
  // Covers all ranges of the selection, not just the one holding the active cell.
  return display::to_json(display::stats(*sheet, (*d)->selection.ranges));
}

Result<Json> history(Session& session, const Json&) {
  auto d = session.doc();
  QUARN_TRY(d);
  // `grouping` is asked for this document's id, so a group open on another document does not show
  // here.
  return Json{{"undo", history_labels((*d)->undo)},
              {"redo", history_labels((*d)->redo)},
              {"grouping", session.groups.open_on((*d)->id)}};
}

Result<Json> list_commands(Session& session, const Json& params) {
  std::optional<std::string> needle;
  if (auto s = params::str_param(params, "search")) needle = ascii_lower(*s);
  Json out = Json::array();
  for (const auto& info : session.commands()) {
    // A command is skipped only when neither its id nor its label contains the search text, ASCII
    // case ignored. An empty search lists everything, as an absent one does.
    if (needle && !needle->empty() && ascii_lower(info.id).find(*needle) == std::string::npos &&
        ascii_lower(info.label).find(*needle) == std::string::npos)
      continue;
    out.push_back(info.to_json());
  }
  return out;
}

// Only app.commands uses `always`, because its handler reads the session's command list and no
// document; the others depend on an open workbook. The text before each handler describes its
// parameters and result, so it has to change along with the JSON built above.
std::vector<CommandSpec> specs() {
  return {
      row("document.inspect", "Inspect Workbook", {}, {}, has_doc, Kind::Query,
          "{} \u2192 sheets, selection, names, tables, charts, dirty, trust (local|fromFile), history", inspect),
      row("sheet.read", "Read Range", {}, {}, has_doc, Kind::Query,
          "{range?: \"A1:D10\" (default: used range), sheet?, formulas?: bool, formatted?: bool} \u2192 rows of "
          "values",
          read),
      row("cell.get", "Get Cell", {}, {}, has_doc, Kind::Query,
          "{cell?, sheet?} \u2192 value, formula, display text, style, comment, link, python {code, output, "
          "typeName, preview, stale}",
          cell_get),
      row("selection.stats", "Selection Statistics", {}, {}, has_doc, Kind::Query,
          "{} \u2192 count, sum, average, min, max", sel_stats),
      row("history.list", "Undo History", {}, {}, has_doc, Kind::Query,
          "{} \u2192 undo/redo labels, grouping (an undo group is open)", history),
      row("app.commands", "List Commands", {}, {}, always, Kind::Query, "{search?} \u2192 ids, labels, params",
          list_commands),
  };
}

}  // namespace quarn_engine::cmd::inspect
