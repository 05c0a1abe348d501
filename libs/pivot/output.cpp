#include "pivot/output.h"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>

namespace quarn_pivot {

namespace style = quarn_model::style;

Answer<std::size_t> Grid::push_row(RowKind kind) {
  const std::uint64_t cells = (rows.size() + 1) * std::max<std::uint64_t>(width, 1);
  if (cells > kMaxGridCells || rows.size() >= quarn_core::addr::kMaxRows) {
    return std::unexpected(std::string(kReportTooLarge));
  }
  rows.emplace_back(width);
  row_kinds.push_back(kind);
  return rows.size() - 1;
}

void Grid::set(std::size_t row, std::size_t col, Value value, CellRole role, std::uint8_t indent,
               std::optional<std::string> number_format) {
  if (row >= rows.size() || col >= width) return;
  rows[row][col] = OutCell{std::move(number_format), std::move(value), role, indent};
}

std::string Ctx::item_text(std::size_t level, std::uint32_t item) const {
  return level < row_items->size() ? (*row_items)[level].label(item) : std::string();
}

LabelCell Ctx::label_cell(std::size_t level, std::uint32_t item) const {
  if (level >= row_items->size() || item >= (*row_items)[level].size()) return {};
  const Item& it = (*row_items)[level].items()[item];
  LabelCell cell;
  cell.value = it.value;
  if (it.plain_number && level < row_formats.size()) cell.number_format = row_formats[level];
  return cell;
}

bool Ctx::is_leaf(const Node& node, std::size_t depth) const {
  const bool last = depth + 1 >= row_fields.size();
  return last || node.children.empty() ||
         (depth < row_items->size() && is_collapsed(row_fields[depth], (*row_items)[depth], node.item));
}

namespace {

void place(LabelCell& cell, quarn_model::PivotLayout layout, std::size_t level) {
  if (layout == quarn_model::PivotLayout::Compact) {
    cell.column = 0;
    cell.indent = static_cast<std::uint8_t>(std::min<std::size_t>(level, 250));
  } else {
    cell.column = level;
    cell.indent = 0;
  }
}

LabelCell text_cell(std::string text, std::size_t column, std::uint8_t indent) {
  return LabelCell{Value::text(text), std::nullopt, column, indent};
}

}  // namespace

void Ctx::flatten(const std::vector<Node>& nodes, std::size_t depth, std::optional<std::size_t> value, Key& path,
                  std::vector<Line>& lines) const {
  const bool below_values = value.has_value();
  const bool values_below = values_position && !value && *values_position > depth;
  for (const Node& node : nodes) {
    if (!value && values_position && *values_position == depth) {
      flatten_values(nodes, depth, path, lines);
      return;
    }
    path.push_back(node.item);
    LabelCell label = label_cell(depth, node.item);
    place(label, pivot->layout, depth + (below_values ? 1 : 0));
    const bool last = depth + 1 >= row_fields.size();
    if (is_leaf(node, depth)) {
      if (values_below) {
        lines.push_back(Line{std::nullopt, path, {label}, false, false, 1});
        const bool outline = pivot->layout != quarn_model::PivotLayout::Compact;
        flatten_values({}, outline ? *values_position : depth + 1, path, lines);
      } else {
        lines.push_back(Line{value, path, {label}, true, true, static_cast<std::uint8_t>(last ? 0 : 1)});
      }
    } else if (values_below) {
      lines.push_back(Line{std::nullopt, path, {label}, false, false, 1});
      flatten(node.children, depth + 1, std::nullopt, path, lines);
      if (pivot->subtotals) value_subtotals(label.column, label.indent, item_text(depth, node.item), path, lines);
    } else {
      lines.push_back(Line{value, path, {label}, false, pivot->subtotals && pivot->subtotals_top, 1});
      flatten(node.children, depth + 1, value, path, lines);
      if (pivot->subtotals && !pivot->subtotals_top) {
        LabelCell total = text_cell(pivot->item_total(item_text(depth, node.item)), label.column, label.indent);
        lines.push_back(Line{value, path, {std::move(total)}, false, true, 2});
      }
    }
    path.pop_back();
  }
}

void Ctx::flatten_values(const std::vector<Node>& nodes, std::size_t depth, Key& path,
                         std::vector<Line>& lines) const {
  const bool compact = pivot->layout == quarn_model::PivotLayout::Compact;
  for (std::size_t i = 0; i < value_captions.size(); ++i) {
    LabelCell caption = text_cell(value_captions[i], compact ? 0 : depth,
                                  compact ? static_cast<std::uint8_t>(std::min<std::size_t>(depth, 250)) : 0);
    if (nodes.empty()) {
      lines.push_back(Line{i, path, {caption}, true, true, 0});
    } else {
      lines.push_back(Line{i, path, {caption}, false, false, 1});
      flatten(nodes, depth, i, path, lines);
    }
  }
}

void Ctx::value_subtotals(std::size_t column, std::uint8_t indent, const std::string& item_label, const Key& key,
                          std::vector<Line>& lines) const {
  for (std::size_t i = 0; i < value_captions.size(); ++i) {
    lines.push_back(
        Line{i, key, {text_cell(fmt::format("{} {}", item_label, value_captions[i]), column, indent)}, false, true, 2});
  }
}

void Ctx::flatten_tabular(const std::vector<Node>& nodes, std::size_t depth, std::optional<std::size_t> value,
                          Key& path, const std::vector<LabelCell>& inherited, std::vector<Line>& lines) const {
  const bool values_below = values_position && !value && *values_position > depth;
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    const Node& node = nodes[n];
    if (!value && values_position && *values_position == depth) {
      flatten_tabular_values(nodes, depth, path, inherited, lines);
      return;
    }
    path.push_back(node.item);
    LabelCell label = label_cell(depth, node.item);
    label.column = depth + (value ? 1 : 0);
    label.indent = 0;
    std::vector<LabelCell> labels = n == 0 ? inherited : std::vector<LabelCell>{};
    labels.push_back(label);
    const std::string text = item_text(depth, node.item);
    if (is_leaf(node, depth)) {
      if (values_below) {
        flatten_tabular_values({}, *values_position, path, labels, lines);
      } else {
        lines.push_back(Line{value, path, labels, true, true, 0});
      }
    } else {
      flatten_tabular(node.children, depth + 1, value, path, labels, lines);
      if (pivot->subtotals) {
        if (values_below) {
          value_subtotals(label.column, 0, text, path, lines);
        } else {
          lines.push_back(Line{value, path, {text_cell(pivot->item_total(text), label.column, 0)}, false, true, 2});
        }
      }
    }
    path.pop_back();
  }
}

void Ctx::flatten_tabular_values(const std::vector<Node>& nodes, std::size_t depth, Key& path,
                                 const std::vector<LabelCell>& inherited, std::vector<Line>& lines) const {
  for (std::size_t i = 0; i < value_captions.size(); ++i) {
    std::vector<LabelCell> labels = i == 0 ? inherited : std::vector<LabelCell>{};
    labels.push_back(text_cell(value_captions[i], depth, 0));
    if (!nodes.empty()) {
      flatten_tabular(nodes, depth, i, path, labels, lines);
    } else {
      lines.push_back(Line{i, path, labels, true, true, 0});
    }
  }
}

void flatten_cols(const std::vector<Node>& nodes, std::size_t depth, const std::vector<PivotField>& fields,
                  const std::vector<FieldItems>& items, bool subtotals, Key& path, std::vector<ColSpec>& specs) {
  for (const Node& node : nodes) {
    path.push_back(node.item);
    const bool last = depth + 1 >= fields.size();
    if (last || node.children.empty() || (depth < items.size() && is_collapsed(fields[depth], items[depth], node.item))) {
      specs.push_back(ColSpec{path, 0});
    } else {
      flatten_cols(node.children, depth + 1, fields, items, subtotals, path, specs);
      if (subtotals) specs.push_back(ColSpec{path, 1});
    }
    path.pop_back();
  }
}

bool data_cols_exceed_sheet(std::uint64_t keys, bool grand_total, std::uint64_t value_fields) {
  const std::uint64_t columns = keys + (grand_total ? 1 : 0);
  const std::uint64_t per = std::max<std::uint64_t>(value_fields, 1);
  if (columns > UINT64_MAX / per) return true;
  return columns * per > kMaxDataColumns;
}

PivotLook look(std::string_view name) {
  if (name.size() >= 10 && name.starts_with("PivotStyle")) name.remove_prefix(10);
  enum class Family { Light, Medium, Dark, Unknown } family = Family::Unknown;
  for (const auto& [word, f] : {std::pair{std::string_view("Light"), Family::Light},
                                std::pair{std::string_view("Medium"), Family::Medium},
                                std::pair{std::string_view("Dark"), Family::Dark}}) {
    if (name.starts_with(word)) {
      family = f;
      name.remove_prefix(word.size());
      break;
    }
  }
  std::optional<std::uint32_t> number;
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  if (!name.empty()) {
    std::uint32_t n = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
    if (ec == std::errc{} && end == name.data() + name.size()) number = n;
  }
  std::uint8_t index = 4;
  if (family != Family::Unknown && number) {
    const std::uint32_t n = *number == 0 ? 0 : (*number - 1) % 7;
    index = n == 0 ? 1 : static_cast<std::uint8_t>(n + 3);
  }
  using style::Color;
  const auto theme = [](std::uint8_t i, std::int16_t tint) { return Color::theme(i, tint); };
  switch (family) {
    case Family::Medium:
      return {theme(index, 0), theme(0, 0), theme(index, 0), theme(index, 800)};
    case Family::Dark:
      return {theme(1, 0), theme(0, 0), theme(index, 0), theme(index, 600)};
    default:
      return {theme(index, 800), Color(), theme(index, 400), theme(index, 800)};
  }
}

style::Style cell_style(const PivotLook& look, RowKind kind, const OutCell& cell, bool flag) {
  style::Style s;
  const auto solid = [&](const style::Color& fg) {
    s.fill.pattern = style::PatternType::Solid;
    s.fill.fg = fg;
  };
  switch (kind) {
    case RowKind::FilterRow:
      solid(look.filter_fill);
      s.font.bold = flag;
      break;
    case RowKind::BlankRow:
      break;
    case RowKind::HeaderRow:
      s.font.bold = true;
      solid(look.header_fill);
      s.font.color = look.header_font;
      if (flag) s.borders.bottom = style::BorderLine{style::BorderStyle::Thin, look.rule};
      break;
    case RowKind::ItemRow:
      break;
    case RowKind::BoldItemRow:
    case RowKind::SubtotalRow:
      s.font.bold = true;
      break;
    case RowKind::GrandTotalRow:
      s.font.bold = true;
      s.borders.top = style::BorderLine{style::BorderStyle::Thin, look.rule};
      break;
    case RowKind::MessageRow:
      s.font.italic = true;
      s.font.color = style::Color::theme(1, 500);
      break;
  }
  switch (cell.role) {
    case CellRole::RowLabel:
    case CellRole::ColumnLabel:
      s.align.h = style::HAlign::Left;
      break;
    case CellRole::SubtotalCell:
    case CellRole::GrandTotalCell:
      if (!cell.value.is_number()) s.align.h = style::HAlign::Left;
      break;
    default:
      break;
  }
  s.align.indent = std::min<std::uint8_t>(cell.indent, 15);
  if (cell.number_format) s.num_fmt = style::NumFmt(*cell.number_format);
  return s;
}

}  // namespace quarn_pivot
