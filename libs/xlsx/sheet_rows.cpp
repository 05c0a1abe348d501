// Rows and cells of a worksheet's sheetData, one `row` element at a time:
// positions, row sizes, values by type, formats, shared and array formulas,
// cell pictures and Python cells.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/addr.h"
#include "core/date.h"
#include "core/unicode.h"
#include "core/value.h"
#include "formula/adjust.h"
#include "formula/parser.h"
#include "formula/printer.h"
#include "model/cell.h"
#include "model/python.h"
#include "xlsx/fmla.h"
#include "xlsx/sheet_read.h"
#include "xlsx/xml_items.h"

namespace quarn_xlsx::sheet_read {

namespace uc = quarn_core::unicode;
namespace py = quarn_model::python;
using quarn_core::CellError;
using quarn_core::Value;
using quarn_model::cell::Cell;
using quarn_model::cell::Formula;
using quarn_model::cell::FormulaRef;
using quarn_model::cell::PyCodeRef;
using quarn_model::features::LineInfo;
using quarn_model::style::StyleId;

namespace {

constexpr std::uint32_t kRows = quarn_core::addr::kMaxRows;
constexpr std::uint32_t kCols = quarn_core::addr::kMaxCols;
constexpr std::size_t kMaxPyChars = 8193;

// Both ends are inclusive, so A1:B3 gives 3 * 2 = 6. The widening to 64 bits comes before the
// subtraction and the product, so large ranges do not wrap at 32 bits. The end must not lie before
// the start.
std::uint64_t cell_count(const RangeRef& r) {
  return (static_cast<std::uint64_t>(r.end.row) - r.start.row + 1) *
         (static_cast<std::uint64_t>(r.end.col) - r.start.col + 1);
}

bool contains(const RangeRef& r, CellRef c) {
  return c.row >= r.start.row && c.row <= r.end.row && c.col >= r.start.col && c.col <= r.end.col;
}

// The pixel height of a row of `pt` points (at most 409.5); 0 for none.
float row_pixels(double pt) {
  // A point is 4/3 of a pixel: 15 pt gives 20 px, and anything from 409.5 pt up gives 546 px.
  if (pt <= 0) return 0.0f;
  return static_cast<float>(std::min(pt, 409.5) * 4.0 / 3.0);
}

// Stores an entry for a row only when it differs from a plain row, so a sheet full of ordinary row
// elements adds nothing to sheet.rows.
void read_row_info(const read::Ctx& ctx, Sheet& sheet, std::uint32_t row, const xml::El& el) {
  LineInfo info;
  bool any = false;
  if (auto ht = el.attr_f64("ht")) {
    const float px = row_pixels(*ht);
    if (el.attr_bool("customHeight").value_or(false)) {
      info.size = px;
      info.custom = true;
      // A height not marked custom counts only when it is over half a pixel off the default. With
      // a default of 20 px, 15 pt stores nothing, while 18 pt gives 24 px and is kept without the
      // custom mark.
      any = true;
    } else if (std::fabs(px - sheet.default_row_height) > 0.5f) {
      info.size = px;
      any = true;
    }
  }
  info.hidden = el.attr_bool("hidden").value_or(false);
  info.collapsed = el.attr_bool("collapsed").value_or(false);
  // Capped before the cast to eight bits: a level of 300 becomes 7, where the cast alone would
  // give 44.
  info.outline = static_cast<std::uint8_t>(std::min<std::uint32_t>(el.attr_u32("outlineLevel").value_or(0), 7));
  if (el.attr_bool("customFormat").value_or(false)) {
    if (auto s = el.attr_u32("s")) {
      info.style = *s < ctx.xf_styles.size() ? ctx.xf_styles[*s] : StyleId{0};
      any = true;
    }
  }
  any = any || info.hidden || info.collapsed || info.outline != 0;
  if (any) sheet.rows.set(row, info);
}

// The position written in a cell's `r`: the whole trimmed text one address.
std::optional<CellRef> cell_position(std::string_view text) {
  auto p = quarn_core::addr::parse_a1_prefix(uc::trim(text));
  if (!p || !p->rest.empty()) return std::nullopt;
  return CellRef{p->row, p->col};
}


// Gives the cached value by the cell's type. Inline and `str` texts are decoded untrimmed, since
// their blanks belong to the value; the other types work on trimmed text. A type not tested for
// here is read as a number, and a value that is missing or unreadable gives an empty Value, except
// that unknown error text becomes CellError::Value.
Value read_value(read::Ctx& ctx, const xml::El& c, std::string_view type) {
  const xml::El* v = c.child("v");
  if (type == "inlineStr") {
    if (const xml::El* is = c.child("is")) return Value::text(xml::rich_text(*is));
    if (v) return Value::text(xml::decode_xstring(v->text));
    return Value();
  }
  if (type == "str") return v ? Value::text(xml::decode_xstring(v->text)) : Value();
  if (!v) return Value();
  const std::string_view t = uc::trim(v->text);
  if (type == "b") return Value::boolean(t == "true" || t == "TRUE" || t == "1");
  if (type == "e") return Value::error(quarn_core::value::parse_error(t).value_or(CellError::Value));
  if (type == "s") {
    auto index = xml::parse_u32(t);
    if (!index) return Value();
    if (*index >= ctx.shared_strings.size()) {
      ctx.warn("some cells refer to missing shared strings");
      return Value();
    }
    return ctx.shared_strings[*index];
  }
  if (type == "d") {
    auto serial = parse_iso_datetime(t, ctx.date1904 ? DateSystem::D1904 : DateSystem::D1900);
    if (!serial) {
      if (!t.empty()) ctx.warn("some date cells could not be read");
      return Value();
    }
    if (!std::isfinite(*serial)) return Value::error(CellError::Num);
    // Negative zero compares equal to 0, so this turns it into plain 0.0; numeric cells get the
    // same treatment below.
    return Value::number(*serial == 0 ? 0.0 : *serial);
  }
  if (t.empty()) return Value();
  auto x = xml::parse_f64(t);
  if (!x) {
    ctx.warn("some numeric cells could not be read");
    return Value();
  }
  return Value::number(*x == 0 ? 0.0 : *x);
}

// The unsigned decimal of a `vm`: an optional "+", digits only.
std::optional<std::uint64_t> vm_number(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  // Nineteen digits reach at most 9,999,999,999,999,999,999, which fits 64 bits, so the loop needs
  // no overflow test.
  if (t.empty() || t.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char ch : t) {
    if (!uc::is_ascii_digit(ch)) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  return v;
}

// Remembers a multi-cell array range so that store_plain can recognise the cells under it.
// Duplicates are dropped, and both the number of ranges and their total cells are capped. Cells of
// a range left out here are stored as ordinary values unless another recorded range covers them.
void record_range(RowState& state, const RangeRef& range) {
  if (cell_count(range) < 2) return;
  if (state.array_ranges.size() >= kMaxArrayRanges) return;
  if (std::find(state.array_ranges.begin(), state.array_ranges.end(), range) != state.array_ranges.end()) return;
  const std::uint64_t n = cell_count(range);
  // The second test catches a sum that wrapped past 64 bits, which would otherwise look small
  // enough.
  if (state.array_cells + n > kMaxArrayCells || state.array_cells + n < n) return;
  state.array_cells += n;
  state.array_ranges.push_back(range);
}

// ---- the cells of the rows, pending until the rows end ----

void close_row(PendingCells& p) {
  // A row without kept cells makes no band and leaves last_row as it was.
  if (p.cols.empty()) return;
  const std::uint32_t key = quarn_model::store::band_key(p.row);
  // Looking at the last band is enough because put lets pending rows in only in ascending order;
  // stored_cell's binary search relies on the same order.
  if (p.bands.empty() || p.bands.back().key != key) p.bands.push_back({key, quarn_model::store::BandRef::make()});
  p.len += p.cols.size();
  p.bands.back().band.make_mut().push_row(p.row, p.cols, p.cells);
  p.last_row = p.row;
  p.cols.clear();
  p.cells.clear();
}

// Hands the pending rows to the store; later cells go there directly.
void go_direct(Sheet& sheet, PendingCells& p) {
  // Safe to repeat: after the first call it does nothing. The store is replaced whole by
  // from_parts, so nothing may be written to sheet.cells directly before this has run. The open
  // row is closed first, or its cells would be missing from the bands.
  if (p.off) return;
  close_row(p);
  p.off = true;
  if (p.bands.empty()) return;
  sheet.cells = quarn_model::store::CellStore::from_parts(std::move(p.bands), p.len);
  p.bands.clear();
}

void put(Sheet& sheet, RowState& state, CellRef at, Cell cell) {
  PendingCells& p = state.pending;
  // Cells stay pending while they arrive in strict file order: the open row, below the last closed
  // row, each column right of the one before. After A1 and C1, a B1 or a second C1 fails the test,
  // and from then on every cell goes through the store's own set.
  if (!p.off && at.row == p.row && (!p.last_row || at.row > *p.last_row) && (p.cols.empty() || at.col > p.cols.back())) {
    if (cell.is_empty()) return;
    p.cols.push_back(at.col);
    p.cells.push_back(std::move(cell));
    return;
  }
  go_direct(sheet, p);
  sheet.cells.set(at.row, at.col, std::move(cell));
}

// Looks where the cell can be at this moment: the store once pending is off, else the open row's
// columns, else the closed bands. The pointer must be used before the next put, which can move or
// grow what it points into.
const Cell* stored_cell(const Sheet& sheet, const RowState& state, CellRef at) {
  const PendingCells& p = state.pending;
  if (p.off) return sheet.cells.get(at.row, at.col);
  if (at.row == p.row) {
    auto it = std::lower_bound(p.cols.begin(), p.cols.end(), at.col);
    return it != p.cols.end() && *it == at.col ? &p.cells[static_cast<std::size_t>(it - p.cols.begin())] : nullptr;
  }
  const std::uint32_t key = quarn_model::store::band_key(at.row);
  auto band = std::lower_bound(p.bands.begin(), p.bands.end(), key,
                               [](const auto& e, std::uint32_t k) { return e.key < k; });
  if (band == p.bands.end() || band->key != key) return nullptr;
  return band->band->find(at.row, at.col);
}

// ---- Python cells ----

std::string_view strip_prefixes(std::string_view name) {
  // Each prefix is removed as often as it repeats, ignoring case, and in this order:
  // "_xlfn._xlws.PY" becomes "PY", but "_xlws._xlfn.PY" keeps "_xlfn.PY".
  auto strip = [&](std::string_view p) {
    while (name.size() >= p.size() && uc::eq_ignore_ascii_case(name.substr(0, p.size()), p)) name.remove_prefix(p.size());
  };
  strip("_xlfn.");
  strip("_xlws.");
  return name;
}

std::size_t chars_of(std::string_view s) {
  std::size_t n = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte "é" counts
  // once.
  for (char ch : s)
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
  return n;
}

// The script with each "%Pk%" (2 <= k < number of arguments) replaced by
// the text of argument k; stops once the text passes kMaxPyChars.
std::string expand_placeholders(std::string_view script, std::span<const Expr> args) {
  std::string out;
  std::size_t chars = 0;
  std::size_t i = 0;
  auto add = [&](std::string_view piece) {
    // The piece is added before the test, so a text cut short here is still longer than
    // kMaxPyChars and not silently trimmed to fit.
    out += piece;
    chars += chars_of(piece);
    return chars > kMaxPyChars;
  };
  for (;;) {
    const std::size_t p = script.find("%P", i);
    if (p == std::string_view::npos) {
      out += script.substr(i);
      return out;
    }
    if (add(script.substr(i, p - i))) return out;
    std::size_t j = p + 2;
    std::uint32_t k = 0;
    std::size_t digits = 0;
    // Six digits at most keep k below 1,000,000, so it cannot overflow.
    while (j < script.size() && digits < 6 && uc::is_ascii_digit(script[j])) {
      k = k * 10 + static_cast<std::uint32_t>(script[j] - '0');
      ++j;
      ++digits;
    }
    // Arguments 0 and 1 are the script number and the mode, so placeholders start at 2. With
    // PY(0,1,B5) there are three arguments: "%P2%" becomes "B5", while "%P1%" and "%P3%" stay as
    // written.
    if (digits > 0 && j < script.size() && script[j] == '%' && k >= 2 && k < args.size()) {
      if (add(quarn_formula::printer::print(args[k]))) return out;
      i = j + 1;
    } else {
      // Copies just the two characters and resumes right behind them, so a placeholder that
      // follows at once is still found: "%P%P2%" keeps the first "%P" and expands the rest.
      if (add("%P")) return out;
      i = p + 2;
    }
  }
}

// None leaves the formula as an ordinary one, Cell carries code to store, and Dropped means that
// the code could not be had, so read_cell keeps the cell without its formula.
enum class PyOutcome { None, Cell, Dropped };

struct PyStep {
  PyOutcome outcome = PyOutcome::None;
  py::PyCode code;
};

// Reads PY(n, k, ...) with n the script number and k the mode: PY(3,1,B2) takes script 3, sets
// `object`, and offers B2 to the placeholders. Calls that do not have this form get a second
// chance through from_formula on the formula text.
PyStep python_step(read::Ctx& ctx, const Formula& formula) {
  auto expr = formula.expr_arc();
  if (expr && expr->is(Expr::Kind::Call) && uc::eq_ignore_ascii_case(strip_prefixes(expr->fn_name()), "PY")) {
    const auto args = expr->args();
    if (args.size() >= 2 && args[0].is(Expr::Kind::Number) && args[1].is(Expr::Kind::Number)) {
      const double n = args[0].number_value();
      const double k = args[1].number_value();
      // The range is tested before the cast to an index, since converting a negative or huge
      // double would be undefined; NaN fails these comparisons too.
      if (n >= 0 && n < 1'000'000 && n == std::floor(n) && (k == 0 || k == 1)) {
        const auto index = static_cast<std::size_t>(n);
        auto& scripts = ctx.python;
        if (index >= scripts.scripts.size()) return {PyOutcome::Dropped, {}};
        const std::string& script = scripts.scripts[index];
        std::string code = args.size() > 2 && script.find("%P") != std::string::npos
                               ? expand_placeholders(script, args)
                               : script;
        // The budget is charged for the expanded text and anew for each cell, even when cells
        // share a script. A cell that does not fit takes nothing from it, so a shorter one may
        // still succeed later.
        if (code.size() > scripts.budget) return {PyOutcome::Dropped, {}};
        scripts.budget -= code.size();
        py::PyCode out;
        out.code = py::normalize_code(code);
        out.object = k == 1;
        return {PyOutcome::Cell, std::move(out)};
      }
    }
  }
  if (auto code = py::PyCode::from_formula(formula.text)) return {PyOutcome::Cell, std::move(*code)};
  return {};
}

// Scans the recorded ranges from the end for one anchored at `cell`.
std::optional<std::size_t> range_anchored_at(RowState& state, CellRef cell) {
  // The count of ranges looked at is shared with store_plain and bounds the work on files with
  // many ranges. It is tested before the scan, so one scan may run past the limit, and later calls
  // then find nothing.
  if (state.range_scans > kMaxRangeScans) return std::nullopt;
  state.range_scans += state.array_ranges.size();
  // read_formula records a cell's range just before this is called, so a newly added one is met
  // first from the end.
  for (std::size_t i = state.array_ranges.size(); i-- > 0;)
    if (state.array_ranges[i].start == cell) return i;
  return std::nullopt;
}

// ---- one cell ----

struct CellRead {
  Value value;
  std::optional<Formula> formula;
  PyCodeRef py;
};

// The memo's keys: a formula remembered by its text as the file wrote it,
// which is also its program text, or by its program text alone.
constexpr std::uint32_t kAsWritten = 1;
constexpr std::uint32_t kRespelled = 0;

// Builds the formula without Formula::make: the text is this cell's own, and the tree is the one
// the memo matched to it.
Formula memo_formula(std::string_view text, quarn_formula::shape::Memo::Hit&& hit) {
  Formula f;
  f.text = std::string(text);
  f.cached_expr = std::move(hit.tree);
  return f;
}

// A formula of its own: a column of same-shape formulas ("A1+1", "A2+1",
// ...) is parsed once and the tree shifted down it. `written` is the
// file's text; `text` the program text it respells to.
Formula plain_formula(RowState& state, std::string_view written, std::string_view text, CellRef at) {
  if (auto hit = state.formulas.reuse(text, at, kRespelled)) return memo_formula(text, std::move(*hit));
  // The tree is remembered only if it parsed and make left the text unchanged, because later cells
  // are matched against that text. The key kAsWritten lets read_formula skip the respelling for
  // the next cell as well.
  Formula f = Formula::make(text);
  if (f.cached_expr && f.text == text)
    state.formulas.remember(text, at, *f.cached_expr, text == written ? kAsWritten : kRespelled);
  return f;
}

// The formula of a cell's `f` element (step by step as files write them).
void read_formula(read::Ctx& ctx, RowState& state, const xml::El& c, const xml::El& f, CellRef at, CellRead& cell) {
  // Shared-formula followers carry no text: nothing to respell.
  const std::string_view written = uc::trim(f.text);
  // What the file wrote without its "=": the program text when nothing is
  // respelled.
  std::string_view as_written = written.starts_with('=') ? written.substr(1) : written;
  const std::string_view kind = f.attr("t").value_or("normal");
  // The presence of `cm` is what counts here; its value is not read.
  const bool dynamic = c.attr("cm").has_value();
  // Any kind not named here is handled as a plain formula.
  const bool plain = kind != "array" && kind != "shared" && kind != "dataTable";
  // The column's last formula, when its file text was its program text and
  // had this shape, vouches for this one too: no respelling, no parse.
  std::optional<quarn_formula::shape::Memo::Hit> hit;
  // Tried before from_file, which is the saving: after "A1+1" in B1, "A2+1" in B2 has the same
  // shape one row down and can take the shifted tree.
  if (plain && !as_written.empty()) hit = state.formulas.reuse(as_written, at, kAsWritten);
  std::string text;
  if (!hit && !written.empty()) {
    text = fmla::from_file(written);
    if (ctx.is_known_function && !text.empty()) {
      const auto& known = ctx.is_known_function;
      auto test = [&](std::string_view name) { return known(name); };
      // An unwrapped formula is no longer what the file wrote.
      if (auto unwrapped = fmla::unwrap_google_sheets(text, test)) {
        text = std::move(*unwrapped);
        // With this emptied, plain_formula sees two different texts and files the tree under
        // kRespelled.
        as_written = {};
      }
    }
  }
  if (hit) {
    cell.formula = memo_formula(as_written, std::move(*hit));
  } else if (kind == "array") {
    if (text.empty()) return;
    Formula formula = Formula::make(text);
    // A missing or unreadable `ref` leaves the array covering its own cell alone.
    RangeRef range{at, at};
    if (auto ref = f.attr("ref"))
      if (auto r = RangeRef::parse(*ref)) range = *r;
    // The range is recorded for dynamic formulas too, since the cells under it hold results either
    // way; only a formula without `cm` carries the range itself.
    if (cell_count(range) > 1) record_range(state, range);
    if (!dynamic) formula.array = range;
    cell.formula = std::move(formula);
  } else if (kind == "shared") {
    auto si = f.attr_u32("si");
    if (!si) return;
    if (!text.empty()) {
      auto parsed = quarn_formula::parser::parse_top(text, false, false);
      Shared master{text, std::nullopt, at};
      if (parsed) {
        // This copy must come before the next line, which moves the tree out of `parsed`.
        master.expr = *parsed;
        cell.formula = Formula::from_expr(std::move(*parsed));
      } else {
        cell.formula = Formula::make(text);
      }
      // The master is kept even when it did not parse, so its followers are not reported as
      // orphans. A later master with the same `si` replaces it for the followers after it.
      state.shared.insert_or_assign(*si, std::move(master));
    } else {
      auto it = state.shared.find(*si);
      if (it == state.shared.end()) {
        ctx.warn("a shared formula refers to a missing master cell; kept the cached value");
        return;
      }
      const Shared& m = it->second;
      if (m.expr) {
        // The offset is signed, so a follower may lie above or left of its master. With a master
        // "A2*2" in C2, the follower in C5 has drow 3 and dcol 0 and becomes "A5*2".
        const auto drow = static_cast<std::int64_t>(at.row) - static_cast<std::int64_t>(m.anchor.row);
        const auto dcol = static_cast<std::int64_t>(at.col) - static_cast<std::int64_t>(m.anchor.col);
        cell.formula = drow == 0 && dcol == 0 ? Formula::from_expr(*m.expr)
                                              : Formula::from_expr(quarn_formula::adjust::shift_relative(*m.expr, drow, dcol));
      } else {
        cell.formula = Formula::make(m.text);
      }
    }
  } else if (kind == "dataTable") {
    ctx.warn("what-if data tables are not supported; kept their values");
    return;
  } else {
    if (text.empty()) return;
    cell.formula = plain_formula(state, as_written, text, at);
  }
  if (cell.formula && dynamic) cell.formula->dynamic = true;
  // Without the mark, the program that wrote a plain formula intersected
  // implicitly where it takes one value.
  if (cell.formula && !dynamic && !cell.formula->array) cell.formula->legacy = true;
}

// Stores a cell that holds no formula and no code, looking first whether it
// lies inside a recorded array range.
void store_plain(Sheet& sheet, RowState& state, CellRef at, Value value, StyleId style) {
  // The first recorded range that covers the cell, other than as its anchor, decides. Under an
  // ordinary array formula the cached value is dropped and an empty cell with the format is
  // stored; under a Python cell the value goes to spill_values. With A1:A3 anchored at a formula
  // in A1, A2 is stored empty.
  auto set = [&](Cell cell) { put(sheet, state, at, std::move(cell)); };
  if (!state.array_ranges.empty() && state.range_scans <= kMaxRangeScans) {
    // The whole list is charged even if the loop ends early. Past the limit cells are stored with
    // their values, without looking at the ranges.
    state.range_scans += state.array_ranges.size();
    for (const RangeRef& range : state.array_ranges) {
      if (!contains(range, at) || range.start == at) continue;
      const Cell* top = stored_cell(sheet, state, range.start);
      if (!top || !top->py) {
        set(Cell(Value(), style));
        return;
      }
      if (cell_count(range) <= kMaxSpillCells) {
        if (!value.is_empty()) sheet.spill_values[at] = std::move(value);
        sheet.spill_ranges[range.start] = range;
        set(Cell(Value(), style));
        return;
      }
      // The spill is too large to track, so the cell keeps its value as an ordinary one.
      break;
    }
  }
  set(Cell(std::move(value), style));
}

// Tries a cell picture first, then Python code, then a formula, and last a plain value. Each
// earlier case that succeeds returns, so a cell is stored once.
void read_cell(read::Ctx& ctx, Sheet& sheet, RowState& state, const xml::El& c, CellRef at) {
  StyleId style = 0;
  if (auto s = c.attr_u32("s")) style = *s < ctx.xf_styles.size() ? ctx.xf_styles[*s] : StyleId{0};
  const xml::El* f = c.child("f");

  if (auto vm = c.attr("vm")) {
    auto n = vm_number(*vm);
    const bool zero = *vm == "0";
    if (!zero) {
      // `vm` counts from 1, so vm="1" names cell_pictures[0]. The lower bound is tested before the
      // subtraction, and a null handle counts as missing.
      const bool usable = n && *n >= 1 && *n <= ctx.cell_pictures.size() &&
                          static_cast<bool>(ctx.cell_pictures[*n - 1]);
      if (usable) {
        // The next two calls act on the sheet itself, so the pending rows must reach the store
        // first; handing them over later would replace sheet.cells.
        go_direct(sheet, state.pending);
        sheet.set_picture(at.row, at.col, ctx.cell_pictures[*n - 1]);
        sheet.set_style(at.row, at.col, style);
        if (f) ctx.warn("formula-generated cell pictures were imported as static pictures; their formulas were not retained");
        return;
      }
      ctx.warn(
          "some cells have unsupported or missing value metadata; kept their scalar fallback (cell pictures may be "
          "missing)");
    }
  }

  CellRead cell;
  // Read before the formula, so the cached value survives whenever read_formula returns without
  // giving one.
  cell.value = read_value(ctx, c, c.attr("t").value_or("n"));
  if (f) read_formula(ctx, state, c, *f, at, cell);

  if (cell.formula && py::is_py_formula(cell.formula->text)) {
    PyStep step = python_step(ctx, *cell.formula);
    if (step.outcome == PyOutcome::Cell) {
      Cell stored(std::move(cell.value), style);
      stored.py = PyCodeRef::make(std::move(step.code));
      put(sheet, state, at, std::move(stored));
      if (auto i = range_anchored_at(state, at)) {
        const RangeRef range = state.array_ranges[*i];
        const std::uint64_t n = cell_count(range);
        // A single cell has no spill, and a range above kMaxSpillCells is not tracked, the same
        // limit store_plain applies to the cells under it.
        if (n >= 2 && n <= kMaxSpillCells) sheet.spill_ranges[at] = range;
      }
      return;
    }
    if (step.outcome == PyOutcome::Dropped) {
      ++ctx.python.dropped;
      // Without its code this cell fills no range. If the range stayed recorded, store_plain would
      // find no Python anchor and blank the values under it.
      if (auto i = range_anchored_at(state, at))
        state.array_ranges.erase(state.array_ranges.begin() + static_cast<std::ptrdiff_t>(*i));
      cell.formula.reset();
    }
  }

  if (cell.formula) {
    Cell stored(std::move(cell.value), style);
    stored.formula = FormulaRef::make(std::move(*cell.formula));
    put(sheet, state, at, std::move(stored));
    return;
  }
  store_plain(sheet, state, at, std::move(cell.value), style);
}

}  // namespace

// Takes the row's place from `r`, or the row after the last accepted one when it has none: after
// r="5" (index 4) an unnumbered row gets index 5, the sixth. Rows outside the sheet are counted in
// `dropped` and leave next_row unchanged.
void read_row(read::Ctx& ctx, Sheet& sheet, RowState& state, const xml::El& row) {
  ++state.rows_seen;
  std::uint32_t index = state.next_row;
  if (auto r = row.attr_u32("r")) {
    if (*r == 0 || *r > kRows) {
      ++state.dropped;
      return;
    }
    index = *r - 1;
  } else if (index >= kRows) {
    ++state.dropped;
    return;
  }
  state.next_row = index + 1;
  read_row_info(ctx, sheet, index, row);
  // A second element for the same row goes on filling the open one. A row number that goes back is
  // opened here too, but put then sees last_row and switches to direct storing.
  if (PendingCells& pend = state.pending; !pend.off && index != pend.row) {
    close_row(pend);
    pend.row = index;
    pend.cols.reserve(row.children.size());
    pend.cells.reserve(row.children.size());
  }

  std::uint32_t col = 0;
  for (const xml::El& c : row.children) {
    if (c.name != "c") continue;
    CellRef at{index, col};
    if (auto r = c.attr("r")) {
      auto p = cell_position(*r);
      if (!p) {
        ++state.dropped;
        continue;
      }
      // The address in the cell wins over the position of its element, its row included; put
      // stores a cell of another row directly.
      at = *p;
    }
    if (at.row >= kRows || at.col >= kCols) {
      ++state.dropped;
      continue;
    }
    read_cell(ctx, sheet, state, c, at);
    // A cell without `r` follows the last accepted one, so after C1 it lands in D1. Cells dropped
    // above do not move the position.
    col = at.col + 1;
  }
}

// Must follow the last read_row: cells still pending are not in sheet.cells until this runs.
void finish_rows(Sheet& sheet, RowState& state) { go_direct(sheet, state.pending); }

// ---- date-time text ----

namespace {

std::optional<std::int64_t> date_piece(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char ch : s) {
    if (!uc::is_ascii_digit(ch)) return std::nullopt;
    // Stops while v * 10 + 9 still fits 64 bits, so the next line cannot overflow.
    if (v > (std::numeric_limits<std::int64_t>::max() - 9) / 10) return std::nullopt;
    v = v * 10 + (ch - '0');
  }
  return v;
}

std::optional<double> time_piece(std::string_view s) {
  // Plain decimal text: digits with an optional fraction and exponent.
  if (s.empty() || s != uc::trim(s)) return std::nullopt;
  return xml::parse_f64(s);
}

}  // namespace

// Adds a day serial and a fraction of a day, either of which may be absent: "12:00" alone gives
// 0.5, and a date alone gives a whole day. Text with "T" is split there; without it, a colon marks
// a time.
std::optional<double> parse_iso_datetime(std::string_view text, DateSystem system) {
  while (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  std::optional<std::string_view> date, time;
  if (const std::size_t t = text.find('T'); t != std::string_view::npos) {
    if (t > 0) date = text.substr(0, t);
    time = text.substr(t + 1);
  } else if (text.empty()) {
    return 0.0;
  } else if (text.find(':') != std::string_view::npos) {
    time = text;
  } else {
    date = text;
  }
  double day = 0;
  if (date) {
    std::string_view rest = *date;
    std::int64_t ymd[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
      if (k > 0) {
        // From the second part on, the rest must start with its dash, so "2024-03" fails at the
        // day: nothing is left after the month.
        if (rest.empty() || rest.front() != '-') return std::nullopt;
        rest.remove_prefix(1);
      }
      const std::size_t dash = rest.find('-');
      auto v = date_piece(rest.substr(0, dash));
      if (!v) return std::nullopt;
      ymd[k] = *v;
      rest = dash == std::string_view::npos ? std::string_view() : rest.substr(dash);
    }
    // A coarse check that lets day 31 through for each month; serial_from_ymd has its own say
    // afterwards.
    if (ymd[1] < 1 || ymd[1] > 12 || ymd[2] < 1 || ymd[2] > 31) return std::nullopt;
    auto serial = quarn_core::date::serial_from_ymd(system, ymd[0], ymd[1], ymd[2]);
    if (!serial) return std::nullopt;
    day = *serial;
  }
  double fraction = 0;
  if (time) {
    // An offset after "+" is cut off, not applied: "06:30+02:00" is read as 06:30.
    const std::string_view t = time->substr(0, time->find('+'));
    // Minutes and seconds default to 0, so "06" and "06:30" are complete times, while an empty
    // hour is refused by time_piece.
    std::string_view pieces[3] = {{}, "0", "0"};
    std::size_t start = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      const std::size_t colon = t.find(':', start);
      pieces[k] = colon == std::string_view::npos ? t.substr(start) : t.substr(start, colon - start);
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
    auto h = time_piece(pieces[0]);
    auto m = time_piece(pieces[1]);
    auto s = time_piece(pieces[2]);
    if (!h || !m || !s) return std::nullopt;
    // Written as a negated conjunction so that NaN is refused too. Seconds below 61 admit a leap
    // second: 23:59:60 gives 86400 / 86400 = 1, the start of the next day.
    if (!(*h >= 0 && *h < 24 && *m >= 0 && *m < 60 && *s >= 0 && *s < 61)) return std::nullopt;
    fraction = ((*h * 3600 + *m * 60) + *s) / 86400;
  }
  return day + fraction;
}

}  // namespace quarn_xlsx::sheet_read
