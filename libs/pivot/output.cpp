/*
 * Turns the sorted item trees into report lines and column specifications, stores the report's
 * cells, and derives their styles. RowWalk descends the row tree depth first and hands each line
 * to its sink as it is reached, so call order is report order. `flatten` and `flatten_values` call
 * each other to give items and value captions lines of their own, while the tabular pair gathers
 * labels in a shared chain until a line takes them. The walk needs `pivot`, `tree`, `row_items`
 * and `sink` set beforehand; `trie` and `cells` may stay null. In a Grid, a row has to be pushed
 * before `set` can write to it.
 */
#include "pivot/output.h"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>

namespace quarn_pivot {

namespace style = quarn_model::style;

// Both limits are tested before anything grows, so a refused row leaves the grid as it was. On
// success `rows` and `row_kinds` grow together, which keeps one kind per row, and the new row's
// index is returned.
Answer<std::size_t> Grid::push_row(RowKind kind) {
  // A zero width counts as one, so that rows without cells still use up the limit.
  const std::uint64_t cells = (rows.size() + 1) * std::max<std::uint64_t>(width, 1);
  if (cells > kMaxGridCells || rows.size() >= quarn_core::addr::kMaxRows) {
    return std::unexpected(std::string(kReportTooLarge));
  }
  rows.push_row();
  row_kinds.push_back(kind);
  return rows.size() - 1;
}

// Equal codes share one entry, found by a linear search. Numbers are one above the position in
// `formats`, because 0 is kept for no format: the first code stored gets 1.
std::uint32_t Grid::format(const std::optional<std::string>& code) {
  if (!code) return 0;
  const auto it = std::ranges::find(formats, *code);
  if (it != formats.end()) return static_cast<std::uint32_t>(it - formats.begin()) + 1;
  formats.push_back(*code);
  return static_cast<std::uint32_t>(formats.size());
}

void Grid::set(std::size_t row, std::size_t col, Value value, CellRole role, std::uint8_t indent,
               std::uint32_t format) {
  // A position outside the grid is dropped silently, so a row must exist before its cells are set.
  if (row >= rows.size() || col >= width) return;
  rows.row(row)[col] = OutCell{std::move(value), format, role, indent};
}

std::string_view RowWalk::item_text(std::size_t level, std::uint32_t item) const {
  return level < row_items->size() ? (*row_items)[level].label(item) : std::string_view();
}

// The cell refers to its item by level and index and leaves `value` empty; an unknown level or
// item gives a cell with no item at all. Column and indent are left to the caller.
LabelCell RowWalk::label_cell(std::size_t level, std::uint32_t item) const {
  if (level >= row_items->size() || item >= (*row_items)[level].size()) return {};
  LabelCell cell;
  cell.item = item;
  cell.level = static_cast<std::uint16_t>(level);
  return cell;
}

void RowWalk::look_ahead(std::span<const Node> nodes, std::size_t at, std::size_t level) const {
  // Most of a long walk waits on items, cells and texts met in the fields'
  // order rather than in the order they were made: the items and cells of
  // the nodes a little ahead are asked for, and the texts of the items
  // asked for before.
  constexpr std::size_t kFar = 16;
  // Finding an item's text means reading the item itself, so this distance is the shorter one: at
  // node 0 the item of node 16 is requested, and at node 8 its text is.
  constexpr std::size_t kNear = 8;
  if (level >= row_items->size()) return;
  const auto& items = (*row_items)[level].items();
  if (at + kFar < nodes.size()) {
    const Node& far = nodes[at + kFar];
    if (far.item < items.size()) __builtin_prefetch(items.data() + far.item);
    if (trie != nullptr) trie->prefetch(far.id);
    if (cells != nullptr) cells->prefetch(far.id);
  }
  if (at + kNear < nodes.size()) {
    const Node& near = nodes[at + kNear];
    if (near.item < items.size() && items[near.item].value.is_text()) {
      __builtin_prefetch(items[near.item].value.as_text().data() - 1, 1);
    }
  }
}

// A node ends its branch at the last field, where the trie has nothing below it, or where its item
// is collapsed. A collapsed item may still have children in the tree; the walk just does not enter
// them.
bool RowWalk::is_leaf(const Node& node, std::size_t depth) const {
  const bool last = depth + 1 >= row_fields.size();
  return last || tree->children(node.id).empty() ||
         (depth < row_items->size() && is_collapsed(row_fields[depth], (*row_items)[depth], node.item));
}

namespace {

// Compact form shows depth by indent in a single column, the other forms by column. The cap keeps
// a deep level from wrapping in the 8-bit indent.
void place(LabelCell& cell, quarn_model::PivotLayout layout, std::size_t level) {
  if (layout == quarn_model::PivotLayout::Compact) {
    cell.column = 0;
    cell.indent = static_cast<std::uint8_t>(std::min<std::size_t>(level, 250));
  } else {
    cell.column = static_cast<std::uint32_t>(level);
    cell.indent = 0;
  }
}

LabelCell text_cell(std::string_view text, std::size_t column, std::uint8_t indent) {
  return LabelCell{Value::text(text), static_cast<std::uint32_t>(column), std::nullopt, 0, indent};
}

}  // namespace

// `value` is the value field whose caption the walk is already under, empty while none has been
// passed; `at` is the row prefix of the parent. An empty node list emits nothing, not even
// captions.
void RowWalk::flatten(std::span<const Node> nodes, std::size_t depth, std::optional<std::uint32_t> value,
                  std::uint32_t at) const {
  const bool below_values = value.has_value();
  // True while the captions are still to come further down, in which case an item's own line has
  // no single value field to show and carries no values.
  const bool values_below = values_position && !value && *values_position > depth;
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    const Node& node = nodes[n];
    look_ahead(nodes, n, depth);
    // This can hold just at the first node: the whole list goes to `flatten_values`, which walks
    // it once per caption with `value` set, so the test fails on the way back in.
    if (!value && values_position && *values_position == depth) {
      flatten_values(nodes, depth, at);
      return;
    }
    LabelCell label = label_cell(depth, node.item);
    // A caption passed on the way down takes up a level. With the values at position 1, the
    // captions sit at level 1 and the field of depth 1 moves to level 2.
    place(label, pivot->layout, depth + (below_values ? 1 : 0));
    const bool last = depth + 1 >= row_fields.size();
    // The sink sees a local label through this span, so it must copy whatever it keeps after the
    // call.
    const std::span<const LabelCell> one(&label, 1);
    if (is_leaf(node, depth)) {
      if (values_below) {
        emit(node.id, one, std::nullopt, false, false, 1);
        const bool outline = pivot->layout != quarn_model::PivotLayout::Compact;
        // The captions become the leaf lines of this node. For an item collapsed at depth 0 with
        // the values at position 2, outline form puts them in column 2, where they stand under
        // open items too, and compact form indents them by 1.
        flatten_values({}, outline ? *values_position : depth + 1, node.id);
      } else {
        emit(node.id, one, value, true, true, static_cast<std::uint8_t>(last ? 0 : 1));
      }
    } else if (values_below) {
      emit(node.id, one, std::nullopt, false, false, 1);
      flatten(tree->children(node.id), depth + 1, std::nullopt, node.id);
      // One subtotal line per value field follows the children here, whatever `subtotals_top`
      // says, since the item's own line has no values.
      if (pivot->subtotals) value_subtotals(label.column, label.indent, item_text(depth, node.item), node.id);
    } else {
      // With subtotals on top the item's own line carries them; otherwise it stays without values
      // and a total line follows the children.
      emit(node.id, one, value, false, pivot->subtotals && pivot->subtotals_top, 1);
      flatten(tree->children(node.id), depth + 1, value, node.id);
      if (pivot->subtotals && !pivot->subtotals_top) {
        const LabelCell total = text_cell(pivot->item_total(item_text(depth, node.item)), label.column, label.indent);
        emit(node.id, {&total, 1}, value, false, true, 2);
      }
    }
  }
}

// With no nodes, each caption is a leaf line holding the values of prefix `at`. With nodes, it is
// a heading and the same nodes are walked again beneath it.
void RowWalk::flatten_values(std::span<const Node> nodes, std::size_t depth, std::uint32_t at) const {
  const bool compact = pivot->layout == quarn_model::PivotLayout::Compact;
  for (std::size_t i = 0; i < value_captions.size(); ++i) {
    const LabelCell caption = text_cell(value_captions[i], compact ? 0 : depth,
                                        compact ? static_cast<std::uint8_t>(std::min<std::size_t>(depth, 250)) : 0);
    const auto v = static_cast<std::uint32_t>(i);
    if (nodes.empty()) {
      emit(at, {&caption, 1}, v, true, true, 0);
    } else {
      emit(at, {&caption, 1}, v, false, false, 1);
      flatten(nodes, depth, v, at);
    }
  }
}

void RowWalk::value_subtotals(std::uint32_t column, std::uint8_t indent, std::string_view item_label,
                          std::uint32_t at) const {
  for (std::size_t i = 0; i < value_captions.size(); ++i) {
    const LabelCell total = text_cell(fmt::format("{} {}", item_label, value_captions[i]), column, indent);
    emit(at, {&total, 1}, static_cast<std::uint32_t>(i), false, true, 2);
  }
}

// Labels wait in `chain` until a leaf line takes everything from `base` on. For East with children
// A and B the lines are [East, A] and then [B], because the second node first cuts the chain back
// to `base`.
void RowWalk::flatten_tabular(std::span<const Node> nodes, std::size_t depth, std::optional<std::uint32_t> value,
                          std::uint32_t at, std::vector<LabelCell>& chain, std::size_t base) const {
  const bool values_below = values_position && !value && *values_position > depth;
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    const Node& node = nodes[n];
    look_ahead(nodes, n, depth);
    if (!value && values_position && *values_position == depth) {
      flatten_tabular_values(nodes, depth, at, chain, base);
      return;
    }
    // Only the first node's line repeats the labels above it.
    if (n > 0) chain.resize(base);
    LabelCell label = label_cell(depth, node.item);
    label.column = static_cast<std::uint32_t>(depth + (value ? 1 : 0));
    label.indent = 0;
    const std::size_t own = chain.size();
    chain.push_back(label);
    const std::string_view text = item_text(depth, node.item);
    if (is_leaf(node, depth)) {
      if (values_below) {
        // Unlike in `flatten`, the leaf gets no line of its own: its label stays in the chain and
        // the first caption's line shows it.
        flatten_tabular_values({}, *values_position, node.id, chain, base);
      } else {
        emit(node.id, std::span(chain).subspan(base), value, true, true, 0);
      }
    } else {
      flatten_tabular(tree->children(node.id), depth + 1, value, node.id, chain, base);
      // Tabular subtotals come after the children in every case; `subtotals_top` is not consulted.
      if (pivot->subtotals) {
        if (values_below) {
          value_subtotals(label.column, 0, text, node.id);
        } else {
          const LabelCell total = text_cell(pivot->item_total(text), label.column, 0);
          emit(node.id, {&total, 1}, value, false, true, 2);
        }
      }
    }
    // A nested walk may already have cut the chain below `own`. The minimum keeps `resize` from
    // growing it again with blank labels.
    chain.resize(std::min(chain.size(), own));
  }
  chain.resize(std::min(chain.size(), base));
}

// The first caption's line also takes the labels waiting in `chain`, later ones start from `base`.
// An item East with two captions gives [East, first] and [second].
void RowWalk::flatten_tabular_values(std::span<const Node> nodes, std::size_t depth, std::uint32_t at,
                                 std::vector<LabelCell>& chain, std::size_t base) const {
  for (std::size_t i = 0; i < value_captions.size(); ++i) {
    if (i > 0) chain.resize(base);
    const std::size_t own = chain.size();
    chain.push_back(text_cell(value_captions[i], depth, 0));
    const auto v = static_cast<std::uint32_t>(i);
    if (!nodes.empty()) {
      flatten_tabular(nodes, depth, v, at, chain, base);
    } else {
      emit(at, std::span(chain).subspan(base), v, true, true, 0);
    }
    chain.resize(std::min(chain.size(), own));
  }
  chain.resize(std::min(chain.size(), base));
}

// Columns come out children first, so a subtotal follows the columns it sums up: item 2 over
// leaves 0 and 1 gives {2,0}, {2,1}, then {2} with kind 1. `path` is the working key, copied into
// each spec and restored before returning.
void flatten_cols(std::span<const Node> nodes, const Tree& tree, std::size_t depth,
                  const std::vector<PivotField>& fields, const std::vector<FieldItems>& items, bool subtotals,
                  Key& path, std::vector<ColSpec>& specs) {
  for (const Node& node : nodes) {
    path.push_back(node.item);
    const bool last = depth + 1 >= fields.size();
    const auto children = tree.children(node.id);
    if (last || children.empty() || (depth < items.size() && is_collapsed(fields[depth], items[depth], node.item))) {
      specs.push_back(ColSpec{path, node.id, 0});
    } else {
      flatten_cols(children, tree, depth + 1, fields, items, subtotals, path, specs);
      if (subtotals) specs.push_back(ColSpec{path, node.id, 1});
    }
    path.pop_back();
  }
}

bool data_cols_exceed_sheet(std::uint64_t keys, bool grand_total, std::uint64_t value_fields) {
  const std::uint64_t columns = keys + (grand_total ? 1 : 0);
  const std::uint64_t per = std::max<std::uint64_t>(value_fields, 1);
  // Dividing first avoids a product that overflows and wraps to a small number. As an ordinary
  // case, 5461 keys and a grand total with 3 value fields make 16386 columns, over the limit of
  // 16384.
  if (columns > UINT64_MAX / per) return true;
  return columns * per > kMaxDataColumns;
}

// The name is read as an optional prefix, a family word and a number, all case-sensitive. An
// unknown family gets the light colours, and a number that is absent or does not parse leaves
// index 4.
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
  // `from_chars` accepts no plus sign, so a single one is removed first.
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  if (!name.empty()) {
    std::uint32_t n = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
    if (ec == std::errc{} && end == name.data() + name.size()) number = n;
  }
  std::uint8_t index = 4;
  if (family != Family::Unknown && number) {
    // Numbers repeat in cycles of seven: 1 gives index 1, 2 to 7 give 4 to 9, and 8 starts over at
    // 1. So 16 becomes (16 - 1) % 7 = 1 and index 4. Zero is handled apart because subtracting 1
    // would wrap.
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

// The row kind decides fill, font and borders, then the cell's role decides alignment. `flag`
// means bold on a filter row and a bottom rule on a header row; other kinds ignore it.
style::Style cell_style(const PivotLook& look, RowKind kind, const OutCell& cell, bool flag,
                        std::optional<std::string_view> number_format) {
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
      // Labels on total rows share the role of the numbers beside them, so the value's type tells
      // them apart; numbers keep the default alignment.
      if (!cell.value.is_number()) s.align.h = style::HAlign::Left;
      break;
    default:
      break;
  }
  // Compact labels can arrive with indents up to 250, so they are capped here, and levels deeper
  // than 15 look alike.
  s.align.indent = std::min<std::uint8_t>(cell.indent, 15);
  if (number_format) s.num_fmt = style::NumFmt(*number_format);
  return s;
}

}  // namespace quarn_pivot
