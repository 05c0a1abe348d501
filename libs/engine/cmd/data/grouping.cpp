#include "engine/cmd/data/grouping.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/addr.h"
#include "core/try.h"
#include "core/value.h"
#include "engine/base/outline.h"
#include "engine/clipboard.h"
#include "engine/cmd/data/range.h"
#include "engine/history.h"
#include "engine/params.h"
#include "engine/recent.h"
#include "engine/session.h"
#include "engine/structure/lines.h"
#include "engine/structure/rewrite.h"
#include "engine/style_edit.h"
#include "engine/transaction.h"
#include "engine/typed_input.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::data::grouping {

namespace {

using outline::groups_with;
using outline::kMaxLevel;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_core::addr::kLastCol;
using quarn_core::addr::kLastRow;
using quarn_model::LineInfo;
using quarn_model::LineMap;
using quarn_model::sheet::Sheet;

// One direction of a sheet's outline: its line map, the grid's last line
// and whether summaries follow their groups.
struct Side {
  LineMap& lines;
  std::uint32_t last;
  bool after;
};

Side side_of(Sheet& s, bool rows) {
  return rows ? Side{s.rows, kLastRow, s.summary_below} : Side{s.cols, kLastCol, s.summary_right};
}

// A line shown again loses a size of exactly 0, which would keep it out of sight.
void show_line(LineInfo& l) {
  l.hidden = false;
  if (l.size && *l.size == 0.0f) l.size.reset();
}

// `body` in an edit transaction; a run that changed nothing (the body
// leaves `changed` false) leaves no undo step.
template <class F>
Result<Json> edit_or_keep(Session& session, F&& body) {
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const WorkbookRef before = doc->workbook;
  bool changed = false;
  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<Json> { return body(ctx, changed); });
  QUARN_TRY(done);
  if (!changed)
    if (DocState* now = session.active_doc()) history::keep_unchanged(*now, before);
  return done;
}

// The groups hide or show detail acts on: those of `level` (any level
// without one) overlapping the lines, else those whose summary line lies
// among them; of either pass only the innermost.
std::vector<OutlineGroup> detail_targets(const std::vector<OutlineGroup>& groups, std::optional<std::uint8_t> level,
                                         std::uint32_t start, std::uint32_t end, std::uint32_t last) {
  const auto pick = [&](auto&& matches) {
    std::vector<OutlineGroup> found;
    for (const OutlineGroup& g : groups)
      if ((!level || g.level == *level) && matches(g)) found.push_back(g);
    std::uint8_t deepest = 0;
    for (const OutlineGroup& g : found) deepest = std::max(deepest, g.level);
    std::erase_if(found, [&](const OutlineGroup& g) { return g.level != deepest; });
    return found;
  };
  auto overlapping = pick([&](const OutlineGroup& g) { return g.start <= end && g.end >= start; });
  if (!overlapping.empty()) return overlapping;
  return pick([&](const OutlineGroup& g) {
    const auto s = g.summary(last);
    return s && *s >= start && *s <= end;
  });
}

// Shows the lines of `t` except those inside inner groups that are
// themselves collapsed, which stay hidden.
void show_group(Side& side, const std::vector<OutlineGroup>& groups, const OutlineGroup& t) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> inner;
  const std::uint32_t own = t.candidate();
  for (const OutlineGroup& g : groups) {
    if (g.level <= t.level || g.start < t.start || g.end > t.end) continue;
    const auto s = g.summary(side.last);
    if (!s || *s == own) continue;
    if (const LineInfo* info = side.lines.find(*s); info != nullptr && info->collapsed)
      inner.emplace_back(g.start, g.end);
  }
  std::ranges::sort(inner);
  std::uint64_t at = t.start;
  for (const auto& [a, b] : inner) {
    if (b < at) continue;
    if (a > at) side.lines.update(static_cast<std::uint32_t>(at), a - 1, show_line);
    const auto from = static_cast<std::uint32_t>(std::max<std::uint64_t>(a, at));
    side.lines.update(from, b, [](LineInfo& l) { l.hidden = true; });
    at = std::uint64_t{b} + 1;
  }
  if (at <= t.end) side.lines.update(static_cast<std::uint32_t>(at), t.end, show_line);
}

// One direction of data.showLevels: lines deeper than `n` hidden, the rest
// shown, and every summary line marked by whether its group is folded.
void show_level(Side side, std::uint8_t n) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> grouped;
  for (const auto& run : side.lines)
    if (run.info.outline != 0) grouped.emplace_back(run.first, run.last);
  for (const auto& [a, b] : grouped)
    side.lines.update(a, b, [n](LineInfo& l) {
      if (l.outline >= n)
        l.hidden = true;
      else
        show_line(l);
    });
  for (const OutlineGroup& g : groups_with(side.lines, !side.after))
    if (const auto s = g.summary(side.last)) side.lines.edit(*s)->collapsed = n <= g.level;
}

// Lines start..end one outline level deeper; refused, before anything
// changes, when one of them is at the deepest level already.
Result<void> deepen(LineMap& lines, std::uint32_t start, std::uint32_t end, std::string_view id) {
  for (const auto& run : std::as_const(lines).overlapping(start, end))
    if (run.info.outline >= kMaxLevel)
      return std::unexpected(bad(id, fmt::format("an outline holds at most {} levels of groups", int{kMaxLevel})));
  lines.update(start, end,
               [](LineInfo& l) { l.outline = static_cast<std::uint8_t>(std::min<int>(l.outline + 1, kMaxLevel)); });
  return {};
}

std::optional<std::uint8_t> level_param(const Json& params, std::string_view key, std::uint32_t low,
                                        std::uint32_t high) {
  const auto v = params::u32_param(params, key);
  if (!v) return std::nullopt;
  return static_cast<std::uint8_t>(std::clamp(*v, low, high));
}

// ---- subtotals ----

struct Function {
  int number;
  std::string_view label;
};

Function function_of(const Json& params) {
  static constexpr std::array<std::pair<std::string_view, Function>, 5> kFunctions{{
      {"count", {3, "Count"}},
      {"average", {1, "Average"}},
      {"max", {4, "Max"}},
      {"min", {5, "Min"}},
      {"product", {6, "Product"}},
  }};
  if (const auto name = params::str_param(params, "function"))
    for (const auto& [word, f] : kFunctions)
      if (*name == word) return f;
  return {9, "Total"};
}

// A run of rows sharing one key.
struct KeyRun {
  std::uint32_t first;
  std::uint32_t last;
  std::string key;
};

// Whether a cell's key text equals `text`, the key text of `head`: cells
// holding the very same value need no text made.
bool same_key(const Value& head, const std::string& text, const Value& v) {
  if (head.kind() == v.kind()) switch (v.kind()) {
      case Value::Kind::Empty:
        return true;
      case Value::Kind::Text:
        return head.as_text() == v.as_text();
      case Value::Kind::Number:
        if (std::bit_cast<std::uint64_t>(head.as_number()) == std::bit_cast<std::uint64_t>(v.as_number())) return true;
        break;
      case Value::Kind::Bool:
        return head.as_bool() == v.as_bool();
      case Value::Kind::Error:
      case Value::Kind::Array:
        break;
    }
  return value_text(v) == text;
}

// The runs of equal keys in column `col` from row `first` to `last`,
// compared byte for byte.
std::vector<KeyRun> key_runs(const Sheet& sheet, std::uint32_t col, std::uint32_t first, std::uint32_t last) {
  static const Value kEmpty;
  std::vector<KeyRun> runs;
  const Value* head = nullptr;  // the value of the current run's first row
  for (std::uint32_t r = first;; ++r) {
    const Value* v = sheet.value_ref(r, col);
    if (v == nullptr) v = &kEmpty;
    if (head != nullptr && same_key(*head, runs.back().key, *v)) {
      runs.back().last = r;
    } else {
      runs.push_back(KeyRun{r, r, value_text(*v)});
      head = v;
    }
    if (r == last) break;
  }
  return runs;
}

// A label that typing would turn into a formula or strip of its
// apostrophe ("-x Total", "=n Total") is entered as the text it is.
std::string label_input(std::string text) {
  if (recent::is_formula_input(text) || text.starts_with('\'')) text.insert(0, 1, '\'');
  return text;
}

// The input of a total: SUBTOTAL of `fn` over rows first..last of column `col`.
std::string total_input(const Function& fn, std::uint32_t col, std::uint32_t first, std::uint32_t last) {
  return fmt::format("=SUBTOTAL({},{})", fn.number, RangeRef{CellRef{first, col}, CellRef{last, col}}.a1());
}

// Enters typed input into cells of one sheet inside an edit, as cell.set
// does: a locked cell of a protected sheet refuses, and a cell just below
// an AutoFilter's range extends it.
class Entries {
 public:
  Entries(tx::Ctx& ctx, std::size_t index, Sheet& sheet, std::span<const std::pair<std::string, std::string>> unlocked)
      : ctx_(ctx), index_(index), sheet_(sheet), unlocked_(unlocked) {}

  Result<void> set(std::uint32_t row, std::uint32_t col, std::string_view input) {
    if (sheet_.protection && ctx_.workbook.styles.get(sheet_.style_id(row, col)).protection.locked)
      if (auto refusal = tx::locked_cell_error(sheet_, row, col, unlocked_))
        return std::unexpected(EngineError::message(std::move(*refusal)));
    auto typed = typed_input::input_to_cell(input, index_, row, col, ctx_.workbook, &memo_);
    QUARN_TRY(typed);
    if (*typed)
      sheet_.set_cell(row, col, std::move(**typed));
    else
      (void)sheet_.remove_cell(row, col);
    typed_input::grow_autofilter(sheet_, row, col);
    ctx_.touch(index_, CellRef{row, col});
    return {};
  }

 private:
  tx::Ctx& ctx_;
  std::size_t index_;
  Sheet& sheet_;
  std::span<const std::pair<std::string, std::string>> unlocked_;
  typed_input::FormulaMemo memo_;
};

constexpr std::string_view kSubtotalId = "data.subtotal";

}  // namespace

Result<Lines> outline_lines(Session& session, const Json& params) {
  if (const auto text = params::str_param(params, "rows"))
    if (const auto r = params::parse_lines(*text)) return Lines{r->start.row, r->end.row, true};
  if (const auto text = params::str_param(params, "cols"))
    if (const auto r = params::parse_lines(*text)) return Lines{r->start.col, r->end.col, false};
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const Selection& sel = doc->selection;
  const RangeRef r = sel.ranges.empty() ? RangeRef::cell(sel.active) : sel.ranges.back();
  const auto by = params::str_param(params, "by");
  bool rows = !(r.is_whole_cols() && !r.is_whole_rows());
  if (by == "rows")
    rows = true;
  else if (by == "cols" || by == "columns")
    rows = false;
  return rows ? Lines{r.start.row, r.end.row, true} : Lines{r.start.col, r.end.col, false};
}

void move_marks(LineMap& lines, bool old_summary_before, bool new_summary_after, std::uint32_t last) {
  struct Marked {
    OutlineGroup group;
    std::uint32_t line;
  };
  std::vector<Marked> marked;
  // Groups sharing a marked summary line: the line belongs to the one
  // whose lines are all hidden, then the outermost.
  std::map<std::uint32_t, std::pair<bool, std::uint8_t>> owner;
  for (const OutlineGroup& g : groups_with(lines, old_summary_before)) {
    const auto s = g.summary(last);
    if (!s) continue;
    const LineInfo* info = lines.find(*s);
    if (info == nullptr || !info->collapsed) continue;
    marked.push_back(Marked{g, *s});
    const std::pair key{!g.hidden, g.level};
    if (auto [it, fresh] = owner.try_emplace(*s, key); !fresh) it->second = std::min(it->second, key);
  }
  std::erase_if(marked, [&](const Marked& m) { return owner[m.line] != std::pair{!m.group.hidden, m.group.level}; });
  for (const Marked& m : marked) lines.edit(m.line)->collapsed = false;
  for (Marked& m : marked) {
    m.group.summary_before = !new_summary_after;
    if (const auto s = m.group.summary(last)) lines.edit(*s)->collapsed = true;
  }
}

Result<Json> group(Session& session, const Json& params, bool raise) {
  const std::string_view id = raise ? "data.group" : "data.ungroup";
  auto index = params::target_sheet(session, params);
  QUARN_TRY(index);
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  if (std::optional<std::size_t>(*index) != doc->workbook->active_index() && params::member(params, "rows") == nullptr &&
      params::member(params, "cols") == nullptr)
    return std::unexpected(bad(id, "missing `rows` or `cols`: the selection is on the active sheet"));
  const auto lines = outline_lines(session, params);
  QUARN_TRY(lines);
  auto done = tx::edit_sheet(session, *index, [&](tx::Ctx& ctx, tx::Sheet& sheet) -> Result<void> {
    Side side = side_of(sheet, lines->rows);
    const std::uint32_t start = lines->start;
    // One call never visits more lines than a sheet has rows.
    const auto end = static_cast<std::uint32_t>(std::min<std::uint64_t>(lines->end, std::uint64_t{start} + kLastRow));
    bool shown = false;
    if (raise) {
      if (auto r = deepen(side.lines, start, end, id); !r) return r;
    } else {
      side.lines.update(start, end, [&shown](LineInfo& l) {
        if (l.outline > 0) --l.outline;
        if (l.outline == 0 && l.hidden) {
          l.hidden = false;
          shown = true;
        }
      });
      // The span's summary line loses its mark unless a group still ends
      // (or, with summaries before, starts) where the span did.
      const auto groups = groups_with(side.lines, !side.after);
      const bool bounded = std::ranges::any_of(
          groups, [&](const OutlineGroup& g) { return side.after ? g.end == end : g.start == start; });
      std::optional<std::uint32_t> summary;
      if (side.after && end != std::numeric_limits<std::uint32_t>::max()) summary = end + 1;
      if (!side.after && start > 0) summary = start - 1;
      if (!bounded && summary && side.lines.find(*summary) != nullptr) side.lines.edit(*summary)->collapsed = false;
    }
    // Outline levels and marks are nothing a formula reads; lines shown
    // again are (SUBTOTAL and AGGREGATE can leave hidden rows out).
    ctx.full_recalc = true;
    ctx.lines_only = !shown;
    return {};
  });
  QUARN_TRY(done);
  return Json(nullptr);
}

Result<Json> detail(Session& session, const Json& params, bool hide) {
  const auto lines = outline_lines(session, params);
  QUARN_TRY(lines);
  const auto level = level_param(params, "level", 0, kMaxLevel);
  return edit_or_keep(session, [&](tx::Ctx& ctx, bool& changed) -> Result<Json> {
    const std::size_t index = ctx.workbook.active_sheet();
    const Sheet* now = ctx.workbook.sheet(index);
    if (now == nullptr) return std::unexpected(EngineError::message("no such sheet"));
    const LineMap& map = lines->rows ? now->rows : now->cols;
    const bool after = lines->rows ? now->summary_below : now->summary_right;
    const std::uint32_t last = lines->rows ? kLastRow : kLastCol;
    const auto groups = groups_with(map, !after);
    const auto targets = detail_targets(groups, level, lines->start, lines->end, last);
    if (targets.empty()) return Json(nullptr);
    auto sheet = ctx.sheet_mut(index);
    QUARN_TRY(sheet);
    Side side = side_of(**sheet, lines->rows);
    for (const OutlineGroup& t : targets) {
      if (hide)
        side.lines.update(t.start, t.end, [](LineInfo& l) { l.hidden = true; });
      else
        show_group(side, groups, t);
      if (const auto s = t.summary(side.last)) {
        if (hide)
          side.lines.edit(*s)->collapsed = true;
        else if (side.lines.find(*s) != nullptr)
          side.lines.edit(*s)->collapsed = false;
      }
    }
    ctx.full_recalc = true;
    changed = true;
    return Json(nullptr);
  });
}

Result<Json> show_levels(Session& session, const Json& params) {
  const auto rows = level_param(params, "rows", 1, kMaxLevel + 1);
  const auto cols = level_param(params, "cols", 1, kMaxLevel + 1);
  if (!rows && !cols)
    return std::unexpected(
        bad("data.showLevels", "give `rows` or `cols`: the outline level to show (1 = top-level summaries only)"));
  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    auto sheet = ctx.sheet_mut(ctx.workbook.active_sheet());
    QUARN_TRY(sheet);
    if (rows) show_level(side_of(**sheet, true), *rows);
    if (cols) show_level(side_of(**sheet, false), *cols);
    ctx.full_recalc = true;
    return {};
  });
  QUARN_TRY(done);
  return Json(nullptr);
}

Result<Json> outline_settings(Session& session, const Json& params) {
  auto index = params::target_sheet(session, params);
  QUARN_TRY(index);
  const auto below = params::bool_param(params, "summaryBelow");
  const auto right = params::bool_param(params, "summaryRight");
  return edit_or_keep(session, [&](tx::Ctx& ctx, bool& changed) -> Result<Json> {
    const Sheet* now = ctx.workbook.sheet(*index);
    if (now == nullptr) return std::unexpected(EngineError::message("no such sheet"));
    const bool flip_rows = below && *below != now->summary_below;
    const bool flip_cols = right && *right != now->summary_right;
    if (flip_rows || flip_cols) {
      auto sheet = ctx.sheet_mut(*index);
      QUARN_TRY(sheet);
      Sheet& s = **sheet;
      if (flip_rows) {
        move_marks(s.rows, !s.summary_below, *below, kLastRow);
        s.summary_below = *below;
      }
      if (flip_cols) {
        move_marks(s.cols, !s.summary_right, *right, kLastCol);
        s.summary_right = *right;
      }
      now = &s;
      changed = true;
    }
    return Json{{"summaryBelow", now->summary_below}, {"summaryRight", now->summary_right}};
  });
}

Result<Json> subtotal(Session& session, const Json& params) {
  auto target = data_target(session, params, kSubtotalId);
  QUARN_TRY(target);
  const auto [index, range] = *target;
  const bool header = params::bool_param(params, "header").value_or(true);
  const std::uint32_t by = col_param(params::member(params, "groupBy"), range.start.col).value_or(range.start.col);
  const Function fn = function_of(params);
  std::vector<std::uint32_t> columns;
  if (const Json* list = params::member(params, "columns"); list != nullptr && list->is_array()) {
    for (const Json& c : *list)
      if (const auto col = col_param(&c, range.start.col)) columns.push_back(*col);
  } else {
    columns.push_back(range.end.col);
  }
  const DocState* doc = session.active_doc();
  const Sheet* sheet = doc != nullptr ? doc->workbook->sheet(index) : nullptr;
  if (sheet == nullptr) return std::unexpected(EngineError::no_workbook());
  // A range reaching past the sheet's data (whole columns) ends with it:
  // its empty tail is no group, and its subtotal row would not fit.
  const auto used = sheet->used_range();
  const std::uint64_t first = std::uint64_t{range.start.row} + (header ? 1 : 0);
  const std::uint64_t last = used ? std::min(range.end.row, used->end.row) : 0;
  if (!used || first > last) return std::unexpected(EngineError::message("The range has no rows of data to subtotal."));
  const std::vector<KeyRun> runs =
      key_runs(*sheet, by, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last));
  const auto n = static_cast<std::uint32_t>(runs.size());
  // The report's rows (a subtotal row below each group and the grand
  // total) must all fit, pushing nothing off the sheet.
  if (last + n + 1 > kLastRow) return std::unexpected(EngineError::message(std::string(structure::kDataLoss)));
  if (auto r = structure::check_insert(*sheet, structure::Axis::Rows, static_cast<std::uint32_t>(last + 1), n + 1); !r)
    return std::unexpected(r.error());
  style_edit::Targets bold{index, {}, sheet->protection.has_value()};
  if (sheet->protection && !sheet->protection->format_cells)
    return std::unexpected(EngineError::message(std::string(tx::kProtectedSheet)));
  const auto unlocked = doc->unlocked_ranges;

  // One edit: the rows inserted (the last group's first, so no insertion
  // moves a group still to do, then the grand total's), then every label
  // and total entered where its row ended up, the subtotal rows made bold
  // and each group's detail rows grouped.
  auto done = tx::edit_sheet(session, index, [&](tx::Ctx& ctx, tx::Sheet& s) -> Result<void> {
    if (!s.summary_below) {
      move_marks(s.rows, true, true, kLastRow);
      s.summary_below = true;
    }
    for (auto g = runs.rbegin(); g != runs.rend(); ++g) structure::open_lines(s, structure::Axis::Rows, g->last + 1, 1);
    // The last group's subtotal row is the report's last row so far.
    const auto total = static_cast<std::uint32_t>(last + n);
    structure::open_lines(s, structure::Axis::Rows, total + 1, 1);
    // Every reference follows all the rows in one walk: a row opened below
    // each group, the grand total's beside the last group's.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
    for (const KeyRun& g : runs) spans.emplace_back(g.last + 1, 1);
    ++spans.back().second;
    const std::string name = s.name;
    if (auto r = structure::rewrite(ctx, name, quarn_formula::Edit::insert_line_spans(false, std::move(spans))); !r)
      return r;
    ctx.full_recalc = true;
    Entries cells(ctx, index, s, unlocked);
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t start = runs[i].first + i, end = runs[i].last + i, row = end + 1;
      if (auto r = cells.set(row, by, label_input(fmt::format("{} {}", runs[i].key, fn.label))); !r) return r;
      for (const std::uint32_t c : columns)
        if (auto r = cells.set(row, c, total_input(fn, c, start, end)); !r) return r;
      bold.areas.push_back(RangeRef{CellRef{row, range.start.col}, CellRef{row, range.end.col}});
      if (auto r = deepen(s.rows, start, end, "data.group"); !r) return r;
    }
    // The grand total covers the detail and subtotal rows alike: SUBTOTAL
    // leaves the subtotals out of it.
    if (auto r = cells.set(total + 1, by, fmt::format("Grand {}", fn.label)); !r) return r;
    for (const std::uint32_t c : columns)
      if (auto r = cells.set(total + 1, c, total_input(fn, c, static_cast<std::uint32_t>(first), total)); !r) return r;
    if (auto r = style_edit::apply_style_in(ctx, bold, [](quarn_model::style::Style& st) { st.font.bold = true; }); !r)
      return r;
    ctx.skip_protection = true;
    return {};
  });
  QUARN_TRY(done);
  clipboard::cancel_copy_mode(session);
  return Json{{"groups", runs.size()}};
}

}  // namespace quarn_engine::cmd::data::grouping
