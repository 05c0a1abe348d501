// The sheet object of the JSON document; its feature lists are compiled in
// the document_*.cpp files beside this one (document_parts.h).

#include "model/document.h"

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "core/core_json.h"
#include "core/try.h"
#include "model/cellmap.h"
#include "model/document_parts.h"
#include "model/features/json_support.h"
#include "model/style/style_json.h"

namespace quarn_core::json {

namespace {

namespace sheet = quarn_model::sheet;
namespace features = quarn_model::features;
using quarn_model::document_parts::Elsewhere;
using quarn_model::features::jsonx::FiniteF32;
using sheet::LineMap;
using sheet::Sheet;

// ---- sheets ----

// A sheet member whose codec is compiled in a file of its own.
template <class M>
constexpr auto part(std::string_view key, M Sheet::*member) {
  return field<Elsewhere<M>>(key, member);
}

// The keys that same_record compares as records rather than as text.
constexpr auto kSheetBulk = std::make_tuple(
    field("name", &Sheet::name), field("cells", &Sheet::cells),
    field<quarn_model::picture_map::Codec>("cell_pictures", &Sheet::cell_pictures)
        .defaulted()
        .skip_if(+[](const Sheet& s) { return s.cell_pictures.empty(); }),
    field("cols", &Sheet::cols), field("rows", &Sheet::rows));
constexpr auto kSheetRest = std::make_tuple(
    field<FiniteF32>("default_col_width", &Sheet::default_col_width),
    field<FiniteF32>("default_row_height", &Sheet::default_row_height), field("merges", &Sheet::merges),
    field("freeze", &Sheet::freeze), field("tab_color", &Sheet::tab_color), field("visibility", &Sheet::visibility),
    field("show_gridlines", &Sheet::show_gridlines), field("show_headings", &Sheet::show_headings),
    field("show_formulas", &Sheet::show_formulas), field("show_zeros", &Sheet::show_zeros),
    field("show_outline_symbols", &Sheet::show_outline_symbols).defaulted(),
    field("summary_below", &Sheet::summary_below).defaulted(),
    field("summary_right", &Sheet::summary_right).defaulted(), field("right_to_left", &Sheet::right_to_left),
    field("zoom", &Sheet::zoom), part("cond_formats", &Sheet::cond_formats),
    part("validations", &Sheet::validations), field<Elsewhere<decltype(Sheet::tables), quarn_model::document_parts::SharedListCodec<features::Table>>>(
        "tables", &Sheet::tables),
    part("autofilter", &Sheet::autofilter),
    field<Elsewhere<decltype(Sheet::comments), quarn_model::document_parts::CommentsCodec>>("comments",
                                                                                           &Sheet::comments),
    field<Elsewhere<decltype(Sheet::hyperlinks), quarn_model::document_parts::HyperlinksCodec>>(
        "hyperlinks", &Sheet::hyperlinks),
    part("charts", &Sheet::charts), part("images", &Sheet::images), part("shapes", &Sheet::shapes),
    part("sparklines", &Sheet::sparklines), part("slicers", &Sheet::slicers).defaulted(),
    part("pivots", &Sheet::pivots).defaulted(), part("protection", &Sheet::protection),
    part("edit_ranges", &Sheet::edit_ranges).defaulted().skip_if(+[](const Sheet& s) {
      return s.edit_ranges.empty();
    }),
    part("print", &Sheet::print), field("view_active", &Sheet::view_active),
    field("view_top_left", &Sheet::view_top_left), field("view", &Sheet::view).defaulted());
constexpr auto kSheetFields = std::tuple_cat(kSheetBulk, kSheetRest);
static_assert(std::tuple_size_v<decltype(kSheetFields)> == 38);

}  // namespace

// ---- line maps ----

// A key is one line's index ("7"), as documents have always been written;
// only a run longer than kLinesPerKey lines is one key of its first and last
// index ("0-16383"), so a run from one file element or one command costs a
// bounded number of entries however many lines it spans.
constexpr std::uint32_t kLinesPerKey = 64;

Result<LineMap> Codec<LineMap>::read(Reader& r) {
  LineMap out;
  auto s = read_object(r, "a map", [&](std::string_view key, Reader& rr) -> Status {
    const std::size_t dash = key.find('-', 1);
    auto first = numeric_key(rr, key.substr(0, dash), UINT32_MAX, "u32");
    QUARN_TRY(first);
    auto last = dash == std::string_view::npos ? first : numeric_key(rr, key.substr(dash + 1), UINT32_MAX, "u32");
    QUARN_TRY(last);
    if (*last < *first) return std::unexpected(rr.key_error("invalid value: a line range runs backwards"));
    auto info = Codec<features::LineInfo>::read(rr);
    QUARN_TRY(info);
    out.assign(static_cast<std::uint32_t>(*first), static_cast<std::uint32_t>(*last), *info);
    return {};
  });
  QUARN_TRY(s);
  return out;
}

void Codec<LineMap>::write(Writer& w, const LineMap& m) {
  w.begin_object();
  for (const sheet::Run& run : m) {
    if (run.count() > kLinesPerKey) {
      w.key(fmt::format("{}-{}", run.first, run.last));
      Codec<features::LineInfo>::write(w, run.info);
      continue;
    }
    for (std::uint64_t i = run.first; i <= run.last; ++i) {
      w.key(fmt::format("{}", i));
      Codec<features::LineInfo>::write(w, run.info);
    }
  }
  w.end_object();
}

// ---- sheets ----

// Starting from a new sheet gives the read record a fresh id and the
// defaults of the keys that may be missing; the runtime fields stay empty.
Sheet Codec<Sheet>::initial() { return Sheet(std::string()); }

Result<Sheet> Codec<Sheet>::read(Reader& r) { return read_record<Sheet>(r, "Sheet", kSheetFields); }
void Codec<Sheet>::write(Writer& w, const Sheet& s) { write_record(w, s, kSheetFields); }

}  // namespace quarn_core::json

namespace quarn_model::document {

namespace {
// The sheet's keys past the bulky ones, as one compact text.
std::string rest_text(const sheet::Sheet& s) {
  json::Writer w(json::Layout::Compact);
  json::write_record(w, s, json::kSheetRest);
  return w.take_text();
}
}  // namespace

bool same_record(const sheet::Sheet& a, const sheet::Sheet& b) {
  if (&a == &b) return true;
  if (a.id != b.id || a.sheet_id != b.sheet_id || a.preserved != b.preserved || a.name != b.name) return false;
  // The cells first: most edits change one, and the band walk stops there.
  if (!a.cells.same_cells(b.cells)) return false;
  const auto same_picture = [](const auto& x, const auto& y) {
    return x.first == y.first && (x.second.same(y.second) || (x.second && y.second && *x.second == *y.second));
  };
  if (!std::ranges::equal(a.cell_pictures, b.cell_pictures, same_picture)) return false;
  if (!(a.cols == b.cols) || !(a.rows == b.rows)) return false;
  if (a.spill_values != b.spill_values || a.spill_ranges != b.spill_ranges) return false;
  if (a.kept_cond_formats != b.kept_cond_formats || a.ignored_errors != b.ignored_errors || a.kept != b.kept)
    return false;
  return rest_text(a) == rest_text(b);
}

}  // namespace quarn_model::document
