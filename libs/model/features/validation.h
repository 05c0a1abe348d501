#pragma once
// Data-validation rules: what may be entered into a group of cells, with the
// prompt shown on selection and the alert shown on a bad entry. The record
// holds data only; the data-validation commands apply it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/addr.h"
#include "core/json.h"
#include "model/features/cond_format.h"

namespace quarn_model::features {

enum class ValidationKind : std::uint8_t { Any, Whole, Decimal, List, Date, Time, TextLength, Custom };
inline constexpr std::array<std::string_view, 8> kValidationKindNames = {"Any",  "Whole", "Decimal",    "List",
                                                                         "Date", "Time",  "TextLength", "Custom"};

enum class ErrorStyle : std::uint8_t { Stop, Warning, Information };
inline constexpr std::array<std::string_view, 3> kErrorStyleNames = {"Stop", "Warning", "Information"};

std::string_view name(ValidationKind k);
std::string_view name(ErrorStyle s);
std::string debug_repr(ValidationKind k);
// "Stop", "Warning", "Information"
std::string debug_repr(ErrorStyle s);

struct Validation {
  std::vector<quarn_core::RangeRef> ranges;
  ValidationKind kind = ValidationKind::Any;
  CfOperator op = CfOperator::Between;  // present for every kind
  std::string f1;                       // List: the items' source; Custom: the formula
  std::optional<std::string> f2;        // second bound
  bool allow_blank = true;
  bool in_cell_dropdown = true;
  std::string input_title;
  std::string input_message;
  bool show_input = true;
  std::string error_title;
  std::string error_message;
  ErrorStyle error_style = ErrorStyle::Stop;
  bool show_error = true;
  friend bool operator==(const Validation&, const Validation&) = default;
};

}  // namespace quarn_model::features

// The container the model keeps these records in, compiled once in the model
// library (validation.cpp) instead of in every unit that copies or destroys them.
extern template class std::vector<quarn_model::features::Validation>;

namespace quarn_model {
using features::ErrorStyle;
using features::Validation;
using features::ValidationKind;
}  // namespace quarn_model

namespace quarn_core::json {

template <>
struct Codec<quarn_model::features::ValidationKind> : UnitEnumCodec<quarn_model::features::ValidationKind> {
  static constexpr const auto& kNames = quarn_model::features::kValidationKindNames;
};
template <>
struct Codec<quarn_model::features::ErrorStyle> : UnitEnumCodec<quarn_model::features::ErrorStyle> {
  static constexpr const auto& kNames = quarn_model::features::kErrorStyleNames;
};
template <>
struct Codec<quarn_model::features::Validation> {
  static Result<quarn_model::features::Validation> read(Reader& r);
  static void write(Writer& w, const quarn_model::features::Validation& v);
};

}  // namespace quarn_core::json
