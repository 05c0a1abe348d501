#pragma once
// Thresholds of colour scales, data bars and icon sets, and the icon counts
// and default thresholds of icon sets.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace quarn_model::features {

// A threshold: the lowest or highest value of the rule's cells, a number, a
// percentage of the value span, a percentile, or a formula's result.
class CfValueKind {
 public:
  enum class Kind : std::uint8_t { Min, Max, Number, Percent, Percentile, Formula };

  CfValueKind() = default;  // Min
  static CfValueKind min() { return CfValueKind(Kind::Min, 0, {}); }
  static CfValueKind max() { return CfValueKind(Kind::Max, 0, {}); }
  static CfValueKind number(double x) { return CfValueKind(Kind::Number, x, {}); }
  static CfValueKind percent(double x) { return CfValueKind(Kind::Percent, x, {}); }
  static CfValueKind percentile(double x) { return CfValueKind(Kind::Percentile, x, {}); }
  static CfValueKind formula(std::string text) { return CfValueKind(Kind::Formula, 0, std::move(text)); }

  Kind kind() const { return kind_; }
  // The number of Number, Percent and Percentile; 0 otherwise.
  double value() const { return value_; }
  // The text of Formula; empty otherwise.
  const std::string& formula_text() const { return formula_; }

  // Same kind and same payload (numbers compared as numbers).
  friend bool operator==(const CfValueKind& a, const CfValueKind& b) {
    return a.kind_ == b.kind_ && a.value_ == b.value_ && a.formula_ == b.formula_;
  }

 private:
  CfValueKind(Kind k, double v, std::string f) : kind_(k), value_(v), formula_(std::move(f)) {}
  Kind kind_ = Kind::Min;
  double value_ = 0;
  std::string formula_;
};

inline constexpr std::array<std::string_view, 6> kCfValueKindNames = {"Min",     "Max",        "Number",
                                                                      "Percent", "Percentile", "Formula"};

// Min, Max, Number(10.0), Percent(50.0), Percentile(90.0), Formula("A1").
std::string debug_repr(const CfValueKind& v);

// The icon count of a set, from its first character: "3Arrows" 3,
// "4Rating" 4, "5Quarters" 5; digits 0 to 2, non-digits and the empty name
// give 3, digits 6 to 9 give 5.
std::uint32_t icon_count(std::string_view set_name);
// Percent(round(i * 100 / n)) for each of the set's n icons: 0, 33, 67 for
// three icons.
std::vector<CfValueKind> default_icon_thresholds(std::string_view set_name);

}  // namespace quarn_model::features

namespace quarn_model {
using features::CfValueKind;
}  // namespace quarn_model

namespace quarn_core::json {

// "Min", "Max", {"Number": 10.0}, {"Percent": 50.0}, {"Percentile": 90.0},
// {"Formula": "text"}.
template <>
struct Codec<quarn_model::features::CfValueKind> {
  static Result<quarn_model::features::CfValueKind> read(Reader& r);
  static void write(Writer& w, const quarn_model::features::CfValueKind& v);
};

}  // namespace quarn_core::json
