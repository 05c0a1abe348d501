// Rows and cells of a worksheet's sheetData, one `row` element at a time:
// positions, row sizes, values by type, formats, shared and array formulas,
// cell pictures and Python cells.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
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
#include "formula/shape.h"
#include "model/cell.h"
#include "model/line_size.h"
#include "model/python.h"
#include "xlsx/parts/fmla.h"
#include "xlsx/ooxml/richdata.h"
#include "xlsx/ooxml/sheet_read.h"
#include "xlsx/xml/items.h"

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

std::uint64_t cell_count(const RangeRef& r) {
  return (static_cast<std::uint64_t>(r.end.row) - r.start.row + 1) *
         (static_cast<std::uint64_t>(r.end.col) - r.start.col + 1);
}

using xml::trimmed;

void read_row_info(const read::ImportContext& ctx, Sheet& sheet, RowState& state, std::uint32_t row, const RowXml& el) {
  LineInfo info;
  bool any = false;
  if (el.ht) {
    const auto px = static_cast<float>(quarn_model::line_size::points_to_pixels(*el.ht));
    if (el.custom_height.value_or(false)) {
      info.size = px;
      info.custom = true;
      any = true;
    } else if (std::fabs(px - sheet.default_row_height) > 0.5f) {
      info.size = px;
      any = true;
    } else {
      state.near_default.emplace_back(row, px);
    }
  }
  info.hidden = el.hidden.value_or(false);
  info.collapsed = el.collapsed.value_or(false);
  info.outline = static_cast<std::uint8_t>(std::min<std::uint32_t>(el.outline.value_or(0), 7));
  if (el.custom_format.value_or(false)) {
    if (el.s) {
      info.style = *el.s < ctx.xf_styles.size() ? ctx.xf_styles[*el.s] : StyleId{0};
      any = true;
    }
  }
  if (el.descent && std::isfinite(*el.descent)) info.descent = *el.descent;
  info.thick_top = el.thick_top.value_or(false);
  info.thick_bottom = el.thick_bottom.value_or(false);
  any = any || info.hidden || info.collapsed || info.outline != 0 || info.descent || info.thick_top || info.thick_bottom;
  if (!state.listed.empty() && state.listed.back().second + 1 == row)
    state.listed.back().second = row;
  else
    state.listed.emplace_back(row, row);
  if (!any) return;
  auto& pending = state.pending;
  if (pending && pending->last + 1 == row && pending->info == info) {
    pending->last = row;
    return;
  }
  if (pending) sheet.rows.assign(pending->first, pending->last, pending->info);
  pending = quarn_model::lines::Run{row, row, info};
}

// The position written in a cell's `r`: the whole trimmed text one address.
std::optional<CellRef> cell_position(std::string_view text) {
  auto p = quarn_core::addr::parse_a1_prefix(uc::trim(text));
  if (!p || !p->rest.empty()) return std::nullopt;
  return CellRef{p->row, p->col};
}


// The same for an `r` as writers spell it, upper-case letters and a row
// without leading zero, taken straight from the raw value; none for any
// other spelling, which cell_position() then reads.
std::optional<CellRef> plain_position(std::string_view raw) {
  std::size_t i = 0;
  std::uint32_t col = 0;
  for (; i < raw.size() && i < 3 && raw[i] >= 'A' && raw[i] <= 'Z'; ++i)
    col = col * 26 + static_cast<std::uint32_t>(raw[i] - 'A' + 1);
  const std::size_t digits = raw.size() - i;
  if (i == 0 || digits == 0 || digits > 7 || raw[i] == '0') return std::nullopt;
  std::uint32_t row = 0;
  for (; i < raw.size(); ++i) {
    if (!uc::is_ascii_digit(raw[i])) return std::nullopt;
    row = row * 10 + static_cast<std::uint32_t>(raw[i] - '0');
  }
  if (col > kCols || row > kRows) return std::nullopt;
  return CellRef{row - 1, col - 1};
}

Value read_value(read::ImportContext& ctx, const CellXml& c) {
  using Type = CellXml::Type;
  const Type type = c.type;
  if (type == Type::InlineStr) {
    if (c.has_is) {
      Value text = Value::text(xml::decode_xstring(c.is));
      if (c.is_formatted && !c.is.empty()) {
        // A plain text before the first run is a run of its own.
        std::string runs;
        if (c.first_run > 0)
          runs = "<r>" + xml::t_el(xml::decode_xstring(std::string_view(c.is).substr(0, c.first_run))) + "</r>";
        runs += c.is_runs;
        ctx.rich_texts.insert_or_assign(quarn_model::rich_text::rich_key(text),
                                        quarn_model::RichText{text, std::move(runs)});
      }
      return text;
    }
    if (c.has_v) return Value::text(xml::decode_xstring(c.v));
    return Value();
  }
  if (type == Type::Str) return c.has_v ? Value::text(xml::decode_xstring(c.v)) : Value();
  if (!c.has_v) return Value();
  const std::string_view t = trimmed(c.v);
  if (type == Type::Bool) return Value::boolean(t == "true" || t == "TRUE" || t == "1");
  if (type == Type::Error) return Value::error(quarn_core::value::parse_error(t).value_or(CellError::Value));
  if (type == Type::Shared) {
    auto index = xml::parse_u32(t);
    if (!index) return Value();
    if (*index >= ctx.shared_strings.size()) {
      ctx.warn("some cells refer to missing shared strings");
      return Value();
    }
    if (*index < ctx.strings_shown.size()) ctx.strings_shown[*index] = true;
    return ctx.shared_strings[*index];
  }
  if (type == Type::Date) {
    auto serial = parse_iso_datetime(t, ctx.date1904 ? DateSystem::D1904 : DateSystem::D1900);
    if (!serial) {
      if (!t.empty()) ctx.warn("some date cells could not be read");
      return Value();
    }
    if (!std::isfinite(*serial)) return Value::error(CellError::Num);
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
  if (t.empty() || t.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char ch : t) {
    if (!uc::is_ascii_digit(ch)) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  return v;
}

// ---- the cells of the rows, gathered until the rows end ----

quarn_model::StoreBuilder& cells_of(Sheet& sheet, RowState& state) {
  if (!state.cells) state.cells.emplace(sheet.cells);
  return *state.cells;
}

// Hands the gathered rows to the store; later cells go there directly.
void go_direct(Sheet& sheet, RowState& state) { cells_of(sheet, state).flush(); }

void put(Sheet& sheet, RowState& state, CellRef at, Cell cell) {
  cells_of(sheet, state).set(at.row, at.col, std::move(cell));
}

const Cell* stored_cell(Sheet& sheet, RowState& state, CellRef at) { return cells_of(sheet, state).get(at.row, at.col); }

// ---- Python cells ----

std::string_view strip_prefixes(std::string_view name) {
  auto strip = [&](std::string_view p) {
    while (name.size() >= p.size() && uc::eq_ignore_ascii_case(name.substr(0, p.size()), p)) name.remove_prefix(p.size());
  };
  strip("_xlfn.");
  strip("_xlws.");
  return name;
}

std::size_t chars_of(std::string_view s) {
  std::size_t n = 0;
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
    while (j < script.size() && digits < 6 && uc::is_ascii_digit(script[j])) {
      k = k * 10 + static_cast<std::uint32_t>(script[j] - '0');
      ++j;
      ++digits;
    }
    if (digits > 0 && j < script.size() && script[j] == '%' && k >= 2 && k < args.size()) {
      if (add(quarn_formula::printer::print(args[k]))) return out;
      i = j + 1;
    } else {
      if (add("%P")) return out;
      i = p + 2;
    }
  }
}

enum class PyOutcome { None, Cell, Dropped };

struct PyStep {
  PyOutcome outcome = PyOutcome::None;
  py::PyCode code;
};

PyStep python_step(read::ImportContext& ctx, const Formula& formula, CellRef at) {
  auto expr = formula.expr_arc(at);
  if (expr && expr->is(Expr::Kind::Call) && uc::eq_ignore_ascii_case(strip_prefixes(expr->fn_name()), "PY")) {
    const auto args = expr->args();
    if (args.size() >= 2 && args[0].is(Expr::Kind::Number) && args[1].is(Expr::Kind::Number)) {
      const double n = args[0].number_value();
      const double k = args[1].number_value();
      if (n >= 0 && n < 1'000'000 && n == std::floor(n) && (k == 0 || k == 1)) {
        const auto index = static_cast<std::size_t>(n);
        auto& scripts = ctx.python;
        if (index >= scripts.scripts.size()) return {PyOutcome::Dropped, {}};
        const std::string& script = scripts.scripts[index];
        std::string code = args.size() > 2 && script.find("%P") != std::string::npos
                               ? expand_placeholders(script, args)
                               : script;
        if (code.size() > scripts.budget) return {PyOutcome::Dropped, {}};
        scripts.budget -= code.size();
        py::PyCode out;
        out.code = py::normalize_code(code);
        out.object = k == 1;
        return {PyOutcome::Cell, std::move(out)};
      }
    }
  }
  if (auto code = py::PyCode::from_formula(formula.text_at(at))) return {PyOutcome::Cell, std::move(*code)};
  return {};
}

// ---- one cell ----

struct CellRead {
  Value value;
  // Built where the cell keeps it: a formula is not moved on the way.
  FormulaRef formula;
  PyCodeRef py;
};

// The memo's keys: a formula remembered by its text as the file wrote it,
// which is also its program text, or by its program text alone.
constexpr std::uint32_t kAsWritten = 1;
constexpr std::uint32_t kRespelled = 0;

// A formula of program text `text` whose parse is `tree`.
FormulaRef parsed_formula(std::string_view text, Expr&& tree) {
  return FormulaRef::make(Formula::parsed(std::string(text), std::move(tree)));
}

// The placed record of the memo's remembered formula that a hit gives,
// made at the first hit; null when its slot has since gone to another.
FormulaRef remembered(RowState& state, const quarn_formula::shape::Memo::Hit& hit) {
  if (hit.value >= state.remembered.size()) return {};
  RowState::Remembered& r = state.remembered[hit.value];
  if (!r.tree.same_node(hit.tree)) return {};
  if (!r.placed) r.placed = FormulaRef::make(Formula::placed_from(*r.own, r.at));
  return r.placed;
}

// The formula of a program text, parsed unless `tree` already is its parse.
FormulaRef program_formula(std::string_view text, std::optional<Expr>&& tree) {
  return tree ? parsed_formula(text, std::move(*tree)) : FormulaRef::make(Formula::make(text));
}

// The flags of a formula read without an array range.
void read_flags(Formula& f, bool dynamic) {
  f.dynamic = dynamic;
  f.legacy = !dynamic;
}

// `f` (held at `at`, with a tree) placed, with those flags.
FormulaRef placed_formula(const Formula& f, CellRef at, bool dynamic) {
  Formula p = Formula::placed_from(f, at);
  read_flags(p, dynamic);
  return FormulaRef::make(std::move(p));
}

// A formula of its own: a column of same-shape formulas ("A1+1", "A2+1",
// ...) is parsed once, and the later cells share its record placed.
// `written` is the file's text; `text` the program text it respells to,
// `tree` its parse when known.
FormulaRef plain_formula(RowState& state, std::string_view written, std::string_view text,
                         std::optional<Expr>&& tree, CellRef at, bool dynamic) {
  if (auto hit = state.formulas.reuse(text, at, kRespelled))
    if (FormulaRef f = remembered(state, *hit)) return f;
  FormulaRef f = program_formula(text, std::move(tree));
  const Expr* held = f->held_tree();
  if (held == nullptr || f->text_view(at, state.scratch) != text) return f;
  // Its flags before the memo shares it, so no later write copies it.
  read_flags(f.make_mut(), dynamic);
  // Slots are handed out in turn, a few more than the memo's columns.
  const auto slot = static_cast<std::uint32_t>(state.next_remembered++ % (2 * kFormulaColumns));
  if (state.remembered.size() <= slot) state.remembered.resize(slot + 1);
  state.remembered[slot] = {*held, f, at, {}};
  state.formulas.remember(text, at, *held, text == written ? kAsWritten : kRespelled, slot);
  return f;
}

// The formula of a cell's `f` element (step by step as files write them).
void read_formula(read::ImportContext& ctx, RowState& state, const CellXml& c, CellRef at, CellRead& cell) {
  using Kind = CellXml::FormulaKind;
  // Shared-formula followers carry no text: nothing to respell.
  const std::string_view written = trimmed(c.f);
  // What the file wrote without its "=": the program text when nothing is
  // respelled.
  std::string_view as_written = written.starts_with('=') ? written.substr(1) : written;
  const Kind kind = c.f_kind;
  const bool dynamic = c.cm;
  const bool plain = kind == Kind::Normal;
  // The column's last formula, when its file text was its program text and
  // had this shape, vouches for this one too: no respelling, no parse.
  FormulaRef again;
  if (plain && !as_written.empty())
    if (auto hit = state.formulas.reuse(as_written, at, kAsWritten)) again = remembered(state, *hit);
  std::string text;
  // The parse of `text`, when reading the file's text made it.
  std::optional<Expr> tree;
  if (!again && !written.empty()) {
    auto read = fmla::from_file_parsed(written);
    text = std::move(read.text);
    tree = std::move(read.tree);
    if (ctx.is_known_function && !text.empty()) {
      const auto& known = ctx.is_known_function;
      auto test = [&](std::string_view name) { return known(name); };
      // An unwrapped formula is no longer what the file wrote.
      if (auto unwrapped = fmla::unwrap_google_sheets(text, test)) {
        text = std::move(*unwrapped);
        as_written = {};
        tree.reset();
      }
    }
  }
  if (again) {
    cell.formula = std::move(again);
  } else if (kind == Kind::Array) {
    if (text.empty()) return;
    cell.formula = program_formula(text, std::move(tree));
    const RangeRef range = c.f_ref.value_or(RangeRef{at, at});
    state.array_ranges.record(range);
    if (!dynamic) cell.formula.make_mut().array = range;
  } else if (kind == Kind::Shared) {
    const auto si = c.f_si;
    if (!si) return;
    if (!text.empty()) {
      // The master's record is placed: the followers hold it too.
      Shared master{text, at, {}};
      if (tree) {
        cell.formula = parsed_formula(text, std::move(*tree));
      } else if (auto parsed = quarn_formula::parser::parse_top(text, false, false)) {
        cell.formula = FormulaRef::make(Formula::from_expr(std::move(*parsed)));
      } else {
        cell.formula = FormulaRef::make(Formula::make(text));
      }
      if (cell.formula->held_tree()) {
        master.placed = placed_formula(*cell.formula, at, dynamic);
        cell.formula = master.placed;
      }
      state.shared.insert_or_assign(*si, std::move(master));
    } else {
      auto it = state.shared.find(*si);
      if (it == state.shared.end()) {
        ctx.warn("a shared formula refers to a missing master cell; kept the cached value");
        return;
      }
      const Shared& m = it->second;
      if (!m.placed) {
        cell.formula = FormulaRef::make(Formula::make(m.text));
      } else if (m.placed->copies_to(m.anchor, at)) {
        // Every reference stays on the grid: the follower holds the
        // master's record, and costs no tree and no text of its own.
        cell.formula = m.placed;
      } else {
        cell.formula = FormulaRef::make(Formula::from_expr(quarn_formula::adjust::shift_relative(
            *m.placed->expr_arc(m.anchor), std::int64_t{at.row} - m.anchor.row,
            std::int64_t{at.col} - m.anchor.col)));
      }
    }
  } else if (kind == Kind::DataTable) {
    ctx.warn("what-if data tables are not supported; kept their values");
    return;
  } else {
    if (text.empty()) return;
    cell.formula = plain_formula(state, as_written, text, std::move(tree), at, dynamic);
  }
  if (!cell.formula) return;
  // Without the mark, the program that wrote a plain formula intersected
  // implicitly where it takes one value. A shared record that already
  // reads so is not copied.
  const bool legacy = !dynamic && !cell.formula->array;
  if (cell.formula->dynamic != dynamic || cell.formula->legacy != legacy) {
    Formula& f = cell.formula.make_mut();
    f.dynamic = dynamic;
    f.legacy = legacy;
  }
}

// Stores a cell that holds no formula and no code, looking first whether it
// lies inside a recorded array range. The cached values of an array's cells
// are its result as the file's program computed it: they are kept as the
// anchor's spill until a recalculation lays out a result of its own.
void store_plain(Sheet& sheet, RowState& state, CellRef at, Value value, StyleId style) {
  auto set = [&](Cell cell) {
    // A cell left empty of format 0 is no cell; whether its row or column
    // has a format of its own is known once the part is read.
    if (cell.is_empty()) state.bare.push_back(at);
    put(sheet, state, at, std::move(cell));
  };
  if (const RangeRef* over = state.array_ranges.first_over(at)) {
    const RangeRef range = *over;
    const Cell* top = stored_cell(sheet, state, range.start);
    if (!top || (!top->py && !top->formula)) {
      set(Cell(Value(), style));
      return;
    }
    if (cell_count(range) <= kMaxSpillCells) {
      if (!value.is_empty()) sheet.spill_values[at] = std::move(value);
      sheet.spill_ranges[range.start] = range;
      set(Cell(Value(), style));
      return;
    }
  }
  set(Cell(std::move(value), style));
}

// The array range recorded at a Python or dynamic-array anchor is its spill,
// which the array's cells may not all mark.
void anchor_spill(Sheet& sheet, const RowState& state, CellRef at) {
  const RangeRef* anchored = state.array_ranges.last_at(at);
  if (!anchored) return;
  const std::uint64_t n = cell_count(*anchored);
  if (n >= 2 && n <= kMaxSpillCells) sheet.spill_ranges[at] = *anchored;
}

void read_cell(read::ImportContext& ctx, Sheet& sheet, RowState& state, const CellXml& c, CellRef at) {
  StyleId style = 0;
  if (c.s) style = *c.s < ctx.xf_styles.size() ? ctx.xf_styles[*c.s] : StyleId{0};
  const bool f = c.has_f;

  const quarn_model::sheet::RichValue* rich = nullptr;
  if (c.has_vm) {
    const auto& n = c.vm;
    if (!c.vm_zero) {
      const bool usable = n && *n >= 1 && *n <= ctx.cell_pictures.size() &&
                          static_cast<bool>(ctx.cell_pictures[*n - 1]);
      if (usable) {
        go_direct(sheet, state);
        sheet.set_picture(at.row, at.col, ctx.cell_pictures[*n - 1]);
        sheet.set_style(at.row, at.col, style);
        if (f) ctx.warn("formula-generated cell pictures were imported as static pictures; their formulas were not retained");
        return;
      }
      if (n && *n >= 1 && *n <= ctx.rich_values.size()) rich = ctx.rich_values[*n - 1].get();
      if (!rich)
        ctx.warn(
            "some cells have unsupported or missing value metadata; kept their scalar fallback (cell pictures may be "
            "missing)");
    }
  }

  CellRead cell;
  cell.value = read_value(ctx, c);
  if (rich) {
    // The #VALUE! a file writes for the newer error kinds stands for the
    // kind the rich value gives.
    if (const auto kind = richdata::error_kind(*rich);
        kind && cell.value.is_error() && cell.value.as_error() == quarn_core::value::CellError::Value)
      cell.value = Value::error(*kind);
    sheet.kept.rich_values.push_back({at, ctx.rich_values[*c.vm - 1], cell.value});
  }
  if (f) read_formula(ctx, state, c, at, cell);

  if (cell.formula && state.python(cell.formula, at)) {
    PyStep step = python_step(ctx, *cell.formula, at);
    if (step.outcome == PyOutcome::Cell) {
      Cell stored(std::move(cell.value), style);
      stored.py = PyCodeRef::make(std::move(step.code));
      ++ctx.python.cells;
      put(sheet, state, at, std::move(stored));
      anchor_spill(sheet, state, at);
      return;
    }
    if (step.outcome == PyOutcome::Dropped) {
      ++ctx.python.dropped;
      state.array_ranges.remove_last_at(at);
      cell.formula.reset();
    }
  }

  if (cell.formula) {
    if (cell.formula->dynamic) anchor_spill(sheet, state, at);
    Cell stored(std::move(cell.value), style);
    stored.formula = std::move(cell.formula);
    put(sheet, state, at, std::move(stored));
    return;
  }
  store_plain(sheet, state, at, std::move(cell.value), style);
}

// A gathered row, read once it is complete.
void read_row(read::ImportContext& ctx, Sheet& sheet, RowState& state, const RowXml& row) {
  ++state.rows_seen;
  std::uint32_t index = state.next_row;
  if (row.r) {
    if (*row.r == 0 || *row.r > kRows) {
      ++state.dropped;
      return;
    }
    index = *row.r - 1;
  } else if (index >= kRows) {
    ++state.dropped;
    return;
  }
  state.next_row = index + 1;
  read_row_info(ctx, sheet, state, index, row);

  std::uint32_t col = 0;
  for (std::size_t i = 0; i < row.used; ++i) {
    const CellXml& c = row.cells[i];
    CellRef at{index, col};
    if (c.has_r) {
      if (!c.r) {
        ++state.dropped;
        continue;
      }
      at = *c.r;
    }
    if (at.row >= kRows || at.col >= kCols) {
      ++state.dropped;
      continue;
    }
    read_cell(ctx, sheet, state, c, at);
    col = at.col + 1;
  }
}

CellXml::Type cell_type(std::optional<std::string_view> t) {
  using Type = CellXml::Type;
  if (!t) return Type::Number;
  if (*t == "inlineStr") return Type::InlineStr;
  if (*t == "str") return Type::Str;
  if (*t == "b") return Type::Bool;
  if (*t == "e") return Type::Error;
  if (*t == "s") return Type::Shared;
  if (*t == "d") return Type::Date;
  return Type::Number;
}

CellXml::FormulaKind formula_kind(std::optional<std::string_view> t) {
  using Kind = CellXml::FormulaKind;
  if (t == "array") return Kind::Array;
  if (t == "shared") return Kind::Shared;
  if (t == "dataTable") return Kind::DataTable;
  return Kind::Normal;
}

// Calls f(k, raw value) for the first attribute of a start tag's area named
// names[k], in one pass over the area.
template <std::size_t N, class F>
void first_attrs(std::string_view area, const std::array<std::string_view, N>& names, F&& f) {
  static_assert(N <= 32);
  std::uint32_t seen = 0;
  xml::each_attr(area, [&](std::string_view name, std::string_view raw) {
    for (std::size_t k = 0; k < N; ++k) {
      // The first byte tells most names apart without a full comparison.
      if (name.empty() || name[0] != names[k][0] || name != names[k]) continue;
      const std::uint32_t bit = std::uint32_t{1} << k;
      if ((seen & bit) == 0) {
        seen |= bit;
        f(k, raw);
      }
      return;
    }
  });
}

void open_row(RowXml& row, std::string_view area) {
  static constexpr std::array<std::string_view, 11> kNames = {
      "r",  "ht", "customHeight", "hidden", "collapsed", "outlineLevel", "customFormat", "s", "dyDescent",
      "thickTop", "thickBot"};
  std::string& sc = row.scratch;
  row.used = 0;
  row.at.fill(RowXml::At::Other);
  row.r.reset();
  row.ht.reset();
  row.custom_height.reset();
  row.hidden.reset();
  row.collapsed.reset();
  row.outline.reset();
  row.custom_format.reset();
  row.s.reset();
  row.descent.reset();
  row.thick_top.reset();
  row.thick_bottom.reset();
  // ` r="n"` alone, as many writers write a row, needs no attribute walk.
  if (const auto digits = xml::lone_attr(area, "r");
      digits && !digits->empty() && std::all_of(digits->begin(), digits->end(), uc::is_ascii_digit)) {
    row.r = xml::parse_u32(*digits);
    return;
  }
  first_attrs(area, kNames, [&](std::size_t k, std::string_view raw) {
    const std::string_view v = xml::attr_text(raw, sc);
    switch (k) {
      case 0: row.r = xml::parse_u32(v); break;
      case 1: row.ht = xml::parse_f64(v); break;
      case 2: row.custom_height = xml::parse_bool(v); break;
      case 3: row.hidden = xml::parse_bool(v); break;
      case 4: row.collapsed = xml::parse_bool(v); break;
      case 5: row.outline = xml::parse_u32(v); break;
      case 6: row.custom_format = xml::parse_bool(v); break;
      case 7: row.s = xml::parse_u32(v); break;
      case 8: row.descent = xml::parse_f64(v); break;
      case 9: row.thick_top = xml::parse_bool(v); break;
      default: row.thick_bottom = xml::parse_bool(v); break;
    }
  });
}

// The next cell of the row, emptied.
CellXml& new_cell(RowXml& row) {
  if (row.used == row.cells.size()) row.cells.emplace_back();
  CellXml& c = row.cells[row.used++];
  c.has_r = c.has_vm = c.cm = false;
  c.r.reset();
  c.s.reset();
  c.vm.reset();
  c.vm_zero = false;
  c.type = CellXml::Type::Number;
  c.has_v = c.has_f = c.has_is = false;
  c.v.clear();
  c.f.clear();
  c.is.clear();
  c.is_formatted = false;
  c.is_runs.clear();
  c.f_kind = CellXml::FormulaKind::Normal;
  c.f_ref.reset();
  c.f_si.reset();
  return c;
}

void cell_r(CellXml& c, std::string_view raw, std::string& sc) {
  c.has_r = true;
  c.r = plain_position(raw);
  if (!c.r) c.r = cell_position(xml::attr_text(raw, sc));
}

void open_cell(RowXml& row, std::string_view area) {
  static constexpr std::array<std::string_view, 5> kNames = {"r", "s", "t", "vm", "cm"};
  CellXml& c = new_cell(row);
  std::string& sc = row.scratch;
  first_attrs(area, kNames, [&](std::size_t k, std::string_view raw) {
    switch (k) {
      case 0: cell_r(c, raw, sc); break;
      case 1: c.s = xml::parse_u32(xml::attr_text(raw, sc)); break;
      case 2: c.type = cell_type(xml::attr_text(raw, sc)); break;
      case 3: {
        c.has_vm = true;
        const std::string_view vm = xml::attr_text(raw, sc);
        c.vm_zero = vm == "0";
        c.vm = vm_number(vm);
        break;
      }
      default: c.cm = true; break;
    }
  });
}

// The attributes of a cell's start tag written plainly: each of r, s and t
// at most once, after one space, as `name="value"` (or single quotes), the
// value without references, white space other than a space, angle
// brackets or bytes above ASCII, so it reads as written.
// Filled in place: a copy of the whole per cell costs more than reading
// the tag.
struct PlainTag {
  // The values of r (the cell's reference), s (its style) and t (its
  // type), as written, each when its flag is set.
  std::string_view ref, style, type;
  bool has_ref = false, has_style = false, has_type = false;
  std::size_t gt = 0;   // the tag's ">"
  bool empty = false;   // written "/>"
};

// The bytes a plain attribute value may not hold.
constexpr std::array<bool, 256> kValueStops = [] {
  std::array<bool, 256> stops{};
  stops['<'] = stops['>'] = stops['&'] = stops['\t'] = stops['\n'] = stops['\r'] = true;
  for (std::size_t b = 0x80; b < stops.size(); ++b) stops[b] = true;
  return stops;
}();

// Such a tag read from `k`, just past the name "c", into `out`; false for
// any other spelling, which the attribute walk then reads.
bool plain_tag(std::string_view s, std::size_t k, PlainTag& out) {
  out.has_ref = out.has_style = out.has_type = false;
  out.empty = false;
  for (;;) {
    if (k >= s.size()) return false;
    const char ch = s[k];
    if (ch == '>') {
      out.gt = k;
      return true;
    }
    if (ch == '/') {
      if (k + 1 >= s.size() || s[k + 1] != '>') return false;
      out.gt = k + 1;
      out.empty = true;
      return true;
    }
    if (ch != ' ' || s.size() - k < 5 || s[k + 2] != '=') return false;
    std::string_view* value = nullptr;
    bool* has = nullptr;
    switch (s[k + 1]) {
      case 'r': value = &out.ref; has = &out.has_ref; break;
      case 's': value = &out.style; has = &out.has_style; break;
      case 't': value = &out.type; has = &out.has_type; break;
      default: return false;
    }
    const char q = s[k + 3];
    if ((q != '"' && q != '\'') || *has) return false;
    const std::size_t from = k + 4;
    std::size_t close = from;
    while (close < s.size() && s[close] != q) {
      if (kValueStops[static_cast<unsigned char>(s[close])]) return false;
      ++close;
    }
    if (close == s.size()) return false;
    *value = s.substr(from, close - from);
    *has = true;
    k = close + 1;
  }
}

void open_formula(RowXml& row, CellXml& c, std::string_view area) {
  static constexpr std::array<std::string_view, 3> kNames = {"t", "ref", "si"};
  std::string& sc = row.scratch;
  c.has_f = true;
  first_attrs(area, kNames, [&](std::size_t k, std::string_view raw) {
    const std::string_view v = xml::attr_text(raw, sc);
    switch (k) {
      case 0: c.f_kind = formula_kind(v); break;
      case 1: c.f_ref = RangeRef::parse(v); break;
      default: c.f_si = xml::parse_u32(v); break;
    }
  });
}

// The end of a start tag whose name ends at `from`: the first ">" outside
// quoted values, as the tokenizer finds it; none when the text ends first
// or a "<" stands outside the quotes (left to the tokenizer).
std::optional<std::size_t> tag_end(std::string_view s, std::size_t from) {
  for (std::size_t k = from; k < s.size(); ++k) {
    const char d = s[k];
    if (d == '>') return k;
    if (d == '<') return std::nullopt;
    if (d == '"' || d == '\'') {
      const std::size_t close = s.find(d, k + 1);
      if (close == std::string_view::npos) return std::nullopt;
      k = close;
    }
  }
  return std::nullopt;
}

// The length of character data at the start of `s` that reads as written
// (ASCII, no reference, no carriage return) up to the "<" ending it; none
// for any other.
// The bytes that end a run of character data read as written: "<", "&",
// a carriage return and every byte of a multi-byte character.
constexpr std::array<bool, 256> kRunStops = [] {
  std::array<bool, 256> stops{};
  stops['<'] = stops['&'] = stops['\r'] = true;
  for (std::size_t b = 0x80; b < stops.size(); ++b) stops[b] = true;
  return stops;
}();

bool run_stop(char d) { return kRunStops[static_cast<unsigned char>(d)]; }

std::optional<std::size_t> plain_run(std::string_view s) {
  for (std::size_t k = 0; k < s.size(); ++k) {
    if (!run_stop(s[k])) continue;
    if (s[k] == '<') return k;
    return std::nullopt;
  }
  return std::nullopt;
}

// The five references every XML document knows, as the tokenizer resolves
// them.
constexpr std::array<std::pair<std::string_view, char>, 5> kPredefined = {
    {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}}};

std::optional<char> predefined_at(std::string_view s, std::size_t k, std::size_t& len) {
  for (const auto& [ref, ch] : kPredefined) {
    if (s.compare(k, ref.size(), ref) == 0) {
      len = ref.size();
      return ch;
    }
  }
  return std::nullopt;
}

// The same for character data that may also hold the five predefined
// references (a formula's "&amp;", "&quot;"); none for any other.
std::optional<std::size_t> text_run(std::string_view s) {
  for (std::size_t k = 0; k < s.size(); ++k) {
    const char d = s[k];
    if (!run_stop(d)) continue;
    if (d == '<') return k;
    if (d != '&') return std::nullopt;
    std::size_t len = 0;
    if (!predefined_at(s, k, len)) return std::nullopt;
    k += len - 1;
  }
  return std::nullopt;
}

// A run text_run() accepted, its references resolved, into `out`.
void assign_run(std::string& out, std::string_view run) {
  out.clear();
  std::size_t from = 0;
  for (std::size_t amp = run.find('&'); amp != std::string_view::npos; amp = run.find('&', from)) {
    out.append(run.substr(from, amp - from));
    std::size_t len = 0;
    out.push_back(*predefined_at(run, amp, len));
    from = amp + len;
  }
  out.append(run.substr(from));
}

// Whether `s` holds the literal `lit` at `at`: a comparison of known
// length, which compiles to a few loads instead of a call.
template <std::size_t N>
bool holds_at(std::string_view s, std::size_t at, const char (&lit)[N]) {
  return at <= s.size() && s.size() - at >= N - 1 && std::memcmp(s.data() + at, lit, N - 1) == 0;
}

// A cell's children as most writers write them, right after its start
// tag: an optional `<f>text</f>` (no attributes), then no `v`, an empty
// one or `<v>n</v>`. Where each run is in `s`, and the bytes and elements up to
// and with the cell's end tag; none for anything else. Filled in place, as
// PlainTag is.
struct PlainCell {
  std::string_view f;  // the formula text, still encoded, when has_f
  std::string_view v;  // when has_v
  bool has_f = false;
  bool has_v = false;
  std::size_t bytes = 0;
  std::uint32_t elements = 0;
};

bool plain_children(std::string_view s, PlainCell& out) {
  out.has_f = out.has_v = false;
  out.elements = 0;
  std::size_t i = 0;
  if (holds_at(s, 0, "<f>")) {
    const auto run = text_run(s.substr(3));
    if (!run || !holds_at(s, 3 + *run, "</f>")) return false;
    out.f = s.substr(3, *run);
    out.has_f = true;
    i = 3 + *run + 4;
    ++out.elements;
  }
  const std::string_view rest = s.substr(i);
  if (holds_at(rest, 0, "</c>")) {
    out.bytes = i + 4;
    return true;
  }
  if (holds_at(rest, 0, "<v/></c>")) {
    out.v = std::string_view();
    out.has_v = true;
    out.bytes = i + 8;
    ++out.elements;
    return true;
  }
  if (!holds_at(rest, 0, "<v>")) return false;
  const auto run = plain_run(rest.substr(3));
  if (!run || !holds_at(rest, 3 + *run, "</v></c>")) return false;
  out.v = rest.substr(3, *run);
  out.has_v = true;
  out.bytes = i + 3 + *run + 8;
  ++out.elements;
  return true;
}

}  // namespace

xml::Taken RowReader::take(std::string_view s) {
  using At = RowXml::At;
  // White space between cells is text of the row, which no event reads.
  std::size_t i = 0;
  while (i < s.size() && xml::is_space(s[i])) ++i;
  if (s.size() - i < 4 || s[i] != '<' || s[i + 1] != 'c') return {};
  const std::size_t name_end = i + 2;
  PlainTag tag;
  const bool plain = plain_tag(s, name_end, tag);
  std::string_view area;
  std::size_t end = 0;
  bool empty = false;
  if (plain) {
    empty = tag.empty;
    end = tag.gt + 1;
  } else {
    if (!xml::is_space(s[name_end]) && s[name_end] != '/' && s[name_end] != '>') return {};
    const auto gt = tag_end(s, name_end);
    if (!gt) return {};
    empty = s[*gt - 1] == '/';
    const std::size_t area_end = empty ? *gt - 1 : *gt;
    if (name_end < area_end) area = s.substr(name_end, area_end - name_end);
    end = *gt + 1;
  }
  PlainCell kids;
  if (!empty) {
    if (!plain_children(s.substr(end), kids)) return {};
    end += kids.bytes;
  }
  RowXml& row = *row_;
  if (plain) {
    // The values read as written, so each is taken as the walk would.
    CellXml& c = new_cell(row);
    if (tag.has_ref) cell_r(c, tag.ref, row.scratch);
    if (tag.has_style) c.s = xml::parse_u32(tag.style);
    if (tag.has_type) c.type = cell_type(tag.type);
  } else {
    open_cell(row, area);
  }
  row.at[1] = At::Cell;
  CellXml& c = row.cells[row.used - 1];
  if (kids.has_f) {
    // No attributes: a formula of its own.
    c.has_f = true;
    assign_run(c.f, kids.f);
    row.at[2] = At::F;
  }
  if (kids.has_v) {
    c.has_v = true;
    c.v.assign(kids.v);
    row.at[2] = At::V;
  }
  return {end, 1 + kids.elements};
}

void RowReader::read(const RowXml& row) { read_row(*ctx_, *sheet_, *state_, row); }

xml::SinkResult RowReader::operator()(const xml::Item& item) {
  using At = RowXml::At;
  if (into_ != nullptr) {
    // Gathering: rows, then the closing mark, and nothing else.
    GatheredRows& into = *into_;
    const bool open = item.kind == xml::Item::Kind::Open;
    const bool mark = open && item.name == kBlockEnd;
    // The mark's own close is the last event.
    if (into.ended && !into.mark_closed && item.kind == xml::Item::Kind::Close && item.depth == 0) {
      into.mark_closed = true;
      return xml::Ok();
    }
    if (into.ended || (mark && item.depth > 0) || (open && item.depth == 0 && !mark && item.name != "row")) {
      into.refused = true;
      return std::unexpected(IoError::invalid("not a run of rows"));
    }
    if (mark) {
      into.ended = true;
      return xml::Ok();
    }
    if (item.depth == 0 && item.kind == xml::Item::Kind::Open) {
      if (into.used == into.rows.size()) into.rows.emplace_back();
      row_ = &into.rows[into.used];
    }
  }
  RowXml& row = *row_;
  const std::size_t d = item.depth;
  switch (item.kind) {
    case xml::Item::Kind::Open: {
      if (d == 0) {
        open_row(row, item.attrs);
        return xml::Ok();
      }
      if (d >= row.at.size()) return xml::Ok();
      At at = At::Other;
      if (d == 1) {
        if (item.name == "c") {
          open_cell(row, item.attrs);
          at = At::Cell;
        }
      } else if (d == 2 && row.at[1] == At::Cell) {
        CellXml& c = row.cells[row.used - 1];
        if (item.name == "v" && !c.has_v) {
          c.has_v = true;
          at = At::V;
        } else if (item.name == "f" && !c.has_f) {
          open_formula(row, c, item.attrs);
          at = At::F;
        } else if (item.name == "is" && !c.has_is) {
          c.has_is = true;
          at = At::Is;
        }
      } else if (d == 3 && row.at[2] == At::Is) {
        CellXml& c = row.cells[row.used - 1];
        if (item.name == "t") {
          at = At::IsT;
        } else if (item.name == "r") {
          at = At::IsR;
          if (c.is_runs.empty()) c.first_run = c.is.size();
          c.is_runs += "<r>";
        }
        c.is_from = c.is.size();
      } else if (d == 4 && row.at[3] == At::IsR) {
        if (item.name == "t") {
          at = At::IsRT;
        } else if (item.name == "rPr") {
          at = At::IsRPr;
          CellXml& c = row.cells[row.used - 1];
          c.is_formatted = true;
          c.is_runs += "<rPr>";
        }
      } else if (d == 5 && row.at[4] == At::IsRPr) {
        std::string tag(item.name);
        tag += ' ';
        tag += item.attrs;
        xml::push_run_property(row.cells[row.used - 1].is_runs, xml::start_el(tag));
      }
      row.at[d] = at;
      return xml::Ok();
    }
    case xml::Item::Kind::Text: {
      if (d < 2 || d >= row.at.size() || row.at[1] != At::Cell) return xml::Ok();
      CellXml& c = row.cells[row.used - 1];
      switch (row.at[d]) {
        case At::V: c.v += item.text; break;
        case At::F: c.f += item.text; break;
        case At::IsT:
        case At::IsRT: c.is += item.text; break;
        default: break;
      }
      return xml::Ok();
    }
    case xml::Item::Kind::Close:
      if (d == 0) {
        if (into_ != nullptr)
          ++into_->used;
        else
          read_row(*ctx_, *sheet_, *state_, row);
      } else if (d < row.at.size() && row.at[1] == At::Cell && row.used > 0) {
        // The runs of an inline string: a run closes with its text.
        CellXml& c = row.cells[row.used - 1];
        if (d == 4 && row.at[4] == At::IsRPr && row.at[3] == At::IsR) {
          c.is_runs += "</rPr>";
        } else if (d == 3 && row.at[2] == At::Is &&
                   (row.at[3] == At::IsR || (row.at[3] == At::IsT && !c.is_runs.empty()))) {
          if (row.at[3] == At::IsT) c.is_runs += "<r>";
          c.is_runs += xml::t_el(xml::decode_xstring(std::string_view(c.is).substr(c.is_from)));
          c.is_runs += "</r>";
        }
      }
      return xml::Ok();
  }
  return xml::Ok();
}

void finish_rows(Sheet& sheet, RowState& state) {
  go_direct(sheet, state);
  if (state.pending) sheet.rows.assign(state.pending->first, state.pending->last, state.pending->info);
  state.pending.reset();
}

}  // namespace quarn_xlsx::sheet_read
