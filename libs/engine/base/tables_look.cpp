/*
 * Works out how a table cell looks without any stored style definitions. A style name is split
 * into a family and a number, these select a handful of theme colours, and table_cell_style lays
 * those over the cell's own format according to the cell's place in the table: header, totals or
 * data row, band, first or last column. A fill or text colour the cell already has wins over the
 * table's, whereas bold is only ever added and the table's rules replace the cell's border on that
 * side.
 */
#include "engine/base/tables_look.h"

#include <charconv>

#include "model/features/table.h"
#include "model/sheet.h"
#include "model/style/style.h"
#include "model/workbook.h"

namespace quarn_engine::tables {

namespace {

using quarn_model::style::BorderLine;
using quarn_model::style::BorderStyle;
using quarn_model::style::Color;
using quarn_model::style::PatternType;
using quarn_model::style::Style;

Color theme(std::uint8_t index, std::int16_t tint = 0) { return Color::theme(index, tint); }

// A leading plus is dropped because from_chars does not accept one. Empty text, trailing
// characters and overflow all give 2, and zero becomes 1: "+9" reads as 9, "9x" as 2, "0" as 1.
// The result is at least 1, which look() relies on when it subtracts 1 from an unsigned number.
std::uint32_t style_number(std::string_view rest) {
  if (rest.starts_with('+')) rest.remove_prefix(1);
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  if (rest.empty() || ec != std::errc() || end != rest.data() + rest.size()) return 2;
  return n == 0 ? 1 : n;
}

}  // namespace

StyleName parse_style_name(std::string_view name) {
  // The long prefix is optional, so "Light9" and "TableStyleLight9" read the same. Matching is
  // case-sensitive.
  if (name.size() >= 10 && name.starts_with("TableStyle")) name.remove_prefix(10);
  for (const auto& [prefix, family] : {std::pair{std::string_view("Light"), Family::Light},
                                       std::pair{std::string_view("Medium"), Family::Medium},
                                       std::pair{std::string_view("Dark"), Family::Dark}})
    if (name.starts_with(prefix)) return StyleName{family, style_number(name.substr(prefix.size()))};
  return StyleName{};
}

Look look(std::string_view name) {
  // Answered before parsing, because a name that fits no family would get the Medium 2 colours.
  // Bold has to be switched off by hand, as a Look starts with it on.
  if (name == quarn_model::features::kNoTableStyle) {
    Look plain;
    plain.header_bold = false;
    return plain;
  }
  const StyleName s = parse_style_name(name);
  // Styles repeat in groups of seven. Number 9 gives j = 1 and theme colour 4; number 8 gives j =
  // 0, where black-and-white style colours from theme 0 and 1 stand in for the accent.
  const std::uint32_t j = (s.number - 1) % 7;
  // Accent j for j = 1..6; j = 0 is the neutral style of each group of seven.
  const auto accent = [&](std::int16_t tint = 0) { return theme(static_cast<std::uint8_t>(3 + j), tint); };
  Look l;
  switch (s.family) {
    case Family::Medium:
      l.header_font = theme(0);
      l.header_fill = j != 0 ? accent() : theme(1);
      l.stripe_fill = j != 0 ? accent(800) : theme(0, -33);
      if (s.number >= 8) l.header_rule = j != 0 ? accent(400) : theme(1, 400);
      l.total_rule = j != 0 ? accent() : theme(1);
      break;
    case Family::Dark:
      l.header_font = theme(0);
      l.header_fill = theme(1);
      l.stripe_fill = j != 0 ? accent(-250) : theme(1, -250);
      l.body_fill = j != 0 ? accent() : theme(1);
      l.total_rule = theme(0);
      break;
    case Family::Light:
      if (s.number == 1) {
        l.header_font = theme(1, -250);
        l.stripe_fill = theme(0, -33);
        l.header_rule = l.total_rule = theme(1);
      } else if (s.number <= 7) {
        l.header_font = accent(-250);
        l.stripe_fill = accent(800);
        l.header_rule = l.total_rule = accent();
      } else {
        l.header_font = Color::automatic();
        l.stripe_fill = j != 0 ? accent(800) : theme(0, -33);
        l.header_rule = l.total_rule = j != 0 ? accent() : theme(1);
      }
      break;
  }
  return l;
}

Style table_cell_style(const quarn_model::workbook::Workbook& wb, std::size_t sheet,
                       const quarn_model::features::Table& table, std::uint32_t row, std::uint32_t col) {
  const quarn_model::sheet::Sheet* s = wb.sheet(sheet);
  Style out = s != nullptr ? wb.styles.get(s->style_id(row, col)) : wb.styles.get(0);
  // Both flags are taken before anything is laid over the format, so later steps still know what
  // the cell itself had.
  const bool auto_text = out.font.color == Color::automatic();
  const bool own_fill = out.fill.pattern != PatternType::None;
  const Look l = look(table.style);
  const auto solid = [&](const std::optional<Color>& c) {
    if (c) out.fill = quarn_model::style::Fill{PatternType::Solid, *c, Color::automatic()};
  };
  const auto line = [](BorderLine& side, BorderStyle style, const std::optional<Color>& c) {
    if (c) side = BorderLine{style, *c};
  };
  // Tested before the totals row, so in a table of a single row the header look wins.
  const bool header = table.header_row && row == table.range.start.row;
  if (header) {
    if (!own_fill) solid(l.header_fill);
    if (auto_text && l.header_font) out.font.color = *l.header_font;
    if (l.header_bold) out.font.bold = true;
    line(out.borders.bottom, BorderStyle::Thin, l.header_rule);
  } else if (table.totals_row && row == table.range.end.row) {
    out.font.bold = true;
    line(out.borders.top, BorderStyle::Double, l.total_rule);
  } else {
    const std::uint32_t first_data = table.range.start.row + (table.header_row ? 1 : 0);
    // Bands count from the first data row: with a header in row 4, row 5 has index 0 and is
    // striped, row 6 has index 1 and is not. A row above the table would wrap round here, hence
    // the need for a position inside the range.
    const std::uint32_t index = row - first_data;
    if (!own_fill) {
      // Row bands come first. With both kinds of banding on, the odd rows fall through to the
      // column bands, so stripes appear there in every second column.
      if (table.banded_rows && index % 2 == 0)
        solid(l.stripe_fill);
      else if (table.banded_cols)
        solid((col - table.range.start.col) % 2 == 0 ? l.stripe_fill : l.body_fill);
      else
        solid(l.body_fill);
    }
    // Closes the table off at the bottom. A last row that holds totals has already been handled
    // above and does not get here.
    if (std::string_view(table.style).find("Light") != std::string_view::npos && row == table.range.end.row)
      line(out.borders.bottom, BorderStyle::Thin, l.header_rule);
  }
  if ((table.first_col && col == table.range.start.col) || (table.last_col && col == table.range.end.col))
    out.font.bold = true;
  // The header is left out because it has already received its own font colour.
  if (std::string_view(table.style).starts_with("TableStyleDark") && !header && auto_text)
    out.font.color = theme(0);
  return out;
}

}  // namespace quarn_engine::tables
