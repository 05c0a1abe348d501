// Trimmed ranges (TRIMRANGE and the trim operators) and the CELL function.

#include "calc/eval/trimrange.h"

#include <cmath>
#include <filesystem>
#include <string>

#include "calc/eval/array.h"
#include "calc/eval/evaluator.h"
#include "calc/eval/format.h"
#include "core/try.h"
#include "core/unicode.h"
#include "model/line_size.h"
#include "model/workbook.h"

namespace quarn_calc::eval {

namespace trimrange {

// Reads the values as row-major with `cols` per row and returns zero-based, inclusive edges around
// the non-empty ones, or nothing when all are empty. With three columns and only indexes 4 and 8
// filled, the result is rows 1 to 2 and columns 1 to 2.
std::optional<Bounds> bounds(std::span<const Value> values, std::size_t cols) {
  // Keeps the division and remainder below defined when the width is zero.
  if (cols == 0) cols = 1;
  std::optional<Bounds> b;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i].is_empty()) continue;
    std::size_t r = i / cols, c = i % cols;
    if (!b) {
      b = Bounds{r, r, c, c};
      continue;
    }
    b->first_row = std::min(b->first_row, r);
    b->last_row = std::max(b->last_row, r);
    b->first_col = std::min(b->first_col, c);
    b->last_col = std::max(b->last_col, c);
  }
  return b;
}

}  // namespace trimrange

// Decodes one optional trim argument into a (leading, trailing) pair. An omitted or blank argument
// trims both ends, the same as 3; numbers outside 0 to 3 give #VALUE!, and a failed conversion
// passes its own error on.
std::expected<std::pair<bool, bool>, CellError> Evaluator::trim_mode(std::span<const Expr> args, std::size_t i) {
  if (i >= args.size() || args[i].is(Expr::Kind::Missing)) return std::pair{true, true};
  auto x = array::operand_number(value(args[i]), date_system());
  QUARN_TRY(x);
  switch (to_int(*x)) {
    case 0:
      return std::pair{false, false};
    case 1:
      return std::pair{true, false};
    case 2:
      return std::pair{false, true};
    case 3:
      return std::pair{true, true};
    default:
      return std::unexpected(CellError::Value);
  }
}

// Trims a reference to a smaller reference and an array to a smaller array, so a trimmed range can
// still be used where a reference is needed. Input with nothing but empty cells gives #CALC!, as
// no rectangle would be left.
std::expected<Ev, CellError> Evaluator::trim_ev(const Ev& ev, TrimFlags f) {
  if (ev.is_lambda()) return std::unexpected(CellError::Value);
  if (ev.is_areas()) {
    if (ev.areas().size() != 1) return std::unexpected(CellError::Value);
    const Area& a = ev.areas()[0];
    if (!f.any()) return ev;
    // Clipping comes before the size check, so a whole-column reference is judged by its used part
    // and not by its written size.
    RangeRef work = clip_to_used(a.sheet, a.range);
    if (work.cell_count() > kMaxCells) return std::unexpected(CellError::Num);
    std::vector<Value> vals = host_.range_values(a.sheet, work);
    auto b = trimrange::bounds(vals, static_cast<std::size_t>(work.width()));
    if (vals.empty() || !b) return std::unexpected(CellError::Calc);
    // Starts from the range as written, not the clipped one: an edge whose flag is off stays where
    // the formula put it.
    RangeRef out = a.range;
    if (f.lead_rows) out.start.row = a.range.start.row + static_cast<uint32_t>(b->first_row);
    if (f.trail_rows) out.end.row = a.range.start.row + static_cast<uint32_t>(b->last_row);
    if (f.lead_cols) out.start.col = a.range.start.col + static_cast<uint32_t>(b->first_col);
    if (f.trail_cols) out.end.col = a.range.start.col + static_cast<uint32_t>(b->last_col);
    return Ev::area({out, a.sheet});
  }
  const Value& v = ev.value();
  if (v.is_error()) return std::unexpected(v.as_error());
  if (v.is_empty()) {
    if (f.any()) return std::unexpected(CellError::Calc);
    return ev;
  }
  // A single non-empty value has no edges to trim and passes through.
  if (!v.is_array() || !f.any()) return ev;
  const Array& a = v.as_array();
  auto b = trimrange::bounds(a.data(), a.cols());
  if (a.data().empty() || !b) return std::unexpected(CellError::Calc);
  // The empty-data check above must come first, because rows() - 1 would wrap around on an array
  // without rows.
  std::size_t r0 = f.lead_rows ? b->first_row : 0, r1 = f.trail_rows ? b->last_row : a.rows() - 1;
  std::size_t c0 = f.lead_cols ? b->first_col : 0, c1 = f.trail_cols ? b->last_col : a.cols() - 1;
  return std::expected<Ev, CellError>(std::in_place, array::sub_array(a, r0, r1, c0, c1));
}

// The info type is matched without regard to ASCII case. Without a second argument the answer
// describes the formula's own cell; otherwise it describes the top-left cell of the reference's
// first area. The reference is checked before the type is compared, so a bad reference decides the
// error even when the type is unknown.
Ev Evaluator::cell_info(std::span<const Expr> args) {
  if (args.empty()) return Ev::error(CellError::Value);
  auto info = value(args[0]).scalar().to_text();
  if (!info) return Ev::error(info.error());
  std::string type = quarn_core::unicode::ascii_lower(*info);
  std::size_t s = sheet_;
  uint32_t r = row_, c = col_;
  if (args.size() > 1) {
    Ev t = eval(args[1]);
    if (!t.is_areas()) return Ev::error(CellError::Value);
    if (t.areas().empty()) return Ev::error(CellError::Ref);
    s = t.areas()[0].sheet;
    r = t.areas()[0].range.start.row;
    c = t.areas()[0].range.start.col;
  }
  const Workbook& wb = workbook();
  const auto* sh = wb.sheet(s);
  // Looked up only by the types that need it, and null when the sheet does not exist, so callers
  // must test it.
  auto style = [&]() -> const quarn_model::style::Style* { return sh ? &wb.styles.get(sh->style_id(r, c)) : nullptr; };
  // Positions count from zero inside and from one in the text: row 4, column 2 gives $C$5.
  if (type == "address") return Value::text("$" + quarn_core::addr::col_to_letters(c) + "$" + std::to_string(uint64_t{r} + 1));
  if (type == "col") return Value::number(static_cast<double>(c) + 1);
  if (type == "row") return Value::number(static_cast<double>(r) + 1);
  if (type == "color" || type == "parentheses") return Value::number(0);
  if (type == "contents") return host_.cell_value(s, r, c);
  if (type == "prefix") return Value::text("");
  if (type == "sheetname") return Value::text(sh ? sh->name : std::string());
  if (type == "type") {
    Value v = host_.cell_value(s, r, c);
    // Numbers, booleans and errors all fall under "v".
    return Value::text(v.is_empty() ? "b" : v.is_text() ? "l" : "v");
  }
  if (type == "format") {
    const auto* st = style();
    return Value::text(format::cell_format_code(st ? std::string_view(st->num_fmt.code()) : std::string_view()));
  }
  if (type == "protect") {
    const auto* st = style();
    return Value::number(st && st->protection.locked ? 1 : 0);
  }
  if (type == "width") {
    // Widths are stored in pixels but reported in whole characters; the 8.43 used without a sheet
    // rounds to 8.
    double w = sh ? quarn_model::line_size::pixels_to_chars(static_cast<double>(sh->col_width(c))) : 8.43;
    return Value::number(std::round(w));
  }
  if (type == "filename") {
    // A workbook without a source path gives empty text, not an error.
    if (!wb.source_path) return Value::text("");
    const std::filesystem::path& p = *wb.source_path;
    std::string leaf = quarn_core::unicode::to_valid_utf8(p.filename().string());
    // For /tmp/a.xlsx and a sheet named Data the result is /tmp/[a.xlsx]Data; a path without a
    // directory gives just [a.xlsx]Data.
    std::string tail = "[" + leaf + "]" + (sh ? sh->name : std::string());
    std::filesystem::path dir = p.parent_path();
    if (dir.empty()) return Value::text(tail);
    std::string d = quarn_core::unicode::to_valid_utf8(dir.string());
    // A root directory already ends in a slash, so adding one unconditionally would double it.
    if (!d.empty() && d.back() != '/') d += '/';
    return Value::text(d + tail);
  }
  return Ev::error(CellError::Value);
}

}  // namespace quarn_calc::eval
