// sheetData: one row per row with cells or settings, one c per position,
// straight from the store when nothing else adds positions.

#include <cstring>
#include <set>

#include <fmt/format.h>

#include "xlsx/fmla.h"
#include "xlsx/sheet_write.h"
#include "xlsx/sheet_write/array_formula.h"
#include "xlsx/xml.h"

namespace quarn_xlsx::sheet_write {
namespace {

using quarn_core::value::CellError;
using quarn_core::value::error_text;
using quarn_model::cell::Cell;
using quarn_model::features::LineInfo;

// Writes the sheetData element by walking rows in ascending order and appending markup to one
// output string. write_sheet_data merges three sources: the stored cells, the row settings kept as
// runs, and the positions that exist only through pictures, spilled values or header names.
// DataWriter holds references to the sheet, the prepared maps and the shared output state, and
// turns one position at a time into a c element. On the way it registers shared strings, pictures
// and Python scripts in the output state and raises its flags for dynamic arrays and full
// recalculation. Rows have to be opened in ascending order, because the run cursor only moves
// forward.
constexpr std::string_view kPyPrefix = "_xlfn._xlws.";

// Values the file cannot carry: the first element of an array, and the
// newer error kinds as #VALUE! (#CIRC! as 0).
Value adjusted(Value v) {
  // The array is unwrapped before the error check, so an array whose first element is a Spill
  // error still ends up as #VALUE!. An array without an element at (0, 0) becomes an empty value.
  if (v.is_array()) {
    const auto& a = v.as_array();
    const Value* first = a.at(0, 0);
    v = first ? *first : Value();
  }
  if (v.is_error()) {
    switch (v.as_error()) {
      case CellError::Spill:
      case CellError::Calc:
      case CellError::Python:
      case CellError::Busy:
      case CellError::Timeout:
      case CellError::Blocked: return Value::error(CellError::Value);
      case CellError::Circ: return Value::number(0);
      default: break;
    }
  }
  return v;
}

class DataWriter {
 public:
  DataWriter(const Sheet& s, const Workbook& wb, std::size_t index, const Prepared& p, write::Out& out, std::string& x)
      : s_(s), wb_(wb), index_(index), p_(p), out_(out), x_(x), style_count_(wb.styles.size()) {}

  // Leaves the start tag open: the caller adds ">" for a row with cells or "/>" for a bare one.
  // `row` counts from 0 and the file from 1, so row 0 is written as r="1".
  void row_open(std::uint32_t row, const LineInfo* info) {
    x_ += "<row r=\"";
    xml::push_u64(x_, std::uint64_t{row} + 1);
    x_ += '"';
    if (!info) return;
    if (info->style) {
      x_ += " s=\"";
      // A style index outside the workbook's list falls back to format 0, as it does for cells, so
      // the file holds no reference past the styles.
      xml::push_u64(x_, *info->style < style_count_ ? *info->style : 0);
      x_ += "\" customFormat=\"1\"";
    }
    if (info->size) {
      x_ += " ht=\"" + height_text(*info->size) + '"';
      if (info->custom) x_ += " customHeight=\"1\"";
    }
    if (info->hidden) x_ += " hidden=\"1\"";
    if (info->outline > 0) x_ += fmt::format(" outlineLevel=\"{}\"", std::min<int>(info->outline, 7));
    if (info->collapsed) x_ += " collapsed=\"1\"";
  }

  // A row without positions, unless its settings are all defaults.
  void bare_row(std::uint32_t row, const LineInfo& info) {
    if (!info.size && !info.style && !info.hidden && !info.collapsed && !info.custom && info.outline == 0) return;
    row_open(row, &info);
    x_ += "/>";
  }

  // Picks what a position shows in a fixed order: picture, then header name, then spilled value,
  // then the stored value. `c` is null for a position the store does not hold; it then gets format
  // 0 and an empty value unless one of the prepared maps supplies one.
  void cell(CellRef pos, const Cell* c) {
    // The markup of a cell is put together in a small buffer and appended
    // once: over a million cells, one append per piece costs more than the
    // pieces themselves.
    char buf[kCellChars];
    char* at = put(buf, "<c r=\"");
    at = xml::put_a1(at, pos);
    *at++ = '"';
    const std::uint32_t s = c && c->style < style_count_ ? c->style : 0;
    if (s != 0) {
      at = put(at, " s=\"");
      at = xml::put_u64(at, s);
      *at++ = '"';
    }
    // A picture cell is written as a #VALUE! error whose vm attribute carries the picture's index.
    // The early return means that any formula or value stored at the same position is not written.
    if (!s_.cell_pictures.empty()) {
      if (const auto it = s_.cell_pictures.find(pos); it != s_.cell_pictures.end()) {
        at = put(at, " t=\"e\" vm=\"");
        at = xml::put_u64(at, out_.pictures.index(it->second));
        at = put(at, "\"><v>#VALUE!</v></c>");
        x_.append(buf, at);
        return;
      }
    }

    const quarn_model::cell::Formula* formula = nullptr;
    std::string py_text;
    // The value is looked at where it lies; only a header name or a value
    // the file cannot carry is made anew.
    static const Value kEmpty;
    // `value` may point at `made`, so `made` has to live as long as the rest of the function uses
    // the pointer.
    Value made;
    const Value* value = &kEmpty;
    // A header name replaces the stored content completely: `formula` and `py_text` stay unset, so
    // the cell is written as plain text even if the store has a formula there.
    if (const auto h = p_.headers.empty() ? p_.headers.end() : p_.headers.find(pos); h != p_.headers.end()) {
      made = Value::text(h->second);
      value = &made;
    } else {
      if (c) {
        if (c->formula) {
          formula = c->formula.get();
        } else if (c->py) {
          // The script is pushed first and then addressed by its zero-based place in the list. The
          // third script of the output, returning an object, gives PY(2,1) after the prefix. The
          // list is shared through `out_`, so the numbers run on from whatever it already holds.
          out_.python_scripts.push_back(c->py->code);
          py_text = fmt::format("{}PY({},{})", kPyPrefix, out_.python_scripts.size() - 1, c->py->object ? 1 : 0);
        }
      }
      // A spilled value overrides only the value; a formula found above is kept and written with
      // the spilled value as its result.
      value = spilled_at(pos, c ? &c->value : &kEmpty);
    }
    if (value->is_array() || value->is_error()) {
      made = adjusted(*value);
      value = &made;
    }

    // The buffer ends inside the still open c tag here. It is flushed before formula_cell appends
    // the remaining attributes straight to `x_`, since formula text has no length limit that would
    // fit the buffer.
    if (formula || !py_text.empty()) {
      x_.append(buf, at);
      formula_cell(pos, formula, py_text, *value);
      return;
    }
    switch (value->kind()) {
      case Value::Kind::Number:
        at = put(at, "><v>");
        at = xml::put_num(at, value->as_number());
        at = put(at, "</v></c>");
        break;
      case Value::Kind::Text:
        at = put(at, " t=\"s\"><v>");
        // Plain text goes into the shared string table and only its index is written here, which
        // keeps the buffer's need small however long the text is.
        at = xml::put_u64(at, out_.sst.index(value->as_text()));
        at = put(at, "</v></c>");
        break;
      case Value::Kind::Bool: at = put(at, value->as_bool() ? " t=\"b\"><v>1</v></c>" : " t=\"b\"><v>0</v></c>"); break;
      case Value::Kind::Error:
        at = put(at, " t=\"e\"><v>");
        at = put(at, error_text(value->as_error()));
        at = put(at, "</v></c>");
        break;
      default: at = put(at, "/>"); break;
    }
    x_.append(buf, at);
  }

 private:
  const Value* spilled_at(CellRef pos, const Value* fallback) const {
    if (p_.spilled.empty()) return fallback;
    const auto it = p_.spilled.find(pos);
    return it != p_.spilled.end() ? &it->second : fallback;
  }

  // Room for the longest cell markup written through the buffer: address,
  // format, type and the longest number or error text with the tags.
  static constexpr std::size_t kCellChars = 192;

  // Copies without checking for the end of the buffer and returns the next free place. Any piece
  // added to the buffered part of a cell must therefore have a bounded length that is counted in
  // kCellChars.
  static char* put(char* at, std::string_view piece) {
    std::memcpy(at, piece.data(), piece.size());
    return at + piece.size();
  }

  void formula_cell(CellRef pos, const quarn_model::cell::Formula* formula, const std::string& py_text,
                    const Value& value) {
    // The range a formula fills: a kept spill range wins, otherwise a plain formula that needs
    // array evaluation gets its own cell as a one-cell range. Formulas that already carry an array
    // range, or are marked legacy, skip the second test.
    std::optional<RangeRef> array;
    if (const auto k = p_.kept_spills.empty() ? p_.kept_spills.end() : p_.kept_spills.find(pos);
        k != p_.kept_spills.end())
      array = k->second;
    else if (formula && !formula->array && !formula->legacy &&
             array_formula::needs_array(wb_, index_, pos.row, pos.col, *formula))
      array = RangeRef::cell(pos);

    const bool dynamic = formula && formula->dynamic;
    // A formula with its own array range is written without cm, even when it is also dynamic.
    // Python text has no formula object, so for it only a kept spill range sets cm.
    const bool cm = formula ? !formula->array && (array || dynamic) : array.has_value();
    if (cm) {
      x_ += " cm=\"1\"";
      out_.dynamic_arrays = true;
    }
    switch (value.kind()) {
      case Value::Kind::Text: x_ += " t=\"str\""; break;
      case Value::Kind::Bool: x_ += " t=\"b\""; break;
      case Value::Kind::Error: x_ += " t=\"e\""; break;
      default: break;
    }
    x_ += '>';
    // The same precedence as above decides the ref: the formula's own array first, then the range
    // found here, then the single cell of a dynamic formula. A kept spill over B2:B5 gives
    // ref="B2:B5" together with cm="1".
    std::optional<RangeRef> ref;
    if (formula && formula->array)
      ref = formula->array;
    else if (array)
      ref = array;
    else if (dynamic)
      ref = RangeRef::cell(pos);
    if (ref) {
      x_ += "<f t=\"array\" ref=\"";
      x_ += ref->a1();
      x_ += "\">";
    } else {
      x_ += "<f>";
    }
    xml::push_esc(x_, formula ? fmla::to_file(*formula) : py_text);
    x_ += "</f>";
    switch (value.kind()) {
      case Value::Kind::Number:
        x_ += "<v>";
        xml::push_num(x_, value.as_number());
        x_ += "</v>";
        break;
      case Value::Kind::Text:
        x_ += "<v>";
        // A formula's text result is stored in the cell itself (t="str") and not in the shared
        // table, so it needs xstring encoding first and XML escaping after it.
        xml::push_esc(x_, xml::encode_xstring(value.as_text()));
        x_ += "</v>";
        break;
      case Value::Kind::Bool: x_ += value.as_bool() ? "<v>1</v>" : "<v>0</v>"; break;
      case Value::Kind::Error:
        x_ += "<v>";
        x_ += error_text(value.as_error());
        x_ += "</v>";
        break;
      // An empty result writes no v element; the flag asks for a full calculation on load so that
      // the formula gets a value then.
      default: out_.full_calc_on_load = true; break;
    }
    x_ += "</c>";
  }

  const Sheet& s_;
  const Workbook& wb_;
  std::size_t index_;
  const Prepared& p_;
  write::Out& out_;
  std::string& x_;
  std::uint64_t style_count_;
};

}  // namespace

void write_sheet_data(const Sheet& sheet, const Workbook& workbook, std::size_t index, const Prepared& prep,
                      write::Out& out, std::string& text) {
  // The writer appends to the same `text` that this function adds row tags to, so the order of
  // calls is the order of the markup.
  DataWriter w(sheet, workbook, index, prep, out, text);
  // The row settings, line by line over their runs: `next` is the first
  // line of `run` not yet written. Lines past the grid are never written.
  auto run = sheet.rows.overlapping(0, quarn_core::addr::kMaxRows - 1).begin();
  const auto runs_end = sheet.rows.overlapping(0, quarn_core::addr::kMaxRows - 1).end();
  std::uint64_t next = run != runs_end ? run->first : 0;
  const auto step = [&] {
    // Moves to the next run only once the current one is used up. With runs 2 to 4 and 9 to 9,
    // `next` goes 2, 3, 4, 9. After the last run `next` is stale, which is why users test `run`
    // against `runs_end` first.
    if (++next > run->last && ++run != runs_end) next = run->first;
  };
  // Rows before `row` that have settings but no positions.
  const auto settle_rows_before = [&](std::uint32_t row) {
    for (; run != runs_end && next < row; step()) w.bare_row(static_cast<std::uint32_t>(next), run->info);
  };
  // After the settling, `next` is at or past `row`. If it is equal, the settings go into this
  // row's tag and the cursor steps on, otherwise the same row would be written again later as a
  // bare one.
  const auto open_row = [&](std::uint32_t row) {
    settle_rows_before(row);
    const LineInfo* li = nullptr;
    if (run != runs_end && next == row) {
      li = &run->info;
      step();
    }
    w.row_open(row, li);
    text += '>';
  };

  text += "<sheetData>";
  if (sheet.cell_pictures.empty() && prep.spilled.empty() && prep.headers.empty()) {
    // The store's rows are already in ascending (row, column) order.
    for (const auto& band : sheet.cells.bands()) {
      for (const auto r : band.band->rows()) {
        // A stored row without columns is skipped here; if it has settings, the cursor still
        // writes it as a bare row.
        if (r.cols.empty()) continue;
        open_row(r.row);
        for (std::size_t i = 0; i < r.cols.size(); ++i) w.cell(CellRef{r.row, r.cols[i]}, &r.cells[i]);
        text += "</row>";
      }
    }
  } else {
    // The few added positions merged into the store's ordered walk.
    std::set<CellRef> extra;
    // A set orders the added positions and merges duplicates, so a position found in two of the
    // maps is still written once.
    for (const auto& [c, p] : sheet.cell_pictures) extra.insert(c);
    for (const auto& [c, v] : prep.spilled) extra.insert(c);
    for (const auto& [c, n] : prep.headers) extra.insert(c);
    std::uint32_t current = 0;
    bool open = false;
    const auto emit = [&](CellRef pos, const Cell* c) {
      if (!open || pos.row != current) {
        if (open) text += "</row>";
        open_row(pos.row);
        current = pos.row;
        open = true;
      }
      w.cell(pos, c);
    };
    auto e = extra.begin();
    for (const auto item : sheet.cells.iter()) {
      for (; e != extra.end() && *e < item.pos; ++e) emit(*e, nullptr);
      // The store also holds this position, so the added one is dropped and the stored cell is
      // passed on with its style and formula. The writer looks up the picture, header or spilled
      // value by position itself.
      if (e != extra.end() && *e == item.pos) ++e;
      emit(item.pos, &item.cell);
    }
    for (; e != extra.end(); ++e) emit(*e, nullptr);
    if (open) text += "</row>";
  }
  // Writes the settings rows below the last cell and stops at the grid's end, even if the last run
  // reaches further.
  settle_rows_before(quarn_core::addr::kMaxRows);
  text += "</sheetData>";
}

}  // namespace quarn_xlsx::sheet_write
