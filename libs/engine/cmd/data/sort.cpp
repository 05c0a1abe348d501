#include "engine/cmd/data/sort.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "core/unicode.h"
#include "core/value.h"
#include "engine/cmd/data/range.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "formula/adjust.h"
#include "formula/parser.h"
#include "model/cell.h"
#include "model/features/protection.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::data::sort {

namespace {

using quarn_core::CellRef;
using quarn_core::Value;
using quarn_model::Cell;
using quarn_model::Formula;
using quarn_model::FormulaRef;
using quarn_model::sheet::Sheet;
using quarn_model::workbook::Workbook;
using quarn_model::features::Anchor;
using quarn_model::features::AnchorMode;

constexpr std::string_view kSortId = "data.sort";
constexpr std::uint64_t kMaxSortCells = 20'000'000;
constexpr std::uint32_t kAutoRank = std::numeric_limits<std::uint32_t>::max();

std::uint32_t rank_of(const quarn_model::style::Color& c, const Workbook& wb) {
  const auto rgb = c.resolve(wb.theme);
  if (!rgb) return kAutoRank;
  return (std::uint32_t{rgb->r} << 16) | (std::uint32_t{rgb->g} << 8) | rgb->b;
}

// The position of a value in a custom order; past the end when not listed.
std::size_t list_position(const Value& v, const std::vector<std::string>& list) {
  if (!v.is_text()) return list.size();
  const std::string_view text = v.as_text();
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].size() == text.size() && quarn_core::unicode::eq_ignore_ascii_case(list[i], text)) return i;
  return list.size();
}

// What a key sorts by, read once from its name. A Placed key compares the
// places worked out for its lines, its direction already folded in.
enum class By : std::uint8_t { Values, CustomList, MatchCase, Placed, CellColor, FontColor, Other };

By by_of(const SortKey& key, bool match_case) {
  if (key.by == "values") return key.custom_list ? By::CustomList : match_case ? By::MatchCase : By::Values;
  if (key.by == "cellColor") return By::CellColor;
  if (key.by == "fontColor") return By::FontColor;
  return By::Other;
}

// One key's order of two lines' key cells; `ra` and `rb` are their places
// (Placed), custom-list positions or colour ranks.
std::weak_ordering compare_key(const SortKey& key, By by, const Value& va, std::uint32_t ra, const Value& vb,
                               std::uint32_t rb) {
  std::weak_ordering o = std::weak_ordering::equivalent;
  switch (by) {
    case By::Placed:
      return ra <=> rb;
    case By::MatchCase:
      if (va.is_text() && vb.is_text()) {
        o = quarn_core::value::compare(va, vb);
        if (o == 0) o = case_order(va.as_text(), vb.as_text());
      } else {
        o = quarn_core::value::sort_compare(va, vb);
      }
      break;
    case By::CustomList:
    case By::CellColor:
    case By::FontColor:
      o = ra <=> rb;
      break;
    case By::Values:
    case By::Other:
      break;
  }
  // Blanks stay last in both directions.
  if (key.descending && !va.is_empty() && !vb.is_empty()) o = 0 <=> o;
  return o;
}

// Gives each text its place in the text order (texts the order holds equal
// share one): every distinct text is compared only while the places are
// found. Gives how many places there are.
std::uint32_t place_texts(const std::vector<std::pair<std::string_view, std::uint32_t>>& texts,
                          std::vector<std::uint32_t>& place) {
  std::unordered_map<std::string_view, std::uint32_t> index;
  std::vector<std::string_view> distinct;
  for (const auto& [text, id] : texts) {
    const auto [it, fresh] = index.try_emplace(text, static_cast<std::uint32_t>(distinct.size()));
    if (fresh) distinct.push_back(text);
    place[id] = it->second;
  }
  std::vector<std::uint32_t> order(distinct.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return quarn_core::value::compare_text(distinct[a], distinct[b]) < 0;
  });
  std::vector<std::uint32_t> rank(distinct.size());
  std::uint32_t p = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i > 0 && quarn_core::value::compare_text(distinct[order[i - 1]], distinct[order[i]]) != 0) ++p;
    rank[order[i]] = p;
  }
  for (const auto& [text, id] : texts) place[id] = rank[place[id]];
  return distinct.empty() ? 0 : p + 1;
}

// The places of a values key's lines (column `j` of the key table): lines
// whose values sort_compare holds equal share a place, and comparing places
// compares the values, in the key's direction with blanks last either way.
// Numbers, texts, logicals, errors and arrays each fill a stretch of places.
void place_values(const std::vector<const Value*>& values, std::size_t k, std::size_t j, bool descending,
                  std::vector<std::uint32_t>& ranks) {
  const std::size_t n = values.size() / k;
  std::vector<std::pair<double, std::uint32_t>> numbers;
  std::vector<std::pair<std::string_view, std::uint32_t>> texts;
  std::vector<std::uint32_t> place(n, 0);
  for (std::uint32_t i = 0; i < n; ++i) {
    const Value& v = *values[i * k + j];
    if (v.is_number()) numbers.emplace_back(v.as_number(), i);
    if (v.is_text()) texts.emplace_back(v.as_text(), i);
  }
  // Numbers the order holds equal (NaNs among them, placed last) sit side
  // by side once sorted as plain numbers.
  std::sort(numbers.begin(), numbers.end(), [](const auto& a, const auto& b) {
    const bool na = std::isnan(a.first), nb = std::isnan(b.first);
    return na || nb ? !na && nb : a.first < b.first;
  });
  std::uint32_t top = 0;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0 && quarn_core::value::sort_compare(Value::number(numbers[i - 1].first), Value::number(numbers[i].first)) != 0)
      ++top;
    place[numbers[i].second] = top;
  }
  if (!numbers.empty()) ++top;
  const std::uint32_t text_base = top;
  top += place_texts(texts, place);
  const std::uint32_t false_at = top, true_at = top + 1, error_at = top + 2, array_at = top + 3, blank_at = top + 4;
  for (std::uint32_t i = 0; i < n; ++i) {
    const Value& v = *values[i * k + j];
    std::uint32_t p = blank_at;
    switch (v.kind()) {
      case Value::Kind::Number:
        p = place[i];
        break;
      case Value::Kind::Text:
        p = text_base + place[i];
        break;
      case Value::Kind::Bool:
        p = v.as_bool() ? true_at : false_at;
        break;
      case Value::Kind::Error:
        p = error_at;
        break;
      case Value::Kind::Array:
        p = array_at;
        break;
      case Value::Kind::Empty:
        break;
    }
    if (descending && p != blank_at) p = array_at - p;
    ranks[i * k + j] = p;
  }
}

// A custom-list or colour key (column `j` of the key table) whose
// positions or ranks, its direction folded in, order its lines: always
// when ascending; descending only without blanks, since a blank compares
// unreversed with every other line, which no reversed ranking expresses.
// Gives whether the key became such a ranking.
bool fold_direction(const std::vector<const Value*>& values, std::size_t k, std::size_t j, bool descending,
                    std::vector<std::uint32_t>& ranks) {
  const std::size_t n = values.size() / k;
  if (!descending) return true;
  for (std::size_t i = 0; i < n; ++i)
    if (values[i * k + j]->is_empty()) return false;
  for (std::size_t i = 0; i < n; ++i) ranks[i * k + j] = std::numeric_limits<std::uint32_t>::max() - ranks[i * k + j];
  return true;
}

// The lines ordered by the places of the keys, the first key deciding and
// equal lines keeping their order: a stable counting sort by each key in
// turn, the last key first. Places far beyond the line count (colour
// ranks) are first replaced by their order among the key's places.
std::vector<std::uint32_t> order_by_places(std::vector<std::uint32_t>& ranks, std::size_t n, std::size_t k,
                                           const std::vector<By>& by) {
  std::vector<std::uint32_t> perm(n), next(n), count;
  std::iota(perm.begin(), perm.end(), 0u);
  for (std::size_t j = k; j-- > 0;) {
    if (by[j] == By::Other) continue;
    std::uint32_t top = 0;
    for (std::size_t i = 0; i < n; ++i) top = std::max(top, ranks[i * k + j]);
    if (top > 2 * n + 16) {
      std::vector<std::uint32_t> distinct(n);
      for (std::size_t i = 0; i < n; ++i) distinct[i] = ranks[i * k + j];
      std::sort(distinct.begin(), distinct.end());
      distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
      for (std::size_t i = 0; i < n; ++i)
        ranks[i * k + j] = static_cast<std::uint32_t>(
            std::lower_bound(distinct.begin(), distinct.end(), ranks[i * k + j]) - distinct.begin());
      top = static_cast<std::uint32_t>(distinct.size() - 1);
    }
    count.assign(std::size_t{top} + 2, 0);
    for (std::size_t i = 0; i < n; ++i) ++count[ranks[i * k + j] + 1];
    std::partial_sum(count.begin(), count.end(), count.begin());
    for (const std::uint32_t line : perm) next[count[ranks[line * k + j]]++] = line;
    perm.swap(next);
  }
  return perm;
}

// The far corner of an object: the cell holding its bottom-right point and
// the point's offsets inside it.
struct Far {
  std::uint32_t col = 0, row = 0;
  double dx = 0, dy = 0;
};

Far far_corner(const Sheet& s, const Anchor& a) {
  const double x = s.col_left(a.cell.col) + a.dx + std::max(double{a.width}, 0.0);
  const double y = s.row_top(a.cell.row) + a.dy + std::max(double{a.height}, 0.0);
  Far f;
  f.col = s.col_at(x);
  f.row = s.row_at(y);
  f.dx = x - s.col_left(f.col);
  f.dy = y - s.row_top(f.row);
  return f;
}

// The anchor after the sort: its line (and a MoveAndSize object's far line)
// goes where its old line landed; the size is measured on the new geometry.
Anchor sorted_anchor(const Sheet& s, const Anchor& a, const Far& far, bool by_cols, std::uint32_t first,
                     std::uint32_t last, const std::vector<std::uint32_t>& inverse) {
  if (a.mode == AnchorMode::Absolute) return a;
  const std::uint32_t at = by_cols ? a.cell.col : a.cell.row;
  if (at < first || at > last) return a;
  Anchor out = a;
  (by_cols ? out.cell.col : out.cell.row) = first + inverse[at - first];
  const std::uint32_t far_at = by_cols ? far.col : far.row;
  if (a.mode != AnchorMode::MoveAndSize || far_at < first || far_at > last) return out;
  Far moved = far;
  (by_cols ? moved.col : moved.row) = first + inverse[far_at - first];
  const double w = (s.col_left(moved.col) + moved.dx) - (s.col_left(out.cell.col) + a.dx);
  const double h = (s.row_top(moved.row) + moved.dy) - (s.row_top(out.cell.row) + a.dy);
  out.width = w > 0 ? static_cast<float>(w) : std::max(a.width, 0.0f);
  out.height = h > 0 ? static_cast<float>(h) : std::max(a.height, 0.0f);
  return out;
}

// A formula cell re-anchored by the offset it moved.
void reanchor(Cell& cell, std::int64_t drow, std::int64_t dcol) {
  if (!cell.formula || (drow == 0 && dcol == 0)) return;
  const Formula& f = *cell.formula;
  std::optional<quarn_formula::Expr> tree = f.cached_expr;
  if (!tree) {
    auto parsed = quarn_formula::parser::parse_top(f.text, false, false);
    if (!parsed) return;
    tree = std::move(*parsed);
  }
  Formula moved = Formula::from_expr(quarn_formula::adjust::shift_relative(std::move(*tree), drow, dcol));
  moved.array = f.array;
  if (f.array)
    if (auto s = f.array->start.offset(drow, dcol), e = f.array->end.offset(drow, dcol); s && e)
      moved.array = RangeRef{*s, *e};
  moved.keep_mode(f);
  cell.formula = FormulaRef::make(std::move(moved));
}

// Records keyed by cell inside the block moved to their lines' new places.
template <class Map, class Move>
void move_keyed(Map& map, const RangeRef& block, Move&& to) {
  Map moved;
  for (auto it = map.begin(); it != map.end();) {
    if (block.contains(it->first)) {
      moved.emplace(to(it->first), std::move(it->second));
      it = map.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [pos, v] : moved) map.insert_or_assign(pos, std::move(v));
}

Result<Json> sort_body(tx::Ctx& ctx, std::size_t index, const RangeRef& data, const std::vector<SortKey>& keys,
                       bool by_cols, bool match_case) {
  auto got = ctx.sheet_mut(index);
  if (!got) return std::unexpected(got.error());
  Sheet& s = **got;
  for (const RangeRef& m : s.merges)
    if (m.cell_count() > 1 && RangeRef::intersection(m, data))
      return std::unexpected(EngineError::message("To do this, all the merged cells need to be the same size."));

  const std::uint32_t first = by_cols ? data.start.col : data.start.row;
  const std::uint32_t last = by_cols ? data.end.col : data.end.row;
  const std::size_t n = std::size_t{last} - first + 1;
  const std::size_t k = keys.size();
  // The key table: each key cell read once.
  static const Value kBlank;
  std::vector<const Value*> values(n * k);
  std::vector<std::uint32_t> ranks(n * k, 0);
  std::vector<By> by(k);
  const auto& styles = ctx.workbook.styles;
  bool placed = true;
  for (std::size_t j = 0; j < k; ++j) {
    by[j] = by_of(keys[j], match_case);
    // A column read down its rows: the cursor keeps the band and row.
    quarn_model::CellCursor cursor(s.cells);
    for (std::size_t i = 0; i < n; ++i) {
      const auto line = static_cast<std::uint32_t>(first + i);
      const std::uint32_t row = by_cols ? keys[j].line : line;
      const std::uint32_t col = by_cols ? line : keys[j].line;
      const Cell* c = cursor.get(row, col);
      const Value* v = c != nullptr && (!c->value.is_empty() || c->formula) ? &c->value : s.value_ref(row, col);
      values[i * k + j] = v != nullptr ? v : &kBlank;
      if (by[j] == By::CellColor)
        ranks[i * k + j] = rank_of(styles.get(s.style_id(row, col)).fill.fg, ctx.workbook);
      else if (by[j] == By::FontColor)
        ranks[i * k + j] = rank_of(styles.get(s.style_id(row, col)).font.color, ctx.workbook);
      else if (by[j] == By::CustomList)
        ranks[i * k + j] = static_cast<std::uint32_t>(list_position(*values[i * k + j], *keys[j].custom_list));
    }
    switch (by[j]) {
      case By::Values:
        place_values(values, k, j, keys[j].descending, ranks);
        by[j] = By::Placed;
        break;
      case By::CustomList:
      case By::CellColor:
      case By::FontColor:
        if (fold_direction(values, k, j, keys[j].descending, ranks))
          by[j] = By::Placed;
        else
          placed = false;
        break;
      case By::MatchCase:
        placed = false;
        break;
      case By::Placed:
      case By::Other:
        break;
    }
  }
  // Keys that are all rankings sort by counting; the others compare cells.
  std::vector<std::uint32_t> perm;
  if (placed) {
    perm = order_by_places(ranks, n, k, by);
  } else {
    perm.resize(n);
    std::iota(perm.begin(), perm.end(), 0u);
    std::stable_sort(perm.begin(), perm.end(), [&](std::uint32_t a, std::uint32_t b) {
      const std::size_t ia = a * k, ib = b * k;
      for (std::size_t j = 0; j < k; ++j) {
        const auto o = compare_key(keys[j], by[j], *values[ia + j], ranks[ia + j], *values[ib + j], ranks[ib + j]);
        if (o != 0) return o < 0;
      }
      return false;
    });
  }
  values = {};
  ranks = {};
  bool identity = true;
  for (std::size_t i = 0; i < n && identity; ++i) identity = perm[i] == i;
  if (identity) return Json(nullptr);
  std::vector<std::uint32_t> inverse(n);
  for (std::size_t i = 0; i < n; ++i) inverse[perm[i]] = static_cast<std::uint32_t>(i);
  // Where a cell of the block goes: its line to the line's new place.
  const auto to = [&](CellRef c) {
    std::uint32_t& at = by_cols ? c.col : c.row;
    at = first + inverse[at - first];
    return c;
  };

  std::vector<Far> corners;
  for (const Anchor& a : s.object_anchors()) corners.push_back(far_corner(s, a));
  // Cells move with their lines, formulas re-anchored by the distance they
  // moved.
  if (by_cols) {
    std::vector<std::pair<CellRef, quarn_model::cell::PictureRef>> pictures;
    for (const auto& [pos, pic] : s.cell_pictures)
      if (data.contains(pos)) pictures.emplace_back(to(pos), pic);
    auto cells = s.take_cells(data);
    for (auto& [pos, cell] : cells) {
      const CellRef dest = to(pos);
      reanchor(cell, std::int64_t{dest.row} - pos.row, std::int64_t{dest.col} - pos.col);
      pos = dest;
    }
    std::sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [pos, cell] : cells) {
      s.cells.set(pos.row, pos.col, std::move(cell));
      ctx.touch(index, pos);
    }
    for (auto& [pos, pic] : pictures) s.cell_pictures.insert_or_assign(pos, std::move(pic));
  } else {
    std::vector<std::uint32_t> from(n);
    for (std::size_t i = 0; i < n; ++i) from[i] = first + perm[i];
    s.cells.move_rows(first, from, data.start.col, data.end.col, [](Cell& cell, std::uint32_t was, std::uint32_t now) {
      reanchor(cell, std::int64_t{now} - was, 0);
    });
    // Rows of cells side by side are recorded as blocks, not as a cell list
    // of millions.
    for (const auto item : s.cells.iter_range(data)) ctx.touch_next(index, item.pos);
    move_keyed(s.cell_pictures, data, to);
  }
  move_keyed(s.comments, data, to);
  move_keyed(s.hyperlinks, data, to);

  if (!by_cols && !s.rows.overlapping(first, last).empty()) {
    // Row records travel with their rows; hidden flags stay with positions.
    // Written back as runs of equal records, so a block whose rows share
    // one record stays one run.
    using quarn_model::features::LineInfo;
    std::vector<LineInfo> now(n);
    std::vector<char> has(n, 0);
    for (const auto& run : s.rows.overlapping(first, last))
      for (std::uint32_t r = std::max(run.first, first); r <= std::min(run.last, last); ++r) {
        now[r - first] = run.info;
        has[r - first] = 1;
      }
    std::vector<LineInfo> out(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (has[perm[i]]) {
        out[i] = now[perm[i]];
        out[i].hidden = has[i] && now[i].hidden;
      } else if (has[i]) {
        out[i] = now[i];
        out[i].size.reset();
      }
    }
    for (std::size_t i = 0; i < n;) {
      std::size_t j = i + 1;
      while (j < n && out[j] == out[i]) ++j;
      s.rows.assign(static_cast<std::uint32_t>(first + i), static_cast<std::uint32_t>(first + j - 1), out[i]);
      i = j;
    }
  }

  const std::uint32_t other_lo = by_cols ? data.start.row : data.start.col;
  const std::uint32_t other_hi = by_cols ? data.end.row : data.end.col;
  std::size_t c = 0;
  const auto place = [&](Anchor& a) {
    const Far& far = corners[c++];
    const std::uint32_t other = by_cols ? a.cell.row : a.cell.col;
    if (other < other_lo || other > other_hi) return;
    a = sorted_anchor(s, a, far, by_cols, first, last, inverse);
  };
  for (auto& o : s.charts) place(o.anchor);
  for (auto& o : s.images) place(o.anchor);
  for (auto& o : s.shapes) place(o.anchor);
  for (auto& o : s.slicers) place(o.anchor);
  ctx.full_recalc = true;
  ctx.reordered.emplace(index, data);
  return Json(nullptr);
}

// Reads the keys of data.sort; none when an element names no line.
Result<std::vector<SortKey>> read_keys(const Json& params, const RangeRef& block, bool by_cols) {
  std::vector<SortKey> keys;
  const Json* list = params::member(params, "keys");
  if (list == nullptr || !list->is_array()) return keys;
  for (const Json& k : *list) {
    if (!k.is_object()) continue;
    std::optional<std::uint32_t> line;
    if (by_cols) {
      if (const auto n = whole_number(params::member(k, "row"))) {
        if (*n == 0 || *n > std::numeric_limits<std::uint32_t>::max())
          return std::unexpected(bad(kSortId, "sort key row must be 1 or greater"));
        line = static_cast<std::uint32_t>(*n - 1);
      }
      if (!line) line = col_param(params::member(k, "column"), block.start.row);
    } else {
      line = col_param(params::member(k, "column"), block.start.col);
    }
    if (!line) continue;
    SortKey key;
    key.line = *line;
    key.descending = params::str_param(k, "order") == "desc";
    if (auto by = params::str_param(k, "by")) key.by = *by;
    if (const Json* custom = params::member(k, "customList"); custom != nullptr && custom->is_array()) {
      std::vector<std::string> texts;
      for (const Json& t : *custom)
        if (t.is_string()) texts.push_back(t.get<std::string>());
      key.custom_list = std::move(texts);
    }
    keys.push_back(std::move(key));
  }
  return keys;
}

}  // namespace

std::weak_ordering case_order(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const char32_t ca = quarn_core::unicode::decode(a, i);
    const char32_t cb = quarn_core::unicode::decode(b, j);
    if (ca == cb) continue;
    const bool la = quarn_core::unicode::is_lowercase(ca);
    const bool lb = quarn_core::unicode::is_lowercase(cb);
    if (la && !lb) return std::weak_ordering::less;
    if (lb && !la) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
  }
  return std::weak_ordering::equivalent;
}

Result<std::pair<std::size_t, RangeRef>> sort_target(Session& session, const Json& params) {
  return data_target(session, params, kSortId);
}

Result<Json> quick_sort(Session& session, const Json& params, bool ascending) {
  auto target = sort_target(session, params);
  if (!target) return std::unexpected(target.error());
  const auto [index, block] = *target;
  const DocState* doc = session.active_doc();
  std::uint32_t col = col_param(params::member(params, "column"), block.start.col).value_or(doc->selection.active.col);
  col = std::clamp(col, block.start.col, block.end.col);
  const Sheet* s = doc->workbook->sheet(index);
  const bool header = s != nullptr && guess_header(*doc->workbook, *s, block);
  SortKey key;
  key.line = col;
  key.descending = !ascending;
  return do_sort(session, index, block, header, {std::move(key)}, false, false);
}

Result<Json> sort(Session& session, const Json& params) {
  auto target = sort_target(session, params);
  if (!target) return std::unexpected(target.error());
  const auto [index, block] = *target;
  const DocState* doc = session.active_doc();
  const Sheet* s = doc->workbook->sheet(index);
  const bool header =
      params::bool_param(params, "header").value_or(s != nullptr && guess_header(*doc->workbook, *s, block));
  const bool by_cols = params::str_param(params, "orientation") == "columns";
  const bool match_case = params::bool_param(params, "matchCase").value_or(false);
  auto keys = read_keys(params, block, by_cols);
  if (!keys) return std::unexpected(keys.error());
  if (keys->empty()) {
    session.ui_requests.emplace_back(session::UiDialog{"sort", Json{{"range", block.a1()}, {"header", header}}});
    return Json(nullptr);
  }
  if (keys->size() > 64) return std::unexpected(bad(kSortId, "too many sort levels (64 max)"));
  return do_sort(session, index, block, header, std::move(*keys), by_cols, match_case);
}

Result<Json> do_sort(Session& session, std::size_t index, RangeRef block, bool header, std::vector<SortKey> keys,
                     bool by_cols, bool match_case) {
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  if (auto r = tx::refuse_unless_allowed(session, index, "Sorting",
                                         [](const quarn_model::SheetProtection& p) { return p.sort; });
      !r)
    return std::unexpected(r.error());
  RangeRef data = block;
  if (header && (by_cols ? block.width() : block.height()) >= 2) {
    if (by_cols)
      ++data.start.col;
    else
      ++data.start.row;
  }
  if (data.cell_count() > kMaxSortCells) return std::unexpected(bad(kSortId, "range too large"));
  auto done = tx::edit(session, [&](tx::Ctx& ctx) { return sort_body(ctx, index, data, keys, by_cols, match_case); });
  if (!done) return std::unexpected(done.error());
  return Json{{"sorted", data.a1()}};
}

}  // namespace quarn_engine::cmd::data::sort
