/*
 * Turns command parameters into sheet indexes, cells and cell values, and cell values back into
 * JSON. The range and cell readers split off an optional sheet name, resolve it with the active
 * sheet as fallback, and only then read the A1 part, so an unknown sheet is reported before a bad
 * address. The list reader sends each piece through the range reader and so inherits its cutting
 * of whole rows and columns. Nothing here changes the workbook.
 */
#include "engine/cell_args.h"

#include <cmath>
#include <algorithm>
#include <string>
#include <unordered_set>

#include "core/parse.h"
#include "core/try.h"
#include "core/unicode.h"
#include "engine/params.h"
#include "engine/session.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cell_args {

namespace {

using quarn_core::unicode::eq_ignore_ascii_case;
using quarn_core::unicode::trim;

using quarn_core::addr::kLastCol;
using quarn_core::addr::kLastRow;

// Whole columns and whole rows stop where the sheet's data stops.
RangeRef cut_to_data(const quarn_model::sheet::Sheet& sheet, RangeRef r) {
  const bool whole_cols = r.start.row == 0 && r.end.row == kLastRow;
  const bool whole_rows = r.start.col == 0 && r.end.col == kLastCol;
  if (!whole_cols && !whole_rows) return r;
  // With data ending at C10, A:Z becomes A1:C10 and 5:7 becomes A5:C7. Only the end is cut; blank
  // rows or columns before the data stay in.
  const auto used = sheet.used_range();
  if (used && used->end.row >= r.start.row && used->end.col >= r.start.col) {
    r.end.row = std::min(r.end.row, used->end.row);
    r.end.col = std::min(r.end.col, used->end.col);
    return r;
  }
  // The range starts past the data, or the sheet has none: its first cell stands in, so the result
  // is never empty or inverted.
  return RangeRef{r.start, r.start};
}

}  // namespace

std::size_t active_sheet(const Workbook& workbook) { return workbook.active_index().value_or(0); }

Result<std::size_t> sheet_named(const Workbook& workbook, const std::optional<std::string_view>& name,
                                std::size_t fallback, std::string_view context) {
  if (!name) return fallback;
  return ::quarn_engine::params::named_sheet(workbook, *name, context);
}

Result<SheetRange> parse_range(const Workbook& workbook, std::string_view text, std::string_view context) {
  const auto split = quarn_core::addr::split_sheet(text);
  std::optional<std::string_view> name;
  if (split.sheet) name = *split.sheet;
  auto sheet = sheet_named(workbook, name, active_sheet(workbook), context);
  QUARN_TRY(sheet);
  // One area, read as the target helpers read the areas of `range`.
  const auto areas = params::range_areas(text);
  if (!areas || areas->size() != 1) return std::unexpected(error::bad(context, params::not_a_range(text)));
  const RangeRef range = areas->front();
  const auto* s = workbook.sheet(*sheet);
  return SheetRange{*sheet, s != nullptr ? cut_to_data(*s, range) : range};
}

Result<SheetCell> cell_arg(const session::Session& session, const Json& params, std::string_view key,
                           std::string_view context) {
  const auto* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const Json* value = params::member(params, key);
  if (value == nullptr || !value->is_string())
    return std::unexpected(error::bad(context, "missing `" + std::string(key) + "`"));
  const std::string& text = value->get_ref<const std::string&>();
  const Workbook& wb = *doc->workbook;
  const auto split = quarn_core::addr::split_sheet(text);
  std::optional<std::string_view> name;
  if (split.sheet) name = *split.sheet;
  auto sheet = sheet_named(wb, name, active_sheet(wb), context);
  QUARN_TRY(sheet);
  const auto a1 = quarn_core::addr::parse_a1_prefix(trim(split.rest));
  // The prefix parser may leave text over, so the remainder must be empty: `A1:B2` is refused here
  // rather than read as A1.
  if (!a1 || !a1->rest.empty())
    return std::unexpected(error::bad(context, "`" + std::string(key) + "` is not a cell: `" + text + "`"));
  return SheetCell{*sheet, CellRef{a1->row, a1->col}};
}

Result<SheetCells> cell_list(const Workbook& workbook, std::string_view text, std::string_view context,
                             std::size_t max) {
  SheetCells out{active_sheet(workbook), {}};
  std::unordered_set<CellRef> seen;
  bool first = true;
  const auto too_many = [&] { return error::bad(context, "too many cells (at most " + std::to_string(max) + ")"); };
  // The bound is inclusive: after a trailing comma `at` equals the size and yields one more empty
  // piece, which is skipped. Blank text gives the active sheet and no cells.
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find(',', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = trim(text.substr(at, end - at));
    at = end + 1;
    if (piece.empty()) continue;
    auto r = parse_range(workbook, piece, context);
    QUARN_TRY(r);
    // The first piece fixes the sheet. A piece without a name means the active sheet, not that of
    // the piece before, so `Data!A1,B2` passes only while Data is active.
    if (first) {
      out.sheet = r->sheet;
      first = false;
    } else if (r->sheet != out.sheet) {
      return std::unexpected(error::bad(context, "all cells must be on one sheet"));
    }
    // Checked before the cells are walked, so a huge range is refused cheaply. The later check
    // counts distinct cells: with a max of 3, `A1:A2,A2:A3` passes.
    if (r->range.cell_count() > max) return std::unexpected(too_many());
    for (CellRef c : r->range.iter())
      if (seen.insert(c).second) out.cells.push_back(c);
    if (out.cells.size() > max) return std::unexpected(too_many());
  }
  return out;
}

Value json_value(const Json& json, const Workbook& workbook) {
  if (json.is_null()) return Value();
  if (json.is_boolean()) return Value::boolean(json.get<bool>());
  if (json.is_number()) {
    const double d = json.get<double>();
    if (!std::isfinite(d)) return Value::error(quarn_core::CellError::Num);
    // Negative zero compares equal to 0 and becomes plain zero.
    return Value::number(d == 0 ? 0.0 : d);
  }
  if (json.is_string()) {
    const auto& s = json.get_ref<const std::string&>();
    if (s.empty()) return Value();
    return quarn_core::parse::parse_input(s, workbook.date_system).value;
  }
  return Value::text(json.dump());
}

Json value_json(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Empty:
      return nullptr;
    case Value::Kind::Number: {
      const double d = value.as_number();
      // JSON has no infinity or NaN, so these are reported as null.
      if (!std::isfinite(d)) return nullptr;
      return d;
    }
    case Value::Kind::Text:
      return std::string(value.as_text());
    case Value::Kind::Bool:
      return value.as_bool();
    case Value::Kind::Error:
      return std::string(quarn_core::value::error_text(value.as_error()));
    case Value::Kind::Array: {
      const auto& a = value.as_array();
      // The first element takes the same conversion, so an error at the front is reported as its
      // text.
      if (a.data().empty()) return nullptr;
      return value_json(a.data().front());
    }
  }
  return nullptr;
}

}  // namespace quarn_engine::cell_args
