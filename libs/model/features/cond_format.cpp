/*
 * Gives conditional-format rules their JSON form and debug text, and holds CfRule's constructors
 * and special members. Each rule kind has a VariantRecord with its names and field table, and
 * RuleVariants joins them in the order of CfRule::Kinds. Reading, writing, debug text and
 * kind_name all go through that one list. The CondFormat codec at the end wraps a rule with its
 * ranges, priority and stop flag.
 */
#include "model/features/cond_format.h"

#include <array>
#include <span>
#include <tuple>
#include <type_traits>

#include "core/core_json.h"
#include "core/debug.h"
#include "core/try.h"
#include "model/features/json_support.h"
#include "model/record_text.h"
#include "model/style/style_json.h"

namespace quarn_model::features {

// kCfOperatorNames follows the enumerators' order, Between at 0 to LessOrEqual at 7, so a new
// operator must take the same place in both.
std::string_view name(CfOperator op) { return record_text::name_of(op, kCfOperatorNames); }
std::string debug_repr(CfOperator op) { return std::string(name(op)); }

std::string debug_repr(const CfStop& s) {
  return quarn_core::debug::Tuple("").item(s.first).item(s.second).finish();
}

}  // namespace quarn_model::features

namespace quarn_model::features::jsonx {

using quarn_core::json::field;
namespace st = quarn_model::style;

template <>
struct VariantRecord<CfCellIs> {
  // The short name is the JSON key around the rule's fields, as in {"CellIs": {...}}, so renaming
  // it changes the document format.
  static constexpr std::string_view kName = "CellIs";
  static constexpr std::string_view kQualified = "variant CfRule::CellIs";
  // `b` is listed for every operator, though only the two between comparisons use it, and it
  // carries no skip_if mark.
  static constexpr auto kFields = std::make_tuple(field("op", &CfCellIs::op), field("a", &CfCellIs::a),
                                                  field("b", &CfCellIs::b), field("style", &CfCellIs::style));
};
template <>
struct VariantRecord<CfExpression> {
  static constexpr std::string_view kName = "Expression";
  static constexpr std::string_view kQualified = "variant CfRule::Expression";
  static constexpr auto kFields =
      std::make_tuple(field("formula", &CfExpression::formula), field("style", &CfExpression::style));
};

// The rule kinds that share one type template, by the template's index:
// each row is the variant's name and its name in messages.
inline constexpr std::array<std::array<std::string_view, 2>, 4> kTextRuleNames = {{
    {"ContainsText", "variant CfRule::ContainsText"},
    {"NotContainsText", "variant CfRule::NotContainsText"},
    {"BeginsWith", "variant CfRule::BeginsWith"},
    {"EndsWith", "variant CfRule::EndsWith"},
}};
// Row order must follow the aliases in the header: CfDuplicate is CfStyleRule<4>, so row 4 is
// "Duplicate". Swapped rows would still compile but would exchange the two kinds in JSON.
inline constexpr std::array<std::array<std::string_view, 2>, 6> kStyleRuleNames = {{
    {"Blanks", "variant CfRule::Blanks"},
    {"NoBlanks", "variant CfRule::NoBlanks"},
    {"Errors", "variant CfRule::Errors"},
    {"NoErrors", "variant CfRule::NoErrors"},
    {"Duplicate", "variant CfRule::Duplicate"},
    {"Unique", "variant CfRule::Unique"},
}};

// One partial specialization serves all four text kinds, with K choosing the row of names. A K
// beyond the table fails to compile, because the lookup is a constant expression.
template <int K>
struct VariantRecord<CfTextRule<K>> {
  static constexpr std::string_view kName = kTextRuleNames[K][0];
  static constexpr std::string_view kQualified = kTextRuleNames[K][1];
  static constexpr auto kFields =
      std::make_tuple(field("text", &CfTextRule<K>::text), field("style", &CfTextRule<K>::style));
};
template <int K>
struct VariantRecord<CfStyleRule<K>> {
  static constexpr std::string_view kName = kStyleRuleNames[K][0];
  static constexpr std::string_view kQualified = kStyleRuleNames[K][1];
  static constexpr auto kFields = std::make_tuple(field("style", &CfStyleRule<K>::style));
};

template <>
struct VariantRecord<CfTop10> {
  static constexpr std::string_view kName = "Top10";
  static constexpr std::string_view kQualified = "variant CfRule::Top10";
  static constexpr auto kFields = std::make_tuple(field("bottom", &CfTop10::bottom), field("percent", &CfTop10::percent),
                                                  field("rank", &CfTop10::rank), field("style", &CfTop10::style));
};
template <>
struct VariantRecord<CfAboveAverage> {
  static constexpr std::string_view kName = "AboveAverage";
  static constexpr std::string_view kQualified = "variant CfRule::AboveAverage";
  static constexpr auto kFields =
      std::make_tuple(field("below", &CfAboveAverage::below), field("equal", &CfAboveAverage::equal),
                      field("std_dev", &CfAboveAverage::std_dev), field("style", &CfAboveAverage::style));
};
template <>
struct VariantRecord<CfTimePeriod> {
  static constexpr std::string_view kName = "TimePeriod";
  static constexpr std::string_view kQualified = "variant CfRule::TimePeriod";
  static constexpr auto kFields =
      std::make_tuple(field("period", &CfTimePeriod::period), field("style", &CfTimePeriod::style));
};
template <>
struct VariantRecord<CfColorScale> {
  static constexpr std::string_view kName = "ColorScale";
  static constexpr std::string_view kQualified = "variant CfRule::ColorScale";
  // This kind has no `style` entry because its colours sit in the stops; CfRule::style() gives
  // null for it.
  static constexpr auto kFields = std::make_tuple(field("stops", &CfColorScale::stops));
};
template <>
struct VariantRecord<CfDataBar> {
  static constexpr std::string_view kName = "DataBar";
  static constexpr std::string_view kQualified = "variant CfRule::DataBar";
  static constexpr auto kFields =
      std::make_tuple(field("min", &CfDataBar::min), field("max", &CfDataBar::max), field("color", &CfDataBar::color),
                      field("gradient", &CfDataBar::gradient), field("show_value", &CfDataBar::show_value));
};
template <>
struct VariantRecord<CfIconSet> {
  static constexpr std::string_view kName = "IconSet";
  static constexpr std::string_view kQualified = "variant CfRule::IconSet";
  // `above_only` has no entry, so an icon set read from JSON has it at 0, and none of its
  // thresholds is marked as one to be passed rather than reached. Equality does compare it, so a
  // rule with bits set differs from its copy read back.
  static constexpr auto kFields =
      std::make_tuple(field("set", &CfIconSet::set), field("thresholds", &CfIconSet::thresholds),
                      field("reverse", &CfIconSet::reverse), field("show_value", &CfIconSet::show_value));
};

namespace {
using RuleVariants =
    StructVariants<CfCellIs, CfExpression, CfContainsText, CfNotContainsText, CfBeginsWith, CfEndsWith, CfBlanks,
                   CfNoBlanks, CfErrors, CfNoErrors, CfDuplicate, CfUnique, CfTop10, CfAboveAverage, CfTimePeriod,
                   CfColorScale, CfDataBar, CfIconSet>;
// The kinds must agree in order as well as in content, because kind_name uses the variant's index
// as a position in kNames. Adding or moving a kind in one list alone stops the build here.
static_assert(std::is_same_v<RuleVariants::V, decltype(CfRule::v)>);
}  // namespace

}  // namespace quarn_model::features::jsonx

namespace quarn_model::features {

// A move that threw inside a function declared noexcept would end the program, so a new kind with
// a throwing move is rejected at compile time.
static_assert(std::is_nothrow_move_constructible_v<CfRule::Kinds> && std::is_nothrow_move_assignable_v<CfRule::Kinds>,
              "CfRule's moves are declared noexcept");

// A default variant holds its first alternative, so CfCellIs must stay first in Kinds for a new
// rule to be a CellIs rule with operator Equal.
CfRule::CfRule() = default;
// in_place_type names the alternative outright, so no converting overload choice is made among
// kinds of the same shape, such as CfBlanks and CfErrors.
template <class T>
  requires kAlternativeOf<T, CfRule::Kinds>
CfRule::CfRule(T kind) : v(std::in_place_type<T>, std::move(kind)) {}
CfRule::CfRule(Kinds kind) : v(std::move(kind)) {}
CfRule::CfRule(const CfRule&) = default;
CfRule::CfRule(CfRule&&) noexcept = default;
CfRule& CfRule::operator=(const CfRule&) = default;
CfRule& CfRule::operator=(CfRule&&) noexcept = default;
CfRule::~CfRule() = default;
bool operator==(const CfRule&, const CfRule&) = default;

// The constructor template's body is visible only here, so every kind needs its own instantiation.
// A kind left out would still compile where it is used but fail to link.
template CfRule::CfRule(CfCellIs);
template CfRule::CfRule(CfExpression);
template CfRule::CfRule(CfContainsText);
template CfRule::CfRule(CfNotContainsText);
template CfRule::CfRule(CfBeginsWith);
template CfRule::CfRule(CfEndsWith);
template CfRule::CfRule(CfBlanks);
template CfRule::CfRule(CfNoBlanks);
template CfRule::CfRule(CfErrors);
template CfRule::CfRule(CfNoErrors);
template CfRule::CfRule(CfDuplicate);
template CfRule::CfRule(CfUnique);
template CfRule::CfRule(CfTop10);
template CfRule::CfRule(CfAboveAverage);
template CfRule::CfRule(CfTimePeriod);
template CfRule::CfRule(CfColorScale);
template CfRule::CfRule(CfDataBar);
template CfRule::CfRule(CfIconSet);
// This counts the variant's alternatives, not the lines above. When it trips, add the new kind's
// instantiation before raising the number.
static_assert(std::variant_size_v<CfRule::Kinds> == 18, "one constructor instantiation per kind");

// For example, CfTop10 is the thirteenth alternative, so index 12 yields "Top10".
std::string_view CfRule::kind_name() const { return jsonx::RuleVariants::kNames[v.index()]; }

// The pointer refers into this rule's own variant, so it must not be used after the rule is
// assigned to or destroyed.
const style::Style* CfRule::style() const {
  return std::visit(
      []<class A>(const A& alt) -> const style::Style* {
        // The choice is made at compile time for each kind by whether it has a member called
        // `style`. A new kind with that member needs no change here, while one naming its format
        // differently would silently give null.
        if constexpr (requires { alt.style; }) return &alt.style;
        else return nullptr;
      },
      v);
}

std::string debug_repr(const CfRule& r) { return jsonx::RuleVariants::debug(r.v); }

std::string debug_repr(const CondFormat& c) {
  // The ranges are rendered to text first and so go in through field_raw; the other members are
  // passed as values for field to render.
  return quarn_core::debug::Record("CondFormat")
      .field_raw("ranges", quarn_core::addr::debug(std::span<const quarn_core::RangeRef>(c.ranges)))
      .field("rule", c.rule)
      .field("priority", c.priority)
      .field("stop_if_true", c.stop_if_true)
      .finish();
}

}  // namespace quarn_model::features

namespace quarn_core::json {

namespace {
using quarn_model::features::CfRule;
using quarn_model::features::CondFormat;
// None of these entries has a skip_if mark, so default values such as priority 1 are not singled
// out for omission.
constexpr auto kCondFormatFields =
    std::make_tuple(field("ranges", &CondFormat::ranges), field("rule", &CondFormat::rule),
                    field("priority", &CondFormat::priority), field("stop_if_true", &CondFormat::stop_if_true));
}  // namespace

Result<CfRule> Codec<CfRule>::read(Reader& r) {
  auto v = quarn_model::features::jsonx::RuleVariants::read(r);
  // A failed read returns its error here, so the dereference below happens only when a variant was
  // read.
  QUARN_TRY(v);
  return CfRule{std::move(*v)};
}
void Codec<CfRule>::write(Writer& w, const CfRule& rule) { quarn_model::features::jsonx::RuleVariants::write(w, rule.v); }

Result<CondFormat> Codec<CondFormat>::read(Reader& r) {
  return read_record<CondFormat>(r, "CondFormat", kCondFormatFields);
}
void Codec<CondFormat>::write(Writer& w, const CondFormat& c) { write_record(w, c, kCondFormatFields); }

}  // namespace quarn_core::json
