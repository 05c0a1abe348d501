// The small readers of the workbook part: properties, the workbook view in
// force, sheet names made valid and unique, print areas and titles.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "core/addr.h"
#include "core/unicode.h"
#include "model/sheet_name.h"
#include "xlsx/ooxml/read.h"
#include "xlsx/ooxml/sheet_read.h"

namespace quarn_xlsx::read {

namespace uc = quarn_core::unicode;
using quarn_core::RangeRef;
using quarn_core::date::DateSystem;
using quarn_model::workbook::CalcMode;
using quarn_model::workbook::ShowObjects;
using quarn_model::workbook::Workbook;

namespace {

const xml::El* first(std::span<const xml::El> children, std::string_view name) {
  for (const xml::El& c : children)
    if (c.name == name) return &c;
  return nullptr;
}

bool is_true(const xml::El& el, std::string_view key) { return el.attr_bool(key).value_or(false); }

// The text after the last "!", with every "$" removed.
std::string bare_reference(std::string_view text) {
  text = uc::trim(text);
  text = quarn_core::addr::split_sheet(text).rest;
  std::string out;
  for (char c : text)
    if (c != '$') out.push_back(c);
  return out;
}

// Digits only, one optional leading "+", within 32 bits.
std::optional<std::uint32_t> line_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s)
    if (!uc::is_ascii_digit(c)) return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// One to three letters as a zero-based column index.
std::optional<std::uint32_t> column_letters(std::string_view s) {
  if (s.empty() || s.size() > 3) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s) {
    const char u = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    if (u < 'A' || u > 'Z') return std::nullopt;
    v = v * 26 + static_cast<std::uint32_t>(u - 'A' + 1);
  }
  return v - 1;
}

}  // namespace

void read_workbook_properties(ImportContext& ctx, Workbook& workbook, std::span<const xml::El> children) {
  if (const xml::El* pr = first(children, "workbookPr")) {
    if (is_true(*pr, "date1904")) ctx.date1904 = true;
    const std::string_view objects = pr->attr("showObjects").value_or("");
    workbook.show_objects = objects == "placeholders" ? ShowObjects::Placeholders
                            : objects == "none"       ? ShowObjects::None
                                                      : ShowObjects::All;
    workbook.code_name = std::string(pr->attr("codeName").value_or(""));
  }
  workbook.date_system = ctx.date1904 ? DateSystem::D1904 : DateSystem::D1900;
  if (const xml::El* calc = first(children, "calcPr")) {
    const std::string_view mode = calc->attr("calcMode").value_or("");
    workbook.calc.mode = mode == "autoNoTable" ? CalcMode::AutomaticExceptTables
                         : mode == "manual"    ? CalcMode::Manual
                                               : CalcMode::Automatic;
    workbook.calc.iterative = is_true(*calc, "iterate");
    if (auto count = calc->attr_u32("iterateCount"))
      workbook.calc.max_iterations = *count == 0 ? 1 : std::min<std::uint32_t>(*count, 32767);
    if (auto delta = calc->attr_f64("iterateDelta")) workbook.calc.max_change = std::fabs(*delta);
    workbook.calc.precision_as_displayed = calc->attr_bool("fullPrecision") == std::optional<bool>(false);
  }
  if (const xml::El* prot = first(children, "workbookProtection")) {
    workbook.protected_structure = is_true(*prot, "lockStructure");
    workbook.structure_password =
        workbook.protected_structure ? sheet_read::read_password(*prot, "workbook") : std::nullopt;
  }
}

std::string unique_name(const Workbook& workbook, std::string_view name, std::size_t position) {
  return quarn_model::sheet_name::unique(name, position, quarn_model::sheet_name::taken_in(workbook));
}

std::optional<RangeRef> parse_print_area(std::string_view text) {
  return RangeRef::parse(bare_reference(text.substr(0, text.find(','))));
}

std::pair<LineSpan, LineSpan> parse_print_titles(std::string_view text) {
  LineSpan rows, cols;
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t comma = text.find(',', i);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string area = bare_reference(text.substr(i, comma - i));
    i = comma + 1;
    const std::size_t colon = area.find(':');
    if (colon == std::string::npos) continue;
    const std::string_view left = std::string_view(area).substr(0, colon);
    const std::string_view right = std::string_view(area).substr(colon + 1);
    auto l = line_number(left);
    auto r = line_number(right);
    if (l && r) {
      if (*l >= 1 && *l <= *r && *r <= quarn_core::addr::kMaxRows) rows = std::pair{*l - 1, *r - 1};
      continue;
    }
    auto lc = column_letters(left);
    auto rc = column_letters(right);
    if (lc && rc && *lc <= quarn_core::addr::kMaxCols - 1 && *rc <= quarn_core::addr::kMaxCols - 1 && *lc <= *rc)
      cols = std::pair{*lc, *rc};
  }
  return {rows, cols};
}

}  // namespace quarn_xlsx::read
