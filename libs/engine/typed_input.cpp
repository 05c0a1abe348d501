/*
 * Turns text entered into a cell into the Cell to store. input_to_cell reads the position's
 * format, and input_to_cell_in then decides in a fixed order: empty text, text kept as it stands,
 * formula, parsed value. The steps pass a style id along, and it changes when the input implies a
 * number format or needs wrapping. FormulaMemo saves parses inside formula_cell. RepeatedTexts
 * stands apart: find looks a text up and keep files its typed cell, both by column and format.
 */
#include "engine/typed_input.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/addr.h"
#include "core/json.h"
#include "core/parse.h"
#include "core/try.h"
#include "core/unicode.h"
#include "engine/recent.h"
#include "formula/adjust.h"
#include "formula/parser.h"
#include "formula/shape.h"
#include "functions/registry.h"
#include "model/python.h"
#include "model/sheet.h"
#include "model/style/style.h"
#include "model/workbook.h"

namespace quarn_engine::typed_input {

namespace {

using quarn_core::CellRef;
using quarn_core::Value;
using quarn_model::cell::Formula;
using quarn_model::sheet::Sheet;
using quarn_model::style::NumFmt;
using quarn_model::style::Style;
using quarn_model::style::StyleId;

constexpr std::size_t kClipChars = 32;

// The number format a formula's leading call implies on a General cell.
std::optional<std::string_view> formula_date_format(std::string_view canonical) {
  auto starts = [&](std::string_view prefix) {
    return canonical.size() >= prefix.size() &&
           quarn_core::unicode::eq_ignore_ascii_case(canonical.substr(0, prefix.size()), prefix);
  };
  // The opening parenthesis belongs to each prefix, so "DATE(" does not match DATEVALUE(...). Only
  // the start counts: TODAY()+1 implies a date format, 1+TODAY() does not.
  static constexpr std::string_view kDatePrefixes[] = {"TODAY(", "DATE(", "EDATE(", "EOMONTH(", "WORKDAY("};
  for (std::string_view p : kDatePrefixes)
    if (starts(p)) return quarn_core::parse::kFmtMonthDayYear;
  if (starts("NOW(")) return quarn_core::parse::kFmtDateTime;
  if (starts("TIME(")) return quarn_core::parse::kFmtTimeAmPm;
  return std::nullopt;
}

StyleId with_num_fmt(Workbook& wb, StyleId id, std::string_view code) {
  return wb.styles.derive(id, [&](Style& s) { s.num_fmt = NumFmt(code); });
}

Result<std::optional<Cell>> formula_cell(std::string_view text, std::uint32_t row, std::uint32_t col, StyleId f,
                                         Workbook& wb, FormulaMemo* memo) {
  if (quarn_model::python::is_py_formula(text)) return std::unexpected(EngineError::message(std::string(kPythonRefusal)));
  // "+A1" and "-A1" are parsed whole, sign included.
  std::string_view body = text.starts_with('=') ? text.substr(1) : text;
  // The memo is asked with the format the cell has now; the cell it returns may carry another one,
  // such as a date format derived for the remembered formula.
  if (memo != nullptr)
    if (auto again = memo->reuse(body, row, col, f)) return again;
  // The parser drops the one leading "=", so a second one stays an operator.
  auto parsed = parse_typed_formula(text);
  QUARN_TRY(parsed);
  Expr expr = wb.name_call_case(std::move(*parsed));
  // Both ways to fail, parsing and this check, come before a format is derived below, so a refused
  // entry leaves the format table as it was.
  if (auto counts = check_arg_counts(expr); !counts) return std::unexpected(counts.error());
  Cell c = Cell::with_formula(quarn_model::cell::Formula::from_expr(std::move(expr)));
  c.style = f;
  // Only a General cell takes the implied format: =TODAY() typed there becomes a date, while a
  // cell already formatted "0.00" keeps its format.
  if (wb.styles.get(f).num_fmt.code() == "General") {
    if (auto code = formula_date_format(c.formula->text_at(CellRef{row, col}))) c.style = with_num_fmt(wb, f, *code);
  }
  // Filed under f, the format typed on, not under c.style. Otherwise the next General cell down
  // the column would not match after a date format was derived.
  if (memo != nullptr) memo->remember(body, row, col, f, c);
  return c;
}

}  // namespace

namespace {

// Only input that never becomes a formula: its cell depends on nothing
// but the text and the format.
bool plain_input(std::string_view text) {
  return !text.empty() && text.front() != '=' && text.front() != '+' && text.front() != '-';
}

}  // namespace

// The pointer leads into the column's entries vector, so it holds only until the next keep, which
// may reallocate that vector. The asked and found counts taken here decide in keep whether the
// column stays in use.
const Cell* RepeatedTexts::find(std::uint64_t col, StyleId format, std::string_view text) {
  Column* c = column(col);
  if (c == nullptr) return nullptr;
  ++c->asked;
  // Also protects the next line: `last` is 0 in an empty column and would index nothing.
  if (c->entries.empty()) return nullptr;
  const Entry* e = &c->entries[c->last];
  // An entry stores an offset and a size rather than a view, because `chars` may move when it
  // grows. The text is therefore cut out anew for each comparison.
  if (e->cell.style != format || std::string_view(c->chars).substr(e->at, e->size) != text) {
    e = lookup(*c, hash(format, text), format, text);
    if (e == nullptr) return nullptr;
    c->last = static_cast<std::size_t>(e - c->entries.data());
  }
  ++c->found;
  return &e->cell;
}

void RepeatedTexts::keep(std::uint64_t col, StyleId format, std::string_view text, const Cell& cell) {
  Column* c = column(col);
  // A cell whose style differs from the format typed on is turned away, because lookups compare
  // cell.style with the format asked for. The entry's style thus serves as its format key.
  if (c == nullptr || cell.formula || cell.py || cell.style != format || kept_ >= kMaxKept || !plain_input(text))
    return;
  // After 8192 questions a column must have answered at least a quarter of them. With 2047 found,
  // 8188 < 8192 switches it off; with 2048 it stays.
  if (c->asked >= kTrial && c->found * 4 < c->asked) {
    // kept_ totals the entries of all columns, so dropping these gives their share of kMaxKept
    // back to the others.
    kept_ -= c->entries.size();
    *c = Column{};
    c->off = true;
    return;
  }
  const std::uint64_t h = hash(format, text);
  if (lookup(*c, h, format, text) != nullptr) return;
  // Keeps the table at most half full, so a probe always reaches an empty slot and ends. The first
  // entry makes 64 slots; the 33rd gives 66 > 64 and doubles them to 128.
  if ((c->entries.size() + 1) * 2 > c->slots.size()) grow(*c);
  const std::size_t mask = c->slots.size() - 1;
  std::size_t i = static_cast<std::size_t>(h) & mask;
  while (c->slots[i].id != 0) i = (i + 1) & mask;
  // The id is the index of the entry about to be appended, plus 1, since 0 marks an empty slot.
  // The entry must be pushed before anything reads this slot.
  c->slots[i] = Slot{static_cast<std::uint32_t>(h >> 32), static_cast<std::uint32_t>(c->entries.size() + 1)};
  c->last = c->entries.size();
  // chars.size() is read before the text is appended, which makes it the offset where the text
  // will start.
  c->entries.push_back(Entry{h, c->chars.size(), static_cast<std::uint32_t>(text.size()), cell});
  c->chars += text;
  ++kept_;
}

std::uint64_t RepeatedTexts::hash(StyleId format, std::string_view text) noexcept {
  // The format spread over the high bits, which the slot index reads last.
  return std::hash<std::string_view>{}(text) ^ (std::uint64_t{format} * 0x9E3779B97F4A7C15ull);
}

const RepeatedTexts::Entry* RepeatedTexts::lookup(const Column& c, std::uint64_t h, StyleId format,
                                                  std::string_view text) noexcept {
  // Without slots the mask would wrap around to the largest size_t and the probe would read past
  // the table.
  if (c.slots.empty()) return nullptr;
  const std::size_t mask = c.slots.size() - 1;
  const auto tag = static_cast<std::uint32_t>(h >> 32);
  // Linear probing may stop at the first empty slot because single entries are never removed; a
  // column is only dropped as a whole.
  for (std::size_t i = static_cast<std::size_t>(h) & mask; c.slots[i].id != 0; i = (i + 1) & mask) {
    if (c.slots[i].tag != tag) continue;
    const Entry& e = c.entries[c.slots[i].id - 1];
    // The hash only narrows the search. Format and text are compared as well, so two texts with
    // equal hashes cannot be taken for each other.
    if (e.hash == h && e.cell.style == format && std::string_view(c.chars).substr(e.at, e.size) == text) return &e;
  }
  return nullptr;
}

void RepeatedTexts::grow(Column& c) {
  // Sizes start at 64 and double, so they stay powers of two, which the `& mask` indexing relies
  // on. assign also empties the old slots.
  c.slots.assign(std::max<std::size_t>(64, c.slots.size() * 2), Slot{0, 0});
  const std::size_t mask = c.slots.size() - 1;
  for (std::size_t k = 0; k < c.entries.size(); ++k) {
    // The stored hash is reused, so growing reads no text. Entries are distinct already and need
    // no duplicate check.
    const std::uint64_t h = c.entries[k].hash;
    std::size_t i = static_cast<std::size_t>(h) & mask;
    while (c.slots[i].id != 0) i = (i + 1) & mask;
    c.slots[i] = Slot{static_cast<std::uint32_t>(h >> 32), static_cast<std::uint32_t>(k + 1)};
  }
}

RepeatedTexts::Column* RepeatedTexts::column(std::uint64_t col) {
  if (col >= quarn_core::addr::kMaxCols) return nullptr;
  // Resizing may move the columns, so a Column pointer is good only until the next call. A column
  // past kMaxCols or switched off gives null, which both find and keep take as "do nothing".
  if (col >= columns_.size()) columns_.resize(static_cast<std::size_t>(col) + 1);
  Column& c = columns_[static_cast<std::size_t>(col)];
  return c.off ? nullptr : &c;
}

std::optional<Cell> FormulaMemo::reuse(std::string_view body, std::uint32_t row, std::uint32_t col, StyleId format) {
  auto hit = memo_.reuse(body, CellRef{row, col}, format);
  if (!hit) return std::nullopt;
  // The later cells of a column of one shape share one placed record.
  const auto it = std::find_if(remembered_.begin(), remembered_.end(),
                               [&](const Remembered& r) { return r.tree.same_node(hit->tree); });
  // The formula may have dropped out of the short list while memo_ still knows its shape; the
  // caller then parses as usual.
  if (it == remembered_.end()) return std::nullopt;
  // Made on the first reuse only, from the formula and the cell it was entered on. Later hits
  // share this one record.
  if (!it->placed) it->placed = quarn_model::cell::FormulaRef::make(Formula::placed_from(*it->own, it->at));
  Cell c = Cell::with_formula(it->placed);
  c.style = hit->value;
  return c;
}

void FormulaMemo::remember(std::string_view body, std::uint32_t row, std::uint32_t col, StyleId format,
                           const Cell& made) {
  // What a hit gives back is neither an array nor a dynamic formula.
  if (!made.formula || made.formula->array || made.formula->dynamic || made.formula->is_placed()) return;
  const CellRef at{row, col};
  const quarn_formula::Expr* tree = made.formula->held_tree();
  // A formula whose own text differs from what was typed is not remembered, because later hits are
  // found by comparing typed text.
  if (tree == nullptr || made.formula->text_at(at) != body) return;
  memo_.remember(body, at, *tree, format, made.style);
  // A few columns at a time, as the memo keeps them.
  if (remembered_.size() >= 16) remembered_.erase(remembered_.begin());
  remembered_.push_back({*tree, made.formula, at, {}});
}

Result<Expr> parse_typed_formula(std::string_view text, std::size_t typed_before) {
  auto r = quarn_formula::parser::parse_closing_parens(text, typed_before);
  if (!r)
    return std::unexpected(
        EngineError::message(fmt::format("There's a problem with this formula: {}", r.error().display())));
  return std::move(*r);
}

Result<void> check_arg_counts(const Expr& expr) {
  std::optional<std::string> failure;
  // The walk runs on after a failure, but the first message is kept, since the later calls return
  // at once.
  expr.walk([&](const Expr& e) {
    if (failure || !e.is(Expr::Kind::Call)) return;
    const quarn_functions::FnSpec* spec = quarn_functions::lookup(e.fn_name());
    if (spec == nullptr) return;
    const std::size_t n = e.args().size();
    const bool few = n < spec->min_args;
    // More than kMaxArgs arguments are refused even where the registry row would allow them. For a
    // row of 2 to 3 arguments, 1 reports "few" and 4 reports "many".
    if (n <= quarn_formula::parser::kMaxArgs && !few && n <= spec->max_args) return;
    failure = fmt::format("{} has too {} arguments. Use {}", spec->name, few ? "few" : "many", spec->signature);
  });
  if (failure) return std::unexpected(EngineError::message(std::move(*failure)));
  return {};
}

Result<std::optional<Cell>> input_to_cell(std::string_view text, std::size_t sheet, std::uint32_t row,
                                          std::uint32_t col, Workbook& wb, FormulaMemo* memo) {
  // A sheet index that finds no sheet is treated as format 0 instead of failing.
  const Sheet* s = wb.sheet(sheet);
  return input_to_cell_in(text, row, col, s != nullptr ? s->style_id(row, col) : 0, wb, memo);
}

Result<std::optional<Cell>> input_to_cell_in(std::string_view text, std::uint32_t row, std::uint32_t col, StyleId f,
                                             Workbook& wb, FormulaMemo* memo) {
  if (text.empty()) {
    // Clearing a cell of format 0 leaves nothing to store; any other format survives in an empty
    // cell.
    if (f == 0) return std::optional<Cell>();
    return std::optional<Cell>(Cell(Value(), f));
  }
  // Comes before the formula test, so "=A1" typed into a cell of format "@" stays text.
  if (const auto kept = kept_text_style(text, f, wb)) return std::optional<Cell>(Cell(Value::text(text), *kept));
  if (recent::is_formula_input(text)) return formula_cell(text, row, col, f, wb, memo);

  auto parsed = quarn_core::parse::parse_input(text, wb.date_system);
  {
    const std::string& code = wb.styles.get(f).num_fmt.code();
    // In a percent cell a bare 50 is meant as 50% and stored as 0.5, and 1 becomes 0.01. Below 1
    // the number is taken as the fraction itself, so 0.5 stays 0.5. A typed "%" skips this step.
    if (!parsed.format && text.find('%') == std::string_view::npos && code.ends_with('%') &&
        parsed.value.is_number() && std::abs(parsed.value.as_number()) >= 1.0)
      parsed.value = Value::number(parsed.value.as_number() / 100.0);
    // A format chosen earlier wins over the one the input implies. `code` refers into a style of
    // the table and is not read again after this call, which may add a style.
    if (parsed.format && code == "General") f = with_num_fmt(wb, f, *parsed.format);
  }
  return std::optional<Cell>(Cell(std::move(parsed.value), wrap_for_line_feeds(text, f, wb)));
}

std::optional<StyleId> kept_text_style(std::string_view text, StyleId f, Workbook& wb) {
  if (text.empty()) return std::nullopt;
  // A text cell keeps its format exactly, without wrapping even when the text holds line feeds.
  if (wb.styles.get(f).num_fmt.code() == "@") return f;
  // Most words are kept as they are: no formula, value or implied format.
  if (quarn_core::parse::reads_as_text(text)) return wrap_for_line_feeds(text, f, wb);
  return std::nullopt;
}

StyleId wrap_for_line_feeds(std::string_view text, StyleId id, Workbook& wb) {
  if (text.find('\n') == std::string_view::npos || wb.styles.get(id).align.wrap) return id;
  return wb.styles.derive(id, [](Style& st) { st.align.wrap = true; });
}

std::string json_to_input(const nlohmann::json& value) {
  if (value.is_null()) return {};
  if (value.is_boolean()) return value.get<bool>() ? "TRUE" : "FALSE";
  // Taken as it is, because the compact JSON form would add quotes and escapes.
  if (value.is_string()) return value.get_ref<const std::string&>();
  return quarn_core::json::compact(value);
}

std::string clipped(std::string_view text) {
  std::size_t i = 0;
  std::size_t chars = 0;
  // decode moves i past one whole character, so the cut never falls inside a UTF-8 sequence. A
  // text of exactly 32 characters ends with i at its size and gets no ellipsis.
  while (i < text.size() && chars < kClipChars) {
    (void)quarn_core::unicode::decode(text, i);
    ++chars;
  }
  if (i >= text.size()) return std::string(text);
  std::string out(text.substr(0, i));
  out += "\u2026";
  return out;
}

void grow_autofilter(Sheet& sheet, std::uint32_t row, std::uint32_t col) {
  if (sheet.autofilter) grow_autofilter(sheet, row, col, sheet.cell(row, col));
}

void grow_autofilter(Sheet& sheet, std::uint32_t row, std::uint32_t col, const Cell* c) {
  // Row 0 has nothing above it, and row - 1 would wrap around in the unsigned type below.
  if (!sheet.autofilter || row == 0) return;
  if (c == nullptr) return;
  // A formula counts as filled whatever its result, while an empty text does not.
  const bool filled = c->formula || (!c->value.is_empty() && !(c->value.is_text() && c->value.as_text().empty()));
  if (!filled) return;
  auto& range = sheet.autofilter->range;
  // Only the row right below the range counts: with the last row at 9, an entry in row 10 extends
  // it and one in row 11 does not.
  if (range.end.row != row - 1 || col < range.start.col || col > range.end.col) return;
  // A table filters itself: the filter neither grows into one nor grows
  // over a table's own range.
  const quarn_core::RangeRef added{CellRef{row, range.start.col}, CellRef{row, range.end.col}};
  for (const auto& t : sheet.tables)
    if (t.range == range || quarn_core::RangeRef::intersection(t.range, added)) return;
  range.end.row = row;
}

// The format is read through `workbook` and `index` but the result is written through `sheet`, so
// both must mean the same sheet. An error and an empty result differ: the first stores the text,
// the second removes the cell.
void reenter(Workbook& workbook, quarn_model::sheet::Sheet& sheet, std::size_t index, CellRef at,
             const std::string& text) {
  // Text that typing would refuse is stored as it reads.
  auto typed = input_to_cell(text, index, at.row, at.col, workbook);
  if (!typed) sheet.set_cell(at.row, at.col, Cell(quarn_core::value::Value::text(text)));
  else if (*typed) sheet.set_cell(at.row, at.col, std::move(**typed));
  else (void)sheet.remove_cell(at.row, at.col);
}

}  // namespace quarn_engine::typed_input
