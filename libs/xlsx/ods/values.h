#pragma once
// What an OpenDocument cell holds, as one value and number format: the
// value type and value attribute of the cell element, else the text of its
// paragraphs. Formulas are never kept: a formula cell becomes its saved
// result, and what cannot be converted keeps its displayed text (or raw
// value) as text, with one warning for the whole import.
//
//   ods::CellValues values(wb.styles, report);
//   Cell c = values.finish(draft);  // {Number 45306, "yyyy-mm-dd"} for a date

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/cell.h"
#include "model/style/style.h"
#include "xlsx/report.h"

namespace quarn_xlsx::ods {

// The parts of a closed cell element that decide its value.
struct CellDraft {
  std::optional<std::string> value_type;  // calcext "error", else office:value-type
  std::optional<std::string> value;       // the office attribute the type selects
  std::string text;                       // the paragraphs, joined by line feeds
  std::uint32_t paragraphs = 0;
  bool has_formula = false;
};

// A date or date-time and the format code it gets ("yyyy-mm-dd" or
// "yyyy-mm-dd hh:mm:ss.000"), as a serial of the 1900 date system.
struct DateValue {
  double serial = 0;
  std::string_view code;
};
std::optional<DateValue> parse_date(std::string_view text);
// An ISO 8601 duration of days, hours, minutes and seconds, in days.
std::optional<double> parse_duration(std::string_view text);
// Digits, or digits "." digits; nothing else.
std::optional<double> decimal(std::string_view text);

// Turns drafts into cells for one import; each format code is derived at
// most once.
class CellValues {
 public:
  CellValues(quarn_model::style::StyleTable& styles, ReadReport& report) : styles_(styles), report_(report) {}

  quarn_model::Cell finish(const CellDraft& draft);

 private:
  quarn_model::Cell unsupported(const CellDraft& draft);
  quarn_model::style::StyleId format(std::string_view code);

  quarn_model::style::StyleTable& styles_;
  ReadReport& report_;
  std::vector<std::pair<std::string_view, quarn_model::style::StyleId>> formats_;
};

}  // namespace quarn_xlsx::ods
