#pragma once
// Roman numerals (ROMAN, ARABIC) and whole numbers in radixes 2 to 36
// (BASE, DECIMAL).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "functions/registry.h"
#include "functions/util.h"

namespace quarn_functions::math::roman_base {

// One numeral of a ROMAN form: a symbol or a subtractive pair.
struct RomanToken {
  std::string text;
  uint32_t value;
};

// The numerals of form 0 (classic) to 4 (most concise), largest value first;
// ROMAN writes greedily from this list.
std::vector<RomanToken> roman_tokens(int form);

// ROMAN(number, [form]): 0 to 3999 in form 0 to 4 (TRUE 0, FALSE 4).
util::Outcome roman(std::span<const Arg> args);
// ARABIC(text): reads Roman numerals of any form, a leading minus allowed.
util::Outcome arabic(std::span<const Arg> args);
// BASE(number, radix, [min_length]): 0 <= number < 2^53, radix 2 to 36.
util::Outcome base(std::span<const Arg> args);
// DECIMAL(text, radix): digits 0-9 and letters A-Z in either case.
util::Outcome decimal(std::span<const Arg> args);

}  // namespace quarn_functions::math::roman_base
