#pragma once
// Conditional formats: one rule joined to the ranges it covers, with a
// priority and a flag that stops later rules. The records hold data only;
// the conditional-format evaluation decides what cells look like.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/addr.h"
#include "core/json.h"
#include "model/features/cf_value.h"
#include "model/features/one_of.h"
#include "model/style/color.h"
#include "model/style/style.h"

namespace quarn_model::features {

// The comparisons of cell-value rules and data validations.
enum class CfOperator : std::uint8_t {
  Between,  // a and b both included, whichever is smaller
  NotBetween,
  Equal,
  NotEqual,
  Greater,
  Less,
  GreaterOrEqual,
  LessOrEqual,
};
inline constexpr std::array<std::string_view, 8> kCfOperatorNames = {
    "Between", "NotBetween", "Equal", "NotEqual", "Greater", "Less", "GreaterOrEqual", "LessOrEqual"};
std::string_view name(CfOperator op);
std::string debug_repr(CfOperator op);

// The rule kinds. Formula texts are written for the top-left cell of the
// rule's ranges.
struct CfCellIs {
  CfOperator op = CfOperator::Equal;
  std::string a;
  std::optional<std::string> b;  // used by Between and NotBetween
  style::Style style;
  friend bool operator==(const CfCellIs&, const CfCellIs&) = default;
};
struct CfExpression {
  std::string formula;
  style::Style style;
  friend bool operator==(const CfExpression&, const CfExpression&) = default;
};
// Rules that look for a text; one type per kind.
template <int K>
struct CfTextRule {
  std::string text;
  style::Style style;
  friend bool operator==(const CfTextRule&, const CfTextRule&) = default;
};
using CfContainsText = CfTextRule<0>;
using CfNotContainsText = CfTextRule<1>;
using CfBeginsWith = CfTextRule<2>;
using CfEndsWith = CfTextRule<3>;
// Rules with nothing but their format; one type per kind.
template <int K>
struct CfStyleRule {
  style::Style style;
  friend bool operator==(const CfStyleRule&, const CfStyleRule&) = default;
};
using CfBlanks = CfStyleRule<0>;
using CfNoBlanks = CfStyleRule<1>;
using CfErrors = CfStyleRule<2>;
using CfNoErrors = CfStyleRule<3>;
using CfDuplicate = CfStyleRule<4>;
using CfUnique = CfStyleRule<5>;
struct CfTop10 {
  bool bottom = false;
  bool percent = false;
  std::uint32_t rank = 10;
  style::Style style;
  friend bool operator==(const CfTop10&, const CfTop10&) = default;
};
struct CfAboveAverage {
  bool below = false;
  bool equal = false;
  std::uint8_t std_dev = 0;  // 0: the limit is the average itself
  style::Style style;
  friend bool operator==(const CfAboveAverage&, const CfAboveAverage&) = default;
};
// "today", "last7Days", "thisMonth", ...; other texts match no date.
struct CfTimePeriod {
  std::string period;
  style::Style style;
  friend bool operator==(const CfTimePeriod&, const CfTimePeriod&) = default;
};
using CfStop = std::pair<CfValueKind, style::Color>;
std::string debug_repr(const CfStop& s);
struct CfColorScale {
  std::vector<CfStop> stops;
  friend bool operator==(const CfColorScale&, const CfColorScale&) = default;
};
struct CfDataBar {
  CfValueKind min = CfValueKind::min();
  CfValueKind max = CfValueKind::max();
  style::Color color;  // Auto: the default bar colour
  bool gradient = true;
  bool show_value = true;
  friend bool operator==(const CfDataBar&, const CfDataBar&) = default;
};
struct CfIconSet {
  std::string set;                     // "3TrafficLights1"
  std::vector<CfValueKind> thresholds;  // n or n - 1 entries for n icons
  bool reverse = false;
  bool show_value = true;
  // Bit i: a value must pass threshold i, not reach it, to take its icon.
  // Runtime, kept from a package (no JSON form).
  std::uint32_t above_only = 0;
  bool passes_only_above(std::size_t i) const { return i < 32 && (above_only >> i & 1u) != 0; }
  friend bool operator==(const CfIconSet&, const CfIconSet&) = default;
};

// The special members and the constructors are defined in the model library:
// the 18-way variant's copy, move, destroy and compare code is compiled
// there once instead of in every unit that copies or destroys a rule.
struct CfRule {
  using Kinds = std::variant<CfCellIs, CfExpression, CfContainsText, CfNotContainsText, CfBeginsWith, CfEndsWith,
                             CfBlanks, CfNoBlanks, CfErrors, CfNoErrors, CfDuplicate, CfUnique, CfTop10,
                             CfAboveAverage, CfTimePeriod, CfColorScale, CfDataBar, CfIconSet>;
  Kinds v;

  CfRule();  // a CellIs rule with default fields
  // A rule of the given kind: CfRule{CfCellIs{...}}.
  template <class T>
    requires kAlternativeOf<T, Kinds>
  CfRule(T kind);
  explicit CfRule(Kinds kind);
  CfRule(const CfRule&);
  CfRule(CfRule&&) noexcept;
  CfRule& operator=(const CfRule&);
  CfRule& operator=(CfRule&&) noexcept;
  ~CfRule();

  // The kind's name ("CellIs").
  std::string_view kind_name() const;
  // The format given to matching cells; none for colour scales, data bars
  // and icon sets.
  const style::Style* style() const;
  friend bool operator==(const CfRule&, const CfRule&);
};

struct CondFormat {
  std::vector<quarn_core::RangeRef> ranges;
  CfRule rule;
  std::uint32_t priority = 1;  // ascending; ties keep list order
  bool stop_if_true = false;
  friend bool operator==(const CondFormat&, const CondFormat&) = default;
};

// Rules of the 2010 extension list that the model cannot hold (icon sets of
// that list, custom icons, rules kept only there): written back as they
// were read, at their ranges, which move with the cells.
struct KeptCondFormat {
  std::vector<quarn_core::RangeRef> ranges;
  // The children of one x14:conditionalFormatting except its sqref, with
  // their x14 and xm prefixes.
  std::string xml;
  // For the extension of a rule the model holds in part (a data bar's
  // borders and negative colours): that rule as read. The extension is
  // written, linked to the rule, only while the sheet holds the rule so.
  std::optional<CondFormat> base;
  // The texts of its formula elements (xm:f with text), in order: they
  // follow the cells as the model's rule formulas do, and a writer puts
  // them in place of the texts in `xml`.
  std::vector<std::string> formulas;
  friend bool operator==(const KeptCondFormat&, const KeptCondFormat&) = default;
};

// "Top10 { bottom: false, percent: false, rank: 10, style: Style { .. } }"
std::string debug_repr(const CfRule& r);
// "CondFormat { ranges: [..], rule: .., priority: 1, stop_if_true: false }"
std::string debug_repr(const CondFormat& c);

}  // namespace quarn_model::features

namespace quarn_model {
using features::CfOperator;
using features::CfRule;
using features::CondFormat;
using features::KeptCondFormat;
}  // namespace quarn_model

namespace quarn_core::json {

template <>
struct Codec<quarn_model::features::CfOperator> : UnitEnumCodec<quarn_model::features::CfOperator> {
  static constexpr const auto& kNames = quarn_model::features::kCfOperatorNames;
};
// {"CellIs": {"op": ..., "a": ..., "b": ..., "style": {...}}} and so on.
template <>
struct Codec<quarn_model::features::CfRule> {
  static Result<quarn_model::features::CfRule> read(Reader& r);
  static void write(Writer& w, const quarn_model::features::CfRule& rule);
};
template <>
struct Codec<quarn_model::features::CondFormat> {
  static Result<quarn_model::features::CondFormat> read(Reader& r);
  static void write(Writer& w, const quarn_model::features::CondFormat& c);
};

}  // namespace quarn_core::json
