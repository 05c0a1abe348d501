/*
 * Copies the print-related elements of a sheet part into the sheet's print settings, one function
 * per element and independent of each other. Numbers are clamped, replaced by a default or skipped
 * when out of range, so a damaged value does not stop the read. What the model has no field for is
 * kept beside it: leftover pageSetup attributes in the print source, when there is one, and
 * gridLinesSet as ready attribute text.
 */
#include "xlsx/parts/page_setup.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/addr.h"
#include "core/numtext.h"
#include "core/unicode.h"
#include "xlsx/parts/tables.h"

namespace quarn_xlsx::sheet_read {

namespace uc = quarn_core::unicode;
using quarn_model::features::Orientation;
using quarn_model::features::PageOrder;

bool is_true(const xml::El& el, std::string_view key) { return el.attr_bool(key).value_or(false); }
bool not_false(const xml::El& el, std::string_view key) { return el.attr_bool(key).value_or(true); }

std::optional<double> attr_float(const xml::El& el, std::string_view key) {
  auto v = el.attr(key);
  if (!v) return std::nullopt;
  std::string_view t = uc::trim(*v);
  // The sign is taken off first so that it also applies to the words below: "-INF" gives negative
  // infinity.
  bool neg = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    neg = t[0] == '-';
    t.remove_prefix(1);
  }
  auto x = quarn_core::numtext::parse_decimal(t);
  if (!x) {
    if (uc::eq_ignore_ascii_case(t, "inf") || uc::eq_ignore_ascii_case(t, "infinity"))
      x = std::numeric_limits<double>::infinity();
    else if (uc::eq_ignore_ascii_case(t, "nan"))
      x = std::numeric_limits<double>::quiet_NaN();
    else
      return std::nullopt;
  }
  return neg ? -*x : *x;
}

std::string kept_settings(const xml::El& el, std::initializer_list<Setting> settings) {
  std::string out;
  for (const Setting& k : settings) {
    std::optional<std::uint32_t> v;
    if (k.max == 0) {
      if (const auto b = el.attr_bool(k.name)) v = *b ? 1 : 0;
    } else if (const auto n = el.attr_u32(k.name); n && *n <= k.max) {
      v = n;
    }
    // A setting without a fallback is written whenever it is readable. With fallback 1, a flag
    // read as false gives name="0" and one read as true gives nothing.
    if (v && v != k.fallback) out += fmt::format(R"( {}="{}")", k.name, *v);
  }
  return out;
}

void read_page_setup(const xml::El& el, bool fit_to_page, Sheet& sheet) {
  auto& p = sheet.print;
  const auto orientation = el.attr("orientation");
  // Any other value, "portrait" included, leaves the orientation as it was, whereas the page order
  // is set every time.
  if (orientation == std::optional<std::string_view>("landscape")) p.orientation = Orientation::Landscape;
  p.page_order = el.attr("pageOrder") == std::optional<std::string_view>("overThenDown") ? PageOrder::OverThenDown
                                                                                      : PageOrder::DownThenOver;
  bool known_paper = false;
  if (auto code = el.attr_u32("paperSize"))
    if (auto name = tables::paper_name(*code)) {
      p.paper = std::string(*name);
      known_paper = true;
    }
  if (p.source) {
    // What the fields below do not hold is kept as written.
    auto& src = *p.source;
    src.setup = true;
    src.orientation = orientation == "portrait" || orientation == "landscape";
    // Cleared so that reading a second pageSetup does not pile up attributes from the first.
    src.attrs.clear();
    for (const auto& [key, value] : el.attrs) {
      // An attribute counts as held only if a field takes it: an unknown paper code, or the fit
      // counts without fit_to_page, stay in the kept list.
      const bool held = key == "pageOrder" || key == "scale" || key == "id" || (key == "paperSize" && known_paper) ||
                        (fit_to_page && (key == "fitToWidth" || key == "fitToHeight")) ||
                        (key == "orientation" && src.orientation);
      if (!held) src.attrs.emplace_back(key, value);
    }
  }
  // A zero scale is no scale: the page prints at 100%.
  if (auto scale = el.attr_u32("scale"); scale && *scale != 0)
    p.scale = static_cast<std::uint16_t>(std::clamp<std::uint32_t>(*scale, 10, 400));
  // firstPageNumber counts only with useFirstPageNumber set, and is 1 if it can't be read;
  // otherwise no number remains from before.
  p.first_page_number.reset();
  if (el.attr_bool("useFirstPageNumber").value_or(false))
    p.first_page_number = el.attr_i64("firstPageNumber").value_or(1);
  if (fit_to_page) {
    auto pages = [&](std::string_view key) {
      // A missing count means one page. Zero passes through unchanged, and the cap keeps the value
      // within 16 bits.
      return static_cast<std::uint16_t>(std::min<std::uint32_t>(el.attr_u32(key).value_or(1), 32767));
    };
    p.fit_to = std::pair{pages("fitToWidth"), pages("fitToHeight")};
  }
}

void read_page_margins(const xml::El& el, Sheet& sheet) {
  if (sheet.print.source) sheet.print.source->margins = true;
  // The order is the index order of print.margins, so the two must change together.
  static constexpr std::string_view kKeys[] = {"left", "right", "top", "bottom", "header", "footer"};
  for (std::size_t k = 0; k < 6; ++k) {
    auto v = attr_float(el, kKeys[k]);
    // The finite test comes before the clamp, which would turn infinity into 50 and let NaN
    // through. A margin that fails it keeps its earlier value.
    if (v && std::isfinite(*v)) sheet.print.margins[k] = std::clamp(*v, 0.0, 50.0);
  }
}

void read_print_options(const xml::El& el, Sheet& sheet) {
  sheet.kept.print_options = kept_settings(el, {{"gridLinesSet", 0, 1}});
  sheet.print.gridlines = is_true(el, "gridLines");
  sheet.print.headings = is_true(el, "headings");
  sheet.print.center_h = is_true(el, "horizontalCentered");
  sheet.print.center_v = is_true(el, "verticalCentered");
}

void read_header_footer(const xml::El& el, Sheet& sheet) {
  auto& p = sheet.print;
  auto text = [&](std::string_view key) {
    const xml::El* c = el.child(key);
    // A missing child gives empty text, which replaces what the sheet held; longer text is cut to
    // its first 255 characters.
    return c ? uc::first_chars(c->text, 255) : std::string();
  };
  p.header = text("oddHeader");
  p.footer = text("oddFooter");
  p.even_header = text("evenHeader");
  p.even_footer = text("evenFooter");
  p.first_header = text("firstHeader");
  p.first_footer = text("firstFooter");
  p.different_first = is_true(el, "differentFirst");
  p.different_odd_even = is_true(el, "differentOddEven");
  // These two flags are on when absent, unlike the two above.
  p.hf_scale_with_doc = not_false(el, "scaleWithDoc");
  p.hf_align_with_margins = not_false(el, "alignWithMargins");
}

void read_breaks(const xml::El& el, bool rows, Sheet& sheet) {
  // The highest id accepted is one below the sheet's size; zero and larger ids are dropped one by
  // one.
  const std::uint32_t top = rows ? quarn_core::addr::kMaxRows - 1 : quarn_core::addr::kMaxCols - 1;
  std::vector<std::uint32_t> ids;
  for (const xml::El& brk : el.kids("brk"))
    if (auto id = brk.attr_u32("id"); id && *id >= 1 && *id <= top) ids.push_back(*id);
  (rows ? sheet.print.row_breaks : sheet.print.col_breaks) = std::move(ids);
}

}  // namespace quarn_xlsx::sheet_read
