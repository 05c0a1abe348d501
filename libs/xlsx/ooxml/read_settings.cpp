// The small readers of the workbook part: properties, the workbook view in
// force and sheet names made valid and unique.

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "model/sheet_name.h"
#include "xlsx/ooxml/read.h"
#include "xlsx/ooxml/sheet_read.h"

namespace quarn_xlsx::read {

using quarn_core::date::DateSystem;
using quarn_model::workbook::CalcMode;
using quarn_model::workbook::ShowObjects;
using quarn_model::workbook::Workbook;

namespace {

// Null when no child has the name. Of several children with one name the earliest wins and the
// rest are ignored.
const xml::El* first(std::span<const xml::El> children, std::string_view name) {
  for (const xml::El& c : children)
    if (c.name == name) return &c;
  return nullptr;
}

bool is_true(const xml::El& el, std::string_view key) { return el.attr_bool(key).value_or(false); }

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
  // Set outside the workbookPr branch: a file without that element still gets a date system, and a
  // ctx.date1904 that was already true on entry stays true, because nothing here clears it.
  workbook.date_system = ctx.date1904 ? DateSystem::D1904 : DateSystem::D1900;
  if (const xml::El* calc = first(children, "calcPr")) {
    const std::string_view mode = calc->attr("calcMode").value_or("");
    workbook.calc.mode = mode == "autoNoTable" ? CalcMode::AutomaticExceptTables
                         : mode == "manual"    ? CalcMode::Manual
                                               : CalcMode::Automatic;
    workbook.calc.iterative = is_true(*calc, "iterate");
    // A count of 0 becomes 1 and 40000 becomes 32767; without a readable count the workbook keeps
    // the limit it had.
    if (auto count = calc->attr_u32("iterateCount"))
      workbook.calc.max_iterations = *count == 0 ? 1 : std::min<std::uint32_t>(*count, 32767);
    if (auto delta = calc->attr_f64("iterateDelta")) workbook.calc.max_change = std::fabs(*delta);
    // Only a written false turns this on: a missing fullPrecision gives an empty optional, which
    // is not equal to optional(false).
    workbook.calc.precision_as_displayed = calc->attr_bool("fullPrecision") == std::optional<bool>(false);
  }
  if (const xml::El* prot = first(children, "workbookProtection")) {
    workbook.protected_structure = is_true(*prot, "lockStructure");
    // A password without lockStructure is not read, so a password is held only while the structure
    // is protected.
    workbook.structure_password =
        workbook.protected_structure ? sheet_read::read_password(*prot, "workbook") : std::nullopt;
  }
}

// The taken names are collected from the workbook on every call, so a sheet has to be in the
// workbook before the next name is asked for, or two sheets could get the same one.
std::string unique_name(const Workbook& workbook, std::string_view name, std::size_t position) {
  return quarn_model::sheet_name::unique(name, position, quarn_model::sheet_name::taken_in(workbook));
}

}  // namespace quarn_xlsx::read
