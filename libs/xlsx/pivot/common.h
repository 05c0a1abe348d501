#pragma once
// Rules the pivot part reader and writer share: the identity of a cached
// item, item labels, the date spellings of caches and the file names of the
// summary functions. Field names compare as the model's `same_field` says.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/date.h"
#include "core/value.h"
#include "model/features/pivot.h"

namespace quarn_xlsx::pivot {

using quarn_core::Value;
using quarn_core::date::DateSystem;

// The identity of one shared item: numbers by their bits (0 and -0 one),
// texts lower-cased, booleans, error texts, and the one empty item.
struct Key {
  enum class Kind : std::uint8_t { Empty, Number, Text, Bool, Error } kind = Kind::Empty;
  std::uint64_t bits = 0;  // number pattern or boolean
  std::string text;        // lower-cased text or error text

  static bool equivalent(const Key& a, const Key& b) { return a == b; }
  friend bool operator==(const Key&, const Key&) = default;
};

struct KeyHash {
  std::size_t operator()(const Key& k) const noexcept {
    return std::hash<std::string>{}(k.text) ^ (std::hash<std::uint64_t>{}(k.bits) * 31) ^
           static_cast<std::size_t>(k.kind);
  }
};

Key key(const Value& value);
std::string label(const Value& value);
// "2024-03-05T00:00:00"; none outside the date system's range.
std::optional<std::string> iso(DateSystem ds, double serial);
// "3/5/2024"; the serial's General text outside the range.
std::string mdy(DateSystem ds, double serial);
using quarn_model::features::field_key;
using quarn_model::features::same_field;
std::optional<quarn_model::PivotFunc> func_from(std::string_view text);
// The file name of a summary function ("countNums"); none for Sum.
std::optional<std::string_view> func_name(quarn_model::PivotFunc func);
// A value field's default caption as pivot parts spell it: "Count of Qty"
// for CountNumbers too.
std::string default_value_name(quarn_model::PivotFunc func, std::string_view field);

}  // namespace quarn_xlsx::pivot
