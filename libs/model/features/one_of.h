#pragma once
// Whether a type is one of a std::variant's alternatives. Records holding a
// variant take any alternative through a constructor template constrained
// with this; the model library instantiates it once per alternative, so the
// variant's code is not compiled again in every unit that builds a record.

#include <type_traits>
#include <variant>

namespace quarn_model::features {

template <class T, class Variant>
inline constexpr bool kAlternativeOf = false;
template <class T, class... A>
inline constexpr bool kAlternativeOf<T, std::variant<A...>> = (std::is_same_v<T, A> || ...);

}  // namespace quarn_model::features
