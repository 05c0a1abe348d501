/*
 * Turns a style name into a whole Style and puts it on the target cells, or saves a cell's format
 * under a name. cell_style searches the workbook's own list first and falls back on
 * builtin_cell_style, which tries the fixed names and then parses accent names. The chosen style
 * goes through apply_style together with a link name that ties the cells to it. new_cell_style
 * writes the workbook list that cell_style reads, so a saved style can take the place of a
 * built-in one.
 */
#include "engine/cmd/format/cell_styles.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "core/addr.h"
#include "core/try.h"
#include "core/unicode.h"
#include "engine/cmd/format/apply.h"
#include "engine/cmd/format/cells.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::format::cell_styles {

namespace {

using quarn_model::style::BorderLine;
using quarn_model::style::BorderStyle;
using quarn_model::style::Color;
using quarn_model::style::NumFmt;
using quarn_model::style::PatternType;
using quarn_model::style::Style;
using quarn_model::style::Theme;

// Styles from this list change a cell's number format and style link only; its font, fill and
// borders stay.
constexpr std::string_view kNumberStyles[] = {"Comma", "Comma [0]", "Currency", "Currency [0]", "Percent"};

constexpr Color rgb(std::uint32_t v) { return Color::rgb(v); }
// The tint counts in thousandths, as the accent formula in builtin_cell_style shows: 600 goes with
// a 40% accent.
constexpr Color theme(std::uint8_t i, std::int16_t tint = 0) { return Color::theme(i, tint); }

void solid(Style& s, Color c) {
  s.fill.pattern = PatternType::Solid;
  s.fill.fg = c;
}

void four_sides(Style& s, BorderStyle style, Color c) {
  const BorderLine l{style, c};
  s.borders.left = s.borders.right = s.borders.top = s.borders.bottom = l;
}

// The fixed names; false when the name is none of them.
bool fixed_style(std::string_view n, const Theme& th, Style& s) {
  // Sets colour and weight together, and bold is false unless asked for. A branch that sets bold
  // directly must therefore not call this afterwards without `true`; "Total" sets only the weight
  // and leaves the colour alone.
  auto font = [&](Color c, bool bold = false) {
    s.font.color = c;
    s.font.bold = bold;
  };
  // Deliberately empty: the name is known, so the function returns true with the default style
  // unchanged.
  if (n == "Normal") {
  } else if (n == "Good") {
    font(rgb(0x006100));
    solid(s, rgb(0xC6EFCE));
  } else if (n == "Bad") {
    font(rgb(0x9C0006));
    solid(s, rgb(0xFFC7CE));
  } else if (n == "Neutral") {
    font(rgb(0x9C5700));
    solid(s, rgb(0xFFEB9C));
  } else if (n == "Title") {
    // The title takes its typeface from the workbook's theme, so the same name can give different
    // fonts in different workbooks.
    s.font.name = th.major_font;
    s.font.size = 18;
    font(theme(3));
  } else if (n == "Heading 1") {
    s.font.size = 15;
    font(theme(3), true);
    // Slot 4 is the first accent colour: builtin_cell_style maps accent n to slot n + 3.
    s.borders.bottom = {BorderStyle::Thick, theme(4)};
  } else if (n == "Heading 2") {
    s.font.size = 13;
    font(theme(3), true);
    s.borders.bottom = {BorderStyle::Thick, theme(4, 500)};
  } else if (n == "Heading 3") {
    font(theme(3), true);
    s.borders.bottom = {BorderStyle::Medium, theme(4, 400)};
  } else if (n == "Heading 4") {
    font(theme(3), true);
  } else if (n == "Total") {
    s.font.bold = true;
    s.borders.top = {BorderStyle::Thin, theme(4)};
    s.borders.bottom = {BorderStyle::Double, theme(4)};
  } else if (n == "Input") {
    font(rgb(0x3F3F76));
    solid(s, rgb(0xFFCC99));
    four_sides(s, BorderStyle::Thin, rgb(0x7F7F7F));
  } else if (n == "Output") {
    font(rgb(0x3F3F3F), true);
    solid(s, rgb(0xF2F2F2));
    four_sides(s, BorderStyle::Thin, rgb(0x3F3F3F));
  } else if (n == "Calculation") {
    font(rgb(0xFA7D00), true);
    solid(s, rgb(0xF2F2F2));
    four_sides(s, BorderStyle::Thin, rgb(0x7F7F7F));
  } else if (n == "Check Cell") {
    font(rgb(0xFFFFFF), true);
    solid(s, rgb(0xA5A5A5));
    four_sides(s, BorderStyle::Double, rgb(0x3F3F3F));
  } else if (n == "Linked Cell") {
    font(rgb(0xFA7D00));
    s.borders.bottom = {BorderStyle::Double, rgb(0xFF8001)};
  } else if (n == "Note") {
    solid(s, rgb(0xFFFFCC));
    four_sides(s, BorderStyle::Thin, rgb(0xB2B2B2));
  } else if (n == "Warning Text") {
    font(rgb(0xFF0000));
  } else if (n == "Explanatory Text") {
    s.font.italic = true;
    font(rgb(0x7F7F7F));
  } else if (n == "Comma") {
    s.num_fmt = NumFmt(kCommaCode);
  } else if (n == "Comma [0]") {
    s.num_fmt = NumFmt("_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)");
  } else if (n == "Currency") {
    s.num_fmt = NumFmt(kAccountingCode);
  } else if (n == "Currency [0]") {
    s.num_fmt = NumFmt("_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)");
  } else if (n == "Percent") {
    s.num_fmt = NumFmt("0%");
  } else {
    return false;
  }
  return true;
}

// A decimal integer with an optional sign ("-" only when signed), digits
// only, within T's range.
template <class T>
std::optional<T> whole(std::string_view t, bool signed_ok) {
  bool negative = false;
  // A plus sign is accepted in both modes. A minus sign in unsigned mode stays in the text and
  // fails the digit test below.
  if (!t.empty() && (t.front() == '+' || (signed_ok && t.front() == '-'))) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty() || !std::ranges::all_of(t, [](char c) { return quarn_core::unicode::is_ascii_digit(c); }))
    return std::nullopt;
  std::int64_t v = 0;
  for (char c : t) {
    v = v * 10 + (c - '0');
    // Stopping here keeps v from overflowing on long input: it is at most 100,000 before a step,
    // so at most 1,000,009 after it.
    if (v > 100'000) return std::nullopt;  // far beyond either range
  }
  if (negative) v = -v;
  // The check is made on the wide type before the cast, so "300" read as an 8-bit number gives
  // none instead of wrapping to 44.
  if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(v);
}

}  // namespace

// Names are matched exactly, case included. For "40% - Accent2" the separator is found at 2,
// leaving "40" and "Accent2"; that gives slot 5, tint 1000 - 400 = 600 and text in theme colour 1,
// since 40 is below 60.
std::optional<Style> builtin_cell_style(std::string_view name, const Theme& th) {
  Style s;
  if (fixed_style(name, th, s)) return s;
  std::optional<std::int16_t> percent;
  std::string_view rest = name;
  if (const std::size_t at = name.find("% - "); at != std::string_view::npos) {
    percent = whole<std::int16_t>(name.substr(0, at), true);
    // Four is the length of the separator "% - ".
    rest = name.substr(at + 4);
  }
  // Six is the length of "Accent", so the bare word without a number is refused here.
  if (!rest.starts_with("Accent") || rest.size() == 6) return std::nullopt;
  const std::optional<std::uint8_t> n = whole<std::uint8_t>(rest.substr(6), false);
  if (!n || *n < 1 || *n > 6) return std::nullopt;
  const auto slot = static_cast<std::uint8_t>(*n + 3);
  if (percent) {
    // A lower percentage means a larger tint: 20% gives 800 and 60% gives 400. The clamp holds
    // percentages above 100 or below 0 within 0 to 1000.
    const int tint = std::clamp(1000 - 10 * static_cast<int>(*percent), 0, 1000);
    solid(s, theme(slot, static_cast<std::int16_t>(tint)));
    s.font.color = theme(*percent < 60 ? 1 : 0);
  } else {
    solid(s, theme(slot));
    s.font.color = theme(0);
  }
  return s;
}

Result<Json> cell_style(Session& session, const Json& params) {
  const std::string name = params::str_param(params, "name").value_or("Normal");
  const DocState* doc = session.active_doc();
  if (!doc) return std::unexpected(EngineError::no_workbook());
  const auto& wb = *doc->workbook;
  std::optional<Style> chosen;
  // The cells' link to the style, under the workbook's spelling of its name.
  std::string link = name;
  // The first match wins. new_cell_style removes equal names before adding its own, so a style it
  // saved has no rival in the list.
  for (const auto& [n, st] : wb.cell_styles)
    if (quarn_core::unicode::eq_ignore_ascii_case(n, name)) {
      chosen = st;
      link = n;
      break;
    }
  if (!chosen) chosen = builtin_cell_style(name, wb.theme);
  if (!chosen) return std::unexpected(error::bad("home.cellStyle", fmt::format("unknown cell style `{}`", name)));
  const bool number_only = std::ranges::find(kNumberStyles, name) != std::end(kNumberStyles);
  Style style = std::move(*chosen);
  // Cells in the Normal style carry an empty link instead of the name.
  style.cell_style = link == "Normal" ? std::string() : std::move(link);
  return apply_style(session, params, [&style, number_only](Style& s) {
    if (number_only) {
      s.num_fmt = style.num_fmt;
      s.cell_style = style.cell_style;
      return;
    }
    // The assignment below replaces the whole format, so the cell's number format has to be set
    // aside first. A cell showing 0.00% that is given "Good" turns green and still shows 0.00%.
    NumFmt kept = s.num_fmt;
    s = style;
    if (style.num_fmt.code() == "General") s.num_fmt = std::move(kept);
  });
}

Result<Json> new_cell_style(Session& session, const Json& params) {
  const auto name = params::str_param(params, "name");
  if (!name) return std::unexpected(bad("home.newCellStyle", "missing `name`"));
  const DocState* doc = session.active_doc();
  const auto index = doc != nullptr ? doc->active_index() : std::nullopt;
  if (!index) return std::unexpected(EngineError::no_workbook());
  auto from = params::cell_param_on(session, params, "fromCell", *index);
  QUARN_TRY(from);
  // Without `fromCell` the active cell is the model. Either way the cell is read on the active
  // sheet.
  const quarn_core::CellRef at = from->value_or(doc->selection.active);
  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    const auto* sheet = ctx.workbook.sheet(*index);
    if (sheet == nullptr) return std::unexpected(EngineError::no_workbook());
    // A copy, so clearing its link does not touch the style the cell itself uses.
    auto style = ctx.workbook.styles.get(sheet->style_id(at.row, at.col));
    style.cell_style.clear();  // a named style links to none
    auto& styles = ctx.workbook.cell_styles;
    // Replacing means removing and appending: the new entry goes to the end of the list and takes
    // the new spelling of the name. The edit body rewrites no cells.
    std::erase_if(styles,
                  [&](const auto& entry) { return quarn_core::unicode::eq_ignore_ascii_case(entry.first, *name); });
    styles.emplace_back(*name, std::move(style));
    return {};
  });
  QUARN_TRY(done);
  return Json{{"name", *name}};
}

}  // namespace quarn_engine::cmd::format::cell_styles
