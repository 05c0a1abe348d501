#pragma once
// Typed input: text as a user types it, read into a value with the number
// format that the way of writing implies.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/date.h"
#include "core/value.h"

namespace quarn_core::parse {

struct Parsed {
  value::Value value;
  std::optional<std::string_view> format;  // one of the fixed codes below
};

struct Numeric {
  double number;
  std::optional<std::string_view> format;
};

struct Time {
  double fraction;  // of a day
  bool seconds;
  bool ampm;
};

Parsed parse_input(std::string_view text, DateSystem ds);
std::optional<Numeric> parse_numeric(std::string_view text, DateSystem ds);
std::optional<double> parse_number_text(std::string_view text);
std::optional<double> parse_number_text_in(std::string_view text, DateSystem ds);
bool number_stored_as_text(std::string_view text);

std::optional<Numeric> parse_plain(std::string_view text);
std::optional<std::string> parenthesized(std::string_view text);
std::optional<double> parse_fraction(std::string_view text);
std::optional<Time> parse_time(std::string_view text);
std::optional<double> plain_number(std::string_view text);
std::optional<Numeric> parse_date(std::string_view text, DateSystem ds);
std::optional<uint32_t> month_from_name(std::string_view text);

}  // namespace quarn_core::parse
