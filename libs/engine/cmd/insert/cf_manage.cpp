/*
 * Lists, edits and clears the conditional-format rules of one sheet. Changes go through one helper
 * that runs them in a transaction and compares the rule list before and after, so the functions
 * that change rules need not report whether they did anything. Managing rules without an edit key
 * only reads. List order is what counts: a delete or move works on positions, and the stored
 * priorities are rewritten from them.
 */
#include "engine/cmd/insert/cf_manage.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/addr.h"
#include "core/json.h"
#include "core/try.h"
#include "engine/base/rule_formulas.h"
#include "engine/history.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::insert {

namespace {

namespace f = quarn_model::features;
using quarn_core::CellRef;
using quarn_core::RangeRef;

bool overlaps(const RangeRef& a, const RangeRef& b) {
  // Both ends are inclusive: rows 1-3 and 3-5 meet, rows 1-3 and 4-6 do not. The columns must meet
  // as well.
  return a.start.row <= b.end.row && b.start.row <= a.end.row && a.start.col <= b.end.col && b.start.col <= a.end.col;
}

std::optional<CellRef> anchor_of(const std::vector<RangeRef>& ranges) {
  return RangeRef::top_left(ranges.begin(), ranges.end());
}

// Drops the areas of each rule that meet a cleared area, re-anchoring the
// rules that keep some; rules left without areas go.
void clear_areas(std::vector<f::CondFormat>& rules, const std::vector<RangeRef>& cleared) {
  for (f::CondFormat& cf : rules) {
    // Taken before any area goes, because the rebase needs the old and the new anchor. With areas
    // A1:A5 and C3:C9, clearing A1 drops the first area whole and moves the anchor from A1 to C3.
    const std::optional<CellRef> before = anchor_of(cf.ranges);
    std::erase_if(cf.ranges, [&](const RangeRef& area) {
      return std::ranges::any_of(cleared, [&](const RangeRef& c) { return overlaps(area, c); });
    });
    const std::optional<CellRef> after = anchor_of(cf.ranges);
    if (before && after && *before != *after)
      rule_formulas::rebase_cf_formulas(cf.rule, before->row, before->col, after->row, after->col);
  }
  std::erase_if(rules, [](const f::CondFormat& cf) { return cf.ranges.empty(); });
}

// An index parameter that names a rule of a list of `count`.
std::optional<std::size_t> rule_index(const Json& params, std::string_view key, std::size_t count) {
  const std::optional<std::uint32_t> i = params::u32_param(params, key);
  // An index equal to `count` is already out: with three rules, 0 to 2 pass and 3 gives nothing.
  if (!i || *i >= count) return std::nullopt;
  return static_cast<std::size_t>(*i);
}

void edit_rules(std::vector<f::CondFormat>& rules, const Json& params) {
  // Each step works on the list as the step before left it, so move indexes count the list after
  // the delete. With rules A, B, C, `delete` 0 and `moveUp` 1 give C, B.
  if (auto i = rule_index(params, "delete", rules.size())) rules.erase(rules.begin() + static_cast<std::ptrdiff_t>(*i));
  if (auto i = rule_index(params, "moveUp", rules.size()); i && *i >= 1) std::swap(rules[*i - 1], rules[*i]);
  if (auto i = rule_index(params, "moveDown", rules.size()); i && *i + 1 < rules.size())
    std::swap(rules[*i], rules[*i + 1]);
  // Runs even when no index named a rule, so priorities 2, 5 become 1, 2.
  for (std::size_t k = 0; k < rules.size(); ++k) rules[k].priority = static_cast<std::uint32_t>(k + 1);
}

Json listing(const quarn_model::sheet::Sheet* sheet) {
  Json items = Json::array();
  if (sheet == nullptr) return Json{{"rules", std::move(items)}};
  for (const f::CondFormat& cf : sheet->cond_formats) {
    Json areas = Json::array();
    for (const RangeRef& r : cf.ranges) areas.push_back(r.a1());
    items.push_back(Json{{"ranges", std::move(areas)}, {"rule", quarn_core::json::to_tree(cf.rule)}});
  }
  return Json{{"rules", std::move(items)}};
}

// Runs `change` on the sheet's rules in one edit; a run that leaves them as
// they were leaves no undo step.
template <class F>
Result<Json> edit_sheet_rules(Session& session, std::size_t index, F&& change) {
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const WorkbookRef before = doc->workbook;
  bool changed = false;
  auto done = tx::edit_sheet(session, index, [&](tx::Ctx&, tx::Sheet& sheet) -> Result<void> {
    std::vector<f::CondFormat>& rules = sheet.cond_formats;
    // A full copy, compared by value below, so steps that cancel out are no change: `moveUp` 1
    // with `moveDown` 0 swaps the same pair twice.
    const std::vector<f::CondFormat> old = rules;
    change(rules);
    changed = rules != old;
    return {};
  });
  QUARN_TRY(done);
  if (!changed)
    if (DocState* now = session.active_doc()) history::keep_unchanged(*now, before);
  return Json(nullptr);
}

}  // namespace

Result<Json> clear_cf(Session& session, const Json& params) {
  auto sheet = params::target_sheet(session, params);
  QUARN_TRY(sheet);
  const bool whole_sheet = params::bool_param(params, "sheet").value_or(false);
  // Resolved even for a whole-sheet clear, so a refused range fails the call either way.
  auto cleared = params::target_ranges(session, params);
  QUARN_TRY(cleared);
  return edit_sheet_rules(session, *sheet, [&](std::vector<f::CondFormat>& rules) {
    if (whole_sheet)
      rules.clear();
    else
      clear_areas(rules, *cleared);
  });
}

Result<Json> manage_cf(Session& session, const Json& params) {
  auto sheet = params::target_sheet(session, params);
  QUARN_TRY(sheet);
  // The presence of a key decides, not whether its index names a rule: `delete` with an index past
  // the end still takes the edit path and answers null, not the list.
  const bool edits = std::ranges::any_of(std::array<std::string_view, 3>{"delete", "moveUp", "moveDown"},
                                         [&](std::string_view key) { return params::member(params, key) != nullptr; });
  if (edits)
    return edit_sheet_rules(session, *sheet, [&](std::vector<f::CondFormat>& rules) { edit_rules(rules, params); });
  auto doc = session.doc();
  QUARN_TRY(doc);
  return listing((*doc)->workbook->sheet(*sheet));
}

}  // namespace quarn_engine::cmd::insert
