/*
 * Turns the JSON parameters of pivot commands into the PivotTable and the options they mean,
 * without changing the session. find_pivot yields a pair of indices and pivot_at turns such a pair
 * into the definition; the pair holds positions, not an identity, so it goes stale once sheets or
 * PivotTables are added, removed or reordered. The word readers lower-case their text and search
 * fixed tables. Those returning an optional leave a missing or unknown word to the caller, while
 * those returning a Result put the caller's `context` into the error.
 */
#include "engine/cmd/pivot/params.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "core/unicode.h"
#include "engine/pivot/refresh.h"
#include "engine/session.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::pivot {

namespace {

using quarn_core::unicode::eq_ignore_ascii_case;
using quarn_model::PivotTable;

// A key that reads as a whole number is tested against the id alone and does not fall back to the
// name. Any key that is neither a number nor text matches nothing.
bool matches(const PivotTable& p, const Json& key) {
  if (const auto id = whole_number(key)) return p.id == *id;
  if (key.is_string()) return eq_ignore_ascii_case(p.name, key.get_ref<const std::string&>());
  return false;
}

}  // namespace

Result<PivotAt> find_pivot(const Session& session, const Json& params) {
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const auto& wb = *doc->workbook;
  const std::size_t active = wb.active_sheet();
  const Json* key = ::quarn_engine::params::member(params, "pivot");
  // An explicit JSON null counts as absent and takes the active-cell route below.
  if (key != nullptr && !key->is_null()) {
    // With three sheets and sheet 1 active the order is 1, 0, 2, so a name used on several sheets
    // means the active sheet's PivotTable first.
    std::vector<std::size_t> order;
    // Leaving out an active index beyond the last sheet keeps each lookup below within the sheet
    // count.
    if (active < wb.sheet_count()) order.push_back(active);
    for (std::size_t i = 0; i < wb.sheet_count(); ++i)
      if (i != active) order.push_back(i);
    for (std::size_t s : order) {
      const auto& pivots = wb.sheet(s)->pivots;
      for (std::size_t i = 0; i < pivots.size(); ++i)
        if (matches(pivots[i], *key)) return PivotAt{s, i};
    }
    // Text is taken raw because dump() would add JSON quotes; a number such as 7 is dumped as it
    // stands.
    const std::string shown = key->is_string() ? key->get<std::string>() : key->dump();
    return std::unexpected(bad("pivot", fmt::format("no PivotTable `{}`", shown)));
  }
  // The search by key can do without a valid active sheet, but the fallback reads that sheet
  // directly.
  if (active >= wb.sheet_count()) return std::unexpected(EngineError::no_workbook());
  const auto& pivots = wb.sheet(active)->pivots;
  if (pivots.empty())
    return std::unexpected(EngineError::message(
        "There is no PivotTable on this sheet: select a cell in a PivotTable, or pass `pivot` (its name or id)."));
  const auto at = doc->selection.active;
  // A PivotTable with no last_range can't hold the cell and is passed over; where reports overlap,
  // the earlier one wins.
  for (std::size_t i = 0; i < pivots.size(); ++i)
    if (pivots[i].last_range && pivots[i].last_range->contains(at)) return PivotAt{active, i};
  // The list is known to be non-empty here, so the subtraction can't wrap.
  return PivotAt{active, pivots.size() - 1};
}

// The caller's `params` stays as it was; a value already under `key` is replaced, and anything but
// an object is dropped for an empty one.
Json with(const Json& params, std::string_view key, Json value) {
  Json out = params.is_object() ? params : Json::object();
  out[std::string(key)] = std::move(value);
  return out;
}

// The pointer borrows from the workbook, so use it before that sheet's PivotTables change. The
// sheet index is tested first because the second test reads the sheet.
Result<const quarn_model::PivotTable*> pivot_at(const quarn_model::Workbook& workbook, PivotAt at) {
  if (at.first >= workbook.sheet_count() || at.second >= workbook.sheet(at.first)->pivots.size())
    return std::unexpected(other(std::string(quarn_engine::pivot::kNoSuchPivot)));
  return &workbook.sheet(at.first)->pivots[at.second];
}

EngineError other(std::string text) { return EngineError::message(std::move(text)); }

}  // namespace quarn_engine::cmd::pivot

namespace quarn_engine::cmd::pivot::params {

namespace {

using quarn_core::unicode::ascii_lower;
using quarn_model::PivotDateGroup;
using quarn_model::PivotFunc;

// Only `text` is lower-cased, so the table's words must be in lower case themselves: an entry
// "Sum" could not be found. Missing, empty and unknown text all give nullopt.
template <class T, std::size_t N>
std::optional<T> lookup(const std::array<std::pair<std::string_view, T>, N>& words, std::optional<std::string_view> text) {
  if (!text || text->empty()) return std::nullopt;
  const std::string lower = ascii_lower(*text);
  for (const auto& [word, v] : words)
    if (word == lower) return v;
  return std::nullopt;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kAreas = {{
    {"row", "rows"},
    {"rows", "rows"},
    {"cols", "columns"},
    {"column", "columns"},
    {"columns", "columns"},
    {"data", "values"},
    {"value", "values"},
    {"values", "values"},
    {"filter", "filters"},
    {"filters", "filters"},
}};

// "count" and "counta" both mean Count; counting numbers alone has its own spellings, one of them
// with a space.
constexpr std::array<std::pair<std::string_view, PivotFunc>, 16> kFuncs = {{
    {"sum", PivotFunc::Sum},
    {"count", PivotFunc::Count},
    {"counta", PivotFunc::Count},
    {"average", PivotFunc::Average},
    {"avg", PivotFunc::Average},
    {"mean", PivotFunc::Average},
    {"max", PivotFunc::Max},
    {"min", PivotFunc::Min},
    {"product", PivotFunc::Product},
    {"countnumbers", PivotFunc::CountNumbers},
    {"countnums", PivotFunc::CountNumbers},
    {"count numbers", PivotFunc::CountNumbers},
    {"stddev", PivotFunc::StdDev},
    {"stddevp", PivotFunc::StdDevP},
    {"var", PivotFunc::Var},
    {"varp", PivotFunc::VarP},
}};

// "none" and "ungroup" are found words whose value is None, which differs from the nullopt of an
// unknown word.
constexpr std::array<std::pair<std::string_view, PivotDateGroup>, 10> kGroups = {{
    {"none", PivotDateGroup::None},
    {"ungroup", PivotDateGroup::None},
    {"year", PivotDateGroup::Years},
    {"years", PivotDateGroup::Years},
    {"quarter", PivotDateGroup::Quarters},
    {"quarters", PivotDateGroup::Quarters},
    {"month", PivotDateGroup::Months},
    {"months", PivotDateGroup::Months},
    {"day", PivotDateGroup::Days},
    {"days", PivotDateGroup::Days},
}};

}  // namespace

// "Data" becomes "data" and then "values". Empty text is reported as an unknown area, not a
// missing one, and the error shows the word in lower case.
Result<std::string> area_param(std::string_view context, std::optional<std::string_view> text) {
  if (!text) return std::unexpected(bad(context, "missing `area` (rows|columns|values|filters)"));
  if (const auto area = lookup(kAreas, text); area) return std::string(*area);
  return std::unexpected(bad(context, fmt::format("unknown area `{}` (rows|columns|values|filters)", ascii_lower(*text))));
}

std::optional<PivotFunc> func_param(std::optional<std::string_view> text) { return lookup(kFuncs, text); }

std::optional<PivotDateGroup> group_param(std::optional<std::string_view> text) { return lookup(kGroups, text); }

// Here an unknown word is an error that quotes the text as it was given; a result of None is a
// success and asks for no grouping.
Result<PivotDateGroup> grouping_text(std::string_view context, std::string_view text) {
  if (const auto g = group_param(text)) return *g;
  return std::unexpected(bad(context, fmt::format("unknown grouping `{}` (years|quarters|months|days|none)", text)));
}

std::optional<std::size_t> position_param(const Json& params, std::string_view key) {
  return ::quarn_engine::params::u32_param(params, key);
}

Result<std::string> field_param(std::string_view context, const Json& params) {
  if (const auto f = text_param(params, "field")) return std::string(*f);
  return std::unexpected(bad(context, "missing `field`"));
}

// Test the Result first, then the optional inside it: no `func` text is a success holding nullopt,
// while an unknown word is an error.
Result<std::optional<PivotFunc>> func_text(std::string_view context, const Json& params) {
  const auto text = text_param(params, "func");
  if (!text) return std::nullopt;
  const auto func = func_param(*text);
  if (!func) return std::unexpected(bad(context, fmt::format("unknown function `{}`", *text)));
  return func;
}

bool replace_param(const Json& params) {
  return ::quarn_engine::params::bool_param(params, "replace").value_or(false);
}

}  // namespace quarn_engine::cmd::pivot::params
