#pragma once
// The look of table cells. No table style definitions are stored: a style
// name in the built-in scheme ("TableStyleMedium2", "TableStyleLight9")
// gives a family and a number, those give a few theme colours, and a
// position's format is its own with that look laid over it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "model/style/color.h"

namespace quarn_model::workbook {
class Workbook;
}
namespace quarn_model::features {
struct Table;
}
namespace quarn_model::style {
struct Style;
}

namespace quarn_engine::tables {

enum class Family : std::uint8_t { Light, Medium, Dark };

struct StyleName {
  Family family = Family::Medium;
  std::uint32_t number = 2;  // at least 1
  friend bool operator==(const StyleName&, const StyleName&) = default;
};

// The colours of one table style; an absent colour changes nothing.
struct Look {
  std::optional<quarn_model::style::Color> header_font;
  std::optional<quarn_model::style::Color> header_fill;
  std::optional<quarn_model::style::Color> stripe_fill;
  std::optional<quarn_model::style::Color> body_fill;
  std::optional<quarn_model::style::Color> header_rule;  // thin line under the header
  std::optional<quarn_model::style::Color> total_rule;   // double line over the totals
  bool header_bold = true;
  friend bool operator==(const Look&, const Look&) = default;
};

// A name that reads as none of the families is Medium 2.
StyleName parse_style_name(std::string_view name);
Look look(std::string_view name);
// The format a position of the table shows: its effective format with the
// table's look over it. The position must lie inside the table's range.
quarn_model::style::Style table_cell_style(const quarn_model::workbook::Workbook& workbook, std::size_t sheet,
                                           const quarn_model::features::Table& table, std::uint32_t row,
                                           std::uint32_t col);

}  // namespace quarn_engine::tables
