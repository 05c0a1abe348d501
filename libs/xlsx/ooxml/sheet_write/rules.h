#pragma once
// The rule elements of a worksheet part: one cfRule per conditional format
// (with the formulas the text, blank, error and date-period kinds stand
// for, and the value objects of scales, bars and icon sets), the x14 pieces
// of solid data bars, and one dataValidation per validation rule.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/features/cf_value.h"
#include "model/features/cond_format.h"
#include "model/features/validation.h"
#include "model/style/style.h"

namespace quarn_xlsx::sheet_write::rules {

using quarn_model::features::CfValueKind;
using quarn_model::features::CondFormat;
using quarn_model::features::Validation;
using quarn_model::style::Style;

// The id linking a solid data bar's cfRule to its x14 extension entry:
// "{00000000-0000-0000-0000-" + the priority in 12 digits + "}".
std::string solid_bar_id(std::uint32_t priority);

// One cfRule element; differential formats are registered in `dxfs`. A
// data bar with `ext_id` links to the kept extension entry of that id.
std::string cf_rule_xml(const CondFormat& cf, std::uint32_t priority, std::vector<Style>& dxfs,
                        std::string_view ext_id = {});
// One cfvo element.
std::string cfvo_xml(const CfValueKind& v);
// One x14:cfvo element.
std::string x14_cfvo(const CfValueKind& v);

// One dataValidation element.
std::string validation_xml(const Validation& v);
// A rule formula as element text: a literal list ("a,b") kept as written,
// anything else without "=" in the file spelling; escaped.
std::string validation_formula(std::string_view text);

}  // namespace quarn_xlsx::sheet_write::rules
