#pragma once
// The JSON forms of the core types: Value, CellError, Array, CellRef,
// RangeRef and DateSystem. Each is a json::Codec, so model records can hold
// them as fields (json::field("value", &Cell::value)).
//
//   Value     {"t": "Number", "v": 2.5}; "v" absent for Empty; also read
//             from ["Number", 2.5] and with "v" before "t"
//   CellError "Div0" (the kind's name, never the error text)
//   Array     {"rows": 1, "cols": 2, "data": [values]}, taken as written
//   CellRef   {"row": 4, "col": 2} or [4, 2]
//   RangeRef  {"start": cell, "end": cell}, corners as written (no normalising)
//   DateSystem "D1900" / "D1904"

#include <array>
#include <string_view>

#include "core/addr.h"
#include "core/date.h"
#include "core/json.h"
#include "core/value.h"

namespace quarn_core::json {

template <>
struct Codec<value::CellError> {
  static Result<value::CellError> read(Reader& r);
  static void write(Writer& w, value::CellError e);
};

template <>
struct Codec<value::Value> {
  static Result<value::Value> read(Reader& r);
  static void write(Writer& w, const value::Value& v);
};

template <>
struct Codec<value::Array> {
  static Result<value::Array> read(Reader& r);
  static void write(Writer& w, const value::Array& a);
};

template <>
struct Codec<addr::CellRef> : RecordCodec<addr::CellRef> {
  static constexpr std::string_view kName = "CellRef";
  static constexpr auto kFields = std::make_tuple(field("row", &addr::CellRef::row), field("col", &addr::CellRef::col));
};

template <>
struct Codec<addr::RangeRef> : RecordCodec<addr::RangeRef> {
  static constexpr std::string_view kName = "RangeRef";
  static constexpr auto kFields =
      std::make_tuple(field("start", &addr::RangeRef::start), field("end", &addr::RangeRef::end));
};

template <>
struct Codec<date::DateSystem> : UnitEnumCodec<date::DateSystem> {
  static constexpr std::string_view kNames[] = {"D1900", "D1904"};
};

}  // namespace quarn_core::json

namespace quarn_core::core_json {

// Whole JSON texts of a value (compact by default) and back, for callers that
// hold a single value rather than a document.
std::string value_to_text(const value::Value& v, json::Layout layout = json::Layout::Compact);
json::Result<value::Value> value_from_text(std::string_view text);

}  // namespace quarn_core::core_json
