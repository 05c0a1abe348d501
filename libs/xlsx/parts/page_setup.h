#pragma once
// The page setup of a worksheet or chart sheet part: `pageSetup`,
// `pageMargins`, `printOptions`, `headerFooter` and the page breaks into
// the sheet's print settings, values clamped to the model's ranges; and
// the attribute readers the worksheet's other small elements share.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "model/sheet.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::sheet_read {

using quarn_model::sheet::Sheet;

// ---- page setup ----

void read_page_setup(const xml::El& el, bool fit_to_page, Sheet& sheet);
void read_page_margins(const xml::El& el, Sheet& sheet);
void read_print_options(const xml::El& el, Sheet& sheet);
void read_header_footer(const xml::El& el, Sheet& sheet);
// `rowBreaks` when `rows`, else `colBreaks`.
void read_breaks(const xml::El& el, bool rows, Sheet& sheet);

// ---- attributes ----

// A flag attribute, false or true when absent.
bool is_true(const xml::El& el, std::string_view key);
bool not_false(const xml::El& el, std::string_view key);
// A trimmed attribute read as a double, infinite and NaN included.
std::optional<double> attr_float(const xml::El& el, std::string_view key);

// A kept setting: a flag, or a count no greater than `max`, and the value
// a reader assumes without it.
struct Setting {
  std::string_view name;
  std::uint32_t max = 0;  // 0: a flag
  std::optional<std::uint32_t> fallback;
};

// ` name="value"` for each of `settings` the element has with a readable
// value other than its fallback, written as a number so a damaged value is
// left out.
std::string kept_settings(const xml::El& el, std::initializer_list<Setting> settings);

}  // namespace quarn_xlsx::sheet_read
