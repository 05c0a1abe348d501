/*
 * Converts filter criteria and a sheet's AutoFilter to and from JSON, and holds the compiled
 * special members, constructors and comparison of the criterion variant. A criterion is an object
 * whose single key names its kind: reading turns that key into an index and picks the payload's
 * shape from it, and writing goes from the variant's index back to the key. Both directions share
 * the name table and the field tables, so the order of the alternatives, the names and the switch
 * cases must agree.
 */
#include "model/features/filter.h"

#include <array>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "core/core_json.h"
#include "core/try.h"
#include "model/features/json_support.h"
#include "model/style/style_json.h"

namespace quarn_model::features {

// Changing a criterion's kind by copy relies on this too: with moves that cannot throw, the
// variant copies aside first, so a failed copy leaves the old kind in place.
static_assert(std::is_nothrow_move_constructible_v<FilterCriterion::Kinds> &&
                  std::is_nothrow_move_assignable_v<FilterCriterion::Kinds>,
              "FilterCriterion's moves are declared noexcept");

// Holds the variant's first alternative, so Values has to stay first in Kinds.
FilterCriterion::FilterCriterion() = default;
template <class T>
  requires kAlternativeOf<T, FilterCriterion::Kinds>
FilterCriterion::FilterCriterion(T kind) : v(std::in_place_type<T>, std::move(kind)) {}
FilterCriterion::FilterCriterion(const FilterCriterion&) = default;
FilterCriterion::FilterCriterion(FilterCriterion&&) noexcept = default;
FilterCriterion& FilterCriterion::operator=(const FilterCriterion&) = default;
FilterCriterion& FilterCriterion::operator=(FilterCriterion&&) noexcept = default;
FilterCriterion::~FilterCriterion() = default;
bool operator==(const FilterCriterion&, const FilterCriterion&) = default;

// The constructor template's body is visible only here, so a kind without its line would compile
// in other units and then fail to link.
template FilterCriterion::FilterCriterion(FilterValues);
template FilterCriterion::FilterCriterion(FilterCustom);
template FilterCriterion::FilterCriterion(FilterTop10);
template FilterCriterion::FilterCriterion(FilterAboveAverage);
template FilterCriterion::FilterCriterion(FilterFillColor);
template FilterCriterion::FilterCriterion(FilterFontColor);
template FilterCriterion::FilterCriterion(FilterIcon);
static_assert(std::variant_size_v<FilterCriterion::Kinds> == 7, "one constructor instantiation per kind");

}  // namespace quarn_model::features

namespace quarn_core::json {

namespace {

using FC = quarn_model::features::FilterCriterion;
using quarn_model::features::AutoFilter;

// Entry i names alternative i of Kinds; Top10, for example, is 2 here, in the variant and in the
// switch of read.
constexpr std::array<std::string_view, 7> kCriterionNames = {"Values",    "Custom",    "Top10", "AboveAverage",
                                                             "FillColor", "FontColor", "Icon"};

constexpr auto kValuesFields = std::make_tuple(field("values", &FC::Values::values), field("blanks", &FC::Values::blanks));
constexpr auto kCustomFields =
    std::make_tuple(field("a", &FC::Custom::a), field("b", &FC::Custom::b), field("and", &FC::Custom::both));
constexpr auto kTop10Fields = std::make_tuple(field("bottom", &FC::Top10::bottom),
                                              field("percent", &FC::Top10::percent), field("count", &FC::Top10::count));
constexpr auto kIconFields = std::make_tuple(field("set", &FC::Icon::set), field("id", &FC::Icon::id));
constexpr auto kAutoFilterFields =
    std::make_tuple(field("range", &AutoFilter::range), field("criteria", &AutoFilter::criteria));

// Reads the payload of a kind that has named fields. It stops after the inner record; the caller
// still has to close the variant with end_variant.
template <class A, class Fields>
Result<FC> struct_payload(Reader& r, const Variant& v, std::string_view qualified, const Fields& fields) {
  if (!v.object) return std::unexpected(quarn_model::features::jsonx::bare_struct_variant(r));
  auto rec = read_record<A>(r, qualified, fields);
  QUARN_TRY(rec);
  return FC{std::move(*rec)};
}

}  // namespace

Result<FC> Codec<FC>::read(Reader& r) {
  auto v = begin_variant(r, std::span<const std::string_view>(kCriterionNames));
  QUARN_TRY(v);
  // A placeholder, replaced by whichever case runs.
  Result<FC> out = FC{};
  switch (v->index) {
    case 0: out = struct_payload<FC::Values>(r, *v, "variant FilterCriterion::Values", kValuesFields); break;
    case 1: out = struct_payload<FC::Custom>(r, *v, "variant FilterCriterion::Custom", kCustomFields); break;
    case 2: out = struct_payload<FC::Top10>(r, *v, "variant FilterCriterion::Top10", kTop10Fields); break;
    case 3: {
      auto p = payload<bool>(r, *v);
      QUARN_TRY(p);
      out = FC{FC::AboveAverage{*p}};
      break;
    }
    // Both colour kinds have the same payload, so the index decides afterwards which one is built:
    // 4 gives FillColor, 5 gives FontColor.
    case 4:
    case 5: {
      auto p = payload<quarn_model::style::Color>(r, *v);
      QUARN_TRY(p);
      if (v->index == 4) out = FC{FC::FillColor{*p}};
      else out = FC{FC::FontColor{*p}};
      break;
    }
    default: out = struct_payload<FC::Icon>(r, *v, "variant FilterCriterion::Icon", kIconFields); break;
  }
  // A payload error returns before end_variant, which expects the payload to have been read
  // completely.
  if (!out) return out;
  if (auto e = end_variant(r, *v); !e) return std::unexpected(std::move(e.error()));
  return out;
}

void Codec<FC>::write(Writer& w, const FC& c) {
  w.begin_object();
  w.key(kCriterionNames[c.v.index()]);
  std::visit(
      [&]<class A>(const A& alt) {
        // The last branch takes the two colour kinds through their common member `color`; a new
        // kind without such a member fails to compile there.
        if constexpr (std::is_same_v<A, FC::Values>) write_record(w, alt, kValuesFields);
        else if constexpr (std::is_same_v<A, FC::Custom>) write_record(w, alt, kCustomFields);
        else if constexpr (std::is_same_v<A, FC::Top10>) write_record(w, alt, kTop10Fields);
        else if constexpr (std::is_same_v<A, FC::AboveAverage>) w.boolean(alt.above);
        else if constexpr (std::is_same_v<A, FC::Icon>) write_record(w, alt, kIconFields);
        else Codec<quarn_model::style::Color>::write(w, alt.color);
      },
      c.v);
  w.end_object();
}

Result<AutoFilter> Codec<AutoFilter>::read(Reader& r) {
  return read_record<AutoFilter>(r, "AutoFilter", kAutoFilterFields);
}
void Codec<AutoFilter>::write(Writer& w, const AutoFilter& f) { write_record(w, f, kAutoFilterFields); }

}  // namespace quarn_core::json

// Matches the extern template declaration in the header, which keeps other units from
// instantiating the vector implicitly.
template class std::vector<quarn_model::features::FilterColumn>;
