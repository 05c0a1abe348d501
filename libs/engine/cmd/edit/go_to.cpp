/*
 * Turns typed references, defined names and table names into ranges and selects them, and selects
 * the cells of a sheet that meet a chosen condition. `go_to` splits its text into parts and
 * resolves each with `go_to_target`; names lead on to `name_areas`, which calls back into
 * `go_to_target` for the parts of the name's formula, with a level count to stop cycles. The
 * resulting areas must share one sheet. `go_to_special` scans an area with a test picked by kind
 * and joins the hits into ranges with `coalesce`.
 */
#include "engine/cmd/edit/go_to.h"

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/addr.h"
#include "core/unicode.h"
#include "core/value.h"
#include "engine/cmd/edit/selection.h"
#include "engine/params.h"
#include "engine/session.h"
#include "formula/names.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::edit::go_to {

namespace {

namespace addr = quarn_core::addr;
namespace unicode = quarn_core::unicode;
using quarn_core::CellRef;
using quarn_model::DefinedName;
using quarn_model::sheet::Sheet;

constexpr std::string_view kInvalid = "Reference isn't valid.";

// A table's data rows; the whole table when it has none.
RangeRef table_body(const quarn_model::features::Table& t) {
  // A table at A1:C5 with a header and a totals row gives A2:C4. One with just a header row ends
  // up with `first` above `last`, which selects the full range instead.
  std::uint64_t first = t.range.start.row, last = t.range.end.row;
  if (t.header_row) ++first;
  if (t.totals_row && last > 0) --last;
  if (first > last) return t.range;
  return RangeRef{{static_cast<std::uint32_t>(first), t.range.start.col},
                  {static_cast<std::uint32_t>(last), t.range.end.col}};
}

// Each area gets its own sheet prefix, so the text does not depend on which sheet is active when
// it is used again. The sheet index must exist, since its name is read directly.
std::string visit_text(const Workbook& wb, std::size_t sheet, const std::vector<RangeRef>& areas) {
  const std::string prefix = addr::quote_sheet(wb.sheet(sheet)->name) + "!";
  std::string out;
  for (std::size_t i = 0; i < areas.size(); ++i) {
    if (i) out += ',';
    out += prefix;
    out += areas[i].a1();
  }
  return out;
}

// Keeps the list newest first: an entry that differs only in ASCII case is removed before the new
// text goes to the front, and the oldest ones drop off past the limit.
void remember(DocState& doc, std::string text) {
  std::erase_if(doc.goto_recent, [&](const std::string& r) { return unicode::eq_ignore_ascii_case(r, text); });
  doc.goto_recent.insert(doc.goto_recent.begin(), std::move(text));
  if (doc.goto_recent.size() > kMaxRecent) doc.goto_recent.resize(kMaxRecent);
}

}  // namespace

// Splits at commas outside quotes and parentheses, so "A1,'X,Y'!B2" gives A1 and 'X,Y'!B2. A
// doubled quote inside a sheet name flips `quoted` twice and leaves it unchanged.
std::vector<std::string> reference_parts(std::string_view text) {
  std::vector<std::string> out;
  bool quoted = false;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    // A pretend comma at the end flushes the last part, even inside an open quote or parenthesis.
    // There is therefore at least one part: empty text gives one empty part, and "A1," gives A1
    // and an empty one, which `go_to_target` refuses.
    const char c = i < text.size() ? text[i] : ',';
    if (c == '\'') quoted = !quoted;
    else if (!quoted && c == '(') ++depth;
    else if (!quoted && c == ')') depth = std::max(0, depth - 1);
    if ((c == ',' && !quoted && depth == 0) || i == text.size()) {
      out.emplace_back(unicode::trim(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  return out;
}

std::optional<Target> go_to_target(const Workbook& wb, std::size_t sheet, std::string_view text, int level) {
  // The level bound ends names that refer to themselves or to each other, which would otherwise
  // recurse without limit.
  if (text.empty() || level > kMaxLevel) return std::nullopt;
  const addr::SheetSplit split = addr::split_sheet(text);
  std::size_t on = sheet;
  if (split.sheet) {
    const auto found = params::find_sheet(wb, *split.sheet);
    if (!found) return std::nullopt;
    on = *found;
  }
  const std::string_view rest = split.rest;
  // Addresses are tried before names, and `$` signs are dropped because absolute and relative
  // forms select the same cells.
  std::string plain(rest);
  std::erase(plain, '$');
  if (const auto r = RangeRef::parse(plain)) return Target{on, {*r}, false};

  const std::string_view name = unicode::trim(rest);
  // A sheet prefix restricts the lookup to names scoped to that sheet; workbook-wide names and
  // tables are not considered.
  if (split.sheet) {
    for (const DefinedName& n : wb.names)
      if (n.scope == on && quarn_formula::same_name(n.name, name)) {
        auto t = name_areas(wb, n, on, level);
        if (t) t->named = true;
        return t;
      }
    return std::nullopt;
  }
  // A name that does not resolve to areas, such as one holding a constant, falls through to the
  // table lookup instead of failing here.
  if (const DefinedName* n = wb.name(name, on)) {
    if (auto t = name_areas(wb, *n, on, level)) {
      t->named = true;
      return t;
    }
  }
  // The target is the table's own sheet, which need not be the one the search started from.
  if (const auto at = wb.table(name)) {
    const Sheet* s = wb.sheet(at->first);
    if (s != nullptr && at->second < s->tables.size())
      return Target{at->first, {table_body(s->tables[at->second])}, true};
  }
  return std::nullopt;
}

std::optional<Target> name_areas(const Workbook& wb, const DefinedName& name, std::size_t sheet, int level) {
  // A sheet-scoped name reads its unqualified references on its own sheet, a workbook-wide one on
  // the sheet passed in.
  const std::size_t on = name.scope.value_or(sheet);
  if (wb.sheet(on) == nullptr) return std::nullopt;
  std::string_view formula = unicode::trim(name.formula);
  while (!formula.empty() && formula.front() == '=') formula.remove_prefix(1);
  std::optional<Target> out;
  // The result is all or nothing: one part that is no reference, a part on a different sheet or
  // too many areas makes the whole name unusable as a target.
  for (const std::string& part : reference_parts(formula)) {
    auto t = go_to_target(wb, on, part, level + 1);
    if (!t) return std::nullopt;
    if (!out) {
      out = std::move(t);
    } else {
      if (t->sheet != out->sheet) return std::nullopt;
      out->areas.insert(out->areas.end(), t->areas.begin(), t->areas.end());
    }
    if (out->areas.size() > kMaxAreas) return std::nullopt;
  }
  return out;
}

std::vector<std::string> go_to_names(const Workbook& wb, std::size_t sheet) {
  std::vector<std::string> texts;
  for (const DefinedName& n : wb.names) {
    // Hidden names and names that do not resolve to cells are left out, so the list holds only
    // places that can be visited.
    if (n.hidden || !name_areas(wb, n, sheet, 0)) continue;
    if (n.scope == sheet) {
      texts.push_back(n.name);
    } else if (n.scope) {
      const Sheet* s = wb.sheet(*n.scope);
      if (s != nullptr) texts.push_back(addr::quote_sheet(s->name) + "!" + n.name);
    } else {
      // A workbook-wide name is dropped when this sheet has its own name with the same folded
      // spelling, because typing it plainly is meant for the sheet's name, which is listed
      // already.
      const std::string folded = quarn_formula::fold_name(n.name);
      const bool shadowed = std::any_of(wb.names.begin(), wb.names.end(), [&](const DefinedName& m) {
        return m.scope == sheet && quarn_formula::fold_name(m.name) == folded;
      });
      if (!shadowed) texts.push_back(n.name);
    }
  }
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(texts.size());
  // Sorting by the folded form puts spellings that differ only by folding next to each other,
  // which lets the last loop remove repeats by comparing with the previous entry alone.
  for (auto& t : texts) keyed.emplace_back(quarn_formula::fold_name(t), std::move(t));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& [key, text] : keyed)
    if (out.empty() || !quarn_formula::same_name(out.back(), text)) out.push_back(std::move(text));
  return out;
}

Result<Json> go_to(Session& session, const Json& params) {
  DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const Workbook& wb = *doc->workbook;
  const std::size_t active = doc->active_index().value_or(0);
  if (params::bool_param(params, "list").value_or(false))
    return Json{{"names", go_to_names(wb, active)}, {"recent", doc->goto_recent}};

  auto reference = params::str_param(params, "reference");
  if (!reference) reference = params::str_param(params, "range");
  if (!reference) return std::unexpected(bad("edit.goTo", "missing `reference`"));

  std::optional<std::size_t> target;
  std::vector<RangeRef> areas;
  bool named = false;
  // Each part is resolved from the active sheet, and the first one fixes the sheet for the rest.
  // Nothing is selected until all parts have passed.
  for (const std::string& part : reference_parts(*reference)) {
    auto t = go_to_target(wb, active, part, 0);
    if (!t || (target && *target != t->sheet)) return std::unexpected(EngineError::message(std::string(kInvalid)));
    target = t->sheet;
    named = named || t->named;
    areas.insert(areas.end(), t->areas.begin(), t->areas.end());
    if (areas.size() > kMaxAreas)
      return std::unexpected(EngineError::message(fmt::format("Go To selects at most {} areas.", kMaxAreas)));
  }
  std::string range;
  for (std::size_t i = 0; i < areas.size(); ++i) {
    if (i) range += ',';
    range += areas[i].a1();
  }
  // Built before the selection changes, while `wb` still refers to the workbook the areas were
  // resolved in.
  std::string visit = visit_text(wb, *target, areas);
  auto result = selection::selection_set(session, Json{{"sheet", *target}, {"range", std::move(range)}});
  if (!result) return result;
  // Visits are recorded only on request and after a successful selection; one that used a name or
  // table in any part is left out, as `go_to_names` lists names separately. The document is
  // fetched again because `selection_set` has run on the session since.
  if (params::bool_param(params, "record").value_or(false) && !named)
    if (DocState* now = session.active_doc()) remember(*now, std::move(visit));
  return result;
}

// ---- Go To Special ----

namespace {

using Test = bool (*)(const Sheet&, std::uint32_t, std::uint32_t);

bool in_any(const std::vector<RangeRef>& ranges, CellRef at) {
  return std::any_of(ranges.begin(), ranges.end(), [&](const RangeRef& r) { return r.contains(at); });
}

// The lambdas capture nothing, so they convert to plain function pointers; an unknown kind gives
// no test, which the caller reports as an error.
std::optional<Test> test_of(std::string_view kind) {
  using S = const Sheet&;
  using U = std::uint32_t;
  if (kind == "blanks") return [](S s, U r, U c) { return s.value_ref(r, c) == nullptr || s.value_ref(r, c)->is_empty(); };
  // Formula and Python cells are excluded here and matched by "formulas" instead. The kinds
  // "errors", "numbers" and "text" look only at the value, so calculated results match them too.
  if (kind == "constants")
    return [](S s, U r, U c) {
      const auto* x = s.cell(r, c);
      return x != nullptr && !x->formula && !x->py && !x->value.is_empty();
    };
  if (kind == "formulas")
    return [](S s, U r, U c) {
      const auto* x = s.cell(r, c);
      return x != nullptr && (x->formula || x->py);
    };
  if (kind == "comments" || kind == "notes") return [](S s, U r, U c) { return s.comments.contains(CellRef{r, c}); };
  if (kind == "errors") return [](S s, U r, U c) { const auto* v = s.value_ref(r, c); return v && v->is_error(); };
  if (kind == "numbers") return [](S s, U r, U c) { const auto* v = s.value_ref(r, c); return v && v->is_number(); };
  if (kind == "text") return [](S s, U r, U c) { const auto* v = s.value_ref(r, c); return v && v->is_text(); };
  if (kind == "visible") return [](S s, U r, U c) { return !s.is_row_hidden(r) && !s.is_col_hidden(c); };
  if (kind == "dataValidation")
    return [](S s, U r, U c) {
      return std::any_of(s.validations.begin(), s.validations.end(),
                         [&](const auto& v) { return in_any(v.ranges, CellRef{r, c}); });
    };
  if (kind == "conditionalFormats")
    return [](S s, U r, U c) {
      return std::any_of(s.cond_formats.begin(), s.cond_formats.end(),
                         [&](const auto& f) { return in_any(f.ranges, CellRef{r, c}); });
    };
  return std::nullopt;
}

}  // namespace

Result<Json> go_to_special(Session& session, const Json& params) {
  DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const Sheet* sheet = doc->active();
  if (sheet == nullptr) return std::unexpected(EngineError::no_workbook());
  const std::string kind = params::str_param(params, "kind").value_or("blanks");
  const Selection& sel = doc->selection;

  // A single selected cell means the sheet's used range is searched, or just that cell on a sheet
  // without one; a larger selection limits the search to its bounds.
  RangeRef area = sel.bounds();
  if (sel.ranges.size() == 1 && sel.ranges.front().start == sel.ranges.front().end)
    area = sheet->used_range().value_or(RangeRef::cell(sel.active));

  // These two kinds need no cell scan, so they are answered before the size limit is applied.
  if (kind == "currentRegion") return selection::select_region(session, Json::object());
  if (kind == "lastCell") {
    const CellRef last = sheet->used_range() ? sheet->used_range()->end : CellRef{};
    return selection::selection_set(session, Json{{"cell", last.a1()}});
  }
  if (area.cell_count() > kMaxSearchCells) return std::unexpected(bad("edit.goToSpecial", "range too large"));
  const auto test = test_of(kind);
  if (!test) return std::unexpected(bad("edit.goToSpecial", fmt::format("unknown kind `{}`", kind)));

  std::vector<CellRef> found;
  // The end is tested after the body, so the last row and column are included. The scan goes row
  // by row, which makes the first hit the topmost one and, within that row, the leftmost.
  for (std::uint32_t r = area.start.row;; ++r) {
    for (std::uint32_t c = area.start.col;; ++c) {
      if ((*test)(*sheet, r, c)) found.push_back(CellRef{r, c});
      if (c == area.end.col) break;
    }
    if (r == area.end.row) break;
  }
  if (found.empty()) return std::unexpected(EngineError::message("No cells were found."));
  // Both values are taken before `coalesce` consumes and reorders the hits. `count` is the number
  // of matching cells, not of ranges.
  const std::size_t count = found.size();
  const CellRef first = found.front();
  Selection next;
  next.active = first;
  next.anchor = first;
  next.ranges = coalesce(std::move(found));
  doc->selection = std::move(next);
  return Json{{"selection", doc->selection.text()}, {"count", count}};
}

}  // namespace quarn_engine::cmd::edit::go_to

namespace quarn_engine::cmd::edit {

std::vector<quarn_core::RangeRef> coalesce(std::vector<quarn_core::CellRef> cells) {
  using quarn_core::CellRef;
  using quarn_core::RangeRef;
  // Sorting by column and then row puts vertical neighbours next to each other, so one pass can
  // join them. A1, B1 and A2 become A1:A2 and B1; cells side by side in a row are not merged.
  std::sort(cells.begin(), cells.end(),
            [](const CellRef& a, const CellRef& b) { return a.col != b.col ? a.col < b.col : a.row < b.row; });
  std::vector<RangeRef> runs;
  for (const CellRef& c : cells) {
    // A run grows only when the cell lies directly below its end in the same column. A repeated
    // cell would start a new run, so callers should pass each cell once.
    if (!runs.empty() && runs.back().end.col == c.col && runs.back().start.col == c.col &&
        std::uint64_t{runs.back().end.row} + 1 == c.row) {
      runs.back().end.row = c.row;
      continue;
    }
    // Once the limit is reached, the remaining cells, which lie further down or in later columns,
    // are dropped.
    if (runs.size() == go_to::kMaxAreas) break;
    runs.push_back(RangeRef::cell(c));
  }
  return runs;
}

}  // namespace quarn_engine::cmd::edit
