#pragma once
// Conditional formats and data validations of a worksheet part.
//
// Each `cfRule` of a `conditionalFormatting` element becomes one
// CondFormat; a rule carrying a 2010 extension id is remembered in the
// context's x14_ids so that the worksheet reader can match the extension's
// data-bar settings to it. Validations come in the base form (ranges in an
// attribute, formulas as text) and the 2010 extension form (ranges and
// formulas as child elements); both read here.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "model/features/cf_value.h"
#include "model/features/cond_format.h"
#include "model/features/validation.h"
#include "model/sheet.h"
#include "xlsx/ooxml/read.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::sheet_read::rules {

using quarn_model::features::CfOperator;
using quarn_model::features::CfValueKind;
using quarn_model::features::Validation;
using quarn_model::sheet::Sheet;

// Rule cells (over all of a sheet's rules, each rule's counted within the
// sheet's used range) past which rules are dropped.
inline constexpr std::uint64_t kMaxCfCells = 4'000'000;

void read_cf(read::ImportContext& ctx, const xml::El& el, Sheet& sheet);
CfValueKind cfvo(const xml::El& el);
std::vector<CfValueKind> cfvos(const xml::El& el);
CfOperator cf_op(std::optional<std::string_view> text);
// None when the rule covers no readable range.
std::optional<Validation> read_validation(const xml::El& el);

}  // namespace quarn_xlsx::sheet_read::rules
