#pragma once
// Date and time functions: the category's table of registry rows and the
// readers every date function shares.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "functions/registry.h"

namespace quarn_functions::date {

// Date arguments are accepted below this serial (1 January 10000 in the
// 1900 system) in both date systems.
inline constexpr double kSerialLimit = 2'958'466.0;

// The category's rows in registry order, built afresh on each call (the
// registry calls it once).
std::vector<FnSpec> specs();

// Date argument i as a serial: an array by its first element, Empty 0,
// logicals 1/0, text by the typed-input grammar in `ds` (else #VALUE!),
// errors returned; #NUM! outside 0 <= x < kSerialLimit. Not rounded.
std::expected<double, CellError> serial_arg(std::span<const Arg> args, std::size_t i, DateSystem ds);
// One value read as serial_arg reads an argument.
std::expected<double, CellError> serial_of(const Value& v, DateSystem ds);

// What the typed-input grammar finds in a date or time written as text.
struct ParsedText {
  double number;
  std::string_view format;  // the implied number format
};
// The first argument read as date or time text (DATEVALUE, TIMEVALUE):
// errors returned, anything but text #VALUE!, and #VALUE! unless the text
// reads as a number whose implied format shows a day, an hour or a year.
std::expected<ParsedText, CellError> parsed_text(std::span<const Arg> args, CallContext& ctx);

// 0 Sunday ... 6 Saturday for any whole serial, the system's own epoch
// weekday included (1900: serial 1 a Sunday; 1904: serial 0 a Friday).
int weekday_index(int64_t serial, DateSystem ds);

}  // namespace quarn_functions::date
