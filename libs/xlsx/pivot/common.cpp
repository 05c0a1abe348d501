/*
 * Turns cell values into the identities and texts pivot caches use, and translates summary
 * functions to and from their file names. key and label both reduce an array to its scalar first,
 * so an item's identity and its caption come from the same value. Nothing here holds state, so the
 * functions can be called in any order.
 */
#include "xlsx/pivot/common.h"

#include <array>
#include <bit>

#include <fmt/format.h>

#include "core/numtext.h"
#include "core/unicode.h"

namespace quarn_xlsx::pivot {

namespace unicode = quarn_core::unicode;
using quarn_model::PivotFunc;

Key key(const Value& raw) {
  const Value v = raw.is_array() ? raw.scalar() : raw;
  Key k;
  switch (v.kind()) {
    case Value::Kind::Number:
      k.kind = Key::Kind::Number;
      // 0 and -0 are equal but differ in their bits, so both are stored as 0.0 to stay one item.
      k.bits = std::bit_cast<std::uint64_t>(v.as_number() == 0 ? 0.0 : v.as_number());
      break;
    case Value::Kind::Text:
      k.kind = Key::Kind::Text;
      k.text = unicode::lower(v.as_text());
      break;
    case Value::Kind::Bool:
      k.kind = Key::Kind::Bool;
      k.bits = v.as_bool() ? 1 : 0;
      break;
    case Value::Kind::Error:
      k.kind = Key::Kind::Error;
      k.text = std::string(quarn_core::value::error_text(v.as_error()));
      break;
    // Every other kind keeps the default key, so all of them share the one empty item.
    default:
      break;
  }
  return k;
}

std::string label(const Value& raw) {
  const Value v = raw.is_array() ? raw.scalar() : raw;
  switch (v.kind()) {
    case Value::Kind::Number:
      return quarn_core::value::number_to_text(v.as_number());
    case Value::Kind::Text:
      return std::string(v.as_text());
    case Value::Kind::Bool:
      return v.as_bool() ? "TRUE" : "FALSE";
    case Value::Kind::Error:
      return std::string(quarn_core::value::error_text(v.as_error()));
    default:
      return "(blank)";
  }
}

std::optional<std::string> iso(DateSystem ds, double serial) {
  const auto dt = quarn_core::date::datetime_from_serial(ds, serial);
  if (!dt) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", dt->year, dt->month, dt->day, dt->hour, dt->minute,
                     dt->second);
}

std::string mdy(DateSystem ds, double serial) {
  const auto dt = quarn_core::date::datetime_from_serial(ds, serial);
  if (!dt) return quarn_core::value::number_to_text(serial);
  return fmt::format("{}/{}/{}", dt->month, dt->day, dt->year);
}

namespace {
// The order must match the enumerators of PivotFunc: func_from casts a position in this list to
// the enum, and func_name indexes the list by it.
constexpr std::array<std::string_view, 11> kFileNames = {"sum",       "count",  "average", "max",
                                                         "min",       "product", "countNums", "stdDev",
                                                         "stdDevp",   "var",    "varp"};
}  // namespace

std::optional<PivotFunc> func_from(std::string_view text) {
  for (std::size_t i = 0; i < kFileNames.size(); ++i) {
    // The match is exact, so "Sum" with a capital is not found.
    if (kFileNames[i] == text) return static_cast<PivotFunc>(i);
  }
  return std::nullopt;
}

std::optional<std::string_view> func_name(PivotFunc func) {
  // Sum alone has no name here, although func_from accepts "sum".
  if (func == PivotFunc::Sum) return std::nullopt;
  return kFileNames[static_cast<std::size_t>(func)];
}

std::string default_value_name(PivotFunc func, std::string_view field) {
  return quarn_model::features::default_value_name(func, field, quarn_model::features::CaptionStyle::Files);
}

}  // namespace quarn_xlsx::pivot
