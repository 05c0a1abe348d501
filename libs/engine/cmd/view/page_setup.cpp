/*
 * Edits the page setup of the active sheet and handles its background picture. Most commands read
 * their parameters into locals, then hand a small change to a shared helper that opens the
 * transaction, finds the active sheet and applies the change to its print settings; they reply
 * with null. The background works on the sheet's images instead: it is removed in a transaction of
 * its own, but added by running the picture command, whose reply is passed on.
 */
#include "engine/cmd/view/page_setup.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/try.h"
#include "core/unicode.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/features/page_setup.h"
#include "model/sheet.h"

namespace quarn_engine::cmd::view::page_setup {

namespace {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_model::features::Orientation;
using quarn_model::features::PrintSettings;

// The mark that tells a background from other pictures: `background` writes it on insert and
// matches it exactly on clear, so both must use the same text.
constexpr std::string_view kBackgroundAlt = "Sheet background";

// One edit of the active sheet's page setup.
template <class F>
Result<Json> edit_print(Session& session, F&& change) {
  // `change` has no way to report a failure, so callers make the checks that can fail before they
  // come here.
  if (session.active_doc() == nullptr) return std::unexpected(EngineError::no_workbook());
  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    auto sheet = ctx.sheet_mut(static_cast<std::size_t>(ctx.workbook.active_sheet()));
    QUARN_TRY(sheet);
    change((*sheet)->print);
    return {};
  });
  QUARN_TRY(done);
  return Json(nullptr);
}

using Margins = std::array<double, 6>;
// Inches, in the order of kMarginKeys: left, right, top, bottom, header, footer.
constexpr std::array<std::pair<std::string_view, Margins>, 3> kPresets = {{
    {"normal", {0.7, 0.7, 0.75, 0.75, 0.3, 0.3}},
    {"wide", {1.0, 1.0, 1.0, 1.0, 0.5, 0.5}},
    {"narrow", {0.25, 0.25, 0.75, 0.75, 0.3, 0.3}},
}};
// The position of a key is its index in `p.margins`, so reordering this list would write values to
// the wrong sides.
constexpr std::array<std::string_view, 6> kMarginKeys = {"left", "right", "top", "bottom", "header", "footer"};

// A page count: a non-negative whole number up to 32,767, else 0.
std::uint16_t pages(const Json& params, std::string_view key) {
  // The cap comes before the cast: 70,000 becomes 32,767, where a bare cast to 16 bits would wrap
  // it to 4,464.
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(params::u32_param(params, key).value_or(0), 32'767));
}

using Span = std::pair<std::uint32_t, std::uint32_t>;
// What one key of the print titles asks: none to leave the setting, else
// the new value (none to remove it).
Result<std::optional<std::optional<Span>>> title_param(const Json& params, std::string_view key, bool rows) {
  // The outer optional says whether the key was given, the inner one holds the new value. An
  // absent key must stay apart from null, since the first keeps the titles and the second removes
  // them.
  const Json* v = params.is_object() ? params::member(params, key) : nullptr;
  if (v == nullptr) return std::optional<std::optional<Span>>();
  if (v->is_null()) return std::optional<std::optional<Span>>(std::optional<Span>());
  if (!v->is_string())
    return std::unexpected(
        bad("pageLayout.printTitles", fmt::format("`{}` must be text like \"1:2\" or \"A:A\"", key)));
  const auto& text = v->get_ref<const std::string&>();
  if (quarn_core::unicode::trim(text).empty()) return std::optional<std::optional<Span>>(std::optional<Span>());
  const auto range = RangeRef::parse(text);
  if (!range)
    return std::unexpected(bad("pageLayout.printTitles", fmt::format("`{}` is not a range: `{}`", key, text)));
  // One axis is kept and the other dropped: for rows, "B2:D3" means the same as rows 2 to 3.
  const Span span = rows ? Span{range->start.row, range->end.row} : Span{range->start.col, range->end.col};
  return std::optional<std::optional<Span>>(span);
}

// Adds a break unless it is 0 or there already; the list ends sorted.
void insert_break(std::vector<std::uint32_t>& list, std::uint32_t at) {
  if (at == 0 || std::find(list.begin(), list.end(), at) != list.end()) return;
  list.push_back(at);
  std::sort(list.begin(), list.end());
}

}  // namespace

Result<Json> orientation(Session& session, const Json& params) {
  // The match is exact, so "Landscape" with a capital gives portrait, as a missing value does.
  const Orientation value =
      params::str_param(params, "orientation") == "landscape" ? Orientation::Landscape : Orientation::Portrait;
  return edit_print(session, [&](PrintSettings& p) { p.orientation = value; });
}

Result<Json> paper(Session& session, const Json& params) {
  std::string name = params::str_param(params, "paper").value_or("Letter");
  return edit_print(session, [&](PrintSettings& p) { p.paper = name; });
}

// An unknown preset name leaves `preset` empty, and then just the numbers apply. Sides that
// neither names keep their present margin. Preset "wide" with top 2 gives 1, 1, 2, 1, 0.5, 0.5.
Result<Json> margins(Session& session, const Json& params) {
  std::optional<Margins> preset;
  if (const auto name = params::str_param(params, "preset"))
    for (const auto& [key, values] : kPresets)
      if (key == *name) preset = values;
  return edit_print(session, [&](PrintSettings& p) {
    if (preset) p.margins = *preset;
    for (std::size_t i = 0; i < kMarginKeys.size(); ++i)
      if (const auto inches = params::f64_param(params, kMarginKeys[i]))
        p.margins[i] = std::clamp(*inches, 0.0, 20.0);
  });
}

// A scale drops the stored page fit, but `width` or `height` in the same request sets it again
// afterwards. Scale 85 with width 1 therefore stores both 85 and the pair (1, 0), the missing
// height counting as 0.
Result<Json> scale_fit(Session& session, const Json& params) {
  const auto scale = params::f64_param(params, "scale");
  const bool fit = params::member(params, "width") != nullptr || params::member(params, "height") != nullptr;
  return edit_print(session, [&](PrintSettings& p) {
    if (scale) {
      // Clamped first, so the value fits 16 bits; the cast then drops the fraction, and 87.9 is
      // stored as 87.
      p.scale = static_cast<std::uint16_t>(std::clamp(*scale, 10.0, 400.0));
      p.fit_to.reset();
    }
    if (fit) p.fit_to = std::make_pair(pages(params, "width"), pages(params, "height"));
  });
}

Result<Json> print_area(Session& session, const Json& params) {
  const bool clear = params::bool_param(params, "clear").value_or(false);
  // Resolved even when `clear` is set, so a range that fails to resolve stops a clear request too.
  auto range = params::target_range(session, params);
  QUARN_TRY(range);
  return edit_print(session, [&](PrintSettings& p) {
    p.set_print_areas(clear ? std::vector<quarn_core::RangeRef>{} : std::vector{*range});
  });
}

// Both keys are parsed before the edit opens, so a bad `cols` cannot leave `rows` changed on its
// own.
Result<Json> print_titles(Session& session, const Json& params) {
  auto rows = title_param(params, "rows", true);
  QUARN_TRY(rows);
  auto cols = title_param(params, "cols", false);
  QUARN_TRY(cols);
  return edit_print(session, [&](PrintSettings& p) {
    // The first star opens the Result and the second the outer optional; what is assigned is the
    // inner optional, which may be empty and then removes the titles.
    if (*rows) p.title_rows = **rows;
    if (*cols) p.title_cols = **cols;
  });
}

// `reset` wins over the other two, and `remove` counts only without `insert`; a request with none
// of them inserts. Both axes are handled together: cell C5 has row index 4 and column index 2, so
// it adds 4 to the row breaks and 2 to the column breaks, while A5 adds a row break alone.
Result<Json> breaks(Session& session, const Json& params) {
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  auto cell = params::cell_param(session, params, "cell");
  QUARN_TRY(cell);
  const CellRef at = cell->value_or(doc->selection.active);
  const bool insert = params::bool_param(params, "insert").value_or(false);
  const bool remove = params::bool_param(params, "remove").value_or(false);
  const bool reset = params::bool_param(params, "reset").value_or(false);
  return edit_print(session, [&](PrintSettings& p) {
    if (reset) {
      p.row_breaks.clear();
      p.col_breaks.clear();
    } else if (remove && !insert) {
      // Erasing an index that is not in the list changes nothing, so removing at a cell without
      // breaks is no error.
      std::erase(p.row_breaks, at.row);
      std::erase(p.col_breaks, at.col);
    } else {
      insert_break(p.row_breaks, at.row);
      insert_break(p.col_breaks, at.col);
    }
  });
}

Result<Json> background(Session& session, const Json& params) {
  // Only an explicit true clears; an absent or false `clear` goes on to the insert.
  if (params.is_object() && params::bool_param(params, "clear") == true) {
    if (session.active_doc() == nullptr) return std::unexpected(EngineError::no_workbook());
    auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
      auto sheet = ctx.sheet_mut(static_cast<std::size_t>(ctx.workbook.active_sheet()));
      QUARN_TRY(sheet);
      std::erase_if((*sheet)->images, [](const auto& image) { return image.alt == kBackgroundAlt; });
      return {};
    });
    QUARN_TRY(done);
    return Json(nullptr);
  }
  // Works on a copy, since `params` is const, and overwrites any `alt` and `at` the caller sent.
  // Parameters that are not an object start as an empty one.
  Json copy = params.is_object() ? params : Json::object();
  copy["alt"] = kBackgroundAlt;
  copy["at"] = "A1";
  return session.execute("insert.picture", std::move(copy));
}

}  // namespace quarn_engine::cmd::view::page_setup
