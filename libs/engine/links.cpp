/*
 * Sorts a hyperlink target by its text alone, and separately judges whether one leads out of a
 * given workbook. classify trims the target and then tests in a fixed order, where the first match
 * decides; text without a well-formed scheme ends as a Place. outside doesn't build on classify:
 * it asks the workbook for names, tables and sheets first.
 */
#include "engine/links.h"

#include <fmt/format.h>

#include "core/addr.h"
#include "core/unicode.h"
#include "engine/params.h"
#include "model/workbook.h"

namespace quarn_engine::links {

namespace unicode = quarn_core::unicode;

namespace {

bool has_control(std::string_view t) {
  for (std::size_t i = 0; i < t.size();) {
    // decode moves i on, so controls from 0x80 to 0x9F are found as characters, not as bytes
    // within longer ones.
    const char32_t c = unicode::decode(t, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

bool is_scheme_char(char c) { return unicode::is_ascii_alnum(c) || c == '+' || c == '-' || c == '.'; }

// Characters no sheet name holds: a prefix with one of them names a file.
bool names_no_sheet(std::string_view part) { return part.find_first_of("#*:[\\]/?") != std::string_view::npos; }

}  // namespace

LinkTarget classify(std::string_view target) {
  const std::string_view t = unicode::trim(target);
  if (has_control(t)) return Refused{"The link contains control characters."};
  // "//host/x" has no colon, so tested later it would pass as a Place.
  if (t.starts_with("\\\\") || t.starts_with("//")) return Refused{"Links to network locations aren't opened."};
  // A1:C5 holds a colon but is no scheme.
  if (quarn_core::RangeRef::parse(t)) return Place{std::string(t)};

  const std::size_t colon = t.find(':');
  if (colon == std::string_view::npos || colon == 0) return Place{std::string(t)};
  const std::string_view scheme = t.substr(0, colon);
  if (!unicode::is_ascii_alpha(scheme.front())) return Place{std::string(t)};
  for (char c : scheme) {
    if (!is_scheme_char(c)) return Place{std::string(t)};
  }

  const std::string lower = unicode::ascii_lower(scheme);
  const bool allowed = lower == "http" || lower == "https" || lower == "mailto";
  // A bare "mailto:" falls through to the refusal.
  if (allowed && !unicode::trim(t.substr(colon + 1)).empty()) return Link{std::string(t)};
  return Refused{
      fmt::format("Links of type \"{}:\" aren't opened. Only http, https and mailto links are allowed.", lower)};
}

bool outside(const quarn_model::workbook::Workbook& workbook, std::size_t sheet, std::string_view target) {
  const std::string_view t = unicode::trim(target);
  if (t.starts_with('#')) return false;
  if (workbook.name(t, sheet) != nullptr || workbook.table(t)) return false;
  const auto split = quarn_core::addr::split_sheet(t);
  if (!split.sheet) return !quarn_core::RangeRef::parse(t);
  // "[b.xlsx]S!A1" is outside by its bracket, unless the workbook has a sheet of that name.
  if (!params::find_sheet(workbook, *split.sheet) && names_no_sheet(*split.sheet)) return true;
  return !quarn_core::RangeRef::parse(split.rest);
}

}  // namespace quarn_engine::links
