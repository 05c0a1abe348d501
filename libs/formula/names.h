#pragma once
// Comparing names (defined names, LAMBDA parameters, sheets of a 3-D span)
// without regard to letter case, also outside ASCII.

#include <optional>
#include <string>
#include <string_view>

namespace quarn_formula::names {

// The folded form of a name: full lower-case mapping, then sharp s to "ss",
// long s to "s" and final sigma to sigma.
std::string fold_name(std::string_view name);
// Whether two texts are the same name without regard to case.
bool same_name(std::string_view a, std::string_view b);

}  // namespace quarn_formula::names

namespace quarn_formula::input {

// The boolean words of the decimal-comma notation: "verdadero" and "falso"
// in any ASCII case; none for every other word.
std::optional<bool> boolean_alias(std::string_view word);

}  // namespace quarn_formula::input

namespace quarn_formula {
using names::fold_name;
using names::same_name;
}  // namespace quarn_formula
