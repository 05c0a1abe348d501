/*
 * Implements the print-area and header/footer helpers of PrintSettings and the JSON codecs for
 * page setup and for row or column information. The print area is stored as a first area plus a
 * list of the rest, and the helpers join and split the two so that callers can work with one
 * ordered list. Each codec passes one field table to both read_record and write_record; members
 * left out of a table have no JSON form. Margins have a codec of their own, which checks the float
 * range but keeps double precision.
 */
#include "model/features/page_setup.h"

#include <cfloat>
#include <cmath>
#include <tuple>

#include "core/core_json.h"
#include "core/try.h"
#include "model/features/json_support.h"
#include "model/record_text.h"

namespace quarn_model::features {

// The JSON codec uses the same name table, so a changed spelling here also changes the saved form.
std::string_view name(Orientation o) { return record_text::name_of(o, kOrientationNames); }

std::string_view name(PageOrder o) { return record_text::name_of(o, kPageOrderNames); }

std::vector<quarn_core::RangeRef> PrintSettings::print_areas() const {
  std::vector<quarn_core::RangeRef> out;
  // Without a first area the result is empty, even if `more_print_areas` still holds entries.
  if (!print_area) return out;
  out.push_back(*print_area);
  out.insert(out.end(), more_print_areas.begin(), more_print_areas.end());
  return out;
}

// Splits the list so that print_areas() gives it back unchanged: areas A, B, C leave A in
// `print_area` and B, C in `more_print_areas`.
void PrintSettings::set_print_areas(std::vector<quarn_core::RangeRef> areas) {
  if (areas.empty()) {
    print_area.reset();
    more_print_areas.clear();
    return;
  }
  // The first area is copied out before the erase, which shifts the others down over it.
  print_area = areas.front();
  areas.erase(areas.begin());
  more_print_areas = std::move(areas);
}

bool PrintSettings::has_header_footer() const {
  return !header.empty() || !footer.empty() || !first_header.empty() || !first_footer.empty() ||
         !even_header.empty() || !even_footer.empty();
}

}  // namespace quarn_model::features

namespace quarn_core::json {

namespace {

using quarn_model::features::LineInfo;
using quarn_model::features::PrintSettings;
using quarn_model::features::jsonx::FiniteF32;

// Exactly six numbers within the range of a float; fewer is an invalid
// length, more trailing characters.
struct Margins {
  using T = std::array<double, 6>;
  static Result<T> read(Reader& r) {
    auto k = r.peek();
    QUARN_TRY(k);
    if (*k != Kind::Array) return std::unexpected(r.invalid_type("an array of length 6"));
    if (auto b = r.begin_array(); !b) return std::unexpected(std::move(b.error()));
    T out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
      auto more = r.next_element();
      QUARN_TRY(more);
      // An early end reports how many numbers were present: an array of four fails with i at 4.
      if (!*more) return std::unexpected(r.invalid_length(i, "an array of length 6"));
      auto v = r.read_double("f32");
      QUARN_TRY(v);
      // The range of a float, the digits as given.
      auto f = FiniteF32::from(r, *v);
      QUARN_TRY(f);
      // The float serves only as a range check for ordinary values, so 0.7 stays the double 0.7
      // and not its nearest float. A number just past FLT_MAX takes the clamped value instead.
      out[i] = std::fabs(*v) <= static_cast<double>(FLT_MAX) ? *v : *f;
    }
    // Only the closing bracket may follow the sixth number.
    if (auto e = r.end_array(out.size()); !e) return std::unexpected(std::move(e.error()));
    return out;
  }
  static void write(Writer& w, const T& m) {
    w.begin_array();
    for (double x : m) w.f64(x);
    w.end_array();
  }
};

using OptF32 = quarn_model::features::jsonx::OptFiniteF32;

// The order here is also the order of the values in the array form, so moving an entry changes how
// such documents read, and the defaulted fields belong at the end. `more_print_areas`,
// `first_page_number` and `source` are left out, so a setup with three print areas writes just the
// first.
constexpr auto kPrintFields = std::make_tuple(
    field("orientation", &PrintSettings::orientation), field("paper", &PrintSettings::paper),
    field<Margins>("margins", &PrintSettings::margins), field("print_area", &PrintSettings::print_area),
    field("title_rows", &PrintSettings::title_rows), field("title_cols", &PrintSettings::title_cols),
    field("scale", &PrintSettings::scale), field("fit_to", &PrintSettings::fit_to),
    field("gridlines", &PrintSettings::gridlines), field("headings", &PrintSettings::headings),
    field("center_h", &PrintSettings::center_h), field("center_v", &PrintSettings::center_v),
    field("header", &PrintSettings::header), field("footer", &PrintSettings::footer),
    field("row_breaks", &PrintSettings::row_breaks), field("col_breaks", &PrintSettings::col_breaks),
    field("different_first", &PrintSettings::different_first).defaulted(),
    field("different_odd_even", &PrintSettings::different_odd_even).defaulted(),
    field("first_header", &PrintSettings::first_header).defaulted(),
    field("first_footer", &PrintSettings::first_footer).defaulted(),
    field("even_header", &PrintSettings::even_header).defaulted(),
    field("even_footer", &PrintSettings::even_footer).defaulted(),
    field("hf_scale_with_doc", &PrintSettings::hf_scale_with_doc).defaulted(),
    field("hf_align_with_margins", &PrintSettings::hf_align_with_margins).defaulted(),
    field("page_order", &PrintSettings::page_order).defaulted());

// `size` goes through OptF32, which refuses numbers that would turn into an infinity.
// `file_width`, `descent`, the thick-border flags and `best_fit` are not listed and so are not
// written.
constexpr auto kLineFields = std::make_tuple(
    field<OptF32>("size", &LineInfo::size), field("hidden", &LineInfo::hidden), field("outline", &LineInfo::outline),
    field("collapsed", &LineInfo::collapsed), field("style", &LineInfo::style),
    field("custom", &LineInfo::custom).defaulted());

}  // namespace

Result<PrintSettings> Codec<PrintSettings>::read(Reader& r) {
  return read_record<PrintSettings>(r, "PrintSettings", kPrintFields);
}
void Codec<PrintSettings>::write(Writer& w, const PrintSettings& p) { write_record(w, p, kPrintFields); }

Result<LineInfo> Codec<LineInfo>::read(Reader& r) { return read_record<LineInfo>(r, "LineInfo", kLineFields); }
void Codec<LineInfo>::write(Writer& w, const LineInfo& l) { write_record(w, l, kLineFields); }

}  // namespace quarn_core::json

