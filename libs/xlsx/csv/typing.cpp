/*
 * Turns one field into a cell value and, for some, a number format: empty fields and unparsed text
 * leave first, then the column's date rule is tried, and what it does not recognise as a date goes
 * to the general parser.
 */
#include "xlsx/csv/typing.h"

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "core/parse.h"
#include "core/value.h"

namespace quarn_xlsx::csv {

Typed FieldTyper::type(std::string_view field, std::size_t col) const {
  if (field.empty()) return {};
  if (!opt_.parse_values) return {quarn_core::Value::text(field), std::nullopt};
  const DateRule rule = col < rules_.size() ? rules_[col] : DateRule::NoDates;
  if (rule != DateRule::NoDates) {
    if (auto nd = numeric_date(field, opt_.date_system)) {
      std::optional<double> serial;
      if (rule == DateRule::DayFirst)
        serial = nd->day_first;
      else if (rule != DateRule::Conflicting)
        serial = nd->month_first;
      // A date in a Conflicting column, or one without a serial in the column's order, stays text
      // and never reaches parse_input.
      if (!serial) return {quarn_core::Value::text(field), std::nullopt};
      if (nd->time) return {quarn_core::Value::number(*serial + *nd->time), quarn_core::parse::kFmtDateTime};
      return {quarn_core::Value::number(*serial), quarn_core::parse::kFmtMonthDayYear};
    }
  }
  auto parsed = quarn_core::parse::parse_input(field, opt_.date_system);
  return {std::move(parsed.value), parsed.format};
}

}  // namespace quarn_xlsx::csv
