/*
 * Handles the page setup command by reading JSON parameters into optionals and then copying the
 * present ones into a sheet's print settings. The helpers turn loose input, such as numbers, digit
 * text or column letters, into the zero-based values the settings hold. All reading happens before
 * `tx::edit_sheet`, so a refused parameter returns while the sheet is untouched. Inside the edit
 * the order of the steps matters, since scale, fit counts and `fitToPage` all act on the same fit
 * setting and the last one wins.
 */
#include "engine/cmd/print/page_setup.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/addr.h"
#include "core/json.h"
#include "core/try.h"
#include "core/unicode.h"
#include "engine/page/pagination.h"
#include "engine/params.h"
#include "engine/session_fwd.h"
#include "engine/transaction.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::print {

namespace {

using quarn_core::RangeRef;
using quarn_model::features::PrintSettings;

constexpr std::string_view kId = "pageLayout.pageSetup";
// The position of a key is its index in `PrintSettings::margins`, which the page layout reads in
// the same order; moving one would swap margins.
constexpr std::array<std::string_view, 6> kMarginKeys = {"left", "right", "top", "bottom", "header", "footer"};
// Counted before duplicates are merged, so repeated entries use up the allowance.
constexpr std::size_t kMaxBreaks = 1026;

using Span = std::pair<std::uint32_t, std::uint32_t>;
// none: leave the field; a value: set it (an inner none clears it).
template <class T>
using Change = std::optional<std::optional<T>>;

// A range text with an ignored sheet prefix; null or blank text clears.
Result<Change<RangeRef>> range_change(const Json& params, std::string_view key, std::string_view bad_text,
                                      std::string_view not_text) {
  const Json* v = params::member(params, key);
  if (!v) return Change<RangeRef>();
  // The inner empty optional must be spelled out: a bare `Change<RangeRef>()` would mean leaving
  // the field alone.
  if (v->is_null()) return Change<RangeRef>(std::optional<RangeRef>());
  if (!v->is_string()) return std::unexpected(bad(kId, std::string(not_text)));
  const std::string& text = v->get_ref<const std::string&>();
  if (quarn_core::unicode::trim(text).empty()) return Change<RangeRef>(std::optional<RangeRef>());
  const auto range = RangeRef::parse(quarn_core::addr::split_sheet(text).rest);
  // The message is a parameter, so its format cannot be checked at compile time; `bad_text` must
  // hold one `{}` for the text.
  if (!range) return std::unexpected(bad(kId, fmt::format(fmt::runtime(bad_text), text)));
  return Change<RangeRef>(*range);
}

// Accepts whole values in any JSON number form: 3.0 gives 3, while 2.5 and -1 give nothing. Large
// integers are capped at 2^31 before the cast, which would otherwise wrap 2^32 + 5 to 5.
std::optional<std::uint32_t> whole_number(const Json& v) {
  if (v.is_number_unsigned()) return static_cast<std::uint32_t>(std::min<std::uint64_t>(v.get<std::uint64_t>(), 1u << 31));
  if (v.is_number_integer()) return v.get<long long>() >= 0 ? std::optional(static_cast<std::uint32_t>(std::min<long long>(v.get<long long>(), 1LL << 31))) : std::nullopt;
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (d >= 0 && d == std::floor(d) && d < 4e9) return static_cast<std::uint32_t>(d);
  }
  return std::nullopt;
}

// At most nine digits are read, so the value fits 32 bits and `stoul` cannot throw. " +12 " gives
// 12.
std::optional<std::uint32_t> digits_text(std::string_view t) {
  t = quarn_core::unicode::trim(t);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty() || t.size() > 9 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return static_cast<std::uint32_t>(std::stoul(std::string(t)));
}

// Reads letters as base 26 with digits 1 to 26: "AB" is 1 × 26 + 2 = 28, and "$c" is 3. Three
// letters can still exceed the grid; `breaks` drops those against its limit.
std::optional<std::uint32_t> column_text(std::string_view t) {
  t = quarn_core::unicode::trim(t);
  while (!t.empty() && t.front() == '$') t.remove_prefix(1);
  if (t.empty() || t.size() > 3) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : t) {
    const char l = quarn_core::unicode::ascii_lower(c);
    if (l < 'a' || l > 'z') return std::nullopt;
    n = n * 26 + static_cast<std::uint32_t>(l - 'a' + 1);
  }
  return n;  // one-based
}

// Breaks as one-based numbers n in 2..limit, stored as n − 1; sorted, once each.
std::optional<std::vector<std::uint32_t>> breaks(const Json& params, std::string_view key, bool rows) {
  const Json* v = params::member(params, key);
  // A missing or non-array value leaves the stored breaks alone, whereas an empty array gives an
  // empty list and so clears them.
  if (!v || !v->is_array()) return std::nullopt;
  const std::uint32_t limit = rows ? quarn_core::addr::kMaxRows : quarn_core::addr::kMaxCols;
  std::vector<std::uint32_t> out;
  for (const Json& e : *v) {
    if (out.size() >= kMaxBreaks) break;
    std::optional<std::uint32_t> n = whole_number(e);
    if (!n && e.is_string()) n = rows ? digits_text(e.get_ref<const std::string&>()) : column_text(e.get_ref<const std::string&>());
    // Entries that cannot be read or are out of range are skipped without an error. Number 1 is
    // refused because no line precedes it; 11 is stored as 10, the zero-based line that starts the
    // new page.
    if (n && *n >= 2 && *n <= limit) out.push_back(*n - 1);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Anything that is not a whole number counts as 0, which the layout takes as no limit in that
// direction.
std::uint16_t page_count(const Json& v) { return static_cast<std::uint16_t>(std::min<std::uint32_t>(whole_number(v).value_or(0), 32'767)); }

}  // namespace

Result<Json> page_setup(Session& session, const Json& params) {
  const auto sheet = params::target_sheet(session, params);
  QUARN_TRY(sheet);
  using quarn_model::features::Orientation;
  using quarn_model::features::PageOrder;

  std::optional<Orientation> orientation;
  if (const auto o = params::str_param(params, "orientation")) {
    if (*o != "portrait" && *o != "landscape")
      return std::unexpected(bad(kId, fmt::format("orientation must be portrait or landscape, not `{}`", *o)));
    orientation = *o == "landscape" ? Orientation::Landscape : Orientation::Portrait;
  }
  std::optional<PageOrder> order;
  if (const Json* v = params::member(params, "pageOrder")) {
    // A value that is not text is shown as JSON in the error message.
    const std::string text = v->is_string() ? v->get<std::string>() : quarn_core::json::compact(*v);
    if (!v->is_string() || (text != "downThenOver" && text != "overThenDown"))
      return std::unexpected(bad(kId, fmt::format("pageOrder must be downThenOver or overThenDown, not `{}`", text)));
    order = text == "downThenOver" ? PageOrder::DownThenOver : PageOrder::OverThenDown;
  }
  std::optional<std::string> paper;
  if (const auto p = params::str_param(params, "paper")) {
    if (!pagination::known_paper(*p)) return std::unexpected(bad(kId, fmt::format("unknown paper size `{}`", *p)));
    // Keeps the caller's spelling apart from outer blanks; the lookup above only decides whether
    // the name is known.
    paper = std::string(quarn_core::unicode::trim(*p));
  }
  std::array<std::optional<double>, 6> margins;
  const Json* nested = params::member(params, "margins");
  for (std::size_t i = 0; i < kMarginKeys.size(); ++i) {
    // A key inside `margins` wins over the same key at the top level, decided separately for each
    // margin.
    std::optional<double> m = nested && nested->is_object() ? params::f64_param(*nested, kMarginKeys[i]) : std::nullopt;
    if (!m) m = params::f64_param(params, kMarginKeys[i]);
    if (!m) continue;
    // The negated test refuses NaN as well as negative numbers.
    if (!(*m >= 0))
      return std::unexpected(bad(kId, fmt::format("margin `{}` must be a non-negative number of inches", kMarginKeys[i])));
    margins[i] = std::min(*m, 20.0);
  }
  auto title_rows = range_change(params, "titleRows", "`titleRows` is not a row range: `{}`", "`titleRows` must be text like \"1:2\"");
  QUARN_TRY(title_rows);
  auto title_cols = range_change(params, "titleCols", "`titleCols` is not a column range: `{}`", "`titleCols` must be text like \"A:B\"");
  QUARN_TRY(title_cols);
  auto area = range_change(params, "printArea", "`printArea` is not a range: `{}`", "`printArea` must be a range like \"A1:F50\"");
  QUARN_TRY(area);
  const auto row_breaks = breaks(params, "rowBreaks", true);
  const auto col_breaks = breaks(params, "colBreaks", false);
  std::optional<std::uint16_t> scale;
  // Out-of-range scales are moved to the nearest limit rather than refused: 5 becomes 10, and 87.6
  // rounds to 88.
  if (const auto sc = params::f64_param(params, "scale"))
    scale = static_cast<std::uint16_t>(std::lround(std::clamp(*sc, 10.0, 400.0)));
  // Kept as raw pointers so that presence is known apart from the value; a present but unusable
  // count still sets 0.
  const Json* fit_w = params::member(params, "fitWidth");
  const Json* fit_h = params::member(params, "fitHeight");
  const auto fit_page = params::bool_param(params, "fitToPage");
  const auto header = params::str_param(params, "header");
  const auto footer = params::str_param(params, "footer");
  // Limits text to 255 decoded characters, not bytes, so a multi-byte character is never split.
  const auto cut = [](const std::string& s) {
    std::string out;
    std::size_t i = 0, n = 0;
    while (i < s.size() && n < 255) {
      quarn_core::unicode::append_utf8(out, quarn_core::unicode::decode(s, i));
      ++n;
    }
    return out;
  };
  const auto center_h = params::bool_param(params, "centerH");
  const auto center_v = params::bool_param(params, "centerV");
  const auto gridlines = params::bool_param(params, "gridlines");
  const auto headings = params::bool_param(params, "headings");

  PrintSettings after;
  auto done = tx::edit_sheet(session, *sheet, [&](tx::Ctx&, tx::Sheet& sh) -> Result<void> {
    PrintSettings& p = sh.print;
    if (orientation) p.orientation = *orientation;
    if (paper) p.paper = *paper;
    for (std::size_t i = 0; i < 6; ++i)
      if (margins[i]) p.margins[i] = *margins[i];
    // The layout ignores the scale while a fit is set, so giving a scale must drop the fit. A fit
    // count in the same request then sets it again: scale 80 with `fitWidth` 2 ends as a fit of 2
    // by 1.
    if (scale) {
      p.scale = *scale;
      p.fit_to.reset();
    }
    // A count that is not given keeps its stored value, or becomes 1 when there was no fit.
    if (fit_w || fit_h) {
      const std::uint16_t w = fit_w ? page_count(*fit_w) : p.fit_to ? p.fit_to->first : 1;
      const std::uint16_t h = fit_h ? page_count(*fit_h) : p.fit_to ? p.fit_to->second : 1;
      p.fit_to = std::pair{w, h};
    }
    // Runs last of the three, so it overrides both the scale's reset and the counts.
    if (fit_page) {
      if (*fit_page)
        p.fit_to = std::pair<std::uint16_t, std::uint16_t>{1, 1};
      else
        p.fit_to.reset();
    }
    if (center_h) p.center_h = *center_h;
    if (center_v) p.center_v = *center_v;
    if (gridlines) p.gridlines = *gridlines;
    if (headings) p.headings = *headings;
    if (header) p.header = cut(*header);
    if (footer) p.footer = cut(*footer);
    // The stars peel off the result, then whether to change, then whether there is a value; a
    // cleared area becomes an empty list.
    if (*area) p.set_print_areas(**area ? std::vector{***area} : std::vector<RangeRef>{});
    // Only the rows of the range are kept, so "A1:C2" gives rows 0 to 1; the columns below work
    // the same way.
    if (*title_rows) p.title_rows = **title_rows ? std::optional(Span{(**title_rows)->start.row, (**title_rows)->end.row}) : std::nullopt;
    if (*title_cols) p.title_cols = **title_cols ? std::optional(Span{(**title_cols)->start.col, (**title_cols)->end.col}) : std::nullopt;
    if (row_breaks) p.row_breaks = *row_breaks;
    if (col_breaks) p.col_breaks = *col_breaks;
    if (order) p.page_order = *order;
    // Copied once every field is set, so the answer shows the complete settings, unchanged fields
    // included.
    after = p;
    return {};
  });
  QUARN_TRY(done);
  return quarn_core::json::to_tree(after);
}

}  // namespace quarn_engine::cmd::print
